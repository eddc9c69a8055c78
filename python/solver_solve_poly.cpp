// `solve` of the Solver, overloads 1 to 4: the four polynomial kinds.
#include "python/caller_poly.h"
#include "python/solver_bindings.h"

namespace corvane {

template <class List>
void DefineSolvePolyOverloads(py::handle h, liborv::DocstringRegistry& docs) {
  if constexpr (List::kSize > 0) {
    using V = typename List::Variant;
    auto cls = py::reinterpret_borrow<py::class_<V>>(h);
    // The solve's model reads a long polynomial's entries where the caller's
    // polynomial holds them until either is changed, as a model made from it
    // does: solving it copies none of its terms.
    const auto handler = [](auto& solver, const auto& poly) {
      return ShareResult(liborv::SolveInput(solver, ShareCallerPoly(poly)));
    };
    using liborv::Binary;
    using liborv::Ising;
    using liborv::Poly;
    DefineSolve<V, const Poly<Binary, double>&>(cls, handler, py::arg("poly"), liborv::GetDocstring(docs, "solve"));
    DefineSolve<V, const Poly<Binary, int>&>(cls, handler, py::arg("poly"));
    DefineSolve<V, const Poly<Ising, double>&>(cls, handler, py::arg("poly"));
    DefineSolve<V, const Poly<Ising, int>&>(cls, handler, py::arg("poly"));
  }
}

template void DefineSolvePolyOverloads<SolverClients>(py::handle, liborv::DocstringRegistry&);

}  // namespace corvane
