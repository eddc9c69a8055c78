// The generic solve road: one solver record per client type, the result
// records of a solve, and the steps every client's solve path shares.
//
// The road of one solve (SolveInput below):
//   1. the input becomes a logical model (MakeLogicalModel; a quadratic model
//      given by the caller is used in place);
//   2. SolverPath<C>::Solve hands the model to the client C and finishes with
//      FinishSolve: the client result is stored, the logical result is built
//      from it (energies the client left out computed from the form it was
//      sent), merged and sorted by the solver's flags and stored, then decoded
//      into a solver result over the caller's input variables;
//   3. the solver result is merged, filtered and sorted by the flags, in this
//      order.
//
// What a client type C provides to ride this road (see SolverPath):
//   * a copy constructor and a copy assignment (the solver keeps its own copy);
//   * client::ClientResult<C> with its timing record;
//   * a specialisation of SolverPath<C> with the client's index in the
//     solver's union, its Solve for the five model kinds (usually one member
//     template that calls SolveLogicalModel or SolveObjectiveWithConstraints
//     below, instantiated in the client's own .cpp) and its ExecutionTime;
//   * for a service that answers only the variables it was sent, the
//     padding of short answers: PadShortValues(model) as the last argument
//     of the solve road.
//
// A solve never changes a stored record: it stores fresh records, so
// anything that still refers to an earlier record keeps seeing that record,
// whole.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/result_records.h"
#include "core/checked.h"
#include "core/constraint.h"
#include "core/matrix.h"
#include "core/poly.h"
#include "core/poly_ops.h"
#include "core/quadratic_model.h"

namespace liborv::client {

// ---- solution and result records ---------------------------------------------------------------

// The energy of a solution that carries no values: NaN for real energies, the
// largest 32-bit integer for integer ones (which have no NaN).
template <class T>
constexpr T MissingEnergy() {
  if constexpr (std::is_same_v<T, double>) {
    return std::numeric_limits<double>::quiet_NaN();
  } else {
    return std::numeric_limits<int>::max();
  }
}

// One solution of the logical model: the value of logical variable i at
// position i.
template <class T>
struct LogicalSolution : SolutionBase<std::vector<int>, T> {
  LogicalSolution() = default;
  LogicalSolution(std::vector<int> values_in, T energy_in, std::size_t frequency_in) {
    this->values = std::move(values_in);
    this->energy = energy_in;
    this->frequency = frequency_in;
  }
};

// One solution in the caller's input variables: input index -> value, the
// input objective's energy, and whether every constraint holds.
template <class T>
struct SolverSolution : SolutionBase<std::unordered_map<std::uint64_t, int>, T> {
  using ValueMap = std::unordered_map<std::uint64_t, int>;
  bool is_feasible = true;

  SolverSolution() = default;
  SolverSolution(ValueMap values_in, T energy_in, std::size_t frequency_in, bool feasible) : is_feasible(feasible) {
    this->values = std::move(values_in);
    this->energy = energy_in;
    this->frequency = frequency_in;
  }
};

template <class T>
struct LogicalResultBase : ResultBase<LogicalSolution<T>> {};

template <class T>
struct LogicalResult : LogicalResultBase<T> {
  // Merges every later solution with equal values and an energy within 1e-10
  // of an earlier kept one into it (frequencies added; a NaN energy matches
  // nothing); the kept solutions keep their order. Left unchanged if it fails.
  void Deduplicate();
  // Ascending energy, unstable; NaN energies last.
  void Sort();
};

template <class T>
struct SolverResultBase : ResultBase<SolverSolution<T>> {};

template <class T>
struct SolverResult : SolverResultBase<T> {
  using Solution = SolverSolution<T>;
  using Predicate = std::function<bool(const Solution&)>;

  // all constraints hold / at least one holds / none holds. Without a model
  // only the stored mark is known: an empty solution satisfies any_fn and
  // none_fn, every solution none_fn.
  Predicate all_fn = [](const Solution& s) { return s.is_feasible; };
  Predicate any_fn = [](const Solution& s) { return s.values.empty(); };
  Predicate none_fn = [](const Solution&) { return true; };

  // Rebinds any_fn and none_fn to the constraints of `model` (a solution
  // without values satisfies both). The predicates keep their own copy of
  // every constraint's polynomial and test, so they stay valid after the
  // model is gone.
  template <class Model>
  void SetModel(const Model& model);

