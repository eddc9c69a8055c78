// The in-place + of the constraint list and model classes for a temporary
// target, sum()'s running total or a chain's left operand (AppendFastPaths
// in poly_slots.h): target += item for an item of exactly one of the
// classes whose + with the target makes an object of the target's own
// class. Included by the list and model class tables only.
#pragma once

#include <Python.h>

#include <cstddef>
#include <type_traits>
#include <vector>

#include <pybind11/pybind11.h>

#include "core/constraint.h"
#include "python/constraint_objects.h"
#include "python/forced_unwind.h"

namespace corvane {

namespace py = pybind11;

// target += other, read as X, when other is an object of exactly the class
// bound to Held (a subclass may answer the reflected + first): 1; 0 when it
// is such an object that does not load (its __init__ never ran); -1 when it
// is not such an object.
template <class X, class Held, class Target>
int AppendIfExactly(Target& target, PyObject* other) {
  static PyTypeObject* const type = reinterpret_cast<PyTypeObject*>(py::type::of<Held>().ptr());
  if (Py_TYPE(other) != type) return -1;
  py::detail::make_caster<X> caster;
  if (!caster.load(other, false)) return 0;
  target += py::detail::cast_op<const X&>(caster);
  return 1;
}

// The constraints, terms and term lists of one variable kind and one
// coefficient type, as AppendIfExactly answers.
template <class Kind, class C, class Target>
int AppendConstraintItem(Target& target, PyObject* other) {
  using Term = liborv::ConstraintTerm<Kind, C, C>;
  int r = AppendIfExactly<liborv::Constraint<Kind, C>, liborv::Constraint<Kind, C>>(target, other);
  if (r < 0) r = AppendIfExactly<Term, TermObject<Kind, C>>(target, other);
  if (r < 0) r = AppendIfExactly<std::vector<Term>, std::vector<Term>>(target, other);
  return r;
}

// AppendFastPaths::append for a target of variable kind Kind and coefficient
// type C: the items of that type, and for a real target the integer ones
// too (an integer target with a real item makes a real object: a copy). The
// target's += makes its copies of the item before it changes, so an error
// leaves it as it was.
template <class Target, class Kind, class C>
int AppendSumItem(void* target, PyObject* other) {
  Target& t = *static_cast<Target*>(target);
  try {
    int r = AppendConstraintItem<Kind, C>(t, other);
    if constexpr (std::is_same_v<C, double>) {
      if (r < 0) r = AppendConstraintItem<Kind, int>(t, other);
    }
    return r > 0 ? 1 : 0;
  }
  CORVANE_LET_FORCED_UNWIND_THROUGH
  catch (...) {
    return 0;  // the ordinary path raises the error again
  }
}

}  // namespace corvane
