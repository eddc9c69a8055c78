// The ABS client on the solver's road: the logical model with the constraint
// penalties added in (matrix form for a model made from a matrix, polynomial
// form otherwise), sent through the client's own solves, which upload at
// least 32 rows and turn the answers of Ising models back into spins; at most
// 32768 logical variables.
#pragma once

#include <cstdint>

#include "client/abs/abs_client.h"
#include "core/solver.h"

namespace liborv {

template <>
struct SolverPath<client::ABSClient> {
  static constexpr int kIndex = 14;
  static constexpr std::uint64_t kMaxVariables = client::ABSClient::num_bits;

  template <class Model>
  static client::SolverResultOf<Model> Solve(Solver<client::ABSClient>& solver, Model& model);

  // The service's actual run time, whole milliseconds.
  static std::int64_t ExecutionTime(const client::ABSClientResult& result) {
    return TruncateMilliseconds(result.timing.actual_time * 1000.0);
  }
};

LIBORV_EXTERN_SOLVER_PATH(client::ABSClient)

}  // namespace liborv
