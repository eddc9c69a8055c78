// The result records' operations, the decoding of logical solutions, and the
// logical models of the inputs of solve.
#include "core/solver.h"

#include "core/hash_mix.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>

#include <tsl/robin_map.h>

namespace liborv::client {

namespace {

// Whether two energies count as one: real energies within 1e-10 (a NaN never
// matches), integer energies equal.
inline bool EnergiesMatch(double a, double b) { return std::fabs(a - b) <= kZeroTolerance; }
inline bool EnergiesMatch(int a, int b) { return a == b; }
// A NaN or infinite energy matches nothing (not even itself): such a solution
// is kept as it is and never gains another's frequency.
inline bool MayMatch(double e) { return std::isfinite(e); }
inline bool MayMatch(int) { return true; }

inline std::size_t AddFrequencies(std::size_t a, std::size_t b) {
  std::size_t r;
  if (__builtin_add_overflow(a, b, &r)) throw std::overflow_error("the merged frequency of a solution overflows");
  return r;
}

// A hash of a solution's values. Duplicates need equal values, so only
// solutions with the same hash are compared.
std::uint64_t ValuesHash(const std::vector<int>& values) {
  std::uint64_t h = MixBits(values.size());
  for (const int v : values) h = MixBits(h ^ static_cast<std::uint32_t>(v)) + 0x9e3779b97f4a7c15ULL;
  return h;
}

// Order-free: two equal maps may hold their entries in different orders.
template <class Map>
std::uint64_t ValuesHash(const Map& values) {
  std::uint64_t h = MixBits(values.size());
  for (const auto& [index, v] : values) h += MixBits(MixBits(index) ^ static_cast<std::uint32_t>(v));
  return h;
}

// The energy cells of the merge. Two real energies that match (within 1e-10)
// lie in the same cell of width 2^-33 (about 1.16e-10) or in adjacent ones:
// the scaling by a power of two is exact, so their scaled difference is below
// 1 and their floors differ by at most 1. An energy too large to scale is its
// own cell: at that size it matches only itself. An integer energy is its
// own cell.
struct EnergyCells {
  std::uint64_t near[3];  // the cells a matching energy may lie in, its own first
  int count;
};

inline EnergyCells CellsOf(double e) {
  const double c = std::floor(std::ldexp(e, 33)) + 0.0;  // + 0.0: -0 and 0 are one cell
  if (!std::isfinite(c)) return {{std::bit_cast<std::uint64_t>(e)}, 1};
  EnergyCells cells{{std::bit_cast<std::uint64_t>(c)}, 1};
  // Past 2^53 a neighbour rounds to the cell itself, which is listed once.
  for (const double d : {c - 1.0, c + 1.0}) {
    if (d != c) cells.near[cells.count++] = std::bit_cast<std::uint64_t>(d + 0.0);
  }
  return cells;
}

inline EnergyCells CellsOf(int e) {
  const auto cell = static_cast<std::uint64_t>(static_cast<std::int64_t>(e));
  return {{cell}, 1};
}

// Keeps the first of every group of duplicates, in order; every later
// duplicate is compared with the kept solutions themselves (no chaining) and
// joins the earliest one it matches, whose frequency grows by its own. That is
// the outcome of comparing each kept solution with every later one still
// unmerged, found here in one pass. The kept solutions are listed, in their
// order, by the hash of their values and their energy cell; a solution looks
// only at the lists of its own values with the cells a match may lie in, and
// takes the earliest match among them. Within one such list no two kept
// solutions match one another, so a list stays short: a service's tens of
// thousands of solutions take linear time, not quadratic. The list is
// replaced only when all is done.
template <class S>
void DeduplicateSolutions(std::vector<S>& solutions) {
  const std::size_t n = solutions.size();
  if (n == 0) return;
  constexpr std::size_t kEnd = static_cast<std::size_t>(-1);
  struct Chain {
    std::size_t first, last;  // positions in `kept`
  };
  tsl::robin_map<std::uint64_t, Chain> chains;
  chains.reserve(n);
  std::vector<std::size_t> next;  // the next kept solution in the same list
  next.reserve(n);
  std::vector<S> kept;
  kept.reserve(n);
  const auto list_key = [](std::uint64_t values_hash, std::uint64_t cell) {
    return MixBits(values_hash ^ MixBits(cell));
  };
  for (const S& s : solutions) {
    if (!MayMatch(s.energy)) {
      kept.push_back(s);
      next.push_back(kEnd);
      continue;
    }
    const std::uint64_t h = ValuesHash(s.values);
    const EnergyCells cells = CellsOf(s.energy);
    std::size_t match = kEnd;
    for (int c = 0; c < cells.count; ++c) {
      const auto found = chains.find(list_key(h, cells.near[c]));
      if (found == chains.end()) continue;
      // The list is in kept order: its first match is its earliest.
      for (std::size_t k = found->second.first; k != kEnd && k < match; k = next[k]) {
        const S& survivor = kept[k];
        if (EnergiesMatch(survivor.energy, s.energy) && survivor.values == s.values) {
          match = k;
          break;
        }
      }
    }
    if (match != kEnd) {
      kept[match].frequency = AddFrequencies(kept[match].frequency, s.frequency);
      continue;
    }
    kept.push_back(s);
    next.push_back(kEnd);
    const std::size_t at = kept.size() - 1;
    const auto [it, inserted] = chains.try_emplace(list_key(h, cells.near[0]), Chain{at, at});
    if (!inserted) {
      next[it->second.last] = at;
      it.value().last = at;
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

void PadValues(std::vector<int>& values, std::size_t size, int filler, bool complete_empty) {
  if ((complete_empty || !values.empty()) && values.size() < size) values.resize(size, filler);
}

void CheckProblemSize(std::uint64_t num_logical_vars, std::uint64_t limit) {
  if (num_logical_vars > limit) {
    throw std::out_of_range("The problem size is " + std::to_string(num_logical_vars) +
                            " and exceeds the maximum number of bits of " + std::to_string(limit));
  }
}

// ---- logical models ------------------------------------------------------------------------------------

QuadraticModel<Binary, double, double, double> MakeLogicalModel(Poly<Binary, double> poly,
                                                                QuadratizationMethod method) {
  return QuadraticModel<Binary, double, double, double>(std::move(poly), method);
}
QuadraticModel<Binary, int, int, int> MakeLogicalModel(Poly<Binary, int> poly, QuadratizationMethod method) {
  return QuadraticModel<Binary, int, int, int>(std::move(poly), method);
}
QuadraticModel<Ising, double, double, double> MakeLogicalModel(Poly<Ising, double> poly,
                                                               QuadratizationMethod method) {
  return QuadraticModel<Ising, double, double, double>(std::move(poly), method);
}
QuadraticModel<Ising, int, int, int> MakeLogicalModel(Poly<Ising, int> poly, QuadratizationMethod method) {
  return QuadraticModel<Ising, int, int, int>(std::move(poly), method);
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