  // Merges duplicates as LogicalResult::Deduplicate does; integer energies
  // must be equal. The survivor keeps its values, energy and feasibility.
  void Deduplicate();
  // Keeps the solutions for which all_fn holds, in order.
  void Filter();
  // Ascending energy, unstable; NaN energies last.
  void Sort();
};

// The solver result of a model: real energies for a real objective, integer
// energies for an integer one.
template <class Model>
using SolverResultOf = SolverResult<typename Model::coef_type>;

namespace solver_detail {

// The value of variable i in a solution's values. A variable without a value
// raises std::out_of_range "_Map_base::at", the text of every evaluation at a
// map, whatever the standard library's own wording.
inline int ValueAt(const std::unordered_map<std::uint64_t, int>& values, std::uint64_t i) {
  const auto it = values.find(i);
  if (it == values.end()) throw std::out_of_range("_Map_base::at");
  return it->second;
}

// The value of a constraint's polynomial at a solution's values, tested by its
// condition. A variable without a value raises std::out_of_range.
template <class Kind, class C>
struct ConstraintCheck {
  Poly<Kind, C> poly;
  std::function<bool(C)> test;

  bool Holds(const std::unordered_map<std::uint64_t, int>& values) const {
    return test(EvaluateBy(poly, [&](Index i) { return ValueAt(values, i); }));
  }
};

}  // namespace solver_detail

template <class T>
template <class Model>
void SolverResult<T>::SetModel(const Model& model) {
  using Constraint = typename Model::ConstraintType;
  using Check = solver_detail::ConstraintCheck<typename Constraint::kind_type, typename Constraint::coef_type>;
  auto checks = std::make_shared<std::vector<Check>>();
  checks->reserve(model.constraint_terms_.size());
  for (const auto& t : model.constraint_terms_) checks->push_back(Check{t.first.poly_, t.first.eval_func_});
  std::shared_ptr<const std::vector<Check>> shared = std::move(checks);
  any_fn = [shared](const Solution& s) {
    if (s.values.empty()) return true;
    return std::any_of(shared->begin(), shared->end(), [&](const Check& c) { return c.Holds(s.values); });
  };
  none_fn = [shared](const Solution& s) {
    if (s.values.empty()) return true;
    return std::none_of(shared->begin(), shared->end(), [&](const Check& c) { return c.Holds(s.values); });
  };
}

// ---- decoding --------------------------------------------------------------------------------------

// One logical solution in the caller's input variables: every input variable
// of the model's mapping with its value, the input objective's energy at
// those values (the model's logical matrix and constant for a model made from
// a matrix, its input polynomial otherwise; constraint penalties and
// quadratization variables do not count), the frequency, and whether every
// constraint holds. A solution without values gives an empty map, the missing
// energy and feasible. A solution with values that lacks a mapped logical
// variable raises std::out_of_range. Integer energies that leave 32 bits
// raise std::overflow_error. May fill the model's input-polynomial or matrix
// cache.
template <class Model>
SolverSolution<typename Model::coef_type> ToSolverSolution(Model& model, const LogicalSolution<double>& solution);

// A solver result over the logical result, in its order, bound to the model's
// constraints (SetModel).
template <class Model>
SolverResultOf<Model> DecodeLogicalResult(Model& model, const LogicalResult<double>& logical);

}  // namespace liborv::client

namespace liborv {

// ---- the solver record of one client type ------------------------------------------------------------

// What a client type provides to the solver. The primary template is never
// defined; each client specialises it beside its own record:
//
//   template <>
//   struct SolverPath<client::MyClient> {
//     // The client's place in the solver's union (0 to 16, a fixed order).
//     static constexpr int kIndex = 5;
//     // The solve of one logical model, for the five model kinds of
//     // LIBORV_SOLVER_MODEL_KINDS; defined and instantiated in the client's
//     // .cpp (LIBORV_INSTANTIATE_SOLVER_PATH), usually with
//     // SolveLogicalModel or SolveObjectiveWithConstraints below.
//     template <class Model>
//     static client::SolverResultOf<Model> Solve(Solver<client::MyClient>& solver, Model& model);
//     // Milliseconds of the latest job, from the client result's timing.
//     static std::int64_t ExecutionTime(const client::ClientResult<client::MyClient>& result);
//   };
//   LIBORV_EXTERN_SOLVER_PATH(client::MyClient)
template <class C>
struct SolverPath;

// One solver over client type C: its settings, its own copy of the client and
// the results of its latest solve.
//
// The client is held through shared ownership so that a Python view of it
// keeps it alive when the solver replaces it with a client of another type.
// The results are stored as fresh immutable records by every solve.
template <class C>
class Solver {
 public:
  using ClientType = C;
  using ClientResultType = client::ClientResult<C>;
  using LogicalResultType = client::LogicalResult<double>;

