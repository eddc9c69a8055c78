// The Digital Annealer v3 client's solve of the solver's five model kinds.
#include "client/fujitsu/fujitsu_da3_solver.h"

#include "client/fujitsu/logical_keys.h"
#include "core/matrix.h"

namespace liborv {

// Solves a model through a copy of the solver's client whose guidance and fixed configurations are
// renamed to logical keys. Ising models built from a matrix go through SolveLogicalModel; the rest
// go through SolveObjectiveWithConstraints, which hands the callback the constraint terms beside
// the objective. Both routes pad left-out values.
template <class P>
template <class Model>
client::SolverResultOf<Model> SolverPath<client::FujitsuDA3Client<P>>::Solve(Solver<Client>& solver, Model& model) {
  using Kind = typename Model::kind_type;
  CheckProblemSize(model, kMaxVariables);
  // The renames below rewrite parameters, so they work on a copy and the solver's client keeps the
  // caller's keys.
  Client c = solver.client();
  client::fujitsu::RenameToLogicalKeys(c.parameters, &P::guidance_config, model, "guidance_config");
  client::fujitsu::RenameToLogicalKeys(c.parameters, &P::fixed_config, model, "fixed_config");
  const std::uint64_t num_variables = model.NumLogicalVars();
  const auto solve_body = [&c, num_variables](const std::string& body) {
    auto result = c.Solve(body, num_variables);
    // A body solved here yields 0/1 values, so a non-binary model needs them turned into spins
    // before they return.
    if constexpr (!Kind::kIsBinary) client::BinaryValuesToSpins(result);
    return result;
  };
  if constexpr (!Kind::kIsBinary) {
    if (model.from_matrix_) {
      // The penalised logical matrix, one folded polynomial.
      const auto send = Overloaded{[&c](const auto& matrix, auto constant) { return c.Solve(matrix, constant); },
                                   [&c](const auto& poly) { return c.Solve(poly); }};
      return SolveLogicalModel(solver, model, send, PadLeftOutValues(model));
    }
  }
  const auto send = Overloaded{
      [&c, &solve_body](const auto& matrix, auto constant, auto& terms) {
        auto poly = matrix.ToPoly();
        // The empty key names no variable, so the matrix's separate constant becomes the
        // polynomial's constant term.
        poly.AddTerm(TermKey<Kind>(), constant);
        return solve_body(c.SerializeRequest(poly, terms));
      },
      [&c, &solve_body](const auto& poly, auto& terms) { return solve_body(c.SerializeRequest(poly, terms)); }};
  return SolveObjectiveWithConstraints(solver, model, send, PadLeftOutValues(model));
}

LIBORV_INSTANTIATE_SOLVER_PATH(client::FujitsuDA3SolverClient)

}  // namespace liborv
