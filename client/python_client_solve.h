// The `solve` overloads of the clients whose own solve takes the four
// polynomial kinds and the four matrix kinds with a constant, in the order in
// which Python tries them. Only the last carries the `solve` docstring, which
// then follows all signatures in help(). Each overload reads the model in
// place and returns a new result object.
//
//   DefineClientSolveOverloads(client_cls, docs);  // needs client.Solve(...) for the eight kinds
#pragma once

#include <pybind11/pybind11.h>

#include "core/matrix.h"
#include "core/poly.h"
#include "python/docstrings.h"

namespace liborv::client {

template <class Client>
void DefineClientSolveOverloads(pybind11::class_<Client>& cls, DocstringTable& docs) {
  namespace py = pybind11;
  const auto poly = [](auto tag) {
    using Model = typename decltype(tag)::type;
    return [](const Client& c, const Model& model) { return c.Solve(model); };
  };
  const auto matrix = [](auto tag) {
    using Matrix = typename decltype(tag)::type;
    using Constant = typename Matrix::value_type;
    return [](const Client& c, const Matrix& m, Constant constant) { return c.Solve(m, constant); };
  };
  cls.def("solve", poly(std::type_identity<Poly<Binary, double>>{}));
  cls.def("solve", poly(std::type_identity<Poly<Binary, int>>{}));
  cls.def("solve", poly(std::type_identity<Poly<Ising, double>>{}));
  cls.def("solve", poly(std::type_identity<Poly<Ising, int>>{}));
  cls.def("solve", matrix(std::type_identity<QuboMatrix<double>>{}), py::arg("matrix"), py::arg("constant") = 0.0);
  cls.def("solve", matrix(std::type_identity<QuboMatrix<int>>{}), py::arg("matrix"), py::arg("constant") = 0);
  cls.def("solve", matrix(std::type_identity<IsingMatrix<double>>{}), py::arg("matrix"), py::arg("constant") = 0.0);
  cls.def("solve", matrix(std::type_identity<IsingMatrix<int>>{}), py::arg("matrix"), py::arg("constant") = 0,
          GetDocstring(docs, "solve"));
}

}  // namespace liborv::client