  static constexpr std::int64_t kDefaultEmbeddingTimeLimit = 1000;
  static constexpr double kDefaultChainStrength = 1.0;

  std::int64_t embedding_time_limit = kDefaultEmbeddingTimeLimit;  // milliseconds
  double chain_strength = kDefaultChainStrength;
  bool deduplicate = true;
  bool filter_solution = true;
  bool sort_solution = true;

  // A copy of the client, the default settings, no results.
  explicit Solver(const C& c) : client_(std::make_shared<C>(c)) {}

  // The settings, a copy of the client, a copy of the client result and the
  // same (shared, immutable) logical result. The client result is copied, not
  // shared: Python code may change a client result through the solver's view
  // of it (a Digital Annealer result's status), and that must not reach the
  // copy.
  Solver(const Solver& o)
      : embedding_time_limit(o.embedding_time_limit),
        chain_strength(o.chain_strength),
        deduplicate(o.deduplicate),
        filter_solution(o.filter_solution),
        sort_solution(o.sort_solution),
        client_(std::make_shared<C>(*o.client_)),
        client_result_(o.client_result_ ? std::make_shared<const ClientResultType>(*o.client_result_) : nullptr),
        logical_result_(o.logical_result_) {}
  Solver(Solver&&) noexcept = default;
  Solver& operator=(Solver&&) noexcept = default;
  Solver& operator=(const Solver& o) {
    Solver copy(o);
    return *this = std::move(copy);
  }

  C& client() { return *client_; }
  const C& client() const { return *client_; }
  const std::shared_ptr<C>& shared_client() const { return client_; }

  // The latest solve's records, or null before the first solve.
  const ClientResultType* client_result() const { return client_result_.get(); }
  const LogicalResultType* logical_result() const { return logical_result_.get(); }
  const std::shared_ptr<const ClientResultType>& shared_client_result() const { return client_result_; }
  const std::shared_ptr<const LogicalResultType>& shared_logical_result() const { return logical_result_; }

  void StoreClientResult(ClientResultType r) { client_result_ = std::make_shared<const ClientResultType>(std::move(r)); }
  void StoreLogicalResult(LogicalResultType r) {
    logical_result_ = std::make_shared<const LogicalResultType>(std::move(r));
  }

  // A new client of the same type, in place: the client keeps its address and
  // takes c's settings by copy assignment (c may be this solver's own client);
  // every setting returns to its default and both results are dropped.
  void ResetWithClient(const C& c) {
    const C copy(c);
    // The settings replaced are let go last, when the solver is whole again:
    // letting go of a client's handles may run Python code (a D-Wave
    // sampler's close()), which may read or use this solver.
    const C previous(*client_);
    try {
      *client_ = copy;  // setting by setting: out of memory part-way, some are the new ones
    } catch (...) {
      // The previous settings back: each takes the storage the new one left
      // (at least as large), so this needs no more memory than they had. A
      // client half of the new settings would send the old token to the new
      // address.
      *client_ = previous;
      throw;
    }
    embedding_time_limit = kDefaultEmbeddingTimeLimit;
    chain_strength = kDefaultChainStrength;
    deduplicate = filter_solution = sort_solution = true;
    client_result_.reset();
    logical_result_.reset();
  }

  // The client's solve of one logical model (SolverPath<C>::Solve).
  template <class Model>
  client::SolverResultOf<Model> Solve(Model& model) {
    return SolverPath<C>::Solve(*this, model);
  }

