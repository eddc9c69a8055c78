// VeltrineClient.solve: the overload table. Python tries the overloads top to
// bottom, first without implicit conversion of the arguments, then with it;
// the polynomials are positional only.
#include "client/veltrine/python_veltrine.h"

#include "core/matrix.h"
#include "core/poly.h"

namespace liborv::client {

namespace py = pybind11;

namespace {

// Each overload reads the model in place and returns a new result object.
template <class Model>
auto SolveModel() {
  return [](const VeltrineClient& c, const Model& model) { return c.Solve(model); };
}

template <class Matrix, class Constant>
auto SolveMatrix() {
  return [](const VeltrineClient& c, const Matrix& matrix, Constant constant) { return c.Solve(matrix, constant); };
}

}  // namespace

void DefineVeltrineSolve(VeltrineClientClass& cls, DocstringTable& docs) {
  cls.def("solve", SolveModel<Poly<Binary, double>>());
  cls.def("solve", SolveModel<Poly<Binary, int>>());
  cls.def("solve", SolveModel<Poly<Ising, double>>());
  cls.def("solve", SolveModel<Poly<Ising, int>>());
  cls.def("solve", SolveMatrix<QuboMatrix<double>, double>(), py::arg("matrix"), py::arg("constant") = 0.0);
  cls.def("solve", SolveMatrix<QuboMatrix<int>, int>(), py::arg("matrix"), py::arg("constant") = 0);
  cls.def("solve", SolveMatrix<IsingMatrix<double>, double>(), py::arg("matrix"), py::arg("constant") = 0.0);
  cls.def("solve", SolveMatrix<IsingMatrix<int>, int>(), py::arg("matrix"), py::arg("constant") = 0,
          GetDocstring(docs, "solve"));
}

}  // namespace liborv::client
