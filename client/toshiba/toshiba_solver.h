// The Toshiba SBM on the solver's road: the logical model, with the
// constraint penalties added in, goes as a matrix when it was built from a
// matrix and as a polynomial otherwise; every energy the service returns
// already includes the model's constant. At most 100000 logical variables.
#pragma once

#include <cstdint>

#include "client/toshiba/toshiba_client.h"
#include "core/solver.h"

namespace liborv {

template <>
struct SolverPath<client::ToshibaSbmClient> {
  static constexpr int kIndex = 2;

  template <class Model>
  static client::SolverResultOf<Model> Solve(Solver<client::ToshibaSbmClient>& solver, Model& model);

  // The net calculation time, truncated to whole milliseconds.
  static std::int64_t ExecutionTime(const client::ToshibaSbmClientResult& result) {
    return TruncateMilliseconds(1000.0 * result.timing.time);
  }
};

LIBORV_EXTERN_SOLVER_PATH(client::ToshibaSbmClient)

}  // namespace liborv