 private:
  std::shared_ptr<C> client_;
  std::shared_ptr<const ClientResultType> client_result_;
  std::shared_ptr<const LogicalResultType> logical_result_;
};

// The model kinds a solve road meets (see MakeLogicalModel), by name.
namespace solver_model {
using BinaryReal = QuadraticModel<Binary, double, double, double>;
using BinaryInt = QuadraticModel<Binary, int, int, int>;
// A lone BinaryIntConstraint: a real objective, integer constraint, real weight.
using BinaryRealIntConstraint = QuadraticModel<Binary, double, int, double>;
using IsingReal = QuadraticModel<Ising, double, double, double>;
using IsingInt = QuadraticModel<Ising, int, int, int>;
}  // namespace solver_model

// X(args, Model) for each of the five model kinds.
#define LIBORV_SOLVER_MODEL_KINDS(X, ...)                  \
  X(__VA_ARGS__, ::liborv::solver_model::BinaryReal)             \
  X(__VA_ARGS__, ::liborv::solver_model::BinaryInt)              \
  X(__VA_ARGS__, ::liborv::solver_model::BinaryRealIntConstraint) \
  X(__VA_ARGS__, ::liborv::solver_model::IsingReal)              \
  X(__VA_ARGS__, ::liborv::solver_model::IsingInt)

#define LIBORV_SOLVER_PATH_SOLVE_EXTERN(Client, Model) \
  extern template client::SolverResultOf<Model> SolverPath<Client>::Solve<Model>(Solver<Client>&, Model&);
#define LIBORV_SOLVER_PATH_SOLVE_INSTANTIATE(Client, Model) \
  template client::SolverResultOf<Model> SolverPath<Client>::Solve<Model>(Solver<Client>&, Model&);

// Used inside namespace liborv, after the specialisation of
// SolverPath<Client> (Client a name without commas; give a template instance
// an alias first): the five Solve instances are compiled once, in the
// client's .cpp ...
#define LIBORV_EXTERN_SOLVER_PATH(Client) LIBORV_SOLVER_MODEL_KINDS(LIBORV_SOLVER_PATH_SOLVE_EXTERN, Client)
// ... which instantiates them after its definition of Solve.
#define LIBORV_INSTANTIATE_SOLVER_PATH(Client) LIBORV_SOLVER_MODEL_KINDS(LIBORV_SOLVER_PATH_SOLVE_INSTANTIATE, Client)

// std::out_of_range "The problem size is <n> and exceeds the maximum number of
// bits of <limit>" when the model has more logical variables than `limit`.
void CheckProblemSize(std::uint64_t num_logical_vars, std::uint64_t limit);
template <class Model>
void CheckProblemSize(const Model& model, std::uint64_t limit) {
  CheckProblemSize(static_cast<std::uint64_t>(model.NumLogicalVars()), limit);
}

// One callable of several lambdas, for the `send` of the solve roads below:
//   Overloaded{[&](const auto& matrix, auto constant) { ... }, [&](const auto& poly) { ... }}
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// ---- energies of the form sent to a client ---------------------------------------------------------------

// Energy of a solution's values (logical order) under a polynomial: a
// variable beyond the values raises std::out_of_range "list size is too
// small"; integer sums are exact and raise std::overflow_error outside 32
// bits.
template <class PolyT>
struct PolyEnergy {
  const PolyT& poly;
  double operator()(const std::vector<int>& values) const { return static_cast<double>(poly.Evaluate(values)); }
};
template <class PolyT>
PolyEnergy(const PolyT&) -> PolyEnergy<PolyT>;

// Energy under a matrix (the first min(size, values) variables) plus the
// constant; integer energies checked as above.
template <class MatrixT, class T>
struct MatrixEnergy {
  const MatrixT& matrix;
  T constant;
  double operator()(const std::vector<int>& values) const {
    return static_cast<double>(matrix.EvaluatePlus(values, constant));
  }
};
template <class MatrixT, class T>
MatrixEnergy(const MatrixT&, T) -> MatrixEnergy<MatrixT, T>;

// ---- logical values of a client's solutions ---------------------------------------------------------

// The value of a logical variable that an answer does not mention: 0 for a
// binary variable, -1 for an Ising one.
template <class Kind>
constexpr int UnsentVariableValue() {
  return Kind::kIsBinary ? 0 : -1;
}

// Completes `values` with `filler` up to `size` when it holds at least one
// value but fewer than `size`. Empty values (a solution without values) stay
// as they are unless `complete_empty`; values of `size` or more always do.
void PadValues(std::vector<int>& values, std::size_t size, int filler, bool complete_empty);

// How the road takes a client's values to the logical values: as they are ...
struct ValuesAsAnswered {
  void operator()(std::vector<int>&) const {}
};

// ... or completed to every logical variable of the model. A service answers
// only the variables it was sent, and a variable whose terms cancel (or that
// no term mentions) is not sent, so its value would be missing from the
// logical result and its decoding would fail; it takes UnsentVariableValue of
// the model's kind instead. The client result keeps the answer as it came.
struct PadToLogicalVariables {
  std::size_t num_logical_vars;
  int filler;
  // Whether an answer of no values is completed too. A service whose answer
  // names each variable it gives a value (a configuration keyed by index)
  // answers no values when it was sent no variable at all: every logical
  // variable went unsent, so that answer is as complete as any shorter one.
  bool complete_empty = false;
  void operator()(std::vector<int>& values) const { PadValues(values, num_logical_vars, filler, complete_empty); }
};

// The padding of `model`'s logical solutions, for the last argument of
// SolveLogicalModel, SolveObjectiveWithConstraints or FinishSolve:
//   return SolveLogicalModel(solver, model, send, PadShortValues(model));
template <class Model>
PadToLogicalVariables PadShortValues(const Model& model) {
  return {static_cast<std::size_t>(model.NumLogicalVars()), UnsentVariableValue<typename Model::kind_type>()};
}

// The same for a client whose answers name the variable of every value, so
// that no values too means variables left out: every one of them.
template <class Model>
PadToLogicalVariables PadLeftOutValues(const Model& model) {
  PadToLogicalVariables pad = PadShortValues(model);
  pad.complete_empty = true;
  return pad;
}

// The padding for a client that is sent the variables up to the last one of
// some coefficient or constraint row: values completed up to the last
// logical variable that an input variable is (the rest, slack variables of
// constraints the client takes as such, are not the client's).
template <class Model>
PadToLogicalVariables PadToInputVariables(const Model& model) {
  std::size_t size = 0;
  for (const auto& [input, logical] : model.LogicalMapping()) size = std::max<std::size_t>(size, logical + 1);
  return {size, UnsentVariableValue<typename Model::kind_type>()};
}

// The logical solutions of a client's solutions, in order: values copied and
// passed through to_logical, frequency copied, the client's energy, or
// energy_of(values) where the client gave none (NaN) and the values are not
// empty.
template <class Solutions, class EnergyOf, class ToLogical = ValuesAsAnswered>
client::LogicalResult<double> MakeLogicalResult(const Solutions& solutions, EnergyOf&& energy_of,
                                                ToLogical&& to_logical = {}) {
  client::LogicalResult<double> r;
  r.solutions.reserve(solutions.size());
  for (const auto& s : solutions) {
    std::vector<int> values = s.values;
    to_logical(values);
    double energy = s.energy;
    if (std::isnan(energy) && !values.empty()) energy = energy_of(values);
    r.solutions.emplace_back(std::move(values), energy, s.frequency);
  }
  return r;
}

// The logical result merged and sorted by the solver's flags, decoded into
// the input variables bound to the model's constraints, and stored once the
// decoding has succeeded.
template <class C, class Model>
client::SolverResultOf<Model> FinishWithLogicalResult(Solver<C>& solver, Model& model,
                                                      client::LogicalResult<double> logical) {
  if (solver.deduplicate) logical.Deduplicate();
  if (solver.sort_solution) logical.Sort();
  client::SolverResultOf<Model> decoded = client::DecodeLogicalResult(model, logical);
  solver.StoreLogicalResult(std::move(logical));
  return decoded;
}

// The end of every client's Solve once the client has answered: stores the
// client result, builds the logical result from it (values through
// `to_logical`, missing energies from `energy_of`, the energy of the form the
// client was sent), merges and sorts
// it by the solver's flags, stores it, and returns its decoding into the
// input variables bound to the model's constraints. A failure while the
// logical result is built or decoded (an answer too short for the model, an
// integer energy out of range) leaves the new client result, which shows
// what the client answered, beside the previous logical result.
template <class C, class Model, class EnergyOf, class ToLogical = ValuesAsAnswered>
client::SolverResultOf<Model> FinishSolve(Solver<C>& solver, Model& model, client::ClientResult<C> result,
                                          EnergyOf&& energy_of, ToLogical&& to_logical = {}) {
  // The records are held here too, so that nothing below depends on what the
  // solver holds meanwhile.
  solver.StoreClientResult(std::move(result));
  const auto stored = solver.shared_client_result();
  return FinishWithLogicalResult(solver, model, MakeLogicalResult(stored->solutions, energy_of, to_logical));
}

// The end of a road whose client answers in other variables than the logical
// ones (an embedding road: values per physical vertex): stores the client
// result, then builds one logical solution per client solution with
// read_back(client solution) -> LogicalSolution<double> (values, energy and
// frequency all the road's own), and goes on as FinishSolve does.
template <class C, class Model, class ReadBack>
client::SolverResultOf<Model> FinishEmbeddedSolve(Solver<C>& solver, Model& model, client::ClientResult<C> result,
                                                  ReadBack&& read_back) {
  solver.StoreClientResult(std::move(result));
  const auto stored = solver.shared_client_result();
  client::LogicalResult<double> logical;
  logical.solutions.reserve(stored->solutions.size());
  for (const auto& s : stored->solutions) logical.solutions.push_back(read_back(s));
  return FinishWithLogicalResult(solver, model, std::move(logical));
}

// The road of the clients that take the model as one objective with the
// constraint penalties added in: a model made from a matrix goes as the
// logical model matrix and its constant, send(matrix, constant); any other
// as the logical model polynomial, send(poly). `send` returns the client
// result; missing energies come from the same form. `to_logical` as for
// FinishSolve (PadShortValues(model) for a client that leaves out variables).
template <class C, class Model, class Send, class ToLogical = ValuesAsAnswered>
client::SolverResultOf<Model> SolveLogicalModel(Solver<C>& solver, Model& model, Send&& send,
                                                ToLogical&& to_logical = {}) {
  if (model.from_matrix_) {
    const auto [matrix, constant] = model.GetLogicalModelMatrix();
    auto result = send(matrix, constant);
    return FinishSolve(solver, model, std::move(result), MatrixEnergy{matrix, constant}, to_logical);
  }
  const auto poly = model.GetLogicalModelPoly();
  auto result = send(poly);
  return FinishSolve(solver, model, std::move(result), PolyEnergy{poly}, to_logical);
}

// The road of the clients that take constraints themselves: the objective
// alone, send(matrix, constant, terms) with the logical matrix for a model
// made from a matrix, send(poly, terms) with the logical polynomial
// otherwise, the model's constraint terms beside it (a client may publish the
// penalty of a term that has none yet); missing energies from the objective
// sent; `to_logical` as for FinishSolve.
template <class C, class Model, class Send, class ToLogical = ValuesAsAnswered>
client::SolverResultOf<Model> SolveObjectiveWithConstraints(Solver<C>& solver, Model& model, Send&& send,
                                                            ToLogical&& to_logical = {}) {
  if (model.from_matrix_) {
    const auto [matrix, constant] = model.GetLogicalMatrix();
    auto result = send(std::as_const(matrix), constant, model.constraint_terms_);
    return FinishSolve(solver, model, std::move(result), MatrixEnergy{matrix, constant}, to_logical);
  }
  model.EnsureLogicalPoly();
  const auto& poly = *model.logical_poly_;
  auto result = send(poly, model.constraint_terms_);
  return FinishSolve(solver, model, std::move(result), PolyEnergy{poly}, to_logical);
}

// ---- logical models from the inputs of solve --------------------------------------------------------

// A new model of the input, built with `method`; the input is copied, never
// referred to (a polynomial is taken by value: one that shares the caller's
// entries, ShareForReading, is not copied again). Constraints alone get the
// empty objective; a lone constraint the weight 1; a lone integer constraint
// the real objective and weight.
QuadraticModel<Binary, double, double, double> MakeLogicalModel(Poly<Binary, double> poly,
                                                                QuadratizationMethod method);
QuadraticModel<Binary, int, int, int> MakeLogicalModel(Poly<Binary, int> poly, QuadratizationMethod method);
QuadraticModel<Ising, double, double, double> MakeLogicalModel(Poly<Ising, double> poly,
                                                               QuadratizationMethod method);
QuadraticModel<Ising, int, int, int> MakeLogicalModel(Poly<Ising, int> poly, QuadratizationMethod method);

QuadraticModel<Binary, double, double, double> MakeLogicalModel(const QuboMatrix<double>& matrix, double constant,
                                                                QuadratizationMethod method);
QuadraticModel<Binary, int, int, int> MakeLogicalModel(const QuboMatrix<int>& matrix, int constant,
                                                       QuadratizationMethod method);
QuadraticModel<Ising, double, double, double> MakeLogicalModel(const IsingMatrix<double>& matrix, double constant,
                                                               QuadratizationMethod method);
QuadraticModel<Ising, int, int, int> MakeLogicalModel(const IsingMatrix<int>& matrix, int constant,
                                                      QuadratizationMethod method);

QuadraticModel<Binary, double, double, double> MakeLogicalModel(const Constraint<Binary, double>& constraint,
                                                                QuadratizationMethod method);
QuadraticModel<Binary, double, double, double> MakeLogicalModel(const ConstraintTerm<Binary, double, double>& term,
                                                                QuadratizationMethod method);
QuadraticModel<Binary, double, double, double> MakeLogicalModel(
    const std::vector<ConstraintTerm<Binary, double, double>>& terms, QuadratizationMethod method);
QuadraticModel<Binary, double, int, double> MakeLogicalModel(const Constraint<Binary, int>& constraint,
                                                             QuadratizationMethod method);
QuadraticModel<Binary, int, int, int> MakeLogicalModel(const ConstraintTerm<Binary, int, int>& term,
                                                       QuadratizationMethod method);
QuadraticModel<Binary, int, int, int> MakeLogicalModel(const std::vector<ConstraintTerm<Binary, int, int>>& terms,
                                                       QuadratizationMethod method);

// ---- the handlers of solve --------------------------------------------------------------------------

// The post-steps of every solve, each by its flag and in this order.
template <class T>
void PostProcess(client::SolverResult<T>& result, bool deduplicate, bool filter_solution, bool sort_solution) {
  if (deduplicate) result.Deduplicate();
  if (filter_solution) result.Filter();
  if (sort_solution) result.Sort();
}

// Whether a solve on client C runs Python code (a sampler that is a Python
// package), which may change the caller's model while it is solved: its
// SolverPath says so with `static constexpr bool kRunsPython = true`.
template <class C>
constexpr bool SolveRunsPython() {
  if constexpr (requires { SolverPath<C>::kRunsPython; }) {
    return SolverPath<C>::kRunsPython;
  } else {
    return false;
  }
}

// A logical model solved on the solver's client, then post-processed. The
// model is the caller's and is used in place (it may gain cached forms).
template <class C, class Model>
client::SolverResultOf<Model> SolveModel(Solver<C>& solver, Model& model) {
  auto result = solver.Solve(model);
  PostProcess(result, solver.deduplicate, solver.filter_solution, solver.sort_solution);
  return result;
}

// The handler of one input kind: a model of its own made from the input
// (method DEFAULT; a polynomial given as a temporary is moved into it),
// solved and post-processed; the model is gone when the result is returned,
// and the result does not refer to it.
template <class C, class Input>
auto SolveInput(Solver<C>& solver, Input&& input) {
  auto model = MakeLogicalModel(std::forward<Input>(input), QuadratizationMethod::DEFAULT);
  return SolveModel(solver, model);
}
template <class C, class MatrixT>
auto SolveInput(Solver<C>& solver, const MatrixT& matrix, typename MatrixT::value_type constant) {
  auto model = MakeLogicalModel(matrix, constant, QuadratizationMethod::DEFAULT);
  return SolveModel(solver, model);
}

}  // namespace liborv

// ---- instantiations ------------------------------------------------------------------------------------

namespace liborv::client {

extern template struct LogicalResult<double>;
extern template struct LogicalResult<int>;
extern template struct SolverResult<double>;
extern template struct SolverResult<int>;

#define LIBORV_SOLVER_DECODE_EXTERN(Unused, Model)                                                        \
  extern template SolverSolution<typename Model::coef_type> ToSolverSolution<Model>(Model&,               \
                                                                                     const LogicalSolution<double>&); \
  extern template SolverResultOf<Model> DecodeLogicalResult<Model>(Model&, const LogicalResult<double>&);
LIBORV_SOLVER_MODEL_KINDS(LIBORV_SOLVER_DECODE_EXTERN, )
#undef LIBORV_SOLVER_DECODE_EXTERN

}  // namespace liborv::client
