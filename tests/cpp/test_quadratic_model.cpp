// The quadratic model: the numbering contract, the logical forms, adding
// constraints (all or nothing), conversion into the real kind and the checks
// of a solution.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <vector>

#include "constraint_test_helpers.h"
#include "core/quadratic_model.h"

namespace {

using namespace constraint_test;
namespace cn = liborv::constraint;

using BQM = QuadraticModel<Binary, double, double, double>;
using BIQM = QuadraticModel<Binary, int, int, int>;
using SQM = QuadraticModel<Ising, double, double, double>;
using SIQM = QuadraticModel<Ising, int, int, int>;

template <class M>
std::vector<std::pair<Index, Index>> Mapping(const M& m) {
  return m.LogicalMapping();
}

using Map = std::vector<std::pair<Index, Index>>;

// The objective's logical form as readers get it (EnsureLogicalPoly on a copy,
// so that const models can be read).
template <class M>
typename M::PolyType LogicalOf(const M& m) {
  M copy(m);
  copy.EnsureLogicalPoly();
  return *copy.logical_poly_;
}

// ---- numbering ------------------------------------------------------------------------------

TEST(ModelNumbering, PolynomialThenConstraintVariables) {
  const BQM m(Make<BD>({{{10, 3}, 1}, {{3}, 1}}), cn::EqualTo(Vars<BD>({3, 7}), 1.0, ""));
  EXPECT_EQ(Mapping(m), (Map{{3, 0}, {7, 2}, {10, 1}}));
  EXPECT_EQ(m.NumLogicalVars(), 3u);
  EXPECT_EQ(m.NumInputVars(), 3u);
  EXPECT_FALSE(m.from_matrix_);
  EXPECT_TRUE(LogicalOf(m).Equals(Make<BD>({{{0, 1}, 1}, {{0}, 1}})));
}

TEST(ModelNumbering, ReductionVariablesComeBeforeConstraintVariables) {
  const BQM m(Make<BD>({{{1, 2, 3}, -1}}), cn::EqualTo(Vars<BD>({4}), 1.0, ""));
  EXPECT_EQ(Mapping(m), (Map{{1, 0}, {2, 1}, {3, 2}, {4, 4}}));
  EXPECT_EQ(m.NumLogicalVars(), 5u);
  EXPECT_TRUE(m.logical_poly_->Equals(Make<BD>({{{3}, 2}, {{0, 3}, -1}, {{1, 3}, -1}, {{2, 3}, -1}})));
}

TEST(ModelNumbering, MatrixVariablesKeepTheirIndices) {
  QuboMatrix<double> q3(3);
  const BQM m(q3, 2.5, cn::EqualTo(Vars<BD>({1, 5}), 1.0, ""));
  EXPECT_EQ(Mapping(m), (Map{{0, 0}, {1, 1}, {2, 2}, {5, 3}}));
  EXPECT_TRUE(m.from_matrix_);
  EXPECT_FALSE(m.logical_poly_);
  EXPECT_FALSE(m.input_poly_);
  EXPECT_TRUE(m.constraint_terms_[0].first.penalty_->Equals(
      Make<BD>({{{1, 3}, 2}, {{1}, -1}, {{3}, -1}, {{}, 1}})));

  const BQM empty(QuboMatrix<double>(0), 0.0, cn::EqualTo(Vars<BD>({4, 2}), 1.0, ""));
  EXPECT_EQ(Mapping(empty), (Map{{2, 0}, {4, 1}}));

  const BQM plain(QuboMatrix<double>(3), 2.5);
  EXPECT_EQ(Mapping(plain), (Map{{0, 0}, {1, 1}, {2, 2}}));
  EXPECT_EQ(plain.NumLogicalVars(), 3u);
}

TEST(ModelNumbering, SlackVariablesFollowTheirConstraint) {
  // x0 + x1 + x2 + x3 <= 2 needs slack variables; the second constraint's new
  // variable comes after them.
  BIQM::TermList terms;
  terms.emplace_back(cn::LessEqualWithMethod(Vars<BI>({0, 1, 2, 3}), 2, ""));
  terms.emplace_back(cn::EqualTo(Vars<BI>({9, 2}), 1, ""));
  const BIQM m(std::move(terms));
  const Index after_first = static_cast<Index>(m.quadratizer_.index_map_.at(9));
  EXPECT_GT(after_first, 4u);  // 0..3 for the first constraint, then its slack
  EXPECT_EQ(m.NumLogicalVars(), after_first + 1);
  EXPECT_EQ(m.quadratizer_.index_map_.at(2), 2u);
}

TEST(ModelNumbering, CubicConstraintKeepsItsPenaltyButNoLogicalPolynomial) {
  const BQM m(Make<BD>({{{0}, 1}}), cn::Penalty(Make<BD>({{{5, 6, 7}, 1}}), ""));
  const auto& c = m.constraint_terms_[0].first;
  EXPECT_FALSE(c.logical_poly_);
  ASSERT_TRUE(c.penalty_);
  EXPECT_EQ(Mapping(m), (Map{{0, 0}, {5, 1}, {6, 2}, {7, 3}}));
  EXPECT_EQ(m.NumLogicalVars(), 5u);  // the reduction variable of x5 x6 x7
  EXPECT_LE(c.penalty_->Degree(), 2);
}

TEST(ModelNumbering, IsingModelsIgnoreTheMethod) {
  const SD p = Make<SD>({{{0, 1, 2, 3}, 2}, {{4, 1, 2}, -1}});
  const SQM a(p, QuadratizationMethod::SUBSTITUTION);
  const SQM b(p, QuadratizationMethod::ISHIKAWA);
  EXPECT_TRUE(LogicalOf(a).Equals(LogicalOf(b)));
  EXPECT_EQ(a.NumLogicalVars(), b.NumLogicalVars());
}

// ---- logical forms ---------------------------------------------------------------------------

TEST(LogicalForms, ObjectivePlusWeightedPenalty) {
  BQM::TermList terms;
  terms.emplace_back(cn::Penalty(Make<BD>({{{0}, 1}, {{1}, 1}, {{0, 1}, -2}, {{}, 1}}), ""), 3.0);
  BQM m(Make<BD>({{{0}, 2}}), std::move(terms));
  EXPECT_TRUE(m.GetLogicalModelPoly().Equals(Make<BD>({{{0}, 5}, {{1}, 3}, {{0, 1}, -6}, {{}, 3}})));
  auto [matrix, constant] = m.GetLogicalModelMatrix();
  EXPECT_EQ(matrix.size(), 2u);
  EXPECT_EQ(matrix(0, 0), 5.0);
  EXPECT_EQ(matrix(0, 1), -6.0);
  EXPECT_EQ(matrix(1, 1), 3.0);
  EXPECT_EQ(constant, 3.0);
  // The cached logical matrix holds the objective only.
  auto logical = m.GetLogicalMatrix();
  EXPECT_EQ(logical.first(0, 0), 2.0);
  EXPECT_EQ(logical.first(1, 1), 0.0);
}

TEST(LogicalForms, TinyAndZeroWeightsAddNothing) {
  const BD pen = Make<BD>({{{0}, 1e-5}, {{1}, 1}});
  for (double w : {0.0, 5e-11}) {
    BQM::TermList terms;
    terms.emplace_back(cn::Penalty(pen, ""), w);
    BQM m(BD(), std::move(terms));
    EXPECT_TRUE(m.GetPenaltySum().empty()) << w;
    EXPECT_EQ(m.GetLogicalModelMatrix().first.size(), 2u);
  }
  BQM::TermList terms;
  terms.emplace_back(cn::Penalty(pen, ""), 1e-6);
  BQM m(BD(), std::move(terms));
  const BD sum = m.GetPenaltySum();
  EXPECT_EQ(sum.terms.count(BD::Key{0}), 0u);  // 1e-11
  EXPECT_EQ(sum.size(), 1u);

  BQM::TermList opposite;
  opposite.emplace_back(cn::Penalty(Make<BD>({{{0}, 1}}), ""), 2.0);
  opposite.emplace_back(cn::Penalty(Make<BD>({{{0}, -1}}), ""), 2.0);
  EXPECT_TRUE(BQM(BD(), std::move(opposite)).GetPenaltySum().empty());
}

TEST(LogicalForms, MatrixModelGrowsToTheLogicalVariables) {
  QuboMatrix<double> q2(2);
  q2(0, 1) = 4.0;
  BQM m(q2, 1.5, cn::Penalty(Make<BD>({{{7}, 1}, {{}, 2}}), ""));
  EXPECT_EQ(m.NumLogicalVars(), 3u);
  auto [total, constant] = m.GetLogicalModelMatrix();
  EXPECT_EQ(total.size(), 3u);
  EXPECT_EQ(total(0, 1), 4.0);
  EXPECT_EQ(total(2, 2), 1.0);
  EXPECT_EQ(constant, 3.5);
  EXPECT_EQ(m.matrix_->size(), 3u);
  EXPECT_EQ((*m.matrix_)(2, 2), 0.0);
  // Both polynomial forms of a matrix model are the matrix's polynomial plus
  // its constant, whichever is read first.
  m.EnsureLogicalPoly();
  m.EnsureInputPoly();
  EXPECT_TRUE(m.logical_poly_->Equals(Make<BD>({{{0, 1}, 4}, {{}, 1.5}})));
  EXPECT_TRUE(m.input_poly_->Equals(*m.logical_poly_));
}

// An input whose variables are 0 .. k-1 and which is quadratic is its own
// logical form: the model does not hold it twice, and every reading gives
// what a separate logical copy gave (the kind's default symbol at build time).
TEST(LogicalForms, QuadraticInputInOrderIsReadInPlace) {
  BD p = Make<BD>({{{0, 1}, 2}, {{1}, -1}, {{}, 0.5}});
  p.symbol = 'z';
  BQM m(p, cn::EqualTo(Vars<BD>({1, 2}), 1.0, ""));
  EXPECT_FALSE(m.logical_poly_);
  EXPECT_TRUE(m.GetLogicalModelPoly().Equals(
      Make<BD>({{{0, 1}, 2}, {{1}, -2}, {{2}, -1}, {{1, 2}, 2}, {{}, 1.5}})));
  auto [matrix, constant] = m.GetLogicalMatrix();
  EXPECT_EQ(matrix(0, 1), 2.0);
  EXPECT_EQ(matrix(1, 1), -1.0);
  EXPECT_EQ(constant, 0.5);
  EXPECT_EQ(m.InputEnergy({{0, 1}, {1, 1}, {2, 0}}), 1.5);
  BQM copy(m);
  m.EnsureLogicalPoly();
  ASSERT_TRUE(m.logical_poly_);
  EXPECT_EQ(m.logical_poly_->symbol, 'q');
  EXPECT_TRUE(m.logical_poly_->Equals(p));
  EXPECT_EQ(m.input_poly_->symbol, 'z');
  EXPECT_TRUE(LogicalOf(copy).Equals(p));

  // Ising: the default symbol in force when the model was built.
  const char before = IsingDefaultSymbol;
  IsingDefaultSymbol = 'u';
  SQM s(Make<SD>({{{0, 1}, 1}, {{0}, 2}}));
  IsingDefaultSymbol = 'w';
  EXPECT_EQ(LogicalOf(s).symbol, 'u');
  EXPECT_EQ(LogicalOf(SQM(s)).ToString(), "u_0 u_1 + 2 u_0");
  IsingDefaultSymbol = before;

  // Integer parts converted into the real kind keep reading in place.
  const BIQM source(Make<BI>({{{0, 1}, 3}, {{}, 2}}), cn::EqualTo(Vars<BI>({0, 2}), 1, ""));
  EXPECT_FALSE(source.logical_poly_);
  BQM real(source);
  EXPECT_TRUE(real.GetLogicalModelPoly().Equals(Make<BD>({{{0, 1}, 3}, {{0}, -1}, {{2}, -1}, {{0, 2}, 2}, {{}, 3}})));
  EXPECT_EQ(LogicalOf(real).symbol, 'q');
}

TEST(LogicalForms, PolynomialModelCachesItsMatrixAndConstant) {
  BQM m(Make<BD>({{{0, 1}, 1}, {{}, 4}}));
  EXPECT_EQ(m.constant_, 0.0);
  auto [matrix, constant] = m.GetLogicalMatrix();
  EXPECT_EQ(constant, 4.0);
  EXPECT_EQ(m.constant_, 4.0);
  EXPECT_EQ(&matrix, &*m.matrix_);
  const auto a = m.GetLogicalModelMatrix();
  const auto b = m.GetLogicalModelMatrix();
  EXPECT_TRUE(a.first.Equals(b.first));
  EXPECT_NE(a.first.data(), b.first.data());
}

// The logical model matrix as the objective's matrix plus the polynomial sum
// of the weighted penalties (on a copy, so that the model keeps no cache).
template <class M>
std::pair<typename M::MatrixType, double> ObjectivePlusPenaltySum(M m) {
  const auto penalties = m.GetPenaltySum();
  auto [objective, constant] = m.GetLogicalMatrix();
  if (penalties.empty()) return {typename M::MatrixType(objective), constant};
  auto [total, penalty_constant] =
      PolyToMatrix(penalties, m.NumLogicalVars(), typename M::MatrixType(objective));
  return {std::move(total), constant + penalty_constant};
}

template <class Matrix>
bool SameBits(const Matrix& a, const Matrix& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.cell_count() * sizeof(double)) == 0;
}

