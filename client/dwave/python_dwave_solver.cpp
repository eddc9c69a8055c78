// The D-Wave clients' solve of the solver's five model kinds.
#include <cstddef>
#include <utility>
#include <vector>

#include "client/dwave/dwave_sample.h"
#include "client/dwave/dwave_solver.h"

namespace liborv {

namespace {

// The mark the decoding leaves for a variable a sample does not report.
constexpr int kUnreported = 3;

// A hybrid answer over the logical variables: one value per logical
// variable, a variable the sampler did not report (left out of the model
// sent, or missing from the answer) reading `filler`. A solution without
// values stays without.
struct UnreportedAs {
  std::size_t num_logical_vars;
  int filler;
  void operator()(std::vector<int>& values) const {
    if (values.empty()) return;
    values.resize(num_logical_vars, kUnreported);
    for (int& v : values) {
      if (v == kUnreported) v = filler;
    }
  }
};

}  // namespace

template <class Model>
client::SolverResultOf<Model> SolverPath<client::LeapHybridSamplerClient>::Solve(
    Solver<client::LeapHybridSamplerClient>& solver, Model& model) {
  CheckProblemSize(model, kMaxVariables);
  auto& c = solver.client();
  const auto send = Overloaded{[&](const auto& matrix, auto constant) { return client::dwave::Sample(c, matrix, constant); },
                               [&](const auto& poly) { return client::dwave::Sample(c, poly); }};
  const UnreportedAs to_logical{static_cast<std::size_t>(model.NumLogicalVars()),
                                UnsentVariableValue<typename Model::kind_type>()};
  return SolveLogicalModel(solver, model, send, to_logical);
}

LIBORV_INSTANTIATE_SOLVER_PATH(client::LeapHybridSamplerClient)

}  // namespace liborv
