// The Hitachi road's solve of the solver's five model kinds.
#include "client/hitachi/hitachi_solver.h"

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>

#include "client/interrupt.h"
#include "core/matrix.h"
#include "embedding/embedded_model.h"
#include "embedding/graph.h"
#include "embedding/king_embedding.h"

namespace liborv {

namespace {

namespace me = minor_embedding;

constexpr std::uint64_t kCliqueLimit = 512;

// JSON has no text for them: refused before the search spends its time.
template <class Kind, class C>
void CheckFiniteCoefficients(const Poly<Kind, C>& p) {
  if constexpr (std::is_same_v<C, double>) {
    for (const auto& [key, c] : p.terms) {
      if (!std::isfinite(c)) throw std::invalid_argument("the coefficients of the model must be finite");
    }
  }
}

}  // namespace

template <class Model>
client::SolverResultOf<Model> SolverPath<client::HitachiClient>::Solve(Solver<client::HitachiClient>& solver,
                                                                      Model& model) {
  CheckProblemSize(model, client::HitachiClient::num_bits);
  // A bad setting is refused before any embedding work.
  me::CheckChainStrength(solver.chain_strength);
  const auto logical = model.GetLogicalModelPoly();
  CheckFiniteCoefficients(logical);
  const std::uint64_t n = static_cast<std::uint64_t>(model.NumLogicalVars());
  const auto finish = [&](auto& record) {
    auto physical = me::AddChainStrength(record, solver.chain_strength, 1.0);
    auto result = solver.client().Solve(physical.poly);
    return FinishEmbeddedSolve(solver, model, std::move(result), [&](const client::ClientSolution<double>& s) {
      std::vector<int> values;
      values.reserve(n);
      // A vertex the machine did not report reads as 0, a low vote.
      for (std::uint64_t i = 0; i < n; ++i) {
        values.push_back(me::ReadChain(record, static_cast<std::uint32_t>(i), s.values, me::MissingVertexVote::kLow));
      }
      // Without values (no logical variable) the energy is the missing one
      // of the model's coefficient type: the integer kinds have no NaN.
      using C = typename std::decay_t<decltype(logical)>::coef_type;
      const double energy = values.empty() ? static_cast<double>(client::MissingEnergy<C>())
                                           : static_cast<double>(logical.Evaluate(values));
      return client::LogicalSolution<double>(std::move(values), energy, s.frequency);
    });
  };
  if (n <= kCliqueLimit) {
    auto record = me::MakeCliqueEmbedding(logical, me::MakeKingGraphCliqueEmbedding(n), /*balanced_split=*/false);
    return finish(record);
  }
  // The search may run for as long as the limit the user set: a Ctrl-C ends
  // it, and then no job is sent.
  std::optional<decltype(me::EmbedOnKingGraph(logical, n, 0))> record;
  {
    const client::SigIntScope interrupts;
    try {
      record.emplace(me::EmbedOnKingGraph(logical, n, solver.embedding_time_limit, &client::SigIntScope::Received));
    } catch (const std::runtime_error&) {
      if (!client::SigIntScope::Received()) throw;
    }
    if (client::SigIntScope::Received()) client::SigIntScope::Report();
  }
  return finish(*record);
}

LIBORV_INSTANTIATE_SOLVER_PATH(client::HitachiClient)

}  // namespace liborv