// Cases where summing each cell straight from the terms in another order, or
// without the term map's rule for sums near zero, gives other bits.
struct RealModelCase {
  const char* name;
  BD objective;
  std::vector<std::pair<BD, double>> penalties;  // polynomial, weight
};

TEST(LogicalForms, RealModelMatrixHasTheBitsOfObjectivePlusPenaltySum) {
  const std::vector<RealModelCase> cases = {
      // 1e16 + (1 + 1) is 1e16 + 2; (1e16 + 1) + 1 rounds to 1e16.
      {"penalties summed before the objective", Make<BD>({{{0, 1}, 1e16}, {{}, 1e16}}),
       {{Make<BD>({{{0, 1}, 1}, {{}, 1}}), 1.0}, {Make<BD>({{{0, 1}, 1}, {{}, 1}}), 1.0}}},
      // 1 + (-1 + 1e-12) falls within the tolerance and leaves the sum: 0.3
      // then starts it again (and not 0.3 + 1e-12).
      {"a sum near zero starts again", Make<BD>({{{0}, 0.1}}),
       {{Make<BD>({{{0}, 1}, {{1, 2}, 1}, {{}, 1}}), 1.0},
        {Make<BD>({{{0}, -1 + 1e-12}, {{1, 2}, -1 + 1e-12}, {{}, -1 + 1e-12}}), 1.0},
        {Make<BD>({{{0}, 0.3}, {{1, 2}, 0.3}}), 1.0}}},
      // A sum that leaves the map for good: the cell and constant stay as the
      // objective has them.
      {"a sum that cancels", Make<BD>({{{2}, 0.7}, {{}, 0.1}}),
       {{Make<BD>({{{2}, 0.25}, {{}, 0.5}}), 2.0}, {Make<BD>({{{2}, -0.5}, {{}, -1}}), 1.0}}},
      {"tiny terms and weights add nothing", Make<BD>({{{0}, 1}}),
       {{Make<BD>({{{0}, 1e-5}, {{1}, 3}}), 1e-6}, {Make<BD>({{{1}, 1}}), 5e-11}, {Make<BD>({{{1}, 1}}), 0.0}}},
      {"no penalty", Make<BD>({{{0, 3}, 0.1}, {{}, 2}}), {}},
      {"no objective", BD(), {{Make<BD>({{{0}, 0.1}, {{0, 1}, 0.2}}), 3.0}, {Make<BD>({{{0}, 0.7}}), 0.1}}},
  };
  for (const auto& c : cases) {
    BQM::TermList terms;
    for (const auto& [p, w] : c.penalties) terms.emplace_back(cn::Penalty(p, ""), w);
    for (bool cached : {false, true}) {
      BQM m(c.objective, terms);
      if (cached) m.GetLogicalMatrix();
      const auto expected = ObjectivePlusPenaltySum(m);
      const auto [total, constant] = m.GetLogicalModelMatrix();
      EXPECT_TRUE(SameBits(total, expected.first)) << c.name << (cached ? ", cached" : "");
      EXPECT_EQ(std::bit_cast<std::uint64_t>(constant), std::bit_cast<std::uint64_t>(expected.second))
          << c.name << (cached ? ", cached" : "");
      EXPECT_EQ(m.matrix_.has_value(), cached) << c.name;  // the result is not cached
    }
  }
}

