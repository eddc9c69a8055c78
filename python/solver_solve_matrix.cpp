// `solve` of the Solver, overloads 9 to 12: the four matrix kinds with a
// constant (0 when left out). An int constant loads into a real one only in
// the converting pass; a float never loads into an int one.
#include "python/solver_bindings.h"

namespace corvane {

template <class List>
void DefineSolveMatrixOverloads(py::handle h) {
  if constexpr (List::kSize > 0) {
    using V = typename List::Variant;
    auto cls = py::reinterpret_borrow<py::class_<V>>(h);
    const auto handler = [](auto& solver, const auto& matrix, auto constant) {
      return ShareResult(liborv::SolveInput(solver, matrix, constant));
    };
    using liborv::IsingMatrix;
    using liborv::QuboMatrix;
    DefineSolve<V, const QuboMatrix<int>&, int>(cls, handler, py::arg("matrix"), py::arg("constant") = 0);
    DefineSolve<V, const QuboMatrix<double>&, double>(cls, handler, py::arg("matrix"), py::arg("constant") = 0.0);
    DefineSolve<V, const IsingMatrix<int>&, int>(cls, handler, py::arg("matrix"), py::arg("constant") = 0);
    DefineSolve<V, const IsingMatrix<double>&, double>(cls, handler, py::arg("matrix"), py::arg("constant") = 0.0);
  }
}

template void DefineSolveMatrixOverloads<SolverClients>(py::handle);

}  // namespace corvane
