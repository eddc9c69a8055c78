// The Gurobi client's solve of the solver's five model kinds.
#include "client/gurobi/gurobi_solver.h"

#include "core/matrix.h"

namespace liborv {

template <class Model>
client::SolverResultOf<Model> SolverPath<client::GurobiClient>::Solve(Solver<client::GurobiClient>& solver,
                                                                      Model& model) {
  CheckProblemSize(model, kMaxVariables);
  const client::GurobiClient& c = solver.client();
  const auto send = [&c](auto&&... form) { return c.SolveImpl(form...); };
  if constexpr (Model::kind_type::kIsBinary) {
    return SolveObjectiveWithConstraints(solver, model, send);
  } else {
    return SolveLogicalModel(solver, model, send);
  }
}

LIBORV_INSTANTIATE_SOLVER_PATH(client::GurobiClient)

}  // namespace liborv