TEST(LogicalForms, IsingModelMatrixHasTheBitsOfObjectivePlusPenaltySum) {
  SQM::TermList terms;
  terms.emplace_back(cn::Penalty(Make<SD>({{{0, 2}, 1}, {{1}, 1}, {{}, 1}}), ""), 1.0);
  terms.emplace_back(cn::Penalty(Make<SD>({{{0, 2}, 1}, {{1}, -1 + 1e-12}, {{}, 1}}), ""), 1.0);
  terms.emplace_back(cn::Penalty(Make<SD>({{{1}, 0.3}}), ""), 1.0);
  for (bool cached : {false, true}) {
    SQM m(Make<SD>({{{0, 2}, 1e16}, {{1}, 0.1}, {{}, 1e16}}), terms);
    if (cached) m.GetLogicalMatrix();
    const auto expected = ObjectivePlusPenaltySum(m);
    const auto [total, constant] = m.GetLogicalModelMatrix();
    EXPECT_TRUE(SameBits(total, expected.first)) << cached;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(constant), std::bit_cast<std::uint64_t>(expected.second)) << cached;
    EXPECT_EQ(total(0, 2), 1e16 + 2);
  }
}

// A model large enough for the logical matrix to be written by several
// threads (on a machine with more than one CPU), with penalties whose terms
// cancel and start again in cells of every row range.
TEST(LogicalForms, LargeRealModelMatrixHasTheBitsOfObjectivePlusPenaltySum) {
  constexpr Index n = 1500;
  BD objective;
  for (Index i = 0; i + 7 < n; ++i) {
    objective.AddTerm(BD::Key{i, i + 1}, 0.1 * (i % 13) - 0.6);
    objective.AddTerm(BD::Key{i, i + 7}, 1e16);
  }
  BQM::TermList terms;
  const std::vector<double> coefs = {1, -1 + 1e-12, 0.3, -1, 1};
  for (std::size_t k = 0; k < coefs.size(); ++k) {
    BD p;
    for (Index i = 0; i + 7 < n; i += 3) {
      p.AddTerm(BD::Key{i}, coefs[k]);
      p.AddTerm(BD::Key{i, i + 7}, coefs[(k + i) % coefs.size()]);
    }
    p.AddTerm(BD::Key(), coefs[k]);
    terms.emplace_back(cn::Penalty(p, ""), k == 2 ? 2.0 : 1.0);
  }
  for (bool cached : {false, true}) {
    BQM m(objective, terms);
    if (cached) m.GetLogicalMatrix();
    const auto expected = ObjectivePlusPenaltySum(m);
    const auto [total, constant] = m.GetLogicalModelMatrix();
    EXPECT_TRUE(SameBits(total, expected.first)) << cached;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(constant), std::bit_cast<std::uint64_t>(expected.second)) << cached;
  }
}

