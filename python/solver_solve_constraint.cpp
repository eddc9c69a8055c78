// `solve` of the Solver, overloads 13 to 18: a constraint, a constraint term
// or a constraint list, of the two binary kinds. A lone integer constraint
// becomes a model with a real objective (a real result); an integer term or
// list keeps integer energies.
#include "python/constraint_objects.h"  // before any use of the term-list types

#include "python/solver_bindings.h"

namespace corvane {

template <class List>
void DefineSolveConstraintOverloads(py::handle h) {
  if constexpr (List::kSize > 0) {
    using V = typename List::Variant;
    auto cls = py::reinterpret_borrow<py::class_<V>>(h);
    const auto handler = [](auto& solver, const auto& constraint) {
      return ShareResult(liborv::SolveInput(solver, constraint));
    };
    using liborv::Binary;
    using liborv::Constraint;
    using liborv::ConstraintTerm;
    DefineSolve<V, const Constraint<Binary, double>&>(cls, handler, py::arg("constraint"));
    DefineSolve<V, const ConstraintTerm<Binary, double, double>&>(cls, handler, py::arg("constraint"));
    DefineSolve<V, const std::vector<ConstraintTerm<Binary, double, double>>&>(cls, handler, py::arg("constraint"));
    DefineSolve<V, const Constraint<Binary, int>&>(cls, handler, py::arg("constraint"));
    DefineSolve<V, const ConstraintTerm<Binary, int, int>&>(cls, handler, py::arg("constraint"));
    DefineSolve<V, const std::vector<ConstraintTerm<Binary, int, int>>&>(cls, handler, py::arg("constraint"));
  }
}

template void DefineSolveConstraintOverloads<SolverClients>(py::handle);

}  // namespace corvane
