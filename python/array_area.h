// The steps of the array area that live in their own units, called by
// InitArray (init_array.cpp) in its fixed order.
#pragma once

#include <pybind11/pybind11.h>

namespace corvane {

namespace py = pybind11;

// Creates the classes of the symbol generators (no members yet).
void DeclareSymbolGenerators(py::module_& m, const char* base);
// The members of the generator classes, then SymbolGenerator and gen_symbols.
void RegisterSymbolGenerators(py::module_& m, const char* base);

// einsum, and the subscripts form of sum_poly.
void DefineEinsum(py::module_& m);

// The four decode_solution forms over dicts and nested lists, after the
// overloads that the array and view classes added.
void RegisterDecodeSolution(py::module_& m);

}  // namespace corvane