TEST(LogicalForms, RealMatrixModelKeepsNegativeZeroWherePenaltiesAddNothing) {
  QuboMatrix<double> q(3);
  q(0, 1) = -0.0;
  q(1, 2) = -0.0;
  // The penalties sum to nothing at (1, 2) and have no constant: -0 stays
  // where nothing is added, and the constant is -0 + 0.
  BQM::TermList terms;
  terms.emplace_back(cn::Penalty(Make<BD>({{{0, 1}, 1}, {{1, 2}, 1}}), ""), 1.0);
  terms.emplace_back(cn::Penalty(Make<BD>({{{1, 2}, -1}}), ""), 1.0);
  BQM m(q, -0.0, terms);
  const auto expected = ObjectivePlusPenaltySum(m);
  const auto [total, constant] = m.GetLogicalModelMatrix();
  EXPECT_TRUE(SameBits(total, expected.first));
  EXPECT_TRUE(std::signbit(total(1, 2)));
  EXPECT_EQ(total(0, 1), 1.0);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(constant), std::bit_cast<std::uint64_t>(expected.second));
  EXPECT_FALSE(std::signbit(constant));
  BQM alone(q, -0.0);
  EXPECT_TRUE(std::signbit(alone.GetLogicalModelMatrix().second));
}

TEST(LogicalForms, PenaltyOutsideTheMatrixRaises) {
  // A term never built publishes its penalty in its own variables, which
  // the logical matrix does not have.
  BQM m(Make<BD>({{{0}, 1}}));
  m.constraint_terms_.emplace_back(cn::Penalty(Make<BD>({{{0, 5}, 1}}), ""), 2.0);
  EXPECT_THROW(m.GetLogicalModelMatrix(), std::out_of_range);
  m.constraint_terms_.back().second = 0.0;  // a weight of 0 adds nothing, so nothing is out of range
  EXPECT_NO_THROW(m.GetLogicalModelMatrix());
}

