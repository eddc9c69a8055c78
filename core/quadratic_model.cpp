// The quadratic model: construction, the build steps, adding constraints,
// the logical forms, conversion into the real kind, and the checks of a
// solution. Instantiated for both variable kinds and the four coefficient
// combinations of quadratic_model.h.
#include "core/quadratic_model.h"

#include "core/logical_matrix_cells.h"
#include "core/parallel_term_sum.h"
#include "core/poly_ops.h"
#include "core/wide_poly.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <tuple>
#include <type_traits>
#include <vector>

namespace liborv {

// ---- integer constraints into real ones --------------------------------------------------

template <class Kind, class W>
ConstraintTerm<Kind, double, double> ToRealTerm(const ConstraintTerm<Kind, int, W>& t) {
  return ConstraintTerm<Kind, double, double>(Constraint<Kind, double>(t.first), static_cast<double>(t.second));
}

template <class Kind>
void ConvertConstraintTerms(std::vector<ConstraintTerm<Kind, double, double>>& terms,
                            const std::vector<ConstraintTerm<Kind, int, int>>& others) {
  ReserveToAppend(terms, others.size());
  for (const auto& t : others) terms.push_back(ToRealTerm(t));
}

namespace {

template <class Kind, class To, class From>
Poly<Kind, To> ConvertPoly(Poly<Kind, From>&& p) {
  if constexpr (std::is_same_v<To, From>) {
    return std::move(p);
  } else {
    return Poly<Kind, To>(p);
  }
}

template <class M, class Source>
M ConvertMatrix(Source&& m) {
  if constexpr (std::is_same_v<std::remove_cvref_t<Source>, M>) {
    return std::forward<Source>(m);
  } else {
    M r(m.size());
    r.AssignFrom(m);
    return r;
  }
}

template <class Kind, class C, class W, class Fn>
void ForEachTermValue(std::vector<ConstraintTerm<Kind, C, W>>& terms, Fn&& fn) {
  for (std::size_t i = 0; i < terms.size(); ++i) fn(i, terms[i]);
}

// The real logical model matrix of m written straight into one zero matrix:
// no polynomial of the weighted penalties, no cached objective matrix copied.
// It holds the same bits as the objective's matrix plus the sum of the
// penalties (GetPenaltySum), because every cell gets the same additions in
// the same order:
//   * the penalties first, summed in constraint order with the term map's
//     own rule: a term within the zero tolerance is not added, and a sum that
//     falls within it leaves the map, so the next term starts it again. A
//     cell of the map's absent key is 0 and a present one never is (its
//     magnitude is over the tolerance, or it is NaN), so the cell itself
//     tells the two apart;
//   * then the objective, added to each cell (a + b is b + a in floating
//     point): from the cached matrix when there is one, where a cell without
//     a penalty keeps its own value (a -0 stays -0), else from the logical
//     polynomial, whose keys are distinct, so that each of its cells gets one
//     term.
// A large matrix is written by several threads, each on its own rows
// (FillLogicalModelCells), with the same additions in each cell.
// Empty when m asks for something else: a term the matrix cannot hold (the
// general path raises its error) or a cached matrix of another size (the
// general path resizes it).
template <class Model>
std::optional<std::pair<typename Model::MatrixType, double>> DirectLogicalModelMatrix(Model& m) {
  using Kind = typename Model::kind_type;
  using MatrixType = typename Model::MatrixType;
  using Penalty = std::remove_cvref_t<decltype(m.constraint_terms_.front().first.ReadPenalty())>;
  using Weighted = WeightedPenalty<Kind, typename Penalty::coef_type>;
  const std::uint64_t n = m.quadratizer_.next_index_;
  std::vector<Weighted> weighted;
  weighted.reserve(m.constraint_terms_.size());
  std::size_t terms = 0;
  for (auto& t : m.constraint_terms_) {
    // Published first, also when the weight is 0, as by GetPenaltySum.
    const Penalty& penalty = t.first.ReadPenalty();
    const double weight = static_cast<double>(t.second);
    if (IsZero(weight)) continue;
    weighted.push_back(Weighted{&penalty, weight});
    terms += penalty.size();
  }
  if (m.matrix_ && m.matrix_->size() != n) return std::nullopt;
  const MatrixType* cached = m.matrix_ ? &*m.matrix_ : nullptr;
  const auto* objective = cached ? nullptr : &m.LogicalObjective();
  terms += objective ? objective->size() : 0;

  MatrixType total(n);
  const LogicalModelCells sums = FillLogicalModelCells<Kind>(total, std::span<const Weighted>(weighted), cached,
                                                             objective, LogicalMatrixRowRanges(n, terms));
  // A term the matrix cannot hold (met while the cells were written) takes
  // the general path, which raises its error.
  if (!sums.fits) return std::nullopt;
  const double constant = cached ? m.constant_ : sums.objective_constant;
  if (sums.present == 0) return std::pair{std::move(total), constant};
  return std::pair{std::move(total), constant + sums.penalty_constant};
}

}  // namespace

// ---- construction -------------------------------------------------------------------------

template <class Kind, class P, class C, class W>
QuadraticModel<Kind, P, C, W>::QuadraticModel() : input_poly_(PolyType()) {
  BuildFromPoly();
}

template <class Kind, class P, class C, class W>
QuadraticModel<Kind, P, C, W>::QuadraticModel(PolyType poly, QuadratizationMethod method)
    : input_poly_(std::move(poly)), quadratizer_(method) {
  BuildFromPoly();
}

template <class Kind, class P, class C, class W>
QuadraticModel<Kind, P, C, W>::QuadraticModel(PolyType poly, TermList terms, QuadratizationMethod method)
    : input_poly_(std::move(poly)), constraint_terms_(std::move(terms)), quadratizer_(method) {
  BuildFromPoly();
}

template <class Kind, class P, class C, class W>
QuadraticModel<Kind, P, C, W>::QuadraticModel(PolyType poly, const ConstraintType& constraint,
                                              QuadratizationMethod method)
    : input_poly_(std::move(poly)), quadratizer_(method) {
  constraint_terms_.emplace_back(constraint, W(1));
  BuildFromPoly();
}

template <class Kind, class P, class C, class W>
QuadraticModel<Kind, P, C, W>::QuadraticModel(PolyType poly, const TermType& term, QuadratizationMethod method)
    : input_poly_(std::move(poly)), quadratizer_(method) {
  constraint_terms_.push_back(term);
  BuildFromPoly();
}

template <class Kind, class P, class C, class W>
QuadraticModel<Kind, P, C, W>::QuadraticModel(TermList terms, QuadratizationMethod method)
    : QuadraticModel(PolyType(), std::move(terms), method) {}

template <class Kind, class P, class C, class W>
QuadraticModel<Kind, P, C, W>::QuadraticModel(const ConstraintType& constraint, QuadratizationMethod method)
    : QuadraticModel(PolyType(), constraint, method) {}

template <class Kind, class P, class C, class W>
QuadraticModel<Kind, P, C, W>::QuadraticModel(const TermType& term, QuadratizationMethod method)
    : QuadraticModel(PolyType(), term, method) {}

template <class Kind, class P, class C, class W>
QuadraticModel<Kind, P, C, W>::QuadraticModel(MatrixType matrix, P constant, QuadratizationMethod method)
    : matrix_(std::move(matrix)), constant_(constant), quadratizer_(method) {
  BuildFromMatrix();
}

template <class Kind, class P, class C, class W>
QuadraticModel<Kind, P, C, W>::QuadraticModel(MatrixType matrix, P constant, TermList terms,
                                              QuadratizationMethod method)
    : matrix_(std::move(matrix)), constant_(constant), constraint_terms_(std::move(terms)), quadratizer_(method) {
  BuildFromMatrix();
}

template <class Kind, class P, class C, class W>
QuadraticModel<Kind, P, C, W>::QuadraticModel(MatrixType matrix, P constant, const ConstraintType& constraint,
                                              QuadratizationMethod method)
    : matrix_(std::move(matrix)), constant_(constant), quadratizer_(method) {
  constraint_terms_.emplace_back(constraint, W(1));
  BuildFromMatrix();
}

template <class Kind, class P, class C, class W>
QuadraticModel<Kind, P, C, W>::QuadraticModel(MatrixType matrix, P constant, const TermType& term,
                                              QuadratizationMethod method)
    : matrix_(std::move(matrix)), constant_(constant), quadratizer_(method) {
  constraint_terms_.push_back(term);
  BuildFromMatrix();
}

template <class Kind, class P, class C, class W>
QuadraticModel<Kind, P, C, W>::QuadraticModel(QuadraticModel& source, Shares)
    : matrix_(source.matrix_),
      constant_(source.constant_),
      quadratizer_(source.quadratizer_),
      from_matrix_(source.from_matrix_),
      logical_is_input_(source.logical_is_input_),
      logical_symbol_(source.logical_symbol_) {
  if (source.input_poly_) input_poly_.emplace(ShareForReading(*source.input_poly_, kModelCopyShareMin));
  if (source.logical_poly_) logical_poly_.emplace(ShareForReading(*source.logical_poly_, kModelCopyShareMin));
  constraint_terms_.reserve(source.constraint_terms_.size());
  for (auto& t : source.constraint_terms_) {
    constraint_terms_.emplace_back(ConstraintType(t.first, typename ConstraintType::Shares{}), t.second);
  }
}

template <class Kind, class P, class C, class W>
void QuadraticModel<Kind, P, C, W>::BuildFromPoly() {
  BuildLogicalPoly();
  BuildTerms(0);
}

template <class Kind, class P, class C, class W>
void QuadraticModel<Kind, P, C, W>::BuildFromMatrix() {
  const std::uint64_t n = matrix_->size();
  quadratizer_.index_map_.reserve(static_cast<std::size_t>(n));
  for (std::uint64_t i = 0; i < n; ++i) {
    const Index logical = quadratizer_.NewIndex();
    quadratizer_.index_map_.emplace(static_cast<Index>(i), logical);
  }
  from_matrix_ = true;
  BuildTerms(0);
}

template <class Kind, class P, class C, class W>
template <class P2, class C2, class W2>
  requires(std::is_same_v<P, double> && std::is_same_v<C, double> && std::is_same_v<W, double> &&
           !(std::is_same_v<P2, double> && std::is_same_v<C2, double> && std::is_same_v<W2, double>))
QuadraticModel<Kind, P, C, W>::QuadraticModel(QuadraticModel<Kind, P2, C2, W2>&& source)
    : constant_(static_cast<double>(source.constant_)),
      quadratizer_(std::move(source.quadratizer_)),
      from_matrix_(source.from_matrix_),
      logical_is_input_(source.logical_is_input_),
      logical_symbol_(source.logical_symbol_) {
  if (source.input_poly_) input_poly_.emplace(ConvertPoly<Kind, double>(std::move(*source.input_poly_)));
  if (source.logical_poly_) logical_poly_.emplace(ConvertPoly<Kind, double>(std::move(*source.logical_poly_)));
  if (source.matrix_) matrix_.emplace(ConvertMatrix<MatrixType>(std::move(*source.matrix_)));
  constraint_terms_.reserve(source.constraint_terms_.size());
  for (auto& t : source.constraint_terms_) {
    if constexpr (std::is_same_v<C2, double>) {
      constraint_terms_.emplace_back(std::move(t.first), static_cast<double>(t.second));
    } else {
      TermType real = ToRealTerm(t);
      if (t.first.penalty_) real.first.penalty_.emplace(*t.first.penalty_);
      if (t.first.logical_poly_) real.first.logical_poly_.emplace(*t.first.logical_poly_);
      constraint_terms_.push_back(std::move(real));
    }
  }
}

// ---- build steps ----------------------------------------------------------------------------

template <class Kind, class P, class C, class W>
void QuadraticModel<Kind, P, C, W>::BuildLogicalPoly() {
  const PolyType& input = input_poly_.value();
  logical_is_input_ = false;
  // Inputs numbered 0 .. k-1 already are their own logical form.
  if (quadratizer_.RegisterVariables(input)) {
    if (quadratizer_.KeepsAsItIs(input)) {
      // Not copied: read in place, copied only when asked for.
      logical_poly_.reset();
      logical_is_input_ = true;
      logical_symbol_ = PolyType::DefaultSymbol();
      return;
    }
    logical_poly_ = quadratizer_.Quadratize(input);
  } else {
    logical_poly_ = quadratizer_.Quadratize(quadratizer_.ChangeVariables(input));
  }
}

template <class Kind, class P, class C, class W>
void QuadraticModel<Kind, P, C, W>::BuildTerms(std::size_t first) {
  std::vector<ConstraintType*> constraints;
  constraints.reserve(constraint_terms_.size() - first);
  for (std::size_t i = first; i < constraint_terms_.size(); ++i) constraints.push_back(&constraint_terms_[i].first);
  BuildConstraints(constraints, quadratizer_);
}

// ---- adding constraints -----------------------------------------------------------------------

template <class Kind, class P, class C, class W>
template <class X, class Y>
typename QuadraticModel<Kind, P, C, W>::TermType QuadraticModel<Kind, P, C, W>::OwnTerm(
    const ConstraintTerm<Kind, X, Y>& term) {
  static_assert(kAccepts<X>, "a model takes constraints of its own coefficient type, a real one also integer ones");
  if constexpr (std::is_same_v<X, C>) {
    return TermType(term.first, static_cast<W>(term.second));
  } else {
    return TermType(Constraint<Kind, C>(term.first), static_cast<W>(term.second));
  }
}

template <class Kind, class P, class C, class W>
template <class X>
typename QuadraticModel<Kind, P, C, W>::TermType QuadraticModel<Kind, P, C, W>::OwnTerm(
    const Constraint<Kind, X>& constraint) {
  static_assert(kAccepts<X>, "a model takes constraints of its own coefficient type, a real one also integer ones");
  if constexpr (std::is_same_v<X, C>) {
    return TermType(constraint, W(1));
  } else {
    return TermType(Constraint<Kind, C>(constraint), W(1));
  }
}

template <class Kind, class P, class C, class W>
void QuadraticModel<Kind, P, C, W>::AppendAndBuild(TermList fresh) {
  // Nothing below fails before the first build but the reservation.
  const std::size_t n = constraint_terms_.size();
  const Index mark = quadratizer_.next_index_;
  ReserveToAppend(constraint_terms_, fresh.size());
  for (auto& t : fresh) constraint_terms_.push_back(std::move(t));
  try {
    BuildTerms(n);
  } catch (...) {
    constraint_terms_.erase(constraint_terms_.begin() + static_cast<std::ptrdiff_t>(n), constraint_terms_.end());
    quadratizer_.Rollback(mark);
    throw;
  }
}

template <class Kind, class P, class C, class W>
template <class X>
QuadraticModel<Kind, P, C, W>& QuadraticModel<Kind, P, C, W>::AddConstraint(const Constraint<Kind, X>& constraint) {
  TermList fresh;
  fresh.push_back(OwnTerm(constraint));
  AppendAndBuild(std::move(fresh));
  return *this;
}

template <class Kind, class P, class C, class W>
template <class X, class Y>
QuadraticModel<Kind, P, C, W>& QuadraticModel<Kind, P, C, W>::AddConstraintTerm(const ConstraintTerm<Kind, X, Y>& term) {
  TermList fresh;
  fresh.push_back(OwnTerm(term));
  AppendAndBuild(std::move(fresh));
  return *this;
}

template <class Kind, class P, class C, class W>
template <class X, class Y>
QuadraticModel<Kind, P, C, W>& QuadraticModel<Kind, P, C, W>::AddConstraintTerms(
    const std::vector<ConstraintTerm<Kind, X, Y>>& terms) {
  TermList fresh;
  fresh.reserve(terms.size());
  for (const auto& t : terms) fresh.push_back(OwnTerm(t));
  AppendAndBuild(std::move(fresh));
  return *this;
}

// ---- logical forms -----------------------------------------------------------------------------

template <class Kind, class P, class C, class W>
void QuadraticModel<Kind, P, C, W>::EnsureInputPoly() {
  if (input_poly_) return;
  if (logical_poly_) {
    input_poly_ = ShareForReading(*logical_poly_);
    return;
  }
  PolyType p = matrix_.value().ToPoly();
  p.AddConstant(constant_);
  input_poly_ = std::move(p);
}

template <class Kind, class P, class C, class W>
void QuadraticModel<Kind, P, C, W>::EnsureLogicalPoly() {
  if (logical_poly_) return;
  if (input_poly_) {
    logical_poly_ = ShareForReading(*input_poly_);
    if (logical_is_input_) logical_poly_->symbol = logical_symbol_;
    return;
  }
  PolyType p = matrix_.value().ToPoly();
  p.AddConstant(constant_);
  logical_poly_ = std::move(p);
}

template <class Kind, class P, class C, class W>
std::pair<typename QuadraticModel<Kind, P, C, W>::MatrixType&, P> QuadraticModel<Kind, P, C, W>::GetLogicalMatrix() {
  const std::uint64_t n = quadratizer_.next_index_;
  if (matrix_) {
    if (matrix_->size() < n) matrix_->Resize(n);
  } else {
    auto [m, c] = PolyToMatrix<Kind, P>(LogicalObjective(), n, MatrixType());
    matrix_.emplace(std::move(m));
    constant_ = c;
  }
  return {*matrix_, constant_};
}

namespace {

// The weighted penalties of a real model as sources of a sum, in constraint
// order; a term without a penalty (one never built in this model) publishes
// it first, also when its weight is 0, which leaves it out.
template <class Model>
std::vector<TermSource<typename Model::kind_type>> WeightedPenalties(Model& m) {
  std::vector<TermSource<typename Model::kind_type>> sources;
  sources.reserve(m.constraint_terms_.size());
  for (auto& t : m.constraint_terms_) {
    const auto& penalty = t.first.ReadPenalty();
    const double weight = static_cast<double>(t.second);
    if (IsZero(weight)) continue;
    sources.push_back(TermSource<typename Model::kind_type>::Of(penalty.terms, weight));
  }
  return sources;
}

}  // namespace

template <class Kind, class P, class C, class W>
typename QuadraticModel<Kind, P, C, W>::PolyType QuadraticModel<Kind, P, C, W>::GetPenaltySum(std::size_t spare)
  requires kHasLogicalModel
{
  if constexpr (std::is_same_v<P, double>) {
    // Every weighted penalty term added in turn (on several threads when
    // large, with the same result).
    const auto sources = WeightedPenalties(*this);
    return SumTermSources<Kind>(sources, spare);
  } else {
    PolyType sum;
    std::size_t total = 0;
    for (auto& t : constraint_terms_) total += t.first.penalty_ ? t.first.penalty_->size() : 0;
    sum.terms.reserve(total + spare);
    for (auto& t : constraint_terms_) {
      // A term without a penalty (one never built in this model) publishes it
      // first, also when its weight is 0.
      const auto& penalty = t.first.ReadPenalty();
      const W w = t.second;
      if (w == 0) continue;
      sum.AddPoly(penalty.Scaled(w));
    }
    return sum;
  }
}

template <class Kind, class P, class C, class W>
WidePoly<Kind> QuadraticModel<Kind, P, C, W>::ExactPenaltySum()
  requires(kHasLogicalModel && std::is_same_v<P, int>)
{
  // GetPenaltySum's additions in the same order, in wide sums.
  WidePoly<Kind> sum;
  for (auto& t : constraint_terms_) {
    const auto& penalty = t.first.ReadPenalty();
    if (t.second != 0) sum.AddAll(penalty, t.second);
  }
  return sum;
}

template <class Kind, class P, class C, class W>
typename QuadraticModel<Kind, P, C, W>::PolyType QuadraticModel<Kind, P, C, W>::GetLogicalModelPoly()
  requires kHasLogicalModel
{
  if constexpr (std::is_same_v<P, double>) {
    // The sum of the penalties, then the objective: the larger of the two
    // is the base that the other's terms are added into (on several threads
    // when large, with the same result).
    const auto sources = WeightedPenalties(*this);
    return SumTermSourcesWith<Kind>(sources, LogicalObjective().terms);
  } else {
    // When the penalties can outnumber the objective, their sum is likely to
    // become the result: it is given room for the objective's terms at once,
    // so that no array of the result is allocated twice.
    const std::size_t objective_terms = logical_poly_ ? logical_poly_->size() : input_poly_ ? input_poly_->size() : 0;
    std::size_t penalty_terms = 0;
    for (auto& t : constraint_terms_) penalty_terms += t.first.penalty_ ? t.first.penalty_->size() : 0;
    try {
      PolyType penalties = GetPenaltySum(penalty_terms >= objective_terms ? objective_terms : 0);
      const PolyType& objective = LogicalObjective();
      // Addition is commutative term by term: the larger side is taken over
      // (or copied) and the smaller one added into it.
      PolyType sum;
      const PolyType* rest = &objective;
      if (penalties.size() >= objective.size()) {
        sum = std::move(penalties);
      } else {
        sum = objective;
        rest = &penalties;
      }
      sum.symbol = PolyType::DefaultSymbol();
      sum.terms.reserve(sum.size() + rest->size());
      sum.AddPoly(*rest);  // checked before anything is stored
      return sum;
    } catch (const std::overflow_error&) {
      // The penalties' sum left 32 bits on the way: the same sums made wide,
      // which raise only when the logical polynomial does not fit.
      WidePoly<Kind> penalties = ExactPenaltySum();
      const PolyType& objective = LogicalObjective();
      WidePoly<Kind> sum;
      if (penalties.size() >= objective.size()) {
        sum = std::move(penalties);
        sum.AddAll(objective);
      } else {
        sum = WidePoly<Kind>(objective);
        sum.AddAll(penalties);
      }
      return sum.Narrow();
    }
  }
}

template <class Kind, class P, class C, class W>
std::pair<typename QuadraticModel<Kind, P, C, W>::MatrixType, P> QuadraticModel<Kind, P, C, W>::GetLogicalModelMatrix()
  requires kHasLogicalModel
{
  if constexpr (std::is_same_v<P, double>) {
    if (auto direct = DirectLogicalModelMatrix(*this)) return std::move(*direct);
  } else {
    try {
      return SummedLogicalModelMatrix();
    } catch (const std::overflow_error&) {
      // The penalties' sum left 32 bits on the way: it is made in wide sums,
      // and each of its terms added once to its cell of the objective's
      // matrix, which raises only when a cell of the result does not fit.
      const WidePoly<Kind> penalties = ExactPenaltySum();
      auto [total, constant] = ObjectiveMatrix();
      // Exactly n by n, as the 32-bit road makes it (the cached matrix may
      // have been enlarged through its view).
      total.Resize(quadratizer_.next_index_);
      WideInt wide_constant = constant;
      for (std::size_t i = 0; i < penalties.size(); ++i) {
        const auto& key = penalties.key(i);
        if (key.empty()) {
          wide_constant = CheckedAddWide(wide_constant, penalties.value(i));
          continue;
        }
        P& cell = total.RowData(key[0])[key.size() == 1 ? 0 : key[1] - key[0]];
        cell = NarrowWide(CheckedAddWide(cell, penalties.value(i)));
      }
      return {std::move(total), NarrowWide(wide_constant)};
    }
  }
  return SummedLogicalModelMatrix();
}

template <class Kind, class P, class C, class W>
std::pair<typename QuadraticModel<Kind, P, C, W>::MatrixType, P> QuadraticModel<Kind, P, C, W>::ObjectiveMatrix()
  requires kHasLogicalModel
{
  // Without a cached matrix, the objective's matrix is made, neither cached
  // nor copied.
  if (!matrix_) return PolyToMatrix<Kind, P>(LogicalObjective(), quadratizer_.next_index_, MatrixType());
  auto [matrix, c] = GetLogicalMatrix();
  return {MatrixType(matrix), c};
}

template <class Kind, class P, class C, class W>
std::pair<typename QuadraticModel<Kind, P, C, W>::MatrixType, P> QuadraticModel<Kind, P, C, W>::SummedLogicalModelMatrix()
  requires kHasLogicalModel
{
  const PolyType penalties = GetPenaltySum();
  const std::uint64_t n = quadratizer_.next_index_;
  auto [start, constant] = ObjectiveMatrix();
  if (penalties.empty()) return {std::move(start), constant};
  auto [total, penalty_constant] = PolyToMatrix<Kind, P>(penalties, n, std::move(start));
  // The cells are summed in the coefficient type: an integer matrix raises
  // std::overflow_error rather than wrapping.
  if constexpr (std::is_same_v<P, int>) {
    return {std::move(total), CheckedAdd(constant, penalty_constant)};
  } else {
    return {std::move(total), constant + penalty_constant};
  }
}

// ---- mapping, solutions, checks -------------------------------------------------------------------

template <class Kind, class P, class C, class W>
std::vector<std::pair<Index, Index>> QuadraticModel<Kind, P, C, W>::LogicalMapping() const {
  std::vector<std::pair<Index, Index>> r(quadratizer_.index_map_.begin(), quadratizer_.index_map_.end());
  std::sort(r.begin(), r.end());
  return r;
}

template <class Kind, class P, class C, class W>
std::unordered_map<Index, int> QuadraticModel<Kind, P, C, W>::InputSolution(
    const std::vector<int>& logical_values) const {
  std::unordered_map<Index, int> r;
  r.reserve(quadratizer_.index_map_.size());
  for (const auto& [input, logical] : quadratizer_.index_map_) {
    if (logical >= logical_values.size()) throw std::out_of_range("list size is too small");
    r.emplace(input, logical_values[logical]);
  }
  return r;
}

template <class Kind, class P, class C, class W>
P QuadraticModel<Kind, P, C, W>::InputEnergy(const std::unordered_map<Index, int>& input_values) const {
  if (input_poly_) return input_poly_->Evaluate(input_values);
  if (logical_poly_) return logical_poly_->Evaluate(input_values);  // a matrix model: the same numbering
  PolyType p = matrix_.value().ToPoly();
  p.AddConstant(constant_);
  return p.Evaluate(input_values);
}

template <class Kind, class P, class C, class W>
std::vector<std::pair<typename QuadraticModel<Kind, P, C, W>::TermRef, bool>>
QuadraticModel<Kind, P, C, W>::CheckConstraints(const std::vector<int>& values) {
  std::vector<std::pair<TermRef, bool>> r;
  r.reserve(constraint_terms_.size());
  ForEachTermValue(constraint_terms_, [&](std::size_t i, TermType& t) {
    r.emplace_back(TermRef(constraint_terms_, i), t.first.IsSatisfied(values));
  });
  return r;
}

template <class Kind, class P, class C, class W>
std::vector<std::pair<typename QuadraticModel<Kind, P, C, W>::TermRef, bool>>
QuadraticModel<Kind, P, C, W>::CheckConstraints(const std::unordered_map<Index, int>& values) {
  std::vector<std::pair<TermRef, bool>> r;
  r.reserve(constraint_terms_.size());
  ForEachTermValue(constraint_terms_, [&](std::size_t i, TermType& t) {
    r.emplace_back(TermRef(constraint_terms_, i), t.first.IsSatisfied(values));
  });
  return r;
}

// ---- instantiation ----------------------------------------------------------------------------------

#define LIBORV_QUADRATIC_MODEL_CLASS(V, P, C, W)                                                                   \
  template class QuadraticModel<V, P, C, W>;                                                                     \
  template QuadraticModel<V, P, C, W>& QuadraticModel<V, P, C, W>::AddConstraint<C>(const Constraint<V, C>&);     \
  template QuadraticModel<V, P, C, W>& QuadraticModel<V, P, C, W>::AddConstraintTerm<C, W>(                      \
      const ConstraintTerm<V, C, W>&);                                                                           \
  template QuadraticModel<V, P, C, W>& QuadraticModel<V, P, C, W>::AddConstraintTerms<C, W>(                     \
      const std::vector<ConstraintTerm<V, C, W>>&);
LIBORV_QUADRATIC_MODEL_KINDS(LIBORV_QUADRATIC_MODEL_CLASS, Binary)
LIBORV_QUADRATIC_MODEL_KINDS(LIBORV_QUADRATIC_MODEL_CLASS, Ising)
#undef LIBORV_QUADRATIC_MODEL_CLASS

// The real kinds also take integer constraints, and are made from the
// models with integer parts.
#define LIBORV_QUADRATIC_MODEL_REAL(V)                                                                            \
  template QuadraticModel<V, double, double, double>& QuadraticModel<V, double, double, double>::AddConstraint<int>( \
      const Constraint<V, int>&);                                                                                  \
  template QuadraticModel<V, double, double, double>&                                                              \
  QuadraticModel<V, double, double, double>::AddConstraintTerm<int, int>(const ConstraintTerm<V, int, int>&);       \
  template QuadraticModel<V, double, double, double>&                                                              \
  QuadraticModel<V, double, double, double>::AddConstraintTerms<int, int>(                                         \
      const std::vector<ConstraintTerm<V, int, int>>&);                                                            \
  template QuadraticModel<V, double, double, double>::QuadraticModel(QuadraticModel<V, int, int, int>&&);          \
  template QuadraticModel<V, double, double, double>::QuadraticModel(QuadraticModel<V, double, int, double>&&);    \
  template QuadraticModel<V, double, double, double>::QuadraticModel(QuadraticModel<V, int, double, double>&&);    \
  template ConstraintTerm<V, double, double> ToRealTerm<V, int>(const ConstraintTerm<V, int, int>&);               \
  template ConstraintTerm<V, double, double> ToRealTerm<V, double>(const ConstraintTerm<V, int, double>&);         \
  template void ConvertConstraintTerms<V>(std::vector<ConstraintTerm<V, double, double>>&,                         \
                                          const std::vector<ConstraintTerm<V, int, int>>&);
LIBORV_QUADRATIC_MODEL_REAL(Binary)
LIBORV_QUADRATIC_MODEL_REAL(Ising)
#undef LIBORV_QUADRATIC_MODEL_REAL

}  // namespace liborv
