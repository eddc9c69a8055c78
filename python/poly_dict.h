// The dict form of a polynomial: {(i, j, ...): coefficient}, one entry per
// term in the polynomial's term order, the key the term's sorted indices (()
// for the constant), the value a float for the real kinds and an int for the
// integer kinds.
#pragma once

#include <pybind11/pybind11.h>

#include "core/poly.h"

namespace corvane {

namespace py = pybind11;

// Built with the interpreter's own calls, one tuple and one number per term
// and one int object per distinct variable index. Raises MemoryError (and
// leaks nothing) when an object cannot be made.
template <class Kind, class C>
py::dict PolyToDict(const liborv::Poly<Kind, C>& p);

}  // namespace corvane
