// VeltrineClient.solve: the overload table. Python tries the overloads top to
// bottom, first without implicit conversion of the arguments, then with it;
// the polynomials are positional only.
#include "client/veltrine/python_veltrine.h"

#include "core/poly.h"

namespace liborv::client {

namespace py = pybind11;

namespace {

// Each overload reads the model in place and returns a new result object.
template <class Model>
auto SolveModel() {
  return [](const VeltrineClient& c, const Model& model) { return c.Solve(model); };
}

}  // namespace

void DefineVeltrineSolve(VeltrineClientClass& cls, DocstringTable& docs) {
  cls.def("solve", SolveModel<Poly<Binary, double>>());
  cls.def("solve", SolveModel<Poly<Binary, int>>());
  cls.def("solve", SolveModel<Poly<Ising, double>>());
  cls.def("solve", SolveModel<Poly<Ising, int>>(), GetDocstring(docs, "solve"));
}

}  // namespace liborv::client
