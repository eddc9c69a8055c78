// The quadratic model: one optimisation problem as the user gave it (a
// polynomial, or an upper-triangular matrix with a constant, plus weighted
// constraints) together with its logical form, the form solver clients take:
// the variables in use renumbered from 0, the objective reduced to degree two,
// and every constraint rewritten into the renumbered variables with its
// penalty polynomial.
//
// Numbering (one counter, the model's Quadratizer, hands out every logical
// index):
//   * from a polynomial: its variables 0 .. k-1 in ascending order of input
//     index, then the new variables of its reduction to degree two;
//   * from a matrix of size n: input i is logical i for i < n;
//   * then, constraint term by constraint term in stored order: the term's
//     variables not yet numbered, ascending, then the new variables of its
//     penalty (slack variables and reduction variables).
//
// Reading the logical form (the solver's entry points):
//   * EnsureLogicalPoly() then logical_poly_: the objective in logical indices
//     (filled on demand when the input is its own logical form);
//   * GetLogicalMatrix(): the same as an upper-triangular matrix and constant
//     (cached in the model; grown when constraints added later bring new
//     variables);
//   * GetPenaltySum(): the weighted sum of the constraints' penalties;
//   * GetLogicalModelPoly() / GetLogicalModelMatrix(): objective plus
//     penalties, the problem a client solves;
//   * quadratizer_.index_map_ (LogicalMapping() sorted by input index) maps
//     input to logical indices; logical indices without an input index are
//     new variables; NumLogicalVars() is the size of a logical solution.
//   * InputSolution() turns a logical solution into input values,
//     InputEnergy() gives the objective's value at input values (from the
//     input polynomial, or the matrix and constant of a model made from a
//     matrix), CheckConstraints() tells which constraints hold.
//
// Template arguments: variable kind, coefficient type of the objective (P),
// of the constraints (C) and of the weights (W). The Python classes hold the
// four kinds <V, T, T, T>; the kinds <V, double, int, double> and
// <V, int, double, double> are intermediates that the real classes build from
// integer arguments and convert (the first is also the solver's model of a
// lone integer constraint).
//
// Failures: a constructor that fails leaves nothing behind; adding constraint
// terms that fail to build leaves the model exactly as it was (terms and
// quadratizer); reading a logical form may fill caches and never changes what
// the model means.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/constraint.h"
#include "core/matrix.h"
#include "core/poly.h"
#include "core/wide_poly.h"
#include "core/quadratizer.h"

namespace liborv {

// ---- conversion of integer constraints into real ones -----------------------------------

// A real term from an integer one: the constraint converted (its generator,
// text and test wrapped), the weight converted exactly. Caches are not carried.
template <class Kind, class W>
ConstraintTerm<Kind, double, double> ToRealTerm(const ConstraintTerm<Kind, int, W>& t);

// Appends the real form of every term of `others` to `terms`, in order.
template <class Kind>
void ConvertConstraintTerms(std::vector<ConstraintTerm<Kind, double, double>>& terms,
                            const std::vector<ConstraintTerm<Kind, int, int>>& others);

// Appends copies of the terms of `others` to `terms`, in order.
template <class Kind, class C, class W>
void AppendConstraintTerms(std::vector<ConstraintTerm<Kind, C, W>>& terms,
                           const std::vector<ConstraintTerm<Kind, C, W>>& others) {
  ReserveToAppend(terms, others.size());
  terms.insert(terms.end(), others.begin(), others.end());
}

template <class Kind, class P, class C, class W>
class QuadraticModel {
 public:
  using kind_type = Kind;
  using coef_type = P;
  using PolyType = Poly<Kind, P>;
  using MatrixType = MatrixOf<Kind, P>;
  using ConstraintType = Constraint<Kind, C>;
  using TermType = ConstraintTerm<Kind, C, W>;
  using TermList = std::vector<TermType>;
  using TermRef = ConstraintTermRef<Kind, C, W>;
  // A constraint operand the model takes: its own coefficient type, or an
  // integer one when the model's constraints are real (converted on entry).
  template <class X>
  static constexpr bool kAccepts = std::is_same_v<X, C> || (std::is_same_v<X, int> && std::is_same_v<C, double>);
  // The logical model forms add weighted penalties into the objective's
  // coefficient type, which must hold them exactly.
  static constexpr bool kHasLogicalModel =
      std::is_same_v<P, double> || (std::is_same_v<C, int> && std::is_same_v<W, int>);

