// The Toshiba SBM's solve of the solver's five model kinds.
#include "client/toshiba/toshiba_solver.h"

#include "core/matrix.h"

namespace liborv {

namespace {

// The values of a model's variables are bits (or, for an Ising model, the
// spins they come back as). The service answers whatever the solver it was
// sent to gives, a permutation of the "tsp" solver included: any other
// number would be decoded as an assignment no variable can take.
template <class Kind>
void RefuseNonValues(const client::ToshibaSbmClientResult& result) {
  for (const auto& solution : result.solutions) {
    for (int v : solution.values) client::CheckVariableValue(v, Kind::kIsBinary, "the service");
  }
}

}  // namespace

template <class Model>
client::SolverResultOf<Model> SolverPath<client::ToshibaSbmClient>::Solve(Solver<client::ToshibaSbmClient>& solver,
                                                                         Model& model) {
  CheckProblemSize(model, client::ToshibaSbmClient::num_bits);
  const client::ToshibaSbmClient& c = solver.client();
  const auto send = [&c](auto&&... form) {
    auto result = c.Solve(form...);
    RefuseNonValues<typename Model::kind_type>(result);
    return result;
  };
  // The service answers only the variables it was sent: a logical variable
  // after the last one with a term is completed with 0 (binary) or -1 (Ising).
  return SolveLogicalModel(solver, model, send, PadShortValues(model));
}

LIBORV_INSTANTIATE_SOLVER_PATH(client::ToshibaSbmClient)

}  // namespace liborv
