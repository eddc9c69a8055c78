/*
 * Checks the operations on binary and Ising polynomials: sums, products, renaming of variables,
 * evaluation, index ranges and folds over index lists. The tests build inputs with Make, read
 * coefficients back with At, and compare them with values worked out by hand or reached by another
 * route. The integer kinds bring out overflow at the ends of int, the real ones the tolerance for
 * sums near zero. Two tests change the global IsingDefaultSymbol and set it back to 's', because
 * tests in one process share it.
 */
#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/poly_ops.h"

using namespace liborv;

namespace {

using BD = Poly<Binary, double>;
using BI = Poly<Binary, int>;
using SD = Poly<Ising, double>;
using SI = Poly<Ising, int>;

constexpr int kMin = std::numeric_limits<int>::min();
constexpr int kMax = std::numeric_limits<int>::max();

// Terms go in through AddTerm one after another. A symbol of 0 leaves the one the default
// constructor set, so a test passes a symbol where it matters.
template <class P>
P Make(std::initializer_list<std::pair<std::vector<Index>, typename P::coef_type>> ts, char symbol = 0) {
  P p;
  if (symbol) p.symbol = symbol;
  for (const auto& [idx, c] : ts) p.AddTerm(typename P::Key(idx), c);
  return p;
}

// An absent term reads as 0, so At cannot tell a removed term from a stored zero; tests that care
// also check size() or empty().
template <class P>
typename P::coef_type At(const P& p, std::vector<Index> idx) {
  auto it = p.terms.find(typename P::Key(idx));
  return it == p.terms.end() ? typename P::coef_type(0) : it->second;
}

}  // namespace

// ---- sums and differences -------------------------------------------------------

TEST(PolyOps, DifferenceCarriesTheSymbolOfTheRightOperand) {
  BD p = Make<BD>({{{0}, 2.0}}, 'u');
  BD q = Make<BD>({{{0}, 2.0}, {{1}, 1.0}}, 'v');
  // x0 cancels (2 - 2) and drops out, which leaves -1 x1 as the single term.
  BD r = Difference(p, q);
  EXPECT_EQ(r.symbol, 'v');
  EXPECT_EQ(r.size(), 1u);
  EXPECT_EQ(At(r, {1}), -1.0);
  EXPECT_EQ(ReverseDifference(BD(3.0), p).symbol, 'u');
  EXPECT_EQ(ConstantMinus(1.0, p).symbol, 'u');
}

TEST(PolyOps, IntegerSubtractionIsExactAtTheSmallestInt) {
  BI p = Make<BI>({{{}, -1}});
  BI m = Make<BI>({{{}, kMin}});
  p.SubtractPoly(m);  // -1 - INT_MIN = INT_MAX, although -INT_MIN does not fit
  EXPECT_EQ(p.Constant(), kMax);
  EXPECT_EQ(ConstantMinus(-1, m).Constant(), kMax);
  BI q = Make<BI>({{{}, -1}});
  SubtractConstant(q, kMin);
  EXPECT_EQ(q.Constant(), kMax);
  BI r = Make<BI>({{{0}, 1}});
  // r has no constant, so the new one would be 0 + 2147483648, one more than kMax. With q the
  // constant -1 brought the same subtraction back into range.
  EXPECT_THROW(SubtractConstant(r, kMin), std::overflow_error);
  EXPECT_THROW(Negated(m), std::overflow_error);
}

TEST(PolyOps, SubtractTermRemovesAZeroSum) {
  SI p = Make<SI>({{{0, 1}, 3}});
  SubtractTerm(p, SI::Key({1, 0}), 3);
  EXPECT_TRUE(p.empty());
  SD q = Make<SD>({{{0}, 1.0}});
  // About 1e-11 is left over, which is not exactly zero but within the tolerance, so the term
  // goes.
  SubtractTerm(q, SD::Key({0}), 1.0 - 1e-11);
  EXPECT_TRUE(q.empty());
}

TEST(PolyOps, MixedSumsAreRealWithTheDefaultSymbol) {
  BI p = Make<BI>({{{0}, kMin}}, 'u');
  BD q = Make<BD>({{{1}, 0.5}}, 'v');
  BD s = AddMixed(p, q);
  EXPECT_EQ(s.symbol, 'q');
  EXPECT_EQ(At(s, {0}), double(kMin));
  BD d = SubtractMixed(q, p);  // the integer operand is converted before it is negated
  EXPECT_EQ(At(d, {0}), 2147483648.0);
  EXPECT_EQ(d.symbol, 'q');
  IsingDefaultSymbol = 't';
  EXPECT_EQ(AddMixed(SI(), SD()).symbol, 't');
  // EXPECT_EQ does not end the test on a mismatch, so this reset is still reached.
  IsingDefaultSymbol = 's';
}

