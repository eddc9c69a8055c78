// `solve` of the Solver, overloads 5 to 8: the four quadratic-model kinds,
// solved in place (the model keeps the logical forms a client asked for),
// but on the clients whose solve runs Python code.
#include "python/caller_poly.h"
#include "python/solver_bindings.h"

namespace corvane {

template <class List>
void DefineSolveModelOverloads(py::handle h) {
  if constexpr (List::kSize > 0) {
    using V = typename List::Variant;
    auto cls = py::reinterpret_borrow<py::class_<V>>(h);
    const auto handler = [](auto& solver, auto& model) {
      using C = typename std::decay_t<decltype(solver)>::ClientType;
      if constexpr (liborv::SolveRunsPython<C>()) {
        // Python code run meanwhile (another thread, a collection's
        // finalizers) may change the caller's model: the model is solved
        // and decoded as it was sent, from a copy (that reads the long
        // polynomials where the caller's model holds them until either is
        // changed).
        auto sent = ShareCallerModel(model);
        return ShareResult(liborv::SolveModel(solver, sent));
      } else {
        return ShareResult(liborv::SolveModel(solver, model));
      }
    };
    namespace models = liborv::solver_model;
    DefineSolve<V, models::BinaryReal&>(cls, handler, py::arg("model"));
    DefineSolve<V, models::BinaryInt&>(cls, handler, py::arg("model"));
    DefineSolve<V, models::IsingReal&>(cls, handler, py::arg("model"));
    DefineSolve<V, models::IsingInt&>(cls, handler, py::arg("model"));
  }
}

template void DefineSolveModelOverloads<SolverClients>(py::handle);

}  // namespace corvane
