// The constraint builders: which case each call reaches (generator, test,
// condition, text), the penalty polynomials, the errors in their check order,
// and a brute-force proof that the range penalties are zero exactly on the
// feasible assignments.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "constraint_test_helpers.h"

using namespace constraint_test;
namespace cn = liborv::constraint;

namespace {

constexpr int kMax = std::numeric_limits<int>::max();
using M = IntegerEncodingMethod;

}  // namespace

// ---- cases of the range constraints ------------------------------------------------------

namespace {

// One row serves two runs: describe is called with false for the integer coefficients and with
// true for the real ones, and both results must equal the same expected text. A row can therefore
// hold only a case on which the two kinds agree to the letter.
struct CaseRow {
  const char* name;
  // Builds the constraint on the integer and on the real kind of one variable kind.
  std::function<std::string(bool real)> describe;
  const char* expected;  // generator | test and condition | text
};

void PrintTo(const CaseRow& r, std::ostream* os) { *os << r.name; }

// Joins three separate views of one constraint, so a single string comparison covers the penalty
// generator, the satisfaction test with its stored condition, and the printed form. P only
// supplies the kind and coefficient types, which is why callers name it explicitly.
template <class P>
std::string Describe(const Constraint<typename P::kind_type, typename P::coef_type>& c) {
  return DescribeGenerator(c) + " | " + DescribeTest(c) + " | " + c.ToString();
}

// The binary case rows: f = x0 + x1 + x2 (range [0, 3]) unless said otherwise.
template <class P>
std::string BinaryCase(const std::string& op, int a, int b = 0, M method = M::Default) {
  const P f = Vars<P>({0, 1, 2});
  if (op == "le") return Describe<P>(cn::LessEqualWithMethod(f, a, "", method));
  if (op == "ge") return Describe<P>(cn::GreaterEqualWithMethod(f, a, "", method));
  if (op == "clamp") return Describe<P>(cn::ClampWithMethod(f, a, b, "", method));
  // f = x0 + 4 x1, range [0, 5].
  P g = Make<P>({{{0}, 1}, {{1}, 4}});
  // Reached by every op that is not "le", "ge" or "clamp", so a mistyped op in a row is not
  // reported here; it silently becomes a clamp of g. The table spells this case "clamp5" after the
  // upper end of the range.
  return Describe<P>(cn::ClampWithMethod(g, a, b, "", method));
}

template <class P>
std::string IsingCase(const std::string& op, int a, int b = 0) {
  const P f = Vars<P>({0, 1});  // range [-2, 2]
  if (op == "le") return Describe<P>(cn::LessEqualWithMethod(f, a, ""));
  if (op == "ge") return Describe<P>(cn::GreaterEqualWithMethod(f, a, ""));
  // As in the binary helper, any other op ends up as a clamp. There is no method parameter because
  // the choice makes no difference for spins.
  return Describe<P>(cn::ClampWithMethod(f, a, b, ""));
}

class ConstraintRangeCases : public ::testing::TestWithParam<CaseRow> {};

}  // namespace

TEST_P(ConstraintRangeCases, IntegerAndRealKindsDecideAlike) {
  const auto& r = GetParam();
  EXPECT_EQ(r.describe(false), r.expected);
  EXPECT_EQ(r.describe(true), r.expected);
}

// Variadic, so that b and the method can be left out and take the defaults of the helper. The
// lambda captures nothing, and its arguments are evaluated only when the row is described, not
// when the table is built.
#define BIN(...) [](bool real) { return real ? BinaryCase<BD>(__VA_ARGS__) : BinaryCase<BI>(__VA_ARGS__); }
#define ISING(...) [](bool real) { return real ? IsingCase<SD>(__VA_ARGS__) : IsingCase<SI>(__VA_ARGS__); }