// ---- products -----------------------------------------------------------------------

TEST(PolyOps, MultiplyByTerm) {
  BI p = Make<BI>({{{0, 1}, 2}, {{2}, 3}}, 'u');
  // Binary variables satisfy x * x = x: 2 x0 x1 times 5 x1 x2 gives 10 x0 x1 x2, and 3 x2 times it
  // gives 15 x1 x2.
  BI r = MultiplyByTerm(p, BI::Key({1, 2}), 5);
  EXPECT_EQ(r.symbol, 'q');
  EXPECT_EQ(At(r, {0, 1, 2}), 10);
  EXPECT_EQ(At(r, {1, 2}), 15);
  BD real = MultiplyByTerm(p, BI::Key({}), 0.5);
  EXPECT_EQ(At(real, {2}), 1.5);
  SI s = Make<SI>({{{0, 1}, 2}});
  // An Ising variable squares to 1, so s0 s1 times s1 s0 leaves the constant 2 * 2 = 4.
  EXPECT_EQ(At(MultiplyByTerm(s, SI::Key({1, 0}), 2), {}), 4);
  EXPECT_THROW(MultiplyByTerm(p, BI::Key({}), kMax), std::overflow_error);
  EXPECT_TRUE(MultiplyByTerm(p, BI::Key({}), 0).empty());
}

// ---- change of variables ---------------------------------------------------------------

TEST(PolyOps, ChangeVariablesIsSimultaneousAndNormalises) {
  BD p = Make<BD>({{{1}, 1.0}, {{2}, 2.0}}, 'z');
  // Renaming in two passes would merge the variables: 1 to 2 and then 2 to 1 gives 3 x1 instead of
  // a swap.
  BD swapped = ChangeVariables(p, std::unordered_map<Index, Index>{{1, 2}, {2, 1}});
  EXPECT_EQ(swapped.symbol, 'q');
  EXPECT_EQ(At(swapped, {2}), 1.0);
  EXPECT_EQ(At(swapped, {1}), 2.0);

  // Index 0 is not in the map and keeps its name. x0 x1 becomes x0 x0 = x0 and joins the existing
  // x0, so 1 + 1 = 2.
  BI merge = Make<BI>({{{0, 1}, 1}, {{0}, 1}});
  BI merged = ChangeVariables(merge, std::unordered_map<Index, Index>{{1, 0}});
  EXPECT_EQ(merged.size(), 1u);
  EXPECT_EQ(At(merged, {0}), 2);

  // 3 s1 s2 becomes 3 s1 s1 = 3, which adds to the constant 1.
  SI ising = Make<SI>({{{1, 2}, 3}, {{}, 1}});
  SI cancelled = ChangeVariables(ising, std::unordered_map<Index, Index>{{2, 1}});
  EXPECT_EQ(cancelled.size(), 1u);
  EXPECT_EQ(cancelled.Constant(), 4);

  BD cancel = Make<BD>({{{1}, 1.0}, {{2}, -1.0}});
  EXPECT_TRUE(ChangeVariables(cancel, std::unordered_map<Index, Index>{{2, 1}}).empty());
}

TEST(PolyOps, ChangeVariablesWithAListChecksItsLengthFirst) {
  BI p = Make<BI>({{{0}, 2}, {{1}, 3}});
  // Entry i of the list is the new name of variable i; here both become x1, with 2 + 3 = 5.
  BI r = ChangeVariables(p, std::vector<Index>{1, 1});
  EXPECT_EQ(At(r, {1}), 5);
  EXPECT_THROW(ChangeVariables(p, std::vector<Index>{1}), std::out_of_range);
  EXPECT_TRUE(ChangeVariables(BI(), std::vector<Index>{}).empty());
  EXPECT_EQ(ChangeVariables(Make<BI>({{{}, 7}}), std::vector<Index>{}).Constant(), 7);
}

