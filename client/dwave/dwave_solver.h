// The D-Wave clients on the solver's road.
//
// DWaveSamplerClient: the logical model polynomial is placed on the solver's
// qubits through a clique embedding (stored for the three tabled solvers,
// else found through the Ocean packages), spread over the chains with the
// chain couplings of the solver's chain_strength, sampled, and read back by
// majority vote over each chain (a qubit missing from the answer votes for
// neither side); every logical energy is the logical model's at the values
// read back. No size limit of its own: the embedding refuses what does not
// fit.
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
struct SolverPath<client::DWaveSamplerClient> {
  static constexpr int kIndex = 12;
  static constexpr std::uint64_t kMaxVariables = client::DWaveSamplerClient::num_bits;
  // The samplers are Python code.
  static constexpr bool kRunsPython = true;

  template <class Model>
  static client::SolverResultOf<Model> Solve(Solver<client::DWaveSamplerClient>& solver, Model& model);

  // The time in the quantum processor, whole milliseconds.
  static std::int64_t ExecutionTime(const client::ClientResult<client::DWaveSamplerClient>& result) {
    return TruncateMilliseconds(result.timing.qpu_access_time / 1000.0);
  }
};

LIBORV_EXTERN_SOLVER_PATH(client::DWaveSamplerClient)

template <>
struct SolverPath<client::LeapHybridSamplerClient> {
  static constexpr int kIndex = 13;
  static constexpr std::uint64_t kMaxVariables = client::LeapHybridSamplerClient::num_bits;
  // The samplers are Python code.
  static constexpr bool kRunsPython = true;

  template <class Model>
  static client::SolverResultOf<Model> Solve(Solver<client::LeapHybridSamplerClient>& solver, Model& model);

  // The hybrid run time, whole milliseconds.
  static std::int64_t ExecutionTime(const client::ClientResult<client::LeapHybridSamplerClient>& result) {
    return result.timing.run_time / 1000;
  }
};

LIBORV_EXTERN_SOLVER_PATH(client::LeapHybridSamplerClient)

}  // namespace liborv
