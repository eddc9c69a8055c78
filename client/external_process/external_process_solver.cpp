// The external process client's solve of the solver's five model kinds.
#include "client/external_process/external_process_solver.h"

#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "core/matrix.h"
#include "core/poly.h"
#include "core/quadratic_only.h"

namespace liborv {

namespace {

using Client = client::ExternalProcessAnnealerClient;
using Result = client::ClientResult<Client>;

// The program answers 0/1; for an Ising model it solved the binary image, so
// 0 stands for the spin -1.
Result TakeAnswer(std::optional<Result> answer, bool ising) {
  Result result = std::move(answer).value();
  if (ising) client::BinaryValuesToSpins(result);
  return result;
}

}  // namespace

template <class Model>
client::SolverResultOf<Model> SolverPath<Client>::Solve(Solver<Client>& solver, Model& model) {
  using P = typename Model::coef_type;
  constexpr bool kIsing = !Model::kind_type::kIsBinary;
  CheckProblemSize(model, kMaxVariables);
  const Client& c = solver.client();
  // Every logical variable gets a value, also one that no term mentions.
  const std::uint64_t num_vars = model.NumLogicalVars();
  const auto send = Overloaded{
      [&](const auto& matrix, P constant) {
        if constexpr (kIsing) {
          const auto [qubo, shift] = matrix.ToQuboMatrix(true);
          P total;
          if constexpr (std::is_same_v<P, int>) {
            total = CheckedAdd(constant, shift);
          } else {
            total = constant + shift;
          }
          return TakeAnswer(c.Solve(qubo, total), true);
        } else {
          return TakeAnswer(c.Solve(matrix, constant), false);
        }
      },
      [&](const auto& poly) {
        if constexpr (kIsing) {
          return TakeAnswer(c.Solve(QuadraticToBinary(poly, ThrowNotQuadraticEquation), num_vars), true);
        } else {
          return TakeAnswer(c.Solve(poly, num_vars), false);
        }
      }};
  return SolveLogicalModel(solver, model, send);
}

LIBORV_INSTANTIATE_SOLVER_PATH(client::ExternalProcessAnnealerClient)

}  // namespace liborv