// A list without repeated items renames term by term; keys of every degree
// (inline up to three indices, on the heap beyond) come out as the general
// renaming makes them: same order, keys and coefficients, and the result's
// index finds them.
TEST(PolyOps, ChangeVariablesWithADistinctListMatchesTheGeneralRenaming) {
  // The entries are distinct but not ascending, so renamed keys have to be sorted again.
  const std::vector<Index> list{7, 3, 9, 0, 12, 5, 1, 8};
  std::unordered_map<Index, Index> map;
  for (Index i = 0; i < list.size(); ++i) map[i] = list[i];
  for (int longest : {0, 1, 2, 3, 4, 6}) {
    SCOPED_TRACE("longest key " + std::to_string(longest));
    BD p;
    p.symbol = 'z';
    for (int d = 0; d <= longest; ++d) {
      // For d = 0 the starts 0, 2, 4, 6 and 8 add to the same constant: 1.5 + 1 + 0.5 + 0 - 0.5 =
      // 2.5.
      for (Index start = 0; start + d <= list.size(); start += 2) {
        std::vector<Index> idx;
        for (int j = 0; j < d; ++j) idx.push_back(start + static_cast<Index>(j));
        p.AddTerm(BD::Key(idx), 1.5 + d - 0.25 * start);
      }
    }
    const BD want = ChangeVariables(p, map);
    const BD got = ChangeVariables(p, list);
    EXPECT_EQ(got.symbol, want.symbol);
    // Must stop the test on a mismatch, because the loop below reads both term lists at the same
    // positions.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ((got.terms.begin() + i)->first, (want.terms.begin() + i)->first) << "entry " << i;
      EXPECT_EQ((got.terms.begin() + i)->second, (want.terms.begin() + i)->second) << "entry " << i;
    }
    // The loop above compares stored entries by position; this one goes through find, so it also
    // exercises the lookup index.
    for (const auto& [k, c] : want.terms) EXPECT_EQ(At(got, std::vector<Index>(k.begin(), k.end())), c);
  }
}

TEST(PolyOps, ChangeVariablesWithBuildsLongKeys) {
  BD p = Make<BD>({{{0, 1, 2, 3, 4, 5}, 1.0}});
  // The new indices arrive in descending order, 10 down to 5, and the finished key must still
  // equal the sorted one.
  BD r = ChangeVariablesWith(p, [](Index i) { return 10 - i; });
  EXPECT_EQ(At(r, {5, 6, 7, 8, 9, 10}), 1.0);
}

// ---- evaluation ---------------------------------------------------------------------------

TEST(PolyOps, EvaluateByMatchesEvaluate) {
  BI p = Make<BI>({{{0, 1}, 3}, {{2}, -2}, {{}, 5}});
  std::vector<int> values{2, 3, 4};
  // Both give 3 * 2 * 3 - 2 * 4 + 5 = 15.
  EXPECT_EQ(EvaluateBy(p, [&](Index i) { return values[i]; }), p.Evaluate(values));
  BI big = Make<BI>({{{0}, kMax}});
  EXPECT_THROW(EvaluateBy(big, [](Index) { return 2; }), std::overflow_error);
  SD s = Make<SD>({{{0, 1}, 0.5}});
  EXPECT_DOUBLE_EQ(EvaluateBy(s, [](Index) { return -1; }), 0.5);
  // A constant term has no variables, so the callback must not run.
  int calls = 0;
  EvaluateBy(Make<BD>({{{}, 1.0}}), [&](Index) { return ++calls; });
  EXPECT_EQ(calls, 0);
}

// ---- index ranges and folds ------------------------------------------------------------------

// Local to this file: another test file has a RangeCase of its own.
namespace {
struct RangeCase {
  int start, stop, step;
  std::vector<Index> expected;
};
}  // namespace

class IndexRangeTest : public ::testing::TestWithParam<RangeCase> {};

