// Registration entry points of the constraint area, shared by
// init_constraint.cpp and the four per-kind units.
#pragma once

#include <pybind11/pybind11.h>

#include "python/docstrings.h"

namespace corvane {

namespace py = pybind11;

// The docstring tables of one family of classes, alive only while the family
// is registered. Every text is "no docstring"; a key is answered once.
struct ConstraintDocstrings {
  liborv::DocstringRegistry constraint;
  liborv::DocstringRegistry term;
  liborv::DocstringRegistry term_ref;
  liborv::DocstringRegistry list;
};
ConstraintDocstrings MakeConstraintDocstrings();

// Creates, in `m`, the classes `name`, name + "TermRef", name + "Term" and
// name + "s" of one kind, in this order, without members. All four kinds are
// declared before any member is defined, so that the signatures of the
// members name the Python classes of every kind. Instantiated once per kind,
// each in its own unit (constraint_binary_real.cpp, constraint_binary_int.cpp,
// constraint_ising_real.cpp, constraint_ising_int.cpp).
template <class Kind, class C>
void DeclareConstraintClasses(py::module_& m, const char* name);

// Defines the members of the four classes of one kind, in the order in which
// Python tries their overloads, and the class attributes.
template <class Kind, class C>
void RegisterConstraintClasses(py::module_& m, const char* name);

// Adds the kind's overloads of penalty, equal_to, one_hot, less_equal,
// greater_equal and clamp to the submodule `constraint`.
template <class Kind, class C>
void RegisterConstraintFunctions(py::module_& constraint);

}  // namespace corvane