// In test(k,v) and cond(k,v) the rows show k = 0 for equal, 1 for less-or-equal and 2 for
// greater-or-equal. The generator follows the part of the bounds that f can reach: GeSlack allows
// [1, 3], three values, so it needs a slack, while GeTwoValues allows only 2 and 3 and needs none.
// The test keeps just the bound that cuts: ClampLowerCutsSlack asks for 1 to 3, but 3 is already
// the maximum, leaving test(2,1). Only when both bounds cut does a range test without a condition
// appear.
INSTANTIATE_TEST_SUITE_P(
    Table, ConstraintRangeCases,
    ::testing::Values(
        // less-or-equal on [0, 3]
        CaseRow{"LeAboveMax", BIN("le", 10), "zero | always none | q_0 + q_1 + q_2 <= 10"},
        CaseRow{"LeAtMax", BIN("le", 3), "zero | always none | q_0 + q_1 + q_2 <= 3"},
        CaseRow{"LeAtMin", BIN("le", 0), "linear(0) | test(0,0) cond(0,0) | q_0 + q_1 + q_2 <= 0"},
        CaseRow{"LeTwoValues", BIN("le", 1), "two-value(0,1) | test(1,1) cond(1,1) | q_0 + q_1 + q_2 <= 1"},
        CaseRow{"LeSlackDefault", BIN("le", 2), "auto(0,2) | test(1,2) cond(1,2) | q_0 + q_1 + q_2 <= 2"},
        CaseRow{"LeSlackUnary", BIN("le", 2, 0, M::Unary), "unary(0,2) | test(1,2) cond(1,2) | q_0 + q_1 + q_2 <= 2"},
        CaseRow{"LeSlackBinary", BIN("le", 2, 0, M::Binary),
                "binary(0,2) | test(1,2) cond(1,2) | q_0 + q_1 + q_2 <= 2"},
        CaseRow{"LeSlackInvBinary", BIN("le", 2, 0, M::InverseBinary),
                "inv-binary(0,2) | test(1,2) cond(1,2) | q_0 + q_1 + q_2 <= 2"},
        CaseRow{"LeSlackLinear", BIN("le", 2, 0, M::Linear),
                "linear-enc(0,2) | test(1,2) cond(1,2) | q_0 + q_1 + q_2 <= 2"},
        CaseRow{"LeSlackInvLinear", BIN("le", 2, 0, M::InverseLinear),
                "inv-linear(0,2) | test(1,2) cond(1,2) | q_0 + q_1 + q_2 <= 2"},
        CaseRow{"LeSlackMethodSeven", BIN("le", 2, 0, M(7)), "auto(0,2) | test(1,2) cond(1,2) | q_0 + q_1 + q_2 <= 2"},
        CaseRow{"LeSlackMethodNegative", BIN("le", 2, 0, M(-1)),
                "auto(0,2) | test(1,2) cond(1,2) | q_0 + q_1 + q_2 <= 2"},
        // greater-or-equal on [0, 3]
        CaseRow{"GeBelowMin", BIN("ge", -5), "zero | always none | q_0 + q_1 + q_2 >= -5"},
        CaseRow{"GeAtMin", BIN("ge", 0), "zero | always none | q_0 + q_1 + q_2 >= 0"},
        CaseRow{"GeAtMax", BIN("ge", 3), "squared(3) | test(0,3) cond(0,3) | q_0 + q_1 + q_2 >= 3"},
        CaseRow{"GeTwoValues", BIN("ge", 2), "two-value(2,3) | test(2,2) cond(2,2) | q_0 + q_1 + q_2 >= 2"},
        CaseRow{"GeSlack", BIN("ge", 1, 0, M::Linear), "linear-enc(1,3) | test(2,1) cond(2,1) | q_0 + q_1 + q_2 >= 1"},
        // clamp on [0, 3]
        CaseRow{"ClampCoversRange", BIN("clamp", 0, 3), "zero | always none | 0 <= q_0 + q_1 + q_2 <= 3"},
        CaseRow{"ClampBeyondRange", BIN("clamp", -5, 10), "zero | always none | -5 <= q_0 + q_1 + q_2 <= 10"},
        CaseRow{"ClampInsideTwoValues", BIN("clamp", 1, 2), "two-value(1,2) | range(1,2) none | 1 <= q_0 + q_1 + q_2 <= 2"},
        CaseRow{"ClampLowerCutsSlack", BIN("clamp", 1, 3, M::Unary),
                "unary(1,3) | test(2,1) cond(2,1) | 1 <= q_0 + q_1 + q_2 <= 3"},
        CaseRow{"ClampUpperCutsSlack", BIN("clamp", 0, 2, M::Binary),
                "binary(0,2) | test(1,2) cond(1,2) | 0 <= q_0 + q_1 + q_2 <= 2"},
        CaseRow{"ClampLowerCutsTwoValues", BIN("clamp", 2, 3),
                "two-value(2,3) | test(2,2) cond(2,2) | 2 <= q_0 + q_1 + q_2 <= 3"},
        CaseRow{"ClampUpperCutsTwoValues", BIN("clamp", -4, 1),
                "two-value(0,1) | test(1,1) cond(1,1) | -4 <= q_0 + q_1 + q_2 <= 1"},
        CaseRow{"ClampSingleAtMin", BIN("clamp", -2, 0), "linear(0) | test(0,0) cond(0,0) | -2 <= q_0 + q_1 + q_2 <= 0"},
        CaseRow{"ClampSingleAtMinExact", BIN("clamp", 0, 0),
                "linear(0) | test(0,0) cond(0,0) | 0 <= q_0 + q_1 + q_2 <= 0"},
        CaseRow{"ClampSingleAtMax", BIN("clamp", 3, 7), "squared(3) | test(0,3) cond(0,3) | 3 <= q_0 + q_1 + q_2 <= 7"},
        CaseRow{"ClampSingleInside", BIN("clamp", 2, 2),
                "squared(2) | test(0,2) cond(0,2) | 2 <= q_0 + q_1 + q_2 <= 2"},
        // clamp on x0 + 4 x1, range [0, 5]
        CaseRow{"ClampWideInsideSlack", BIN("clamp5", 1, 4, M::InverseLinear),
                "inv-linear(1,4) | range(1,4) none | 1 <= q_0 + 4 q_1 <= 4"},
        CaseRow{"ClampWideUpperCuts", BIN("clamp5", -3, 2), "auto(0,2) | test(1,2) cond(1,2) | -3 <= q_0 + 4 q_1 <= 2"},
        CaseRow{"ClampWideLowerCuts", BIN("clamp5", 4, 9), "two-value(4,5) | test(2,4) cond(2,4) | 4 <= q_0 + 4 q_1 <= 9"},
        // Ising s0 + s1 on [-2, 2]: every method gives the spin slack
        CaseRow{"IsingLeAtMin", ISING("le", -2), "linear(-2) | test(0,-2) cond(0,-2) | s_0 + s_1 <= -2"},
        CaseRow{"IsingLeTwoValues", ISING("le", -1), "two-value(-2,-1) | test(1,-1) cond(1,-1) | s_0 + s_1 <= -1"},
        CaseRow{"IsingLeSlack", ISING("le", 0), "ising(-2,0) | test(1,0) cond(1,0) | s_0 + s_1 <= 0"},
        CaseRow{"IsingLeAtMax", ISING("le", 2), "zero | always none | s_0 + s_1 <= 2"},
        CaseRow{"IsingGeAtMax", ISING("ge", 2), "squared(2) | test(0,2) cond(0,2) | s_0 + s_1 >= 2"},
        CaseRow{"IsingGeTwoValues", ISING("ge", 1), "two-value(1,2) | test(2,1) cond(2,1) | s_0 + s_1 >= 1"},
        CaseRow{"IsingGeSlack", ISING("ge", 0), "ising(0,2) | test(2,0) cond(2,0) | s_0 + s_1 >= 0"},
        CaseRow{"IsingGeAtMin", ISING("ge", -2), "zero | always none | s_0 + s_1 >= -2"},
        CaseRow{"IsingClampAtMin", ISING("clamp", -5, -2), "linear(-2) | test(0,-2) cond(0,-2) | -5 <= s_0 + s_1 <= -2"},
        CaseRow{"IsingClampInside", ISING("clamp", -1, 1), "ising(-1,1) | range(-1,1) none | -1 <= s_0 + s_1 <= 1"}),
    [](const auto& info) { return std::string(info.param.name); });

