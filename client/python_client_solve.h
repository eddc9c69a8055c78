// The eight model overloads of a client's `solve`, in the order in which
// Python tries them: the four polynomial kinds (positional), then the four
// matrix kinds with a constant (`matrix`, `constant` defaulting to 0 of the
// matrix's coefficient type). Each reads the model in place through the
// client's own Solve and returns a new result object. Only the last carries
// the table's `solve` docstring, which then follows all signatures in help().
//
//   DefineModelSolves(client_cls, docs);   // client_cls: py::class_<MyClient>
#pragma once

#include <pybind11/pybind11.h>

#include <type_traits>

#include "core/matrix.h"
#include "core/poly.h"
#include "python/docstrings.h"

namespace liborv::client {

template <class Client>
void DefineModelSolves(pybind11::class_<Client>& cls, DocstringTable& docs) {
  namespace py = pybind11;
  const auto poly = [&cls](auto tag) {
    using Model = typename decltype(tag)::type;
    cls.def("solve", [](const Client& c, const Model& model) { return c.Solve(model); });
  };
  const auto matrix = [&cls](auto tag, auto... extra) {
    using Matrix = typename decltype(tag)::type;
    using Constant = typename Matrix::value_type;
    cls.def(
        "solve", [](const Client& c, const Matrix& m, Constant constant) { return c.Solve(m, constant); },
        py::arg("matrix"), py::arg("constant") = Constant(0), extra...);
  };
  poly(std::type_identity<Poly<Binary, double>>{});
  poly(std::type_identity<Poly<Binary, int>>{});
  poly(std::type_identity<Poly<Ising, double>>{});
  poly(std::type_identity<Poly<Ising, int>>{});
  matrix(std::type_identity<QuboMatrix<double>>{});
  matrix(std::type_identity<QuboMatrix<int>>{});
  matrix(std::type_identity<IsingMatrix<double>>{});
  matrix(std::type_identity<IsingMatrix<int>>{}, GetDocstring(docs, "solve"));
}

}  // namespace liborv::client