TEST(LogicalForms, EmptyModel) {
  BQM m;
  EXPECT_TRUE(m.input_poly_->empty());
  EXPECT_TRUE(LogicalOf(m).empty());
  EXPECT_EQ(m.NumLogicalVars(), 0u);
  EXPECT_EQ(m.GetLogicalMatrix().first.size(), 0u);
  EXPECT_EQ(m.GetLogicalMatrix().second, 0.0);
  SIQM s;
  EXPECT_EQ(s.input_poly_->symbol, IsingDefaultSymbol);
}

TEST(LogicalForms, IntegerPenaltySumRaisesOnOverflow) {
  BIQM::TermList terms;
  terms.emplace_back(cn::Penalty(Make<BI>({{{0}, 1 << 20}}), ""), 1 << 12);
  BIQM m(BI(), std::move(terms));
  EXPECT_THROW(m.GetPenaltySum(), std::overflow_error);
}

TEST(LogicalForms, UnbuiltTermPublishesItsPenalty) {
  BIQM m(Make<BI>({{{0}, 1}}));
  m.constraint_terms_.emplace_back(cn::EqualTo(Vars<BI>({0, 1}), 1, ""), 2);  // never built
  const BI sum = m.GetPenaltySum();
  EXPECT_TRUE(sum.Equals(Make<BI>({{{0}, -2}, {{1}, -2}, {{0, 1}, 4}, {{}, 2}})));
  m.constraint_terms_.emplace_back(cn::LessEqualWithMethod(Vars<BI>({0, 1, 2, 3}), 2, ""), 1);
  EXPECT_THROW(m.GetPenaltySum(), std::runtime_error);  // would need slack variables
}