#undef BIN
#undef ISING

// The sum of four spins has the range [-4, 4], so a bound of 0 leaves the slack range [-4, 0],
// which takes four spins, indices 4 to 7. The penalty is (2f + 4 - slack spins) squared; since a
// squared spin is 1, its constant is 16 + 4*4 + 4 = 36. The loop goes up to 7, a value that the
// binary table shows falling back to the default slack.
TEST(ConstraintRangeCases, EveryMethodGivesTheSameIsingGenerator) {
  for (int m = 0; m < 8; ++m) {
    auto c = cn::LessEqualWithMethod(Vars<SI>({0, 1, 2, 3}), 0, "", M(m));
    EXPECT_EQ(DescribeGenerator(c), "ising(-4,0)");
    Index next = 0;
    SI pen = Generate(c, 4, &next);
    EXPECT_EQ(next, 8u);
    EXPECT_EQ(pen.Constant(), 36);
  }
}

// A constant 3 has the range [3, 3] and an empty polynomial [0, 0], so each bound here is either
// met exactly or not reached. That must give the zero generator, even for the clamp to [3, 3],
// which would otherwise look like a single-value case.
TEST(ConstraintRangeCases, ConstantAndEmptyPolynomialsAreAlwaysSatisfied) {
  const BI three(3);
  for (auto c : {cn::LessEqualWithMethod(three, 3, ""), cn::LessEqualWithMethod(three, 7, ""),
                 cn::GreaterEqualWithMethod(three, 3, ""), cn::GreaterEqualWithMethod(three, -3, ""),
                 cn::ClampWithMethod(three, 3, 3, ""), cn::ClampWithMethod(three, 0, 9, ""),
                 cn::LessEqualWithMethod(BI(), 0, ""), cn::GreaterEqualWithMethod(BI(), -1, "")}) {
    EXPECT_EQ(DescribeGenerator(c) + " " + DescribeTest(c), "zero always none") << c.ToString();
    // No constant here has the value -1000, and several of the bounds exclude it; it passes
    // because the test of a constraint that always holds does not look at its argument.
    EXPECT_TRUE(c.eval_func_(-1000));
  }
  EXPECT_EQ(cn::GreaterEqualWithMethod(BI(), -1, "").ToString(), "0 >= -1");
  // The always-true test accepts anything, NaN included.
  EXPECT_TRUE(cn::LessEqualWithMethod(BD(), 0, "").eval_func_(std::nan("")));
}

// The probes pin the tolerance from both sides: 5e-11 beyond a bound still passes and 2e-10 beyond
// it fails. The integer kinds are compared exactly.
TEST(ConstraintRangeCases, RealTestsUseTheTolerance) {
  auto r = cn::ClampWithMethod(Vars<SD>({0, 1, 2, 3}), -1, 2, "");  // range [-4, 4]
  EXPECT_EQ(DescribeTest(r), "range(-1,2) none");
  EXPECT_TRUE(r.eval_func_(-1 - 1e-11));
  EXPECT_TRUE(r.eval_func_(2 + 1e-11));
  EXPECT_FALSE(r.eval_func_(-1 - 1e-4));
  EXPECT_FALSE(r.eval_func_(2 + 2e-10));
  // NaN compares false with both bounds, so a range test has to reject it, unlike the test of a
  // constraint that always holds.
  EXPECT_FALSE(r.eval_func_(std::nan("")));
  auto ri = cn::ClampWithMethod(Vars<SI>({0, 1, 2, 3}), -1, 2, "");
  EXPECT_TRUE(ri.eval_func_(-1));
  EXPECT_FALSE(ri.eval_func_(-2));
  auto ge = cn::GreaterEqualWithMethod(Vars<SD>({0, 1, 2, 3}), 1, "");
  EXPECT_TRUE(ge.eval_func_(1 - 5e-11));
  EXPECT_FALSE(ge.eval_func_(1 - 2e-10));
}

// ---- penalty polynomials -----------------------------------------------------------------------

