// The Toshiba SBM's solve of the solver's five model kinds.
#include "client/toshiba/toshiba_solver.h"

#include <cstddef>
#include <stdexcept>
#include <string>

#include "core/matrix.h"

namespace liborv {

namespace {

// The values of a model's variables are bits (or, for an Ising model, the
// spins they come back as). The service answers whatever the solver it was
// sent to gives, a permutation of the "tsp" solver included: any other
// number would be decoded as an assignment no variable can take.
template <class Kind>
void RefuseNonValues(const client::ToshibaSbmClientResult& result) {
  for (const auto& solution : result.solutions) {
    for (int v : solution.values) client::CheckVariableValue(v, Kind::kIsBinary, "the service");
  }
}

// The variables the body of a form declares (its size line), one value of
// the answer for each: the largest index of a term plus one, or a matrix's
// size. An answer with fewer values was cut short, and completing it would
// make up values for variables that were sent.
template <class Kind, class T>
std::size_t DeclaredVariables(const Poly<Kind, T>& poly) {
  return poly.Degree() > 0 ? std::size_t{poly.MaxIndex()} + 1 : 0;
}

template <class M, class T>
std::size_t DeclaredVariables(const M& matrix, T) {
  return matrix.size();
}

void RefuseCutShort(const client::ToshibaSbmClientResult& result, std::size_t declared) {
  for (const auto& solution : result.solutions) {
    const std::size_t got = solution.values.size();
    if (got != 0 && got < declared) {
      throw std::invalid_argument("the service answered " + std::to_string(got) + " values for the " +
                                  std::to_string(declared) + " variables it was sent");
    }
  }
}

}  // namespace

template <class Model>
client::SolverResultOf<Model> SolverPath<client::ToshibaSbmClient>::Solve(Solver<client::ToshibaSbmClient>& solver,
                                                                         Model& model) {
  CheckProblemSize(model, client::ToshibaSbmClient::num_bits);
  const client::ToshibaSbmClient& c = solver.client();
  const auto send = [&c](auto&&... form) {
    auto result = c.Solve(form...);
    RefuseNonValues<typename Model::kind_type>(result);
    RefuseCutShort(result, DeclaredVariables(form...));
    return result;
  };
  // The service answers only the variables it was sent: a logical variable
  // after the last one with a term is completed with 0 (binary) or -1 (Ising).
  return SolveLogicalModel(solver, model, send, PadShortValues(model));
}

LIBORV_INSTANTIATE_SOLVER_PATH(client::ToshibaSbmClient)

}  // namespace liborv
