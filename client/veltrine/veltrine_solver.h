// The Veltrine engine on the solver's road: a model over binary variables
// goes as its objective (logical polynomial, or logical matrix and constant)
// with its constraint terms, which the engine applies itself; a model over
// Ising variables goes through the client's own Ising solve as its logical
// model with the constraint penalties added in. No size limit is checked.
#pragma once

#include <cstdint>

#include "client/veltrine/veltrine_client.h"
#include "core/solver.h"

namespace liborv {

template <>
struct SolverPath<client::VeltrineClient> {
  static constexpr int kIndex = 0;

  template <class Model>
  static client::SolverResultOf<Model> Solve(Solver<client::VeltrineClient>& solver, Model& model);

  // The engine's annealing time, truncated to whole milliseconds.
  static std::int64_t ExecutionTime(const client::VeltrineClientResult& result) {
    return TruncateMilliseconds(result.timing.annealing_time.count());
  }
};

LIBORV_EXTERN_SOLVER_PATH(client::VeltrineClient)

}  // namespace liborv
