// Registration entry points of the quadratic model area, shared by
// init_quadratic_model.cpp and the four per-kind units.
#pragma once

#include <string>
#include <type_traits>

#include <pybind11/pybind11.h>

#include "core/term_key.h"
#include "python/docstrings.h"

namespace corvane {

namespace py = pybind11;

// The docstrings of the four model classes, each stored under the key made by
// ModelDocstringKey for its kind.
liborv::DocstringRegistry MakeQuadraticModelDocstrings();

// The member name followed by the kind: "input_poly" + "liborv::Binary" + "double".
template <class Kind, class C>
std::string ModelDocstringKey(const char* name) {
  std::string key(name);
  key += Kind::kIsBinary ? "liborv::Binary" : "liborv::Ising";
  key += std::is_same_v<C, int> ? "int" : "double";
  return key;
}

// Registers one model class under `name`. Instantiated once per kind, each in
// its own unit (quadratic_model_binary.cpp, quadratic_model_binary_int.cpp,
// quadratic_model_ising.cpp, quadratic_model_ising_int.cpp).
template <class Kind, class C>
void RegisterQuadraticModelClass(py::module_& m, const char* name, liborv::DocstringRegistry& docs);

}  // namespace corvane