namespace {

// The polynomial is built inside the callable, so an exception while building it surfaces in the
// test of that row and not while the table is being set up.
struct PenaltyRow {
  const char* name;
  std::function<std::string()> penalty;  // printed, generated from the first free index
  const char* expected;
};

void PrintTo(const PenaltyRow& r, std::ostream* os) { *os << r.name; }

class ConstraintPenaltyText : public ::testing::TestWithParam<PenaltyRow> {};

}  // namespace

TEST_P(ConstraintPenaltyText, Printed) { EXPECT_EQ(GetParam().penalty(), GetParam().expected); }

namespace {

template <class K, class C>
std::string Printed(const Constraint<K, C>& c) {
  // Slack variables must not share an index with the variables of the polynomial, so numbering
  // starts one above the largest one in use: for q_1 + q_2 that is 3. An empty polynomial has no
  // largest index, hence the separate 0.
  const Index first = c.poly_.empty() ? 0 : c.poly_.MaxIndex() + 1;
  return Generate(c, first).ToString();
}

}  // namespace

// Most texts can be checked by hand with q*q = q and s*s = 1. EqualAtMaximumSquared is (q_0 + q_1
// - 2) squared: each q gets 1 - 4 = -3, and the constant is 4. LeTwoValues is f(f - 1), where the
// linear parts cancel. IsingLeSlack is (2f + 2 - s_2 - s_3) squared, with the constant 4 + 4 + 4 +
// 1 + 1 = 14. A target at the minimum needs no square because f minus its minimum is never
// negative; at the maximum that difference would be negative, so it is squared.
INSTANTIATE_TEST_SUITE_P(
    Table, ConstraintPenaltyText,
    ::testing::Values(
        PenaltyRow{"PlainIsThePolynomial", [] { return Printed(cn::Penalty(Make<BI>({{{0, 1}, 1}, {{2}, -2}}), "")); },
                   "q_0 q_1 - 2 q_2"},
        PenaltyRow{"PlainWithConditionToo",
                   [] { return Printed(cn::Penalty(Vars<SD>({0, 1}), Condition<double>(4, 0.0), "")); }, "s_0 + s_1"},
        PenaltyRow{"PlainEmpty", [] { return Printed(cn::Penalty(BD(), "")); }, "0"},
        PenaltyRow{"OneHotBinary", [] { return Printed(cn::OneHot(Vars<BI>({0, 1, 2}), "")); },
                   "2 q_0 q_1 + 2 q_0 q_2 + 2 q_1 q_2 - q_0 - q_1 - q_2 + 1"},
        PenaltyRow{"OneHotIsing", [] { return Printed(cn::OneHot(Vars<SI>({0, 1}), "")); },
                   "2 s_0 s_1 - 2 s_0 - 2 s_1 + 3"},
        PenaltyRow{"OneHotAtMinimum", [] { return Printed(cn::OneHot(Make<BD>({{{0}, 1}, {{}, 1}}), "")); }, "q_0"},
        PenaltyRow{"EqualAtMinimumUnsquared", [] { return Printed(cn::EqualTo(Vars<BI>({0, 1}), 0, "")); },
                   "q_0 + q_1"},
        PenaltyRow{"EqualAtMaximumSquared", [] { return Printed(cn::EqualTo(Vars<BI>({0, 1}), 2, "")); },
                   "2 q_0 q_1 - 3 q_0 - 3 q_1 + 4"},
        PenaltyRow{"EqualUnreachableHalf", [] { return Printed(cn::EqualTo(Vars<BD>({0, 1}), 0.5, "")); },
                   "2 q_0 q_1 + 0.25"},
        // Only the minimum itself takes the unsquared form, not a bound
        // within the tolerance below it.
        PenaltyRow{"EqualJustBelowMinimumSquared",
                   [] { return Printed(cn::EqualTo(Vars<BD>({0, 1}), -1e-11, "")); }, "2 q_0 q_1 + q_0 + q_1"},
        PenaltyRow{"EqualEmptyAtZero", [] { return Printed(cn::EqualTo(BI(), 0, "")); }, "0"},
        PenaltyRow{"LeTwoValues", [] { return Printed(cn::LessEqualWithMethod(Vars<BI>({0, 1, 2}), 1, "")); },
                   "2 q_0 q_1 + 2 q_0 q_2 + 2 q_1 q_2"},
        PenaltyRow{"LeAtMinNegativeCoefficients",
                   [] { return Printed(cn::LessEqualWithMethod(Make<BI>({{{0}, -1}, {{1}, -1}, {{}, 2}}), 0, "")); },
                   "- q_0 - q_1 + 2"},
        PenaltyRow{"LeUnarySlack",
                   [] { return Printed(cn::LessEqualWithMethod(Vars<BD>({0, 1, 2}), 2, "", M::Unary)); },
                   "2 q_0 q_1 + 2 q_0 q_2 - 2 q_0 q_3 - 2 q_0 q_4 + 2 q_1 q_2 - 2 q_1 q_3 - 2 q_1 q_4 - 2 q_2 q_3 - 2 "
                   "q_2 q_4 + 2 q_3 q_4 + q_0 + q_1 + q_2 + q_3 + q_4"},
        PenaltyRow{"LeInvBinarySlack",
                   [] { return Printed(cn::LessEqualWithMethod(Vars<BI>({0, 1}), 1, "x", M::InverseBinary)); },
                   "2 q_0 q_1"},
        PenaltyRow{"GeTwoValuesBinary", [] { return Printed(cn::GreaterEqualWithMethod(Vars<BI>({1, 2}), 1, "")); },
                   "2 q_1 q_2 - 2 q_1 - 2 q_2 + 2"},
        PenaltyRow{"GeAtMaxNegativeCoefficients",
                   [] { return Printed(cn::GreaterEqualWithMethod(Make<BI>({{{0}, -1}, {{1}, -1}, {{}, 2}}), 2, "")); },
                   "2 q_0 q_1 + q_0 + q_1"},
        PenaltyRow{"ClampAtMinimumUnsquared",
                   [] { return Printed(cn::ClampWithMethod(Vars<BI>({0, 1, 2}), -2, 0, "")); }, "q_0 + q_1 + q_2"},
        PenaltyRow{"IsingLeTwoValues", [] { return Printed(cn::LessEqualWithMethod(Vars<SI>({0, 1}), -1, "")); },
                   "2 s_0 s_1 + 3 s_0 + 3 s_1 + 4"},
        PenaltyRow{"IsingGeTwoValues", [] { return Printed(cn::GreaterEqualWithMethod(Vars<SD>({0, 1}), 1, "")); },
                   "2 s_0 s_1 - 3 s_0 - 3 s_1 + 4"},
        PenaltyRow{"IsingGeAtMax", [] { return Printed(cn::GreaterEqualWithMethod(Vars<SI>({0, 1}), 2, "")); },
                   "2 s_0 s_1 - 4 s_0 - 4 s_1 + 6"},
        PenaltyRow{"IsingLeAtMin", [] { return Printed(cn::LessEqualWithMethod(Vars<SI>({0, 1}), -2, "")); },
                   "s_0 + s_1 + 2"},
        PenaltyRow{"IsingClampAtMin", [] { return Printed(cn::ClampWithMethod(Vars<SD>({0, 1}), -5, -2, "")); },
                   "s_0 + s_1 + 2"},
        PenaltyRow{"IsingLeSlack", [] { return Printed(cn::LessEqualWithMethod(Vars<SI>({0, 1}), 0, "")); },
                   "8 s_0 s_1 - 4 s_0 s_2 - 4 s_0 s_3 - 4 s_1 s_2 - 4 s_1 s_3 + 2 s_2 s_3 + 8 s_0 + 8 s_1 - 4 s_2 - 4 "
                   "s_3 + 14"}),
    [](const auto& info) { return std::string(info.param.name); });