// ---- adding constraints ------------------------------------------------------------------------

TEST(AddConstraints, NewVariablesAreNumberedAfterEverything) {
  BQM m(Make<BD>({{{0, 1, 2}, 1}}));
  const Index before = m.NumLogicalVars();
  EXPECT_EQ(before, 4u);
  const BD logical = LogicalOf(m);
  m += cn::EqualTo(Vars<BD>({1, 5}), 1.0, "");
  EXPECT_EQ(m.quadratizer_.index_map_.at(1), 1u);
  EXPECT_EQ(m.quadratizer_.index_map_.at(5), before);
  EXPECT_TRUE(LogicalOf(m).Equals(logical));
  EXPECT_EQ(m.constraint_terms_.size(), 1u);
  EXPECT_EQ(m.constraint_terms_[0].second, 1.0);
}

TEST(AddConstraints, IntegerConstraintsIntoARealModel) {
  BQM m(Make<BD>({{{0}, 1}}));
  m += ConstraintTerm<Binary, int, int>(cn::EqualTo(Vars<BI>({0, 1}), 1, "t"), 3);
  EXPECT_EQ(m.constraint_terms_[0].second, 3.0);
  EXPECT_TRUE(m.constraint_terms_[0].first.penalty_->Equals(
      Make<BD>({{{0}, -1}, {{1}, -1}, {{0, 1}, 2}, {{}, 1}})));
  EXPECT_EQ(m.constraint_terms_[0].first.label_, "t");
}

TEST(AddConstraints, PlusLeavesTheModelUnchanged) {
  const BQM m(Make<BD>({{{0}, 1}}));
  const auto c = cn::EqualTo(Vars<BD>({0, 3}), 1.0, "");
  BQM a = m + c;
  const BQM b = c + m;
  EXPECT_TRUE(m.constraint_terms_.empty());
  EXPECT_EQ(m.NumLogicalVars(), 1u);
  EXPECT_EQ(a.constraint_terms_.size(), 1u);
  EXPECT_TRUE(a.GetLogicalModelPoly().Equals(BQM(b).GetLogicalModelPoly()));
  EXPECT_FALSE(c.penalty_);  // the operand itself stays unbuilt
}

TEST(AddConstraints, AFailedBuildLeavesNoTrace) {
  BQM m(Make<BD>({{{0, 1}, 1}}), QuadratizationMethod::SUBSTITUTION);
  m += cn::EqualTo(Vars<BD>({1, 2}), 1.0, "");
  const BQM before(m);
  std::vector<ConstraintTerm<Binary, double, double>> list;
  list.emplace_back(cn::Penalty(Make<BD>({{{3, 4, 5}, 1}}), ""));  // new variables, a substitution
  Constraint<Binary, double> broken;
  broken.poly_ = Vars<BD>({6, 7});
  broken.penalty_func_ = [](const BD&, Quadratizer&) -> BD { throw std::runtime_error("generator failed"); };
  list.emplace_back(broken, 2.0);
  EXPECT_THROW(m += list, std::runtime_error);
  EXPECT_EQ(m.constraint_terms_.size(), before.constraint_terms_.size());
  EXPECT_EQ(m.NumLogicalVars(), before.NumLogicalVars());
  EXPECT_EQ(Mapping(m), Mapping(before));
  EXPECT_EQ(m.quadratizer_.substitution_map_.size(), before.quadratizer_.substitution_map_.size());
  // And the model goes on numbering from where it was.
  m += cn::EqualTo(Vars<BD>({8}), 1.0, "");
  EXPECT_EQ(m.quadratizer_.index_map_.at(8), before.NumLogicalVars());
}

