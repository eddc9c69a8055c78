// Registration entry points of the polynomial area, shared by init_poly.cpp,
// the four per-kind units and the module-function unit.
#pragma once

#include <pybind11/pybind11.h>

#include "python/docstrings.h"

namespace corvane {

namespace py = pybind11;

// The docstring tables one polynomial class is registered with: the class's
// own names and the module functions it adds to.
struct PolyDocstrings {
  liborv::DocstringRegistry cls;
  liborv::DocstringRegistry module;
};
PolyDocstrings MakePolyDocstrings();

// Registers one polynomial class under `name`, then its three overloads of the
// module function replace_all. Instantiated once per kind, each in its own unit
// (poly_binary_real.cpp, poly_binary_int.cpp, poly_ising_real.cpp,
// poly_ising_int.cpp).
template <class Kind, class C>
void RegisterPolyClass(py::module_& m, const char* name);

// sum_poly, pair_sum, product, union, intersection, symmetric_difference.
void RegisterPolyFunctions(py::module_& m);

}  // namespace corvane
