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
  // The model Gurobi gets has the variables up to the largest one that a
  // coefficient or a constraint row names: an input variable past it (of a
  // constraint that always holds, of penalties that cancel) is free, and
  // reads as an unsent one.
  if constexpr (Model::kind_type::kIsBinary) {
    return SolveObjectiveWithConstraints(solver, model, send, PadToInputVariables(model));
  } else {
    return SolveLogicalModel(solver, model, send, PadToInputVariables(model));
  }
}

LIBORV_INSTANTIATE_SOLVER_PATH(client::GurobiClient)

}  // namespace liborv