// A zero penalty has no variables, but it still carries a symbol. It must come from the default of
// the kind, not from the polynomial, whose symbol is set to something else here.
TEST(ConstraintPenaltyText, ZeroPenaltyTakesTheKindsSymbol) {
  const char saved = IsingDefaultSymbol;
  SI f = Vars<SI>({0, 1});
  f.symbol = 'w';
  auto c = cn::LessEqualWithMethod(f, 2, "");
  // Changed only after the constraint exists, so the expected 'z' also shows that the default is
  // read when the penalty is generated and not when the constraint is built.
  IsingDefaultSymbol = 'z';
  SI pen = Generate(c, 2);
  // This global is shared with the other tests of the program, so it is put back before the
  // expectation, and a failing check cannot leave 'z' behind.
  IsingDefaultSymbol = saved;
  EXPECT_EQ(pen.symbol, 'z');
  BI g = Vars<BI>({0});
  g.symbol = 'x';
  EXPECT_EQ(Generate(cn::GreaterEqualWithMethod(g, 0, ""), 1).symbol, 'q');
}

// The five optional bounds of ConditionFromBounds are positional, in the order eq, le, ge, lt, gt.
// The position that is filled decides the comparison: the second gives test(1,2) for q_0 <= 2, and
// the fifth gives comparison code 4.
TEST(ConstraintPenaltyText, TextsAndConditionsOfTheOtherBuilders) {
  auto p = cn::Penalty(Vars<BD>({0}), *cn::ConditionFromBounds<double>(std::nullopt, 2.0, std::nullopt,
                                                                      std::nullopt, std::nullopt),
                       "l");
  EXPECT_EQ(p.ToString(), "l: q_0 <= 2");
  EXPECT_EQ(DescribeGenerator(p) + " | " + DescribeTest(p), "plain | test(1,2) cond(1,2)");
  auto none = cn::Penalty(Vars<BI>({0}), "");
  // Without a condition the constraint still gets a satisfaction test, which is equality with
  // zero; only the stored condition stays empty.
  EXPECT_EQ(DescribeTest(none), "test(0,0) none");
  // With no bound given the result is an empty optional and not an error, so it has to be checked
  // before it is dereferenced. The call at the top of this test may skip that because it passes a
  // bound.
  EXPECT_FALSE(cn::ConditionFromBounds<int>(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt));
  EXPECT_EQ(cn::ConditionFromBounds<int>(std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0),
            Condition<int>(4, 0));
  EXPECT_EQ(cn::OneHot(Vars<BD>({0, 1}), "h").ToString(), "h: q_0 + q_1 == 1");
  // Zero lies inside the range [-2, 2], so neither end applies and the squared form is used.
  auto e = cn::EqualTo(Vars<SI>({0, 1}), 0, "");
  EXPECT_EQ(e.ToString() + " | " + DescribeGenerator(e) + " | " + DescribeTest(e),
            "s_0 + s_1 == 0 | squared(0) | test(0,0) cond(0,0)");
  // A named polynomial is copied, a temporary taken over.
  BI f = Vars<BI>({3});
  auto copied = cn::Penalty(f, "");
  EXPECT_EQ(f.size(), 1u);
  // The move comes last because f is not to be read after it; the size check above has to run
  // while f still owns its term.
  auto taken = cn::Penalty(std::move(f), "");
  EXPECT_EQ(taken.poly_.ToString(), "q_3");
}

