// The Hitachi CMOS annealing machine on the solver's road: the logical model
// with its constraint penalties (P) is laid out on the King graph (the clique
// layout up to 512 variables, the time-bounded search beyond), spread over
// the chains, held together by chain couplings scaled by the solver's
// chain_strength, solved, and read back chain by chain by majority vote;
// every logical energy is P at the values read back. The client result keeps
// the physical answer by vertex.
#pragma once

#include <cstdint>

#include "client/hitachi/hitachi_client.h"
#include "core/solver.h"

namespace liborv {

template <>
struct SolverPath<client::HitachiClient> {
  static constexpr int kIndex = 16;

  template <class Model>
  static client::SolverResultOf<Model> Solve(Solver<client::HitachiClient>& solver, Model& model);

  // The machine's execution time, whole milliseconds.
  static std::int64_t ExecutionTime(const client::HitachiClientResult& result) {
    return static_cast<std::int64_t>(result.timing.execution_time / 1000000);
  }
};

LIBORV_EXTERN_SOLVER_PATH(client::HitachiClient)

}  // namespace liborv
