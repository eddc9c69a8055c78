// The Digital Annealer clients' solve of the solver's five model kinds.
#include "client/fujitsu/fujitsu_solver.h"

#include "client/fujitsu/logical_keys.h"
#include "core/matrix.h"

namespace liborv {

template <class P, client::fujitsu::EndpointVersion V, bool kFlag>
template <class Model>
client::SolverResultOf<Model> SolverPath<client::FujitsuClient<P, V, kFlag>>::Solve(Solver<Client>& solver,
                                                                                   Model& model) {
  CheckProblemSize(model, kMaxVariables);
  Client c = solver.client();
  client::fujitsu::RenameToLogicalKeys(c.parameters, &P::guidance_config, model, "guidance_config");
  const auto send = Overloaded{
      [&c](const auto& matrix, auto constant) {
        // An integer constant stays exact: the client sums it with the
        // conversion constant in 64 bits.
        if constexpr (std::is_same_v<decltype(constant), int>) {
          if constexpr (Model::kind_type::kIsBinary) {
            return c.Solve(matrix, static_cast<double>(constant));
          } else {
            return c.Solve(matrix, static_cast<std::int64_t>(constant));
          }
        } else {
          return c.Solve(matrix, static_cast<double>(constant));
        }
      },
      [&c](const auto& poly) { return c.Solve(poly); }};
  return SolveLogicalModel(solver, model, send, PadLeftOutValues(model));
}

#define LIBORV_FUJITSU_SOLVER_INSTANTIATE(Client, Record) LIBORV_INSTANTIATE_SOLVER_PATH(client::Client)
LIBORV_FUJITSU_CLIENTS(LIBORV_FUJITSU_SOLVER_INSTANTIATE)
#undef LIBORV_FUJITSU_SOLVER_INSTANTIATE

}  // namespace liborv