// ---- errors in their check order ---------------------------------------------------------------

namespace {

// The message is compared in full, so a row fixes not only that a call throws but which of several
// applicable checks fires first.
struct ErrorRow {
  const char* name;
  std::function<void()> call;
  const char* message;
};

void PrintTo(const ErrorRow& r, std::ostream* os) { *os << r.name; }

class ConstraintBuilderErrors : public ::testing::TestWithParam<ErrorRow> {};

}  // namespace

// Whole messages are compared, so rewording an error in the library means changing the constants
// or the literals of the rows as well.
TEST_P(ConstraintBuilderErrors, Message) { EXPECT_EQ(ErrorOf(GetParam().call), GetParam().message); }

namespace {
const char* const kNotIntegral = "The given polynomial must be a subset of integers.";
const char* const kLeMin = "second argument must NOT be less than expected minimum value";
const char* const kGeMax = "second argument must NOT be greater than expected maximum value";
const char* const kThirdSecond = "third argument must NOT be less than second one";
const char* const kThirdMin = "third argument must NOT be less than expected minimum value";
const char* const kExpectedRange = "second argument must be in expected range";
}  // namespace

// Several rows break more than one rule to fix the order. ClampReversedWinsOverRange passes 9 and
// -9 on [0, 3]: both lie outside, yet the reversal is reported. LeHalvesWithIntegralEnds has the
// range [0, 2], but q_0 alone gives 0.5, so looking at the ends is not enough. IsingSlackTooLarge
// asks for the binary method and still counts 150000 variables, because a spin slack takes one
// spin per unit of width.
INSTANTIATE_TEST_SUITE_P(
    Table, ConstraintBuilderErrors,
    ::testing::Values(
        ErrorRow{"LeBelowMin", [] { cn::LessEqualWithMethod(Vars<BI>({0, 1, 2}), -1, ""); }, kLeMin},
        ErrorRow{"LeEmptyBelowZero", [] { cn::LessEqualWithMethod(BD(), -1, ""); }, kLeMin},
        ErrorRow{"GeAboveMax", [] { cn::GreaterEqualWithMethod(Vars<BI>({0, 1, 2}), 4, ""); }, kGeMax},
        ErrorRow{"GeConstantAboveValue", [] { cn::GreaterEqualWithMethod(SI(3), 4, ""); }, kGeMax},
        ErrorRow{"ClampReversed", [] { cn::ClampWithMethod(Vars<BI>({0, 1, 2}), 2, 1, ""); }, kThirdSecond},
        ErrorRow{"ClampReversedWinsOverRange", [] { cn::ClampWithMethod(Vars<BI>({0, 1, 2}), 9, -9, ""); },
                 kThirdSecond},
        ErrorRow{"ClampBelowMin", [] { cn::ClampWithMethod(Vars<BI>({0, 1, 2}), -3, -1, ""); }, kThirdMin},
        ErrorRow{"ClampAboveMax", [] { cn::ClampWithMethod(Vars<BI>({0, 1, 2}), 4, 6, ""); }, kGeMax},
        ErrorRow{"ClampConstantBelow", [] { cn::ClampWithMethod(SD(3), 0, 2, ""); }, kThirdMin},
        // The integrality test of the real kinds comes before every bound check.
        ErrorRow{"LeNotIntegralFirst", [] { cn::LessEqualWithMethod(Make<BD>({{{0}, 0.5}}), -100, ""); },
                 kNotIntegral},
        ErrorRow{"GeNotIntegralFarBelow", [] { cn::GreaterEqualWithMethod(Make<SD>({{{0}, 0.5}}), -100, ""); },
                 kNotIntegral},
        ErrorRow{"ClampNotIntegralBeforeReversed", [] { cn::ClampWithMethod(Make<BD>({{{0}, 0.5}}), 5, 4, ""); },
                 kNotIntegral},
        // Integral range ends but fractional values: refused, never penalised.
        ErrorRow{"LeHalvesWithIntegralEnds",
                 [] { cn::LessEqualWithMethod(Make<BD>({{{0}, 0.5}, {{1}, 0.5}, {{2}, 1}}), 1, ""); }, kNotIntegral},
        ErrorRow{"EqualAboveMax", [] { cn::EqualTo(Vars<BI>({0, 1}), 3, ""); }, kExpectedRange},
        ErrorRow{"EqualBelowMin", [] { cn::EqualTo(Vars<BI>({0, 1}), -1, ""); }, kExpectedRange},
        ErrorRow{"EqualBeyondTolerance", [] { cn::EqualTo(Vars<BD>({0, 1}), 2 + 2e-10, ""); }, kExpectedRange},
        ErrorRow{"EqualBelowTolerance", [] { cn::EqualTo(Vars<SD>({0, 1}), -2 - 2e-10, ""); }, kExpectedRange},
        ErrorRow{"EqualNan", [] { cn::EqualTo(Vars<BD>({0, 1}), std::nan(""), ""); }, kExpectedRange},
        ErrorRow{"EqualEmptyNonZero", [] { cn::EqualTo(SD(), 1.0, ""); }, kExpectedRange},
        ErrorRow{"OneHotOutOfRange", [] { cn::OneHot(Make<BI>({{{0}, 1}, {{}, 2}}), ""); }, kExpectedRange},
        ErrorRow{"OneHotNegative", [] { cn::OneHot(Make<BI>({{{0}, -1}}), ""); }, kExpectedRange},
        ErrorRow{"PenaltyTwoBounds",
                 [] { cn::ConditionFromBounds<double>(std::nullopt, 2.0, 1.0, std::nullopt, std::nullopt); },
                 "At most one of eq, le, ge, lt and gt may be given."},
        // Slack sizes, checked after the bounds and only where a slack is built.
        ErrorRow{"UnarySlackTooLarge",
                 [] { cn::LessEqualWithMethod(Make<BI>({{{0}, 200000}, {{1}, 1}}), 150000, "", M::Unary); },
                 "The slack of the range [0, 150000] would need 150000 variables; at most 100000 are allowed."},
        ErrorRow{"IsingSlackTooLarge", [] { cn::LessEqualWithMethod(Make<SD>({{{0}, 150000}}), 0, "", M::Binary); },
                 "The slack of the range [-150000, 0] would need 150000 variables; at most 100000 are allowed."}),
    [](const auto& info) { return std::string(info.param.name); });