  std::optional<PolyType> input_poly_;
  std::optional<PolyType> logical_poly_;
  // A model made from a matrix: the input matrix. Otherwise the cache of the
  // logical matrix once it has been asked for.
  std::optional<MatrixType> matrix_;
  P constant_ = P(0);
  TermList constraint_terms_;
  Quadratizer quadratizer_;
  bool from_matrix_ = false;
  // The objective's logical form is input_poly_ itself (its variables are
  // 0 .. k-1 in order and it is quadratic): logical_poly_ is then left empty
  // until EnsureLogicalPoly makes it from the input, sharing its entries,
  // with logical_symbol_ (the kind's default symbol when the model was
  // built), and the model's own sums read input_poly_. A large objective is
  // not held twice.
  bool logical_is_input_ = false;
  char logical_symbol_ = 0;

  // ---- construction ------------------------------------------------------------------

  // The empty model: an empty input polynomial, no constraint, method 0.
  QuadraticModel();

  // From a polynomial: renumbered, reduced, then the terms built in order.
  explicit QuadraticModel(PolyType poly, QuadratizationMethod method = QuadratizationMethod::DEFAULT);
  QuadraticModel(PolyType poly, TermList terms, QuadratizationMethod method = QuadratizationMethod::DEFAULT);
  QuadraticModel(PolyType poly, const ConstraintType& constraint,
                 QuadratizationMethod method = QuadratizationMethod::DEFAULT);
  QuadraticModel(PolyType poly, const TermType& term, QuadratizationMethod method = QuadratizationMethod::DEFAULT);

  // From constraints alone (an empty input polynomial of the kind).
  explicit QuadraticModel(TermList terms, QuadratizationMethod method = QuadratizationMethod::DEFAULT);
  explicit QuadraticModel(const ConstraintType& constraint,
                          QuadratizationMethod method = QuadratizationMethod::DEFAULT);
  explicit QuadraticModel(const TermType& term, QuadratizationMethod method = QuadratizationMethod::DEFAULT);

  // From a matrix of size n and a constant: input i is logical i for i < n.
  QuadraticModel(MatrixType matrix, P constant, QuadratizationMethod method = QuadratizationMethod::DEFAULT);
  QuadraticModel(MatrixType matrix, P constant, TermList terms,
                 QuadratizationMethod method = QuadratizationMethod::DEFAULT);
  QuadraticModel(MatrixType matrix, P constant, const ConstraintType& constraint,
                 QuadratizationMethod method = QuadratizationMethod::DEFAULT);
  QuadraticModel(MatrixType matrix, P constant, const TermType& term,
                 QuadratizationMethod method = QuadratizationMethod::DEFAULT);

  QuadraticModel(const QuadraticModel&) = default;
  QuadraticModel(QuadraticModel&&) noexcept = default;
  // A copy of `source` that reads its polynomials (the objective, its
  // logical form, the constraints' polynomials and penalties) of
  // kModelCopyShareMin terms or more where source holds them, until either
  // model changes one (ShareForReading): a model plus a constraint, or a
  // copy, without copying the terms that both keep. Source changes in how it
  // holds them, not in what. The cached matrix is copied.
  struct Shares {};
  QuadraticModel(QuadraticModel& source, Shares);
  QuadraticModel& operator=(const QuadraticModel&) = default;
  QuadraticModel& operator=(QuadraticModel&&) noexcept = default;

