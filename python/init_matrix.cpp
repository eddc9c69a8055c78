// Registration of the matrix area: the four matrix classes, convert_to_matrix,
// and to_Matrix of the polynomial classes.
#include <string>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "core/matrix.h"
#include "python/areas.h"
#include "python/class_objects.h"
#include "python/docstrings.h"
#include "python/lifetime.h"
#include "python/matrix_classes.h"
#include "python/matrix_docstrings.h"

namespace corvane {
namespace {

// Each instantiation adds two overloads under one Python name, so the four calls in InitMatrix
// build a chain of eight. pybind11 picks among them by argument count and by the class of `poly`.
template <class Kind, class T>
void DefineConvertToMatrix(py::module_& m, liborv::DocstringRegistry& docs) {
  using P = liborv::Poly<Kind, T>;
  // `size` has no default, so a call without it fails to match here and falls to the one-argument
  // overload below.
  m.def(
      "convert_to_matrix",
      [](const P& poly, std::size_t size) { return liborv::PolyToMatrix(poly, size, liborv::MatrixOf<Kind, T>()); },
      py::arg("poly"), py::arg("size"), liborv::GetDocstring(docs, "convert_to_matrix"));
  m.def(
      "convert_to_matrix", [](const P& poly) { return liborv::ConvertToMatrix(poly); }, py::arg("poly"),
      liborv::GetDocstring(docs, "convert_to_matrix"));
}

// to_Matrix is added to the polynomial classes here, in the matrix area's
// place in the registration order.
template <class Kind, class T>
void DefineToMatrix() {
  using P = liborv::Poly<Kind, T>;
  // The class must already be registered with pybind11: this only adds a method to it.
  auto cls = ClassOf<P>();
  cls.def("to_Matrix", [](const P& poly) { return liborv::ConvertToMatrix(poly); }, liborv::kNoDocstring);
}

}  // namespace

// Creates the four classes without members, so that signatures generated later can show their
// Python names instead of C++ type names. Must run once, before InitMatrix: pybind11 raises an
// error when a type is registered twice. For example, a base of "Matrix" gives "BinaryMatrix" for
// double and "BinaryIntMatrix" for int.
void DeclareMatrix(py::module_& m, const char* base) {
  const std::string suffix(base);
  // A model's matrices keep the model alive.
  py::class_<liborv::QuboMatrix<double>>(m, ("Binary" + suffix).c_str(), Collectable<liborv::QuboMatrix<double>>());
  py::class_<liborv::QuboMatrix<int>>(m, ("BinaryInt" + suffix).c_str(), Collectable<liborv::QuboMatrix<int>>());
  py::class_<liborv::IsingMatrix<double>>(m, ("Ising" + suffix).c_str(), Collectable<liborv::IsingMatrix<double>>());
  py::class_<liborv::IsingMatrix<int>>(m, ("IsingInt" + suffix).c_str(), Collectable<liborv::IsingMatrix<int>>());
}

// Needs both the matrix and the polynomial classes to be declared, since it looks them up by C++
// type and fills them in.
void InitMatrix(py::module_& m, const char* base) {
  auto binary = ClassOf<liborv::QuboMatrix<double>>();
  auto binary_int = ClassOf<liborv::QuboMatrix<int>>();
  auto ising = ClassOf<liborv::IsingMatrix<double>>();
  auto ising_int = ClassOf<liborv::IsingMatrix<int>>();

  liborv::DocstringRegistry class_docs = matrix_docs::MakeClassDocstrings();
  liborv::DocstringRegistry function_docs = matrix_docs::MakeFunctionDocstrings();

  RegisterBinaryMatrixClass(binary, class_docs);
  RegisterBinaryIntMatrixClass(binary_int, class_docs);
  RegisterIsingMatrixClass(ising, class_docs);
  RegisterIsingIntMatrixClass(ising_int, class_docs);

  {
    // Signature lines are left out of this docstring: it is the hand-written one.
    py::options options;
    // The setting lasts until `options` is destroyed at the closing brace, so the to_Matrix
    // definitions below are made under the previous settings.
    options.disable_function_signatures();
    DefineConvertToMatrix<liborv::Binary, double>(m, function_docs);
    DefineConvertToMatrix<liborv::Binary, int>(m, function_docs);
    DefineConvertToMatrix<liborv::Ising, double>(m, function_docs);
    DefineConvertToMatrix<liborv::Ising, int>(m, function_docs);
  }

  DefineToMatrix<liborv::Binary, double>();
  DefineToMatrix<liborv::Binary, int>();
  DefineToMatrix<liborv::Ising, double>();
  DefineToMatrix<liborv::Ising, int>();
}

}  // namespace corvane
