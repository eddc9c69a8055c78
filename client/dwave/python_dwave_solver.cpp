// The D-Wave clients' solve of the solver's five model kinds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "client/dwave/dwave_embedding.h"
#include "client/dwave/dwave_sample.h"
#include "client/dwave/dwave_solver.h"
#include "embedding/embedded_model.h"

namespace liborv {

namespace {

// The mark the decoding leaves for a variable a sample does not report.
constexpr int kUnreported = 3;

// Whether a matrix sent to a sampler names no variable: every coefficient is
// within the zero tolerance (the cells a sampler is not sent). A polynomial
// names none when it is a number.
template <class M>
bool SendsNoVariable(const M& matrix) {
  const auto* cells = matrix.data();
  return std::all_of(cells, cells + matrix.cell_count(), [](auto c) { return IsZero(c); });
}

// A hybrid answer over the logical variables: one value per logical
// variable, a variable the sampler did not report (left out of the model
// sent, or missing from the answer) reading `filler`. A solution without
// values stays without, unless the problem sent named no variable: then
// every variable is one the sampler was not sent.
struct UnreportedAs {
  std::size_t num_logical_vars;
  int filler;
  const bool* sent_no_variable;
  void operator()(std::vector<int>& values) const {
    if (values.empty() && !*sent_no_variable) return;
    values.resize(num_logical_vars, kUnreported);
    for (int& v : values) {
      if (v == kUnreported) v = filler;
    }
  }
};

}  // namespace

template <class Model>
client::SolverResultOf<Model> SolverPath<client::DWaveSamplerClient>::Solve(Solver<client::DWaveSamplerClient>& solver,
                                                                          Model& model) {
  using minor_embedding::MissingVertexVote;
  // One solve, one set of settings: the embedding, the test for chains and
  // the sampling read a copy of the client taken here. Each of them runs the
  // Ocean packages' Python code, while which another thread (or the
  // collector) may set the solver's client: mixed, an embedding found on one
  // solver's graph went to a sampler of another. Such a change serves the
  // next solve.
  client::DWaveSamplerClient& held = solver.client();
  const std::uint64_t changes = held.settings_changes();
  client::DWaveSamplerClient c = held;
  const auto logical = model.GetLogicalModelPoly();
  using Kind = typename std::decay_t<decltype(logical)>::kind_type;
  const std::uint64_t n = model.NumLogicalVars();
  const auto record = minor_embedding::MakeCliqueEmbedding(logical, minor_embedding::FindCliqueEmbedding(c, n),
                                                           /*balanced_split=*/Kind::kIsBinary);
  const auto physical = minor_embedding::AddChainStrength(record, solver.chain_strength, 1.0);
  client::dwave::SetChainsParameter(c, physical.chains);
  // The chains are the client's to show after the solve, and the sampler
  // built for its settings is kept for the next; where a setting changed
  // meanwhile, the chains are of a solver the client no longer names, and
  // a direct solve would send them to the new one.
  if (held.settings_changes() == changes) {
    held.parameters.ReplaceChains(c.parameters.chains.get());
    held.KeepSamplerOf(c, changes);
  } else {
    held.parameters.ReplaceChains(std::nullopt);
  }
  auto result = client::dwave::Sample(c, physical.poly);
  // An empty sample stays a solution without values, unless the problem sent
  // named no variable: then no vertex of any chain is reported, and each
  // chain reads as the low value.
  const bool sent_no_variable = physical.poly.IsNumber();
  return FinishEmbeddedSolve(solver, model, std::move(result), [&](const auto& s) {
    std::vector<int> values;
    double energy = std::numeric_limits<double>::quiet_NaN();
    if ((!s.values.empty() || sent_no_variable) && n > 0) {
      values.resize(n);
      for (std::uint32_t i = 0; i < n; ++i) values[i] = ReadChain(record, i, s.values, MissingVertexVote::kNeither);
      // The sampler's energy is the physical model's, chain penalties
      // included: every energy is the logical model's.
      energy = static_cast<double>(logical.Evaluate(values));
    }
    return client::LogicalSolution<double>(std::move(values), energy, s.frequency);
  });
}

LIBORV_INSTANTIATE_SOLVER_PATH(client::DWaveSamplerClient)

template <class Model>
client::SolverResultOf<Model> SolverPath<client::LeapHybridSamplerClient>::Solve(
    Solver<client::LeapHybridSamplerClient>& solver, Model& model) {
  CheckProblemSize(model, kMaxVariables);
  auto& c = solver.client();
  bool sent_no_variable = false;
  const auto send = Overloaded{[&](const auto& matrix, auto constant) {
                                 sent_no_variable = SendsNoVariable(matrix);
                                 return client::dwave::Sample(c, matrix, constant);
                               },
                               [&](const auto& poly) {
                                 sent_no_variable = poly.IsNumber();
                                 return client::dwave::Sample(c, poly);
                               }};
  const UnreportedAs to_logical{static_cast<std::size_t>(model.NumLogicalVars()),
                                UnsentVariableValue<typename Model::kind_type>(), &sent_no_variable};
  return SolveLogicalModel(solver, model, send, to_logical);
}

LIBORV_INSTANTIATE_SOLVER_PATH(client::LeapHybridSamplerClient)

}  // namespace liborv
