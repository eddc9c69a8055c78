// The D-Wave clients on the solver's road.
//
// LeapHybridSamplerClient: the logical model with the constraint penalties
// added in goes to the hybrid sampler unchanged (matrix form for a model made
// from a matrix, polynomial form otherwise), at most 1000000 logical
// variables; a variable the answer leaves out reads 0 (binary) or -1 (Ising).
#pragma once

#include <cstdint>

#include "client/dwave/dwave_client.h"
#include "core/solver.h"

namespace liborv {

template <>
struct SolverPath<client::LeapHybridSamplerClient> {
  static constexpr int kIndex = 13;
  static constexpr std::uint64_t kMaxVariables = client::LeapHybridSamplerClient::num_bits;

  template <class Model>
  static client::SolverResultOf<Model> Solve(Solver<client::LeapHybridSamplerClient>& solver, Model& model);

  // The hybrid run time, whole milliseconds.
  static std::int64_t ExecutionTime(const client::ClientResult<client::LeapHybridSamplerClient>& result) {
    return result.timing.run_time / 1000;
  }
};

LIBORV_EXTERN_SOLVER_PATH(client::LeapHybridSamplerClient)

}  // namespace liborv