  // The real model of the variable kind from a model with integer parts,
  // taken over: integer polynomials, matrix, constant, constraints (with their
  // built logical polynomials and penalties) and weights converted to real,
  // real parts moved, the quadratizer and from_matrix_ carried over. Nothing
  // is built again, so the numbering and the logical model stay the same.
  template <class P2, class C2, class W2>
    requires(std::is_same_v<P, double> && std::is_same_v<C, double> && std::is_same_v<W, double> &&
             !(std::is_same_v<P2, double> && std::is_same_v<C2, double> && std::is_same_v<W2, double>))
  explicit QuadraticModel(QuadraticModel<Kind, P2, C2, W2>&& source);
  // The same from a model that stays unchanged.
  template <class P2, class C2, class W2>
    requires(std::is_same_v<P, double> && std::is_same_v<C, double> && std::is_same_v<W, double> &&
             !(std::is_same_v<P2, double> && std::is_same_v<C2, double> && std::is_same_v<W2, double>))
  explicit QuadraticModel(const QuadraticModel<Kind, P2, C2, W2>& source)
      : QuadraticModel(QuadraticModel<Kind, P2, C2, W2>(source)) {}

  // ---- build steps -----------------------------------------------------------------------

  // logical_poly_ from input_poly_ (std::bad_optional_access without one):
  // its variables registered in ascending order, renumbered, reduced.
  void BuildLogicalPoly();
  // The terms from `first` on in the model's numbering, in order: each term's
  // new variables registered, its polynomial renumbered (kept as its logical
  // polynomial while quadratic), its penalty generated with the model's
  // quadratizer (see BuildConstraints).
  void BuildTerms(std::size_t first);

  // ---- adding constraints -------------------------------------------------------------------

  // Appends the operand (a constraint with weight 1, a term with its weight,
  // or every term of a list) and builds the new terms in order with the
  // model's quadratizer. If a build fails, the new terms are removed and the
  // quadratizer is set back, so the model is as before the call.
  template <class X>
  QuadraticModel& AddConstraint(const Constraint<Kind, X>& constraint);
  template <class X, class Y>
  QuadraticModel& AddConstraintTerm(const ConstraintTerm<Kind, X, Y>& term);
  template <class X, class Y>
  QuadraticModel& AddConstraintTerms(const std::vector<ConstraintTerm<Kind, X, Y>>& terms);

  // ---- logical forms -------------------------------------------------------------------------

  // Fills input_poly_ when absent: a copy of logical_poly_, else the matrix's
  // polynomial plus the constant.
  void EnsureInputPoly();
  // Fills logical_poly_ when absent: a copy of input_poly_, else the matrix's
  // polynomial plus the constant (a model made from a matrix numbers its
  // variables as given).
  void EnsureLogicalPoly();
  // The logical matrix (size NumLogicalVars()) and its constant: the cached or
  // input matrix, grown when smaller than the number of logical variables,
  // else built from logical_poly_ and cached.
  std::pair<MatrixType&, P> GetLogicalMatrix();
  // The objective in logical indices as the model's own sums read it (its
  // terms; the symbol is not the logical one): logical_poly_, or input_poly_
  // when that is its logical form, else the copy EnsureLogicalPoly makes.
  const PolyType& LogicalObjective() {
    if (!logical_poly_ && !logical_is_input_) EnsureLogicalPoly();
    return logical_poly_ ? *logical_poly_ : input_poly_.value();
  }

  // The weighted sum of the penalties, with room for `spare` more terms.
  PolyType GetPenaltySum(std::size_t spare = 0)
    requires kHasLogicalModel;
  PolyType GetLogicalModelPoly()
    requires kHasLogicalModel;
  std::pair<MatrixType, P> GetLogicalModelMatrix()
    requires kHasLogicalModel;

  // ---- mapping, solutions, checks ----------------------------------------------------------------

  std::size_t NumInputVars() const { return quadratizer_.index_map_.size(); }
  Index NumLogicalVars() const { return quadratizer_.next_index_; }
  // (input index, logical index) for every input variable, by input index.
  std::vector<std::pair<Index, Index>> LogicalMapping() const;
  // The value of every input variable in a solution of the logical model
  // (values indexed by logical index); std::out_of_range "list size is too
  // small" when the solution is shorter than NumLogicalVars().
  std::unordered_map<Index, int> InputSolution(const std::vector<int>& logical_values) const;
  // The objective's value at input values: the input polynomial's, or for a
  // model made from a matrix the matrix's energy plus the constant.
  P InputEnergy(const std::unordered_map<Index, int>& input_values) const;

