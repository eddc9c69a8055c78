// The result records' operations, the decoding of logical solutions, and the
// logical models of the inputs of solve.
#include "core/solver.h"

#include <string>

namespace liborv::client {

namespace {

// Whether two energies count as one: real energies within 1e-10 (a NaN never
// matches), integer energies equal.
inline bool EnergiesMatch(double a, double b) { return std::fabs(a - b) <= kZeroTolerance; }
inline bool EnergiesMatch(int a, int b) { return a == b; }

inline std::size_t AddFrequencies(std::size_t a, std::size_t b) {
  std::size_t r;
  if (__builtin_add_overflow(a, b, &r)) throw std::overflow_error("the merged frequency of a solution overflows");
  return r;
}

// Keeps the first of every group of duplicates, in order; every later
// duplicate is compared with the kept solution itself (no chaining), and its
// frequency is added to it. The list is replaced only when all is done.
template <class S>
void DeduplicateSolutions(std::vector<S>& solutions) {
  const std::size_t n = solutions.size();
  if (n == 0) return;
  std::vector<bool> alive(n, true);
  std::vector<S> kept;
  kept.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (!alive[i]) continue;
    kept.push_back(solutions[i]);
    S& survivor = kept.back();
    for (std::size_t j = i + 1; j < n; ++j) {
      if (!alive[j]) continue;
      const S& other = solutions[j];
      if (!EnergiesMatch(survivor.energy, other.energy) || survivor.values != other.values) continue;
      alive[j] = false;
      survivor.frequency = AddFrequencies(survivor.frequency, other.frequency);
    }
  }
  solutions = std::move(kept);
}

// Ascending energy; NaN energies compare equal to one another and after every
// number, which keeps the order strict and weak.
template <class S>
void SortSolutions(std::vector<S>& solutions) {
  std::sort(solutions.begin(), solutions.end(), [](const S& a, const S& b) {
    if constexpr (std::is_floating_point_v<decltype(a.energy)>) {
      const bool a_nan = std::isnan(a.energy);
      const bool b_nan = std::isnan(b.energy);
      if (a_nan || b_nan) return !a_nan && b_nan;
    }
    return a.energy < b.energy;
  });
}

}  // namespace

template <class T>
void LogicalResult<T>::Deduplicate() {
  DeduplicateSolutions(this->solutions);
}

template <class T>
void LogicalResult<T>::Sort() {
  SortSolutions(this->solutions);
}

template <class T>
void SolverResult<T>::Deduplicate() {
  DeduplicateSolutions(this->solutions);
}

template <class T>
void SolverResult<T>::Filter() {
  const Predicate keep = all_fn;
  std::vector<Solution> kept;
  kept.reserve(this->solutions.size());
  for (auto& s : this->solutions) {
    if (keep(s)) kept.push_back(s);
  }
  this->solutions = std::move(kept);
}

template <class T>
void SolverResult<T>::Sort() {
  SortSolutions(this->solutions);
}

template struct LogicalResult<double>;
template struct LogicalResult<int>;
template struct SolverResult<double>;
template struct SolverResult<int>;

// ---- decoding ----------------------------------------------------------------------------------------

template <class Model>
SolverSolution<typename Model::coef_type> ToSolverSolution(Model& model, const LogicalSolution<double>& solution) {
  using P = typename Model::coef_type;
  const std::vector<int>& logical = solution.values;
  if (logical.empty()) return SolverSolution<P>({}, MissingEnergy<P>(), solution.frequency, true);

  typename SolverSolution<P>::ValueMap values;
  values.reserve(model.quadratizer_.index_map_.size());
  for (const auto& [input, index] : model.quadratizer_.index_map_) {
    if (index >= logical.size()) {
      throw std::out_of_range("the logical solution has " + std::to_string(logical.size()) +
                              " values, but the model's input variable " + std::to_string(input) +
                              " is logical variable " + std::to_string(index));
    }
    values.emplace(input, logical[index]);
  }
  const auto value_of = [&values](Index i) { return solver_detail::ValueAt(values, i); };

  P energy;
  if (model.from_matrix_) {
    // The logical variables of a model made from a matrix begin with the
    // matrix indices, so the logical values serve directly.
    const auto [matrix, constant] = model.GetLogicalMatrix();
    energy = matrix.EvaluatePlus(logical, constant);
  } else {
    model.EnsureInputPoly();
    energy = EvaluateBy(*model.input_poly_, value_of);
  }

  bool feasible = true;
  for (const auto& term : model.constraint_terms_) {
    if (!term.first.IsSatisfiedWith(value_of)) {
      feasible = false;
      break;
    }
  }
  return SolverSolution<P>(std::move(values), energy, solution.frequency, feasible);
}

