// The Toshiba SBM's solve of the solver's five model kinds.
#include "client/toshiba/toshiba_solver.h"

#include "core/matrix.h"

namespace liborv {

template <class Model>
client::SolverResultOf<Model> SolverPath<client::ToshibaSbmClient>::Solve(Solver<client::ToshibaSbmClient>& solver,
                                                                         Model& model) {
  CheckProblemSize(model, client::ToshibaSbmClient::num_bits);
  const client::ToshibaSbmClient& c = solver.client();
  const auto send = [&c](auto&&... form) { return c.Solve(form...); };
  // The service answers only the variables it was sent: a logical variable
  // after the last one with a term is completed with 0 (binary) or -1 (Ising).
  return SolveLogicalModel(solver, model, send, PadShortValues(model));
}

LIBORV_INSTANTIATE_SOLVER_PATH(client::ToshibaSbmClient)

}  // namespace liborv