TEST(AddConstraints, CopyIsIndependent) {
  BQM m(Make<BD>({{{0}, 1}}));
  BQM copy(m);
  copy += cn::EqualTo(Vars<BD>({0, 9}), 1.0, "");
  EXPECT_TRUE(m.constraint_terms_.empty());
  EXPECT_EQ(m.NumLogicalVars(), 1u);
  EXPECT_EQ(copy.NumLogicalVars(), 2u);
}

// A shared copy (a copy or `model + x` from Python) reads the long objective,
// logical form and penalties where its source holds them, and short ones are
// copied; either model then changes on its own.
template <class M>
class SharedModelCopy : public ::testing::Test {};
using ModelKinds = ::testing::Types<BQM, BIQM, SQM, SIQM>;
TYPED_TEST_SUITE(SharedModelCopy, ModelKinds);

TYPED_TEST(SharedModelCopy, ReadsTheLongPolynomialsInPlace) {
  using M = TypeParam;
  using P = typename M::PolyType;
  using C = typename P::coef_type;
  const auto first_entry = [](const P& p) { return &*p.terms.begin(); };
  P objective;
  for (Index i = 0; i < 5000; ++i) objective.AddTerm(typename P::Key({i, i + 1}), C(i % 7 + 1));
  objective.AddTerm(typename P::Key({0, 1, 2}), C(2));  // reduced: a logical form of its own
  P wide;  // a penalty of 91 * 92 / 2 + 1 terms
  for (Index i = 0; i < 91; ++i) wide.AddVariable(6000 + i);
  P middle;  // 23 * 24 / 2 + 1, just past kModelCopyShareMin
  for (Index i = 0; i < 23; ++i) middle.AddVariable(6500 + i);
  P narrow = Vars<P>({1, 7000});
  M source(objective);
  source += cn::EqualTo(wide, C(1), "wide");
  source += cn::EqualTo(narrow, C(1), "narrow");
  source += cn::EqualTo(middle, C(1), "middle");
  const P logical_model = source.GetLogicalModelPoly();

  M copy(source, typename M::Shares{});
  ASSERT_TRUE(source.logical_poly_ && copy.logical_poly_);
  EXPECT_EQ(first_entry(*copy.input_poly_), first_entry(*source.input_poly_));
  EXPECT_EQ(first_entry(*copy.logical_poly_), first_entry(*source.logical_poly_));
  const auto penalty = [](const M& m, std::size_t i) -> const P& { return *m.constraint_terms_[i].first.penalty_; };
  ASSERT_EQ(penalty(source, 2).size(), 277u);
  ASSERT_GE(kModelCopyShareMin, 5u);
  ASSERT_LE(kModelCopyShareMin, 277u);
  EXPECT_EQ(first_entry(penalty(copy, 0)), first_entry(penalty(source, 0)));
  EXPECT_NE(first_entry(penalty(copy, 1)), first_entry(penalty(source, 1)));
  EXPECT_EQ(first_entry(penalty(copy, 2)), first_entry(penalty(source, 2)));
  EXPECT_EQ(copy.constraint_terms_[0].first.label_, "wide");
  EXPECT_TRUE(copy.GetLogicalModelPoly().Equals(logical_model));
  EXPECT_EQ(copy.LogicalMapping(), source.LogicalMapping());

  // The copy grows and changes its objective; the source keeps its model.
  copy += cn::EqualTo(Vars<P>({2, 8000}), C(1), "");
  copy.input_poly_->terms.begin()->second = C(-4);
  EXPECT_TRUE(source.GetLogicalModelPoly().Equals(logical_model));
  EXPECT_EQ(source.constraint_terms_.size(), 3u);
  EXPECT_EQ(copy.input_poly_->terms.begin()->second, C(-4));
  EXPECT_EQ(source.input_poly_->terms.begin()->second, C(1));
  // And the other way round, with the copy gone first.
  M second(source, typename M::Shares{});
  source.constraint_terms_[0].first.penalty_->terms.begin()->second = C(5);
  EXPECT_TRUE(second.GetLogicalModelPoly().Equals(logical_model));
  { M gone = std::move(copy); }
  EXPECT_TRUE(second.GetLogicalModelPoly().Equals(logical_model));
}

// ---- conversion -----------------------------------------------------------------------------------

