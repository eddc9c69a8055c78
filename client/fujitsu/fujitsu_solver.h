// The Digital Annealer clients on the solver's road: a model goes as its
// logical model (the constraint penalties added in), the logical matrix and
// constant for a model made from a matrix, the logical polynomial otherwise;
// Ising models go in their Ising form, which the client sends as its binary
// image and reads back as spins. A model of more logical variables than the
// service takes is refused before anything is sent, and an answer that leaves
// out variables whose terms cancelled is completed with 0 (or -1 for spins).
#pragma once

#include <cstdint>

#include "client/fujitsu/fujitsu_client.h"
#include "core/solver.h"

namespace liborv {

template <class P, client::fujitsu::EndpointVersion V, bool kFlag>
struct SolverPath<client::FujitsuClient<P, V, kFlag>> {
  using Client = client::FujitsuClient<P, V, kFlag>;
  static constexpr int kIndex = Client::kTraits.solver_index;
  static constexpr std::uint64_t kMaxVariables = Client::num_bits;

  template <class Model>
  static client::SolverResultOf<Model> Solve(Solver<Client>& solver, Model& model);

  // The service's solve time.
  static std::int64_t ExecutionTime(const client::ClientResult<Client>& result) { return result.timing.solve_time; }
};

#define LIBORV_FUJITSU_SOLVER_EXTERN(Client, Record) LIBORV_EXTERN_SOLVER_PATH(client::Client)
LIBORV_FUJITSU_CLIENTS(LIBORV_FUJITSU_SOLVER_EXTERN)
#undef LIBORV_FUJITSU_SOLVER_EXTERN

}  // namespace liborv
