// The ABS client's solve of the solver's five model kinds.
#include "client/abs/abs_solver.h"

#include <cstddef>
#include <vector>

#include "core/matrix.h"
#include "core/poly.h"

namespace liborv {

template <class Model>
client::SolverResultOf<Model> SolverPath<client::ABSClient>::Solve(Solver<client::ABSClient>& solver,
                                                                   Model& model) {
  CheckProblemSize(model, kMaxVariables);
  const client::ABSClient& c = solver.client();
  const std::uint64_t num_vars = model.NumLogicalVars();
  const auto send = Overloaded{[&c](const auto& matrix, auto constant) { return c.Solve(matrix, constant); },
                               // Every logical variable is uploaded, also one that no term mentions.
                               [&c, num_vars](const auto& poly) { return c.Solve(poly, num_vars); }};
  // The service answers every uploaded row, the rows added to reach its
  // minimum size too; the logical solutions keep one value per logical
  // variable, while the client result keeps the answer as it came.
  const auto to_logical = [n = static_cast<std::size_t>(num_vars)](std::vector<int>& values) {
    if (values.size() > n) values.resize(n);
  };
  return SolveLogicalModel(solver, model, send, to_logical);
}

LIBORV_INSTANTIATE_SOLVER_PATH(client::ABSClient)

}  // namespace liborv
