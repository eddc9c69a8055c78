// Registration entry points of the quadratic model area, shared by
// init_quadratic_model.cpp and the four per-kind units.
#pragma once

#include <pybind11/pybind11.h>

#include "python/docstrings.h"

namespace corvane {

namespace py = pybind11;

// The docstrings of the four model classes, each stored under
// liborv::MakeDocstringKey of its kind (input_matrix under its bare name) and
// read with liborv::GetDocstring<Kind, C>.
liborv::DocstringRegistry MakeQuadraticModelDocstrings();

// Registers one model class under `name`. Instantiated once per kind, each in
// its own unit (quadratic_model_binary.cpp, quadratic_model_binary_int.cpp,
// quadratic_model_ising.cpp, quadratic_model_ising_int.cpp).
template <class Kind, class C>
void RegisterQuadraticModelClass(py::module_& m, const char* name, liborv::DocstringRegistry& docs);

}  // namespace corvane