// Two coefficients of 2000000000 add up to 4000000000, above the int maximum of 2147483647. Such
// sums must raise and not wrap, since a wrapped range would select the wrong case.
TEST(ConstraintBuilderErrors, ArithmeticBeyond32BitsRaisesOverflow) {
  // The range itself.
  EXPECT_THROW(cn::LessEqualWithMethod(Make<BI>({{{0}, 2000000000}, {{1}, 2000000000}}), 5, ""), std::overflow_error);
  EXPECT_THROW(cn::EqualTo(Make<SI>({{{0}, 2000000000}, {{1}, 2000000000}}), 0, ""), std::overflow_error);
  // A slack range wider than 32 bits.
  const BI wide = Make<BI>({{{0}, kMax}, {{1}, -kMax}, {{2}, -1}});  // [INT_MIN, INT_MAX]
  // The bound is one below the maximum, so the constraint does not hold everywhere and a slack
  // over [INT_MIN, INT_MAX - 1] is needed. Its width, 4294967294, does not fit in an int.
  EXPECT_THROW(cn::LessEqualWithMethod(wide, kMax - 1, "", M::Binary), std::overflow_error);
  // The constant lo + hi of an Ising slack need not fit, nor 2f: the
  // penalty (2f - y)^2 does, and is the real twin's.
  const SI high = Make<SI>({{{0}, 1}, {{1}, 1}, {{2}, 1}, {{}, 2147483000}});
  // The range is [2147482997, 2147483003], and the bound 2147483001 leaves a slack of width 4.
  // Here lo + hi is 4294965998 and the doubled constant 4294966000; neither fits in an int, but
  // their difference is 2. Doubles hold all these numbers exactly, so the real penalty can serve
  // as the reference.
  const SD high_real = Make<SD>({{{0}, 1}, {{1}, 1}, {{2}, 1}, {{}, 2147483000}});
  Index next = 0, next_real = 0;
  const SI penalty = Generate(cn::LessEqualWithMethod(high, 2147483001, ""), 3, &next);
  const SD penalty_real = Generate(cn::LessEqualWithMethod(high_real, 2147483001, ""), 3, &next_real);
  EXPECT_EQ(next, next_real);
  EXPECT_EQ(penalty.ToString(), penalty_real.ToString());
  // Fatal on purpose: the loop below advances both iterators but tests only the end of the integer
  // one, so differing sizes could run j past its end.
  ASSERT_EQ(penalty.size(), penalty_real.size());
  auto j = penalty_real.terms.begin();
  for (auto i = penalty.terms.begin(); i != penalty.terms.end(); ++i, ++j) {
    EXPECT_EQ(i->first, j->first);
    EXPECT_EQ(static_cast<double>(i->second), j->second);
  }
  // A difference that does not fit still raises, when the penalty is made.
  const SI higher = Make<SI>({{{0}, 1}, {{1}, 1}, {{2}, 1}, {{3}, 1 << 30}});
  // Building must succeed, so it stands outside the expectation. Only the generator forms 2f - (lo
  // + hi), where the coefficient of s_3 becomes 2 * 2^30 = 2^31, one more than an int can hold.
  const auto clamped = cn::ClampWithMethod(higher, 1 << 30, (1 << 30) + 2, "");
  EXPECT_THROW(Generate(clamped, 4), std::overflow_error);
  // Large slack ranges are fine with a logarithmic encoding; with integer
  // coefficients the squared weights (2^16 squared) then leave 32 bits and
  // the generator raises instead of wrapping.
  auto c = cn::LessEqualWithMethod(Make<BD>({{{0}, 200000}, {{1}, 1}}), 150000, "", M::Binary);
  Generate(c, 2, &next);
  // Eighteen bits are needed because 17 reach only 131071 and the slack must reach 150000.
  // Numbering starts at 2, after the two variables of the polynomial.
  EXPECT_EQ(next, 2u + 18u);
  auto ci = cn::LessEqualWithMethod(Make<BI>({{{0}, 200000}, {{1}, 1}}), 150000, "", M::Binary);
  // Building ci raises nothing; the overflow appears only when the square is multiplied out.
  EXPECT_THROW(Generate(ci, 2), std::overflow_error);
}