TEST(Conversion, IntegerModelIntoRealKeepsNumberingAndLogicalModel) {
  BI p = Make<BI>({{{0, 1, 2}, 2}, {{0}, 3}, {{}, 2}});
  p.symbol = 'z';
  BIQM::TermList terms;
  terms.emplace_back(cn::LessEqualWithMethod(Vars<BI>({1, 4, 5, 6}), 2, "le"), 3);
  const BIQM source(p, std::move(terms), QuadratizationMethod::SUBSTITUTION);
  const BQM real(source);
  EXPECT_EQ(real.input_poly_->symbol, 'q');
  EXPECT_TRUE(real.input_poly_->Equals(*source.input_poly_));
  EXPECT_EQ(Mapping(real), Mapping(source));
  EXPECT_EQ(real.NumLogicalVars(), source.NumLogicalVars());
  EXPECT_EQ(real.constraint_terms_[0].second, 3.0);
  EXPECT_EQ(static_cast<int>(real.quadratizer_.method_), 1);
  BIQM s2(source);
  BQM r2(real);
  EXPECT_TRUE(r2.GetLogicalModelPoly().Equals(s2.GetLogicalModelPoly()));
  // The converted constraint still tests integer values.
  EXPECT_TRUE(real.constraint_terms_[0].first.IsSatisfied(std::vector<int>{0, 1, 0, 0, 1, 0, 0}));
  EXPECT_FALSE(real.constraint_terms_[0].first.IsSatisfied(std::vector<int>{0, 1, 0, 0, 1, 1, 0}));
}

TEST(Conversion, MatrixModelsAndMixedKinds) {
  QuboMatrix<int> qi(2);
  qi(0, 1) = 3;
  const BQM real(BIQM(qi, 2, cn::EqualTo(Vars<BI>({1, 3}), 1, "")));
  EXPECT_TRUE(real.from_matrix_);
  EXPECT_EQ((*real.matrix_)(0, 1), 3.0);
  EXPECT_EQ(real.constant_, 2.0);
  EXPECT_EQ(Mapping(real), (Map{{0, 0}, {1, 1}, {3, 2}}));

  // An integer objective with real constraints, and the reverse.
  const BQM a(QuadraticModel<Binary, int, double, double>(Make<BI>({{{0}, 3}, {{}, 2}}),
                                                          cn::EqualTo(Vars<BD>({0, 1}), 1.0, "")));
  EXPECT_TRUE(LogicalOf(a).Equals(Make<BD>({{{0}, 3}, {{}, 2}})));
  const BQM b(QuadraticModel<Binary, double, int, double>(Make<BD>({{{0}, 0.5}}),
                                                          cn::EqualTo(Vars<BI>({0, 1}), 1, "")));
  EXPECT_EQ(b.constraint_terms_[0].second, 1.0);
  EXPECT_TRUE(b.constraint_terms_[0].first.penalty_);
}

// ---- solutions and checks -----------------------------------------------------------------------------

TEST(Checks, ListMapAndMissingVariables) {
  BQM m(BD(), cn::EqualTo(Vars<BD>({0, 1}), 1.0, ""));
  auto r = m.CheckConstraints(std::vector<int>{1, 0});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_TRUE(r[0].second);
  EXPECT_FALSE(m.CheckConstraints(std::vector<int>{1, 1})[0].second);
  EXPECT_TRUE(m.CheckConstraints(std::unordered_map<Index, int>{{0, 1}, {1, 0}, {7, 1}})[0].second);
  EXPECT_THROW(m.CheckConstraints(std::vector<int>{1}), std::out_of_range);
  try {
    m.CheckConstraints(std::unordered_map<Index, int>{{0, 1}});
    ADD_FAILURE() << "a map without variable 1 was accepted";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "_Map_base::at");
  }
  // The reference is the stored term.
  r[0].first.weight() = 4.0;
  EXPECT_EQ(m.constraint_terms_[0].second, 4.0);
  EXPECT_TRUE(BQM().CheckConstraints(std::vector<int>{}).empty());
}

TEST(Checks, InputSolutionAndEnergy) {
  BQM m(Make<BD>({{{5, 9}, 2}, {{5}, -1}, {{}, 0.5}}), cn::EqualTo(Vars<BD>({9, 11}), 1.0, ""));
  const auto input = m.InputSolution({1, 1, 0});
  EXPECT_EQ(input.at(5), 1);
  EXPECT_EQ(input.at(9), 1);
  EXPECT_EQ(input.at(11), 0);
  EXPECT_DOUBLE_EQ(m.InputEnergy(input), 1.5);
  EXPECT_THROW(m.InputSolution({1, 1}), std::out_of_range);
  QuboMatrix<double> q(2);
  q(0, 1) = 3;
  const BQM mm(q, 1.0);
  EXPECT_DOUBLE_EQ(mm.InputEnergy({{0, 1}, {1, 1}}), 4.0);
}

}  // namespace
