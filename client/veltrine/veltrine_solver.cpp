// The Veltrine engine's solve of the solver's five model kinds.
#include "client/veltrine/veltrine_solver.h"

#include "core/matrix.h"

namespace liborv {

template <class Model>
client::SolverResultOf<Model> SolverPath<client::VeltrineClient>::Solve(Solver<client::VeltrineClient>& solver,
                                                                        Model& model) {
  const client::VeltrineClient& c = solver.client();
  // The arguments are passed on as lvalues, without std::forward, because the client's constrained
  // Solve takes its terms by non-const reference, which a temporary cannot bind to.
  const auto send = [&c](auto&&... form) { return c.Solve(form...); };
  // Decided at compile time, so send is instantiated only with the forms of the chosen branch.
  if constexpr (Model::kind_type::kIsBinary) {
    return SolveObjectiveWithConstraints(solver, model, send);
  } else {
    return SolveLogicalModel(solver, model, send);
  }
}

LIBORV_INSTANTIATE_SOLVER_PATH(client::VeltrineClient)

}  // namespace liborv