// ---- brute force: zero exactly on the feasible assignments -----------------------------------------

namespace {

// For every assignment of f's n variables, the least penalty over the slack
// variables is 0 when the constraint holds and positive otherwise.
template <class K, class C>
void ExpectZeroExactlyWhenFeasible(const Constraint<K, C>& c, std::size_t n, const std::string& what) {
  Quadratizer q;
  q.next_index_ = static_cast<Index>(n);
  const Poly<K, C> pen = c.penalty_func_(c.poly_, q);
  // Must be read after the penalty is generated, since generating it advances next_index_ past the
  // slack variables it creates.
  const std::size_t total = q.next_index_;
  // All 2^total assignments are visited, so 20 variables already mean about a million evaluations.
  // The assertion leaves only this helper; the sweep goes on with its next constraint.
  ASSERT_LE(total, 20u) << what;
  const bool ising = !K::kIsBinary;
  // One entry for each assignment of the variables of the polynomial. Infinity makes the first
  // penalty seen always replace it.
  std::vector<double> least(std::size_t(1) << n, std::numeric_limits<double>::infinity());
  ForEachAssignment(total, ising, [&](const std::vector<int>& v) {
    std::size_t key = 0;
    // Testing for > 0 works for both kinds, as 0 and -1 both give a clear bit. The spins 1, -1, 1
    // become 1 + 4 = 5.
    for (std::size_t i = 0; i < n; ++i) key |= std::size_t(v[i] > 0) << i;
    // The key leaves out the slack variables, so all their settings fall on the same entry and the
    // best one survives.
    least[key] = std::min(least[key], static_cast<double>(pen.Evaluate(v)));
  });
  ForEachAssignment(n, ising, [&](const std::vector<int>& v) {
    std::size_t key = 0;
    for (std::size_t i = 0; i < n; ++i) key |= std::size_t(v[i] > 0) << i;
    const double m = least[key];
    if (c.IsSatisfied(v)) {
      EXPECT_NEAR(m, 0.0, 1e-9) << what << " at value " << c.poly_.Evaluate(v);
    } else {
      // The swept polynomials and bounds take whole values, so a violated constraint costs at
      // least 1. Half of that separates it clearly from rounding noise around zero.
      EXPECT_GT(m, 0.5) << what << " at value " << c.poly_.Evaluate(v);
    }
  });
}

// The bounds go one step beyond the range on each side, so the cases that always hold are swept
// too. The conditions on a and b skip the combinations that the builders refuse with an exception.
// For the range [0, 4], a runs from -1 to 5: -1 is used for ge and clamp, 5 only for le.
template <class P>
void SweepRangeConstraints(const P& f, std::size_t n) {
  const auto [min, max] = cn::IntegerRange(f);
  for (int method = 0; method < 6; ++method) {
    const M m = M(method);
    for (int a = min - 1; a <= max + 1; ++a) {
      if (a >= min) ExpectZeroExactlyWhenFeasible(cn::LessEqualWithMethod(f, a, "", m), n, "le " + std::to_string(a));
      if (a <= max) {
        ExpectZeroExactlyWhenFeasible(cn::GreaterEqualWithMethod(f, a, "", m), n, "ge " + std::to_string(a));
      }
      // Starting at the larger of a and min avoids both errors of the third argument: b below a,
      // and b below the minimum.
      for (int b = std::max(a, min); b <= max + 1; ++b) {
        if (a > max) continue;
        ExpectZeroExactlyWhenFeasible(cn::ClampWithMethod(f, a, b, "", m), n,
                                      "clamp " + std::to_string(a) + " " + std::to_string(b));
      }
    }
    if (!P::kind_type::kIsBinary) break;  // every method is the same for Ising kinds
  }
  // Equality takes no method, so it is swept once, outside the method loop, and only over targets
  // within the range, as others are refused.
  for (int c = min; c <= max; ++c) {
    ExpectZeroExactlyWhenFeasible(cn::EqualTo(f, c, ""), n, "eq " + std::to_string(c));
  }
}

}  // namespace

TEST(ConstraintBruteForce, BinaryRangeConstraints) {
  SweepRangeConstraints(Vars<BI>({0, 1, 2, 3}), 4);
  // Mixed signs and a constant give the range [-2, 4], so the minimum is neither zero nor the
  // value at all zeros, which is -1.
  SweepRangeConstraints(Make<BI>({{{0}, 2}, {{1}, -1}, {{2}, 3}, {{}, -1}}), 3);
  SweepRangeConstraints(Make<BD>({{{0}, 1}, {{1}, 2}, {{2}, 4}}), 3);
}

TEST(ConstraintBruteForce, IsingRangeConstraints) {
  SweepRangeConstraints(Vars<SI>({0, 1, 2}), 3);
  // Only -2, 0, 2 and 4 occur here, so some bounds fall on values that the polynomial cannot take;
  // the slack must still work with such gaps.
  SweepRangeConstraints(Make<SI>({{{0}, 2}, {{1}, -1}, {{}, 1}}), 2);
  // Values -1, 0, 1 only: 0.5 s0 + 0.5 s1 (accepted by the integrality test).
  SweepRangeConstraints(Make<SD>({{{0}, 0.5}, {{1}, 0.5}}), 2);
}
