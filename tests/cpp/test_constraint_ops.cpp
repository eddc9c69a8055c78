// Sums of constraints, terms and lists, conversion to the real kind, and the
// arithmetic of term weights.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "constraint_test_helpers.h"
#include "core/constraint_ops.h"
#include "core/errors.h"
#include "tests/cpp/failing_allocation.h"

using namespace constraint_test;
namespace cn = liborv::constraint;

namespace {

using CD = Constraint<Binary, double>;
using CI = Constraint<Binary, int>;
using TD = ConstraintTerm<Binary, double, double>;
using TI = ConstraintTerm<Binary, int, int>;
using LD = std::vector<TD>;
using LI = std::vector<TI>;

// Labels serve as the identity of a constraint in these tests; the polynomial is the same for all
// of them.
CD Labelled(const std::string& label) { return cn::EqualTo(Vars<BD>({0, 1}), 1.0, label); }
CI LabelledInt(const std::string& label) { return cn::EqualTo(Vars<BI>({0, 1}), 1, label); }

// Joins the labels in list order, so one string shows order, count and duplicates together.
template <class L>
std::string Labels(const L& l) {
  std::string s;
  for (const auto& t : l) s += t.first.label_;
  return s;
}
template <class L>
std::vector<double> Weights(const L& l) {
  std::vector<double> w;
  for (const auto& t : l) w.push_back(t.second);
  return w;
}

}  // namespace

TEST(ConstraintSums, SingleItemsKeepTheirOrderListsComeFirst) {
  const CD a = Labelled("a");
  const TD b(Labelled("b"), 3.0);
  // A bare constraint enters the list with weight 1; a term keeps its own.
  const LD l = a + b;
  EXPECT_EQ(Labels(l), "ab");
  EXPECT_EQ(Weights(l), (std::vector<double>{1.0, 3.0}));
  EXPECT_EQ(Labels(b + a), "ba");
  // With l = "ab", putting the single item first would give "aab". The list comes first on
  // whichever side it stands, so this equals l + a.
  EXPECT_EQ(Labels(a + l), "aba");
  EXPECT_EQ(Labels(l + a), "aba");
  EXPECT_EQ(Labels(b + l), "abb");
  EXPECT_EQ(Labels(l + l), "abab");
  // The result is reserved once at its exact size, two terms plus one.
  EXPECT_EQ((a + l).capacity(), 3u);
}

TEST(ConstraintSums, AnIntegerOperandMakesTheResultRealOnlyWhenTheOtherIsReal) {
  const CI i = LabelledInt("i");
  const LI ii = i + TI(LabelledInt("j"), 4);
  static_assert(std::is_same_v<decltype(i + i), LI>);
  static_assert(std::is_same_v<decltype(i + Labelled("r")), LD>);
  // One real operand is enough to convert the whole integer list: weight 4 becomes 4.0 and the
  // order is kept.
  const LD mixed = ii + Labelled("r");
  EXPECT_EQ(Labels(mixed), "ijr");
  EXPECT_EQ(Weights(mixed), (std::vector<double>{1.0, 4.0, 1.0}));
  // the converted constraint tests and prints as the integer one
  EXPECT_EQ(mixed[1].first.ToString(), ii[1].first.ToString());
  EXPECT_TRUE(mixed[1].first.IsSatisfied(std::vector<int>{1, 0}));
}

TEST(ConstraintSums, InPlaceAppendsCopiesAndMayAddAListToItself) {
  LD l = Labelled("a") + Labelled("b");
  // The source is the list being grown. Growth can move its storage, and its end shifts as items
  // arrive, so the append must not rely on iterators into the old storage.
  l += l;
  EXPECT_EQ(Labels(l), "abab");
  l += LabelledInt("i");
  l += TI(LabelledInt("j"), 7);
  EXPECT_EQ(Labels(l), "ababij");
  EXPECT_EQ(l.back().second, 7.0);
}

// A copy that runs out of memory part way through `l += items` leaves l as it
// was: each allocation of the operation is made to fail in turn.
TEST(ConstraintSums, FailedInPlaceAppendLeavesTheList) {
  const LD items = Labelled("x") + Labelled("y") + Labelled("z");
  bool completed = false;
  // The counter selects which allocation fails, starting with the first. The loop ends at the
  // first pass where none fails; the limit of 10000 keeps a broken append from looping forever.
  for (long failing = 0; !completed && failing < 10000; ++failing) {
    LD l = Labelled("a") + Labelled("b");
    l.reserve(16);  // room enough: only the copies of the items allocate
    // Armed only now, so that building the list above is not counted.
    corvane_test::failing_allocation.store(failing);
    try {
      l += items;
      completed = true;
    } catch (const std::bad_alloc&) {
    }
    // Disarmed before the check, because building the label string may allocate as well.
    corvane_test::failing_allocation.store(-1);
    EXPECT_EQ(Labels(l), completed ? "abxyz" : "ab") << "allocation " << failing;
  }
  EXPECT_TRUE(completed);
}