  // For every term in stored order, whether its constraint holds at the input
  // values (its own polynomial in input indices; the weight plays no part).
  // A list raises std::out_of_range "list size is too small" for a variable
  // not below its length, a map the map's own std::out_of_range.
  std::vector<std::pair<TermRef, bool>> CheckConstraints(const std::vector<int>& values);
  std::vector<std::pair<TermRef, bool>> CheckConstraints(const std::unordered_map<Index, int>& values);

 private:
  // Objective and weighted penalties summed cell by cell (for the integer
  // kinds, each sum checked in 32 bits).
  std::pair<MatrixType, P> SummedLogicalModelMatrix()
    requires kHasLogicalModel;
  // A copy of the logical objective's matrix (the model's own when it has
  // one) with its constant.
  std::pair<MatrixType, P> ObjectiveMatrix()
    requires kHasLogicalModel;
  // The weighted penalties in wide sums (integer kinds).
  WidePoly<Kind> ExactPenaltySum()
    requires(kHasLogicalModel && std::is_same_v<P, int>);

  void BuildFromPoly();
  void BuildFromMatrix();
  // Appends `fresh` and builds it, all or nothing.
  void AppendAndBuild(TermList fresh);
  template <class X, class Y>
  static TermType OwnTerm(const ConstraintTerm<Kind, X, Y>& term);
  template <class X>
  static TermType OwnTerm(const Constraint<Kind, X>& constraint);
};

// model += x: AddConstraint / AddConstraintTerm / AddConstraintTerms.
template <class Kind, class P, class C, class W, class X>
QuadraticModel<Kind, P, C, W>& operator+=(QuadraticModel<Kind, P, C, W>& m, const Constraint<Kind, X>& c) {
  return m.AddConstraint(c);
}
template <class Kind, class P, class C, class W, class X, class Y>
QuadraticModel<Kind, P, C, W>& operator+=(QuadraticModel<Kind, P, C, W>& m, const ConstraintTerm<Kind, X, Y>& t) {
  return m.AddConstraintTerm(t);
}
template <class Kind, class P, class C, class W, class X, class Y>
QuadraticModel<Kind, P, C, W>& operator+=(QuadraticModel<Kind, P, C, W>& m,
                                          const std::vector<ConstraintTerm<Kind, X, Y>>& ts) {
  return m.AddConstraintTerms(ts);
}

// model + x and x + model: a copy of the model with x added; the model itself
// is unchanged.
template <class Kind, class P, class C, class W, class Operand>
  requires requires(QuadraticModel<Kind, P, C, W>& r, const Operand& x) { r += x; }
QuadraticModel<Kind, P, C, W> operator+(const QuadraticModel<Kind, P, C, W>& m, const Operand& x) {
  QuadraticModel<Kind, P, C, W> r(m);
  r += x;
  return r;
}
template <class Kind, class P, class C, class W, class Operand>
  requires requires(QuadraticModel<Kind, P, C, W>& r, const Operand& x) { r += x; }
QuadraticModel<Kind, P, C, W> operator+(const Operand& x, const QuadraticModel<Kind, P, C, W>& m) {
  return m + x;
}

#define LIBORV_QUADRATIC_MODEL_KINDS(X, V) \
  X(V, double, double, double)             \
  X(V, int, int, int)                      \
  X(V, double, int, double)                \
  X(V, int, double, double)

#define LIBORV_QUADRATIC_MODEL_EXTERN(V, P, C, W) extern template class QuadraticModel<V, P, C, W>;
LIBORV_QUADRATIC_MODEL_KINDS(LIBORV_QUADRATIC_MODEL_EXTERN, Binary)
LIBORV_QUADRATIC_MODEL_KINDS(LIBORV_QUADRATIC_MODEL_EXTERN, Ising)
#undef LIBORV_QUADRATIC_MODEL_EXTERN

}  // namespace liborv
