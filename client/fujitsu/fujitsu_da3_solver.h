// The Digital Annealer v3 client on the solver's road: the objective goes
// with the model's constraint terms, whose penalties the client adds in or
// sends apart (set_penalty_binary_polynomial); only an Ising model made from
// a matrix goes as its penalised logical matrix, always folded. Models of more
// than 100000 logical variables are refused before anything is sent, and an
// answer that leaves out variables the body never named is completed with 0
// (or -1 for spins).
#pragma once

#include <cstdint>

#include "client/fujitsu/fujitsu_da3.h"
#include "core/solver.h"

namespace liborv {

template <class P>
struct SolverPath<client::FujitsuDA3Client<P>> {
  using Client = client::FujitsuDA3Client<P>;
  static constexpr int kIndex = 11;
  static constexpr std::uint64_t kMaxVariables = Client::num_bits;

  template <class Model>
  static client::SolverResultOf<Model> Solve(Solver<Client>& solver, Model& model);

  // The service's solve time.
  static std::int64_t ExecutionTime(const client::ClientResult<Client>& result) { return result.timing.solve_time; }
};

LIBORV_EXTERN_SOLVER_PATH(client::FujitsuDA3SolverClient)

}  // namespace liborv