// Expected values are unsigned indices: a negative position wraps modulo 2^32, so -1 reads as
// 4294967295.
TEST_P(IndexRangeTest, FollowsPythonRange) {
  const RangeCase& c = GetParam();
  IndexRange r = IndexRange::Make(c.start, c.stop, c.step);
  std::vector<Index> got;
  for (std::size_t k = 0; k < r.size(); ++k) got.push_back(r[k]);
  EXPECT_EQ(got, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IndexRangeTest,
    ::testing::Values(RangeCase{0, 3, 1, {0, 1, 2}}, RangeCase{5, 0, -2, {5, 3, 1}}, RangeCase{0, 5, 2, {0, 2, 4}},
                      RangeCase{0, 6, 2, {0, 2, 4}}, RangeCase{4, 4, 1, {}}, RangeCase{5, 0, 1, {}},
                      RangeCase{0, 5, -1, {}}, RangeCase{-1, 1, 1, {4294967295u, 0}},
                      RangeCase{kMin, kMin + 2, 1, {2147483648u, 2147483649u}},
                      RangeCase{kMax - 1, kMax, 1, {2147483646u}}));

TEST(IndexRange, FullSpanAndZeroStep) {
  EXPECT_EQ(IndexRange::Make(kMin, kMax, 1).size(), 4294967295u);
  EXPECT_EQ(IndexRange::Make(kMax, kMin, -1).size(), 4294967295u);
  // The positions are kMin, -1 and 2147483646; a further step would pass kMax.
  EXPECT_EQ(IndexRange::Make(kMin, kMax, kMax).size(), 3u);
  EXPECT_THROW(IndexRange::Make(0, 3, 0), std::invalid_argument);
}

TEST(PolyFolds, SumAndPairSum) {
  std::vector<Index> l{3, 3, 5};
  BI s = SumOfVariables<Binary, int>(l);
  EXPECT_EQ(At(s, {3}), 2);
  EXPECT_EQ(At(s, {5}), 1);
  EXPECT_TRUE((SumOfVariables<Binary, int>(IndexRange::Make(4, 4, 1))).empty());

  // The pairs are taken by position, six for four items: four give x1 x2, one gives x1 x1 = x1 and
  // one x2 x2 = x2. In the Ising case below the two squares are 1 each, hence the constant 2.
  BD pb = PairSumOfVariables<Binary, double>(std::vector<Index>{1, 2, 1, 2});
  EXPECT_EQ(At(pb, {1, 2}), 4.0);
  EXPECT_EQ(At(pb, {1}), 1.0);
  EXPECT_EQ(At(pb, {2}), 1.0);
  SI ps = PairSumOfVariables<Ising, int>(std::vector<Index>{1, 2, 1, 2});
  EXPECT_EQ(At(ps, {1, 2}), 4);
  EXPECT_EQ(ps.Constant(), 2);
  EXPECT_TRUE((PairSumOfVariables<Ising, int>(std::vector<Index>{7})).empty());
}

TEST(PolyFolds, Product) {
  BD b = ProductOfVariables<Binary, double>(std::vector<Index>{1, 2, 1});
  EXPECT_EQ(b.size(), 1u);
  EXPECT_EQ(At(b, {1, 2}), 1.0);
  SI s = ProductOfVariables<Ising, int>(std::vector<Index>{1, 2, 1});
  EXPECT_EQ(At(s, {2}), 1);
  EXPECT_EQ((ProductOfVariables<Ising, int>(std::vector<Index>{4, 4})).Constant(), 1);
  // An empty product is the constant 1, whereas the empty sum above has no terms.
  EXPECT_EQ((ProductOfVariables<Binary, int>(IndexRange::Make(0, 0, 1))).Constant(), 1);
}

TEST(PolyFolds, XorAndOr) {
  // With three variables there is a term for each non-empty subset, 2^3 - 1 = 7, and the
  // coefficient is (-2)^(k-1) for k variables: 1, -2, 4.
  BI x = XorOfVariables<Binary, int>(std::vector<Index>{0, 1, 2});
  EXPECT_EQ(x.size(), 7u);
  EXPECT_EQ(At(x, {0}), 1);
  EXPECT_EQ(At(x, {0, 2}), -2);
  EXPECT_EQ(At(x, {0, 1, 2}), 4);
  // A repeated item cancels itself: x1 + x1 - 2 x1 x1 = 0.
  EXPECT_TRUE((XorOfVariables<Binary, int>(std::vector<Index>{1, 1})).empty());
  // This is 1 - (1 - x0)(1 - x1)(1 - x2), so signs alternate with degree: 1, -1, 1.
  BD o = OrOfVariables<Binary, double>(std::vector<Index>{0, 1, 2});
  EXPECT_EQ(o.size(), 7u);
  EXPECT_EQ(At(o, {1, 2}), -1.0);
  EXPECT_EQ(At(o, {0, 1, 2}), 1.0);
  BD once = OrOfVariables<Binary, double>(std::vector<Index>{1, 1});
  EXPECT_EQ(once.size(), 1u);
  EXPECT_EQ(At(once, {1}), 1.0);
  IsingDefaultSymbol = 't';
  EXPECT_EQ((SumOfVariables<Ising, double>(std::vector<Index>{0})).symbol, 't');
  IsingDefaultSymbol = 's';
}

TEST(PolyOps, Queries) {
  // The empty polynomial counts as linear.
  EXPECT_TRUE(IsLinear(BD()));
  EXPECT_TRUE(IsQuadratic(Make<BD>({{{0, 1}, 1.0}, {{}, 2.0}})));
  EXPECT_FALSE(IsLinear(Make<BD>({{{0, 1}, 1.0}})));
  EXPECT_FALSE(IsQuadratic(Make<SI>({{{0, 1, 2}, 1}})));
}