// One item at a time, += must grow the list geometrically: an exact reserve
// per append moved every term already in it, each time.
TEST(ConstraintSums, InPlaceAppendOfOneItemGrowsGeometrically) {
  LD l;
  const CD c = Labelled("a");
  int moves = 0;
  for (int i = 0; i < 4096; ++i) {
    const TD* before = l.data();
    l += c;
    // A changed data pointer means the terms were moved. With capacity doubling from 1 up to 4096
    // this happens 13 times, while an exact reserve would do it on nearly every append.
    if (l.data() != before) ++moves;
  }
  EXPECT_EQ(l.size(), 4096u);
  EXPECT_LE(moves, 16);
}

TEST(ConstraintWeights, IntegerWeightsNeverWrapAndCheckBeforeChanging) {
  const TI big(LabelledInt("a"), 1 << 30);
  // 2^30 times 2 is 2^31, one more than an int can hold.
  EXPECT_THROW(TermTimes(big, 2), std::overflow_error);
  // The one integer division that overflows: the negated minimum is 2^31.
  EXPECT_THROW(TermFloorOver(TI(LabelledInt("a"), std::numeric_limits<int>::min()), -1), std::overflow_error);
  EXPECT_THROW(TermFloorOver(big, 0), ZeroDivisionError);
  EXPECT_THROW(ConstraintFloorOver(LabelledInt("a"), 0), ZeroDivisionError);
  EXPECT_EQ(TermFloorOver(TI(LabelledInt("a"), -7), 2).second, -3);

  LI l{TI(LabelledInt("a"), 1), TI(LabelledInt("b"), 1 << 30)};
  // The first weight would fit as 4, the second would be 2^32. All products have to be checked
  // before any is written, or the list would be left half scaled.
  EXPECT_THROW(ScaleWeights(l, 4), std::overflow_error);
  EXPECT_EQ(l[0].second, 1);  // the first weight was not changed either
  EXPECT_THROW(FloorDivideWeights(l, 0), ZeroDivisionError);
  ScaleWeights(l, -1);
  EXPECT_EQ(l[1].second, -(1 << 30));
}

TEST(ConstraintWeights, RealWeightsMustBeFinite) {
  const TD t(Labelled("a"), 2.0);
  EXPECT_THROW(TermOver(t, 0.0), std::invalid_argument);
  EXPECT_THROW(TermTimes(t, std::nan("")), std::invalid_argument);
  EXPECT_THROW(TermTimes(t, 1e308 * 10), std::invalid_argument);
  // Both factors are finite but the product is not, so the result needs checking as well as the
  // factor.
  EXPECT_THROW(TermTimes(TD(Labelled("a"), 1e300), 1e300), std::invalid_argument);
  EXPECT_THROW(ConstraintOver(LabelledInt("a"), 0.0), std::invalid_argument);
  // An infinite divisor is accepted, since the quotient, 0, is finite: the rule for division looks
  // at the result.
  EXPECT_EQ(TermOver(t, std::numeric_limits<double>::infinity()).second, 0.0);
  LD l{t, TD(Labelled("b"), 3.0)};
  EXPECT_THROW(DivideWeights(l, 0.0), std::invalid_argument);
  EXPECT_EQ(Weights(l), (std::vector<double>{2.0, 3.0}));
}

TEST(ConstraintWeights, FloatFactorsMakeIntegerOperandsReal) {
  const auto t = TermTimes(TI(LabelledInt("a"), 3), 2.5);
  static_assert(std::is_same_v<std::decay_t<decltype(t)>, TD>);
  EXPECT_EQ(t.second, 7.5);
  // An integer factor keeps the term integer; only a floating-point one makes it real.
  const auto c = ConstraintTimes(LabelledInt("a"), 3);
  static_assert(std::is_same_v<std::decay_t<decltype(c)>, TI>);
  // The weights are converted before dividing, giving 0.25 and 0.5 where integer division would
  // give 0 twice.
  const auto l = TermsOver(LI{TI(LabelledInt("a"), 1), TI(LabelledInt("b"), 2)}, 4.0);
  EXPECT_EQ(Weights(l), (std::vector<double>{0.25, 0.5}));
}
