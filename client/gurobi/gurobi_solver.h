// The Gurobi client on the solver's road: a model over binary variables goes
// as its objective (logical polynomial, or logical matrix and constant) with
// its constraint terms, which Gurobi takes as hard constraints; a model over
// Ising variables goes as its logical model with the constraint penalties
// added in, solved as its binary image and read back as spins. At most
// 2147483647 logical variables.
#pragma once

#include <cstdint>

#include "client/gurobi/gurobi_client.h"
#include "core/solver.h"

namespace liborv {

template <>
struct SolverPath<client::GurobiClient> {
  static constexpr int kIndex = 15;
  static constexpr std::uint64_t kMaxVariables = 2147483647;

  template <class Model>
  static client::SolverResultOf<Model> Solve(Solver<client::GurobiClient>& solver, Model& model);

  // Gurobi's run time in seconds, as whole milliseconds.
  static std::int64_t ExecutionTime(const client::ClientResult<client::GurobiClient>& result) {
    return TruncateMilliseconds(result.timing.runtime * 1000.0);
  }
};

LIBORV_EXTERN_SOLVER_PATH(client::GurobiClient)

}  // namespace liborv