template <class Model>
SolverResultOf<Model> DecodeLogicalResult(Model& model, const LogicalResult<double>& logical) {
  SolverResultOf<Model> r;
  r.solutions.reserve(logical.solutions.size());
  for (const auto& s : logical.solutions) r.solutions.push_back(ToSolverSolution(model, s));
  r.SetModel(model);
  return r;
}

#define LIBORV_SOLVER_DECODE_INSTANTIATE(Unused, Model)                                                          \
  template SolverSolution<typename Model::coef_type> ToSolverSolution<Model>(Model&, const LogicalSolution<double>&); \
  template SolverResultOf<Model> DecodeLogicalResult<Model>(Model&, const LogicalResult<double>&);
LIBORV_SOLVER_MODEL_KINDS(LIBORV_SOLVER_DECODE_INSTANTIATE, )
#undef LIBORV_SOLVER_DECODE_INSTANTIATE

}  // namespace liborv::client

namespace liborv {

void PadValues(std::vector<int>& values, std::size_t size, int filler) {
  if (!values.empty() && values.size() < size) values.resize(size, filler);
}

void CheckProblemSize(std::uint64_t num_logical_vars, std::uint64_t limit) {
  if (num_logical_vars > limit) {
    throw std::out_of_range("The problem size is " + std::to_string(num_logical_vars) +
                            " and exceeds the maximum number of bits of " + std::to_string(limit));
  }
}

// ---- logical models ------------------------------------------------------------------------------------

QuadraticModel<Binary, double, double, double> MakeLogicalModel(const Poly<Binary, double>& poly,
                                                                QuadratizationMethod method) {
  return QuadraticModel<Binary, double, double, double>(poly, method);
}
QuadraticModel<Binary, int, int, int> MakeLogicalModel(const Poly<Binary, int>& poly, QuadratizationMethod method) {
  return QuadraticModel<Binary, int, int, int>(poly, method);
}
QuadraticModel<Ising, double, double, double> MakeLogicalModel(const Poly<Ising, double>& poly,
                                                               QuadratizationMethod method) {
  return QuadraticModel<Ising, double, double, double>(poly, method);
}
QuadraticModel<Ising, int, int, int> MakeLogicalModel(const Poly<Ising, int>& poly, QuadratizationMethod method) {
  return QuadraticModel<Ising, int, int, int>(poly, method);
}

QuadraticModel<Binary, double, double, double> MakeLogicalModel(const QuboMatrix<double>& matrix, double constant,
                                                                QuadratizationMethod method) {
  return QuadraticModel<Binary, double, double, double>(matrix, constant, method);
}
QuadraticModel<Binary, int, int, int> MakeLogicalModel(const QuboMatrix<int>& matrix, int constant,
                                                       QuadratizationMethod method) {
  return QuadraticModel<Binary, int, int, int>(matrix, constant, method);
}
QuadraticModel<Ising, double, double, double> MakeLogicalModel(const IsingMatrix<double>& matrix, double constant,
                                                               QuadratizationMethod method) {
  return QuadraticModel<Ising, double, double, double>(matrix, constant, method);
}
QuadraticModel<Ising, int, int, int> MakeLogicalModel(const IsingMatrix<int>& matrix, int constant,
                                                      QuadratizationMethod method) {
  return QuadraticModel<Ising, int, int, int>(matrix, constant, method);
}

QuadraticModel<Binary, double, double, double> MakeLogicalModel(const Constraint<Binary, double>& constraint,
                                                                QuadratizationMethod method) {
  return QuadraticModel<Binary, double, double, double>(constraint, method);
}
QuadraticModel<Binary, double, double, double> MakeLogicalModel(const ConstraintTerm<Binary, double, double>& term,
                                                                QuadratizationMethod method) {
  return QuadraticModel<Binary, double, double, double>(term, method);
}
QuadraticModel<Binary, double, double, double> MakeLogicalModel(
    const std::vector<ConstraintTerm<Binary, double, double>>& terms, QuadratizationMethod method) {
  return QuadraticModel<Binary, double, double, double>(terms, method);
}
QuadraticModel<Binary, double, int, double> MakeLogicalModel(const Constraint<Binary, int>& constraint,
                                                             QuadratizationMethod method) {
  return QuadraticModel<Binary, double, int, double>(constraint, method);
}
QuadraticModel<Binary, int, int, int> MakeLogicalModel(const ConstraintTerm<Binary, int, int>& term,
                                                       QuadratizationMethod method) {
  return QuadraticModel<Binary, int, int, int>(term, method);
}
QuadraticModel<Binary, int, int, int> MakeLogicalModel(const std::vector<ConstraintTerm<Binary, int, int>>& terms,
                                                       QuadratizationMethod method) {
  return QuadraticModel<Binary, int, int, int>(terms, method);
}

}  // namespace liborv
