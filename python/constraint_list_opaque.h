// The lists of constraint terms are bound as classes of their own (the
// constraint-list classes): a parameter declared as one takes only an object
// of that class, never a Python list. Every unit that names these vector types
// in a binding includes this header first, so that no unit converts them as
// Python sequences even if it includes pybind11/stl.h.
#pragma once

#include <vector>

#include <pybind11/pybind11.h>

#include "core/constraint.h"

PYBIND11_MAKE_OPAQUE(std::vector<liborv::ConstraintTerm<liborv::Binary, double, double>>)
PYBIND11_MAKE_OPAQUE(std::vector<liborv::ConstraintTerm<liborv::Binary, int, int>>)
PYBIND11_MAKE_OPAQUE(std::vector<liborv::ConstraintTerm<liborv::Ising, double, double>>)
PYBIND11_MAKE_OPAQUE(std::vector<liborv::ConstraintTerm<liborv::Ising, int, int>>)
