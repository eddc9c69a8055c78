// The external process client on the solver's road: the logical model with
// the constraint penalties added in (matrix form for a model made from a
// matrix, polynomial form otherwise), Ising models as their binary image
// (s = 2q - 1) with the answer turned back into spins; at most 65536 logical
// variables.
#pragma once

#include <cstdint>

#include "client/external_process/external_process_client.h"
#include "core/solver.h"

namespace liborv {

template <>
struct SolverPath<client::ExternalProcessAnnealerClient> {
  static constexpr int kIndex = 1;
  static constexpr std::uint64_t kMaxVariables = client::ExternalProcessAnnealerClient::num_bits;

  template <class Model>
  static client::SolverResultOf<Model> Solve(Solver<client::ExternalProcessAnnealerClient>& solver, Model& model);

  // The program's run time, whole milliseconds.
  static std::int64_t ExecutionTime(const client::ClientResult<client::ExternalProcessAnnealerClient>& result) {
    return TruncateMilliseconds(result.timing.annealing_time);
  }
};

LIBORV_EXTERN_SOLVER_PATH(client::ExternalProcessAnnealerClient)

}  // namespace liborv
