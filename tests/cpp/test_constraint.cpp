// The constraint record, conditions, publication of the penalty, the model
// step, and the quadratizer state they draw indices from.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "constraint_test_helpers.h"

using namespace constraint_test;
namespace cn = liborv::constraint;

namespace {
// Tests compare this text for full equality, so a change to the library's wording has to be
// repeated here.
const char* const kPublishing = "Publishing ancillary variables is prohibited.";
}  // namespace

// ---- conditions ---------------------------------------------------------------------

namespace {

// One row of the table below. Kind 0 is ==, 1 is <=, 2 is >=, 3 is < and 4 is >; other numbers,
// such as 5, 7 or -1, act as ==.
struct RealTestCase {
  int kind;
  double bound, value;
  bool expected;
};

// GoogleTest finds this overload through the argument's namespace and uses it to describe a
// failing parameter; without it the struct would be shown as raw bytes.
void PrintTo(const RealTestCase& c, std::ostream* os) { *os << c.kind << " " << c.bound << " " << c.value; }

class ConstraintConditionReal : public ::testing::TestWithParam<RealTestCase> {};

}  // namespace

// The margin lies between 5e-11 and 2e-10. It is added in favour of ==, <= and >=, so 2 + 5e-11
// still passes "<= 2", and taken away from < and >, so 2 - 5e-11 does not pass "< 2".
TEST_P(ConstraintConditionReal, ToleranceWidensNonStrictAndNarrowsStrict) {
  const auto& c = GetParam();
  EXPECT_EQ(Condition<double>(c.kind, c.bound).EvalFuncDetector()(c.value), c.expected);
}

// The NaN rows expect false for ==, <= and >. Comparisons with NaN are false, so a test written as
// "reject when the difference exceeds the margin" would let NaN through; the condition has to be
// phrased as what it accepts.
INSTANTIATE_TEST_SUITE_P(
    Table, ConstraintConditionReal,
    ::testing::Values(RealTestCase{1, 2, 2, true}, RealTestCase{1, 2, 2 + 5e-11, true},
                      RealTestCase{1, 2, 2 + 1e-9, false}, RealTestCase{3, 2, 2 - 5e-11, false},
                      RealTestCase{3, 2, 1.9, true}, RealTestCase{3, 2, 2, false}, RealTestCase{4, 0, 5e-11, false},
                      RealTestCase{4, 0, 1e-9, true}, RealTestCase{0, 1, 1 - 1e-11, true},
                      RealTestCase{0, 1, 1 + 1e-11, true}, RealTestCase{0, 1, 1.001, false},
                      RealTestCase{2, 1, 1 - 5e-11, true}, RealTestCase{2, 1, 1 - 2e-10, false},
                      RealTestCase{5, 1, 1, true}, RealTestCase{7, 1, 2, false}, RealTestCase{-1, 1, 1, true},
                      RealTestCase{0, 0, std::nan(""), false}, RealTestCase{1, 0, std::nan(""), false},
                      RealTestCase{4, 0, std::nan(""), false}));

// Integers get no margin: 2 passes "<= 2" and fails "< 2". An unknown kind is equality here too,
// which is why kind -1 with bound 2 rejects 1.
TEST(ConstraintConditionInt, ExactComparisons) {
  struct Row {
    int kind, bound, value;
    bool expected;
  };
  for (auto r : std::vector<Row>{{1, 2, 2, true},
                                 {1, 2, 3, false},
                                 {3, 2, 1, true},
                                 {3, 2, 2, false},
                                 {2, 2, 2, true},
                                 {2, 2, 1, false},
                                 {4, 2, 3, true},
                                 {4, 2, 2, false},
                                 {0, 2, 2, true},
                                 {0, 2, 3, false},
                                 {5, 2, 2, true},
                                 {-1, 2, 1, false}}) {
    EXPECT_EQ(Condition<int>(r.kind, r.bound).EvalFuncDetector()(r.value), r.expected)
        << r.kind << " " << r.bound << " " << r.value;
  }
}

// Bounds are printed with six significant digits, as a default stream does, so 1234567 shows as
// 1.23457e+06 and 0.333333333 as 0.333333. The text is for reading: the exact bound can't be
// recovered from it.
TEST(ConstraintConditionText, OperatorAndBoundFormats) {
  const BD f = Vars<BD>({0, 1});
  struct Row {
    int kind;
    double bound;
    const char* text;
  };
  for (auto r : std::vector<Row>{{0, 2.5, "q_0 + q_1 == 2.5"},
                                 {1, 3.0, "q_0 + q_1 <= 3"},
                                 {2, 0.1, "q_0 + q_1 >= 0.1"},
                                 {3, 1e-7, "q_0 + q_1 < 1e-07"},
                                 {4, 1234567, "q_0 + q_1 > 1.23457e+06"},
                                 {1, 1e6, "q_0 + q_1 <= 1e+06"},
                                 {1, 0.333333333, "q_0 + q_1 <= 0.333333"},
                                 {2, -0.25, "q_0 + q_1 >= -0.25"},
                                 {7, 1, "q_0 + q_1 == 1"},
                                 {-1, 1, "q_0 + q_1 == 1"}}) {
    EXPECT_EQ(Condition<double>(r.kind, r.bound).StrFuncDetector()(f), r.text);
  }
  // An empty polynomial prints as 0, so the text still has a left side.
  EXPECT_EQ(Condition<int>(1, 3).StrFuncDetector()(BI()), "0 <= 3");
  EXPECT_EQ(Condition<int>(2, -5).StrFuncDetector()(Vars<SI>({2})), "s_2 >= -5");
}

// ---- the record --------------------------------------------------------------------------

TEST(ConstraintRecord, DefaultConstraint) {
  Constraint<Binary, double> c;
  EXPECT_EQ(c.ToString(), "0 == 0");
  // With no terms there is no variable to look up, so an empty list is long enough.
  EXPECT_TRUE(c.IsSatisfied(std::vector<int>{}));
  // A default record has no generator; the error is the one std::function raises when called
  // empty.
  EXPECT_THROW(c.GetPenalty(), std::bad_function_call);
  EXPECT_FALSE(c.penalty_);
  // The default test for real values is equality with zero within the margin, while the integer
  // one below is exact.
  EXPECT_TRUE(c.eval_func_(1e-11));
  EXPECT_FALSE(c.eval_func_(1e-9));
  EXPECT_FALSE(c.eval_func_(std::nan("")));
  Constraint<Ising, int> i;
  EXPECT_TRUE(i.eval_func_(0));
  EXPECT_FALSE(i.eval_func_(1));
  EXPECT_EQ(i.poly_.symbol, IsingDefaultSymbol);
  EXPECT_EQ(i.ToString(), "0 == 0");
}

TEST(ConstraintRecord, LabelComesFirst) {
  auto c = cn::Penalty(Vars<BI>({0, 1}), "c");
  EXPECT_EQ(c.ToString(), "c: q_0 + q_1 == 0");
  // Without a label the colon and space go too, and the text is built from the current label at
  // each call rather than stored.
  c.label_.clear();
  EXPECT_EQ(c.ToString(), "q_0 + q_1 == 0");
  std::ostringstream os;
  os << cn::LessEqualWithMethod(Vars<SD>({0, 1}), 1, "lab");
  EXPECT_EQ(os.str(), "lab: s_0 + s_1 <= 1");
}

TEST(ConstraintRecord, SatisfactionByListMapAndLookup) {
  // x0 + x2 - 1 == 0.
  auto c = cn::Penalty(Make<BI>({{{0}, 1}, {{2}, 1}, {{}, -1}}), "");
  // The list is indexed by variable number. x1 = 5 is not a binary value, but the polynomial
  // doesn't use x1, so it is ignored: 1 + 0 - 1 = 0.
  EXPECT_TRUE(c.IsSatisfied(std::vector<int>{1, 5, 0}));
  EXPECT_FALSE(c.IsSatisfied(std::vector<int>{1, 5, 1}));
  // The highest variable is 2, so at least three entries are needed; this is checked instead of
  // reading past the end.
  EXPECT_EQ(ErrorOf([&] { c.IsSatisfied(std::vector<int>{1, 0}); }), "list size is too small");
  // Keys the polynomial doesn't use, such as 9, are allowed, but a missing one, as in the next
  // line, is an error and not taken as 0.
  EXPECT_TRUE(c.IsSatisfied(std::unordered_map<Index, int>{{0, 0}, {2, 1}, {9, 4}}));
  EXPECT_THROW(c.IsSatisfied(std::unordered_map<Index, int>{{0, 0}}), std::out_of_range);
  std::vector<Index> asked;
  EXPECT_TRUE(c.IsSatisfiedWith([&](Index i) {
    asked.push_back(i);
    return i == 0 ? 1 : 0;
  }));
  // Two lookups for three terms: the constant asks for nothing.
  EXPECT_EQ(asked.size(), 2u);
  // The empty polynomial reads no value at all.
  auto e = cn::Penalty(BI(), "");
  EXPECT_TRUE(e.IsSatisfiedWith([](Index) -> int { throw std::logic_error("read"); }));
  // Integer values beyond 32 bits raise instead of wrapping.
  auto big = cn::Penalty(Make<BI>({{{0}, 2000000000}, {{1}, 2000000000}}), "");
  // The sum is 4000000000, above the 32-bit limit of 2147483647.
  EXPECT_THROW(big.IsSatisfied(std::vector<int>{1, 1}), std::overflow_error);
}

TEST(ConstraintRecord, CopiesCarryTheCaches) {
  auto c = cn::EqualTo(Vars<BI>({0, 1}), 1, "e");
  auto fresh = c;
  // This copy was taken before the penalty was generated, and filling the caches of c later must
  // not reach it.
  EXPECT_FALSE(fresh.penalty_);
  EXPECT_FALSE(fresh.logical_poly_);
  c.GetPenalty();
  auto copy = c;
  ASSERT_TRUE(copy.penalty_);
  ASSERT_TRUE(copy.logical_poly_);
  EXPECT_TRUE(copy.penalty_->Equals(*c.penalty_));
  EXPECT_EQ(copy.ToString(), "e: q_0 + q_1 == 1");
  auto moved = std::move(copy);
  EXPECT_TRUE(moved.penalty_);
  EXPECT_EQ(moved.ToString(), "e: q_0 + q_1 == 1");
}

// ---- integer to real --------------------------------------------------------------------

TEST(ConstraintConversion, IntegerToReal) {
  auto ci = cn::LessEqualWithMethod(Vars<BI>({0, 1, 2}), 0, "lab");
  ci.GetPenalty();
  Constraint<Binary, double> cd(ci);
  // Values are truncated toward zero before the integer test.
  EXPECT_TRUE(cd.eval_func_(0.7));
  EXPECT_FALSE(cd.eval_func_(1.2));
  EXPECT_TRUE(cd.eval_func_(-0.9));
  // NaN has no integer value, so it is answered with false before any conversion; 3e9 is a number
  // that doesn't fit an int, and raises.
  EXPECT_FALSE(cd.eval_func_(std::nan("")));
  EXPECT_THROW(cd.eval_func_(3e9), std::overflow_error);
  EXPECT_EQ(cd.label_, "lab");
  ASSERT_TRUE(cd.condition_);
  // The condition and the text are held separately: the stored condition is equality with 0, while
  // ToString still prints "<= 0".
  EXPECT_EQ(cd.condition_->kind_, 0);
  EXPECT_EQ(cd.condition_->value_, 0.0);
  // The caches are not converted. The real constraint starts without them and generates its own
  // penalty on request, which must then equal the integer one.
  EXPECT_FALSE(cd.penalty_);
  EXPECT_FALSE(cd.logical_poly_);
  EXPECT_EQ(cd.ToString(), "lab: q_0 + q_1 + q_2 <= 0");
  // The generator and the text truncate real coefficients first.
  Quadratizer q;
  BD pen = cd.penalty_func_(Make<BD>({{{0}, 1.7}, {{1}, -2.9}, {{2}, 0.4}}), q);
  // 1.7 becomes 1, -2.9 becomes -2, and 0.4 becomes 0, so the q_2 term disappears.
  EXPECT_EQ(pen.ToString(), "q_0 - 2 q_1");
  EXPECT_EQ(cd.stringify_func_(Make<BD>({{{0}, 2.5}})), "2 q_0 <= 0");
  cd.GetPenalty();
  EXPECT_TRUE(cd.penalty_->Equals(*ci.penalty_));
  // Wrappers around empty functions raise when called.
  Constraint<Ising, int> empty;
  // The penalty function is empty by default and the evaluation function is cleared here.
  // Converting must succeed even so; the error belongs to the later call.
  empty.eval_func_ = nullptr;
  Constraint<Ising, double> converted(empty);
  EXPECT_THROW(converted.GetPenalty(), std::bad_function_call);
  EXPECT_THROW(converted.eval_func_(0.0), std::bad_function_call);
  EXPECT_FALSE(converted.condition_);
}

// ---- publication ---------------------------------------------------------------------------

TEST(ConstraintPublication, QuadraticPlainPenaltyAndEquality) {
  const BI f = Make<BI>({{{0, 1}, 1}, {{2}, -2}});
  auto c = cn::Penalty(f, "");
  EXPECT_EQ(c.ReadPenalty().ToString(), "q_0 q_1 - 2 q_2");
  ASSERT_TRUE(c.logical_poly_);
  EXPECT_TRUE(c.logical_poly_->Equals(f));

  auto e = cn::EqualTo(Vars<BD>({0, 1}), 1.0, "");
  // For binary variables q * q = q, so (q_0 + q_1 - 1)^2 expands to 2 q_0 q_1 - q_0 - q_1 + 1.
  EXPECT_EQ(e.ReadPenalty().ToString(), "2 q_0 q_1 - q_0 - q_1 + 1");

  auto z = cn::Penalty(BD(), "");
  // An empty penalty is a valid result and is not mistaken for a missing one.
  EXPECT_TRUE(z.ReadPenalty().empty());
}

TEST(ConstraintPublication, RefusedBeforeTheGeneratorForCubicPolynomials) {
  auto c = cn::Penalty(Make<BI>({{{0, 1, 2}, 1}}), "");
  int calls = 0;
  // Counts its calls, to show that the degree is checked before the generator runs. The generator
  // itself would draw no index, so the refusal can come only from the cubic term.
  c.penalty_func_ = [&](const BI& p, Quadratizer&) {
    ++calls;
    return p;
  };
  EXPECT_EQ(ErrorOf([&] { c.GetPenalty(); }), kPublishing);
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(c.penalty_);
  EXPECT_FALSE(c.logical_poly_);
}

TEST(ConstraintPublication, RefusedWhenTheGeneratorDrawsAnIndex) {
  for (int method = 0; method < 6; ++method) {
    auto c = cn::LessEqualWithMethod(Vars<BI>({0, 1, 2, 3}), 2, "", IntegerEncodingMethod(method));
    // Four binaries with bound 2 need slack variables under each of the six encodings. The refusal
    // comes after the generator has run, and neither cache may be filled by then.
    EXPECT_EQ(ErrorOf([&] { c.ReadPenalty(); }), kPublishing) << method;
    EXPECT_FALSE(c.penalty_);
    EXPECT_FALSE(c.logical_poly_);
  }
  auto s = cn::GreaterEqualWithMethod(Vars<SI>({0, 1, 2}), -1, "");
  EXPECT_EQ(ErrorOf([&] { s.GetPenalty(); }), kPublishing);
  // A bound at or above the greatest value: nothing to draw, empty penalty.
  auto always = cn::LessEqualWithMethod(Vars<BI>({0, 1, 2, 3}), 4, "");
  EXPECT_TRUE(always.ReadPenalty().empty());
}

TEST(ConstraintPublication, ReadsOnceAndKeepsCachesOnFailure) {
  auto c = cn::Penalty(Vars<BI>({0}), "");
  int calls = 0;
  bool fail = false;
  // The flag and the counter are captured by reference, so the same generator can be made to fail
  // later in the test.
  c.penalty_func_ = [&](const BI& p, Quadratizer&) {
    ++calls;
    if (fail) throw std::runtime_error("generator failed");
    return p;
  };
  BI first = c.ReadPenalty();
  BI second = c.ReadPenalty();
  // The second read is served from the cache.
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(first.Equals(second));
  // ReadPenalty hands out a separate polynomial; adding a constant to it must leave the cached one
  // alone.
  first.AddConstant(5);
  EXPECT_TRUE(c.penalty_->Equals(Vars<BI>({0})));
  // A failing generator passes its error through and changes nothing.
  fail = true;
  c.poly_ = Vars<BI>({4});
  // GetPenalty runs the generator here although a penalty is already cached. Results may be stored
  // only after it returns, so the caches still describe the old polynomial q_0.
  EXPECT_EQ(ErrorOf([&] { c.GetPenalty(); }), "generator failed");
  EXPECT_TRUE(c.penalty_->Equals(Vars<BI>({0})));
  EXPECT_TRUE(c.logical_poly_->Equals(Vars<BI>({0})));
}

// ---- the model step ----------------------------------------------------------------------------

TEST(ConstraintBuild, RenumbersThenDrawsSlackAfterTheVariables) {
  // x9 + x2 + x5 <= 1 with a model that has mapped input 5 already.
  Quadratizer q;
  // Input 5 takes model index 0, which leaves 1 as the next free index.
  q.RegisterVariables(Vars<BI>({5}));
  auto c = cn::LessEqualWithMethod(Vars<BI>({9, 2, 5}), 2, "", IntegerEncodingMethod::Unary);
  c.Build(q);
  // 5 -> 0, then 2 -> 1, 9 -> 2; the two slack variables take 3 and 4.
  EXPECT_EQ(q.index_map_.at(2), 1u);
  EXPECT_EQ(q.index_map_.at(9), 2u);
  EXPECT_EQ(q.next_index_, 5u);
  ASSERT_TRUE(c.logical_poly_);
  EXPECT_EQ(c.logical_poly_->ToString(), "q_0 + q_1 + q_2");
  ASSERT_TRUE(c.penalty_);
  // Two unary slack variables cover the values 0 to 2, so the square can reach zero exactly when
  // the sum is at most 2.
  BI d = Vars<BI>({0, 1, 2}) - Vars<BI>({3, 4});
  EXPECT_TRUE(c.penalty_->Equals(BI::Multiply(d, d)));
  // The input polynomial stays in input indices.
  EXPECT_EQ(c.poly_.ToString(), "q_2 + q_5 + q_9");
  // Building again into the same quadratizer draws new slack variables.
  c.Build(q);
  // The inputs are already mapped and keep their indices; only the two slack variables are added,
  // taking the counter from 5 to 7.
  EXPECT_EQ(q.next_index_, 7u);
}

TEST(ConstraintBuild, KeepsTheLogicalPolynomialOnlyWhileQuadratic) {
  auto c = cn::Penalty(Make<BD>({{{3, 4, 8}, 1.5}}), "");
  // A constant replaces the default generator, so the cubic input is not reduced and the test sees
  // only what Build stores.
  c.penalty_func_ = [](const BD&, Quadratizer&) { return BD(2); };
  Quadratizer q;
  c.Build(q);
  EXPECT_TRUE(c.penalty_);
  // Unlike publication, Build accepts a cubic polynomial; it keeps the penalty and leaves the
  // logical polynomial unset.
  EXPECT_FALSE(c.logical_poly_);
  Constraint<Binary, double> none;
  none.poly_ = Vars<BD>({1});
  none.penalty_func_ = nullptr;
  EXPECT_THROW(none.Build(q), std::bad_function_call);
}

TEST(ConstraintTerms, TermsAndReferences) {
  using Term = ConstraintTerm<Binary, int, double>;
  ConstraintTerms<Binary, int, double> terms;
  // A term added without a weight gets 1.
  terms.emplace_back(cn::OneHot(Vars<BI>({0, 1}), "a"));
  terms.emplace_back(cn::OneHot(Vars<BI>({2, 3}), "b"), 2.5);
  EXPECT_EQ(terms[0].second, 1.0);
  EXPECT_EQ(terms[1].second, 2.5);
  // Refers to the term by list and position, so writes through it land in the list itself.
  ConstraintTermRef<Binary, int, double> ref(terms, 1);
  ref.weight() = 4.0;
  EXPECT_EQ(terms[1].second, 4.0);
  EXPECT_EQ(ref.constraint().label_, "b");
  Term copy = terms[1];
  copy.second = 1.0;
  EXPECT_EQ(terms[1].second, 4.0);
  // The reference follows its term when the list moves its storage, and
  // refuses to read past the list's end.
  for (int i = 0; i < 64; ++i) terms.emplace_back(cn::OneHot(Vars<BI>({0, 1}), "more"));
  EXPECT_EQ(ref.weight(), 4.0);
  terms.erase(terms.begin() + 1, terms.end());
  // One term is left, at position 0, so position 1 no longer exists and the access must raise.
  EXPECT_THROW(ref.weight(), std::out_of_range);
}

// ---- quadratizer ---------------------------------------------------------------------------------

TEST(ConstraintQuadratizer, RegisterAndChangeVariables) {
  Quadratizer q;
  // New variables are numbered in ascending input order, not in order of terms: 2, 5, 9 become 0,
  // 1, 2.
  q.RegisterVariables(Make<BD>({{{9}, 1}, {{2, 5}, 1}}));
  EXPECT_EQ(q.index_map_.at(2), 0u);
  EXPECT_EQ(q.index_map_.at(5), 1u);
  EXPECT_EQ(q.index_map_.at(9), 2u);
  EXPECT_EQ(q.next_index_, 3u);
  // Known variables keep their index, so 7 gets the next free one, 3, although it is smaller than
  // 9.
  q.RegisterVariables(Vars<BD>({5, 7}));
  EXPECT_EQ(q.index_map_.at(7), 3u);
  EXPECT_EQ(q.next_index_, 4u);
  BD changed = q.ChangeVariables(Make<BD>({{{9, 2}, 1.5}}));
  EXPECT_EQ(q.next_index_, 4u);
  // Inputs 9 and 2 map to 2 and 0, and the key has to be sorted again to {0, 2}.
  EXPECT_EQ(changed.terms.at(BD::Key({0, 2})), 1.5);
  // Ising keys are rebuilt by the Ising rule; the result takes the kind's symbol.
  SI s = Make<SI>({{{2, 9}, 3}});
  s.symbol = 'z';
  SI cs = q.ChangeVariables(s);
  EXPECT_EQ(cs.ToString(), "3 s_0 s_2");
  EXPECT_TRUE(q.ChangeVariables(BI()).empty());
  EXPECT_EQ(q.next_index_, 4u);
}

TEST(ConstraintQuadratizer, QuadraticTermsPassUnchangedUnderEveryMethod) {
  const BD p = Make<BD>({{{0, 1}, 2}, {{1}, -1}, {{}, 3}});
  // The method matters only for terms above degree two, so even 7 and -1 leave this polynomial as
  // it is.
  for (int m : {0, 1, 2, 3, 4, 7, -1}) {
    Quadratizer q{QuadratizationMethod(m)};
    // Indices 0 and 1 are used by the polynomial; starting the counter at 2 makes an unwanted draw
    // visible.
    q.next_index_ = 2;
    BD r = q.Quadratize(p);
    EXPECT_TRUE(r.Equals(p)) << m;
    EXPECT_EQ(r.symbol, 'q');
    EXPECT_EQ(q.next_index_, 2u);
  }
  Quadratizer q;
  SI s = Make<SI>({{{0, 1}, 2}, {{1}, -1}});
  s.symbol = 'z';
  SI r = q.Quadratize(s);
  // Equals compares terms and not symbols: s has 'z', while the result carries the default symbol
  // of its kind.
  EXPECT_TRUE(r.Equals(s));
  EXPECT_EQ(r.symbol, IsingDefaultSymbol);
  EXPECT_TRUE(q.Quadratize(BI()).empty());
}

TEST(ConstraintQuadratizer, CounterNeverWrapsAndCopiesAreIndependent) {
  Quadratizer q;
  // The largest Index value is not handed out. The last index drawn is max - 1, after which the
  // counter rests at max and each further call raises without moving it.
  q.next_index_ = std::numeric_limits<Index>::max() - 1;
  EXPECT_EQ(q.NewIndex(), std::numeric_limits<Index>::max() - 1);
  EXPECT_THROW(q.NewIndex(), std::overflow_error);
  EXPECT_EQ(q.next_index_, std::numeric_limits<Index>::max());

  Quadratizer a;
  a.RegisterVariables(Vars<BI>({4}));
  // The copy takes over both the map and the counter, so b draws 1 next, and neither that nor
  // registering 8 may show in a.
  Quadratizer b = a;
  EXPECT_EQ(b.NewIndex(), 1u);
  EXPECT_EQ(a.next_index_, 1u);
  b.RegisterVariables(Vars<BI>({8}));
  EXPECT_EQ(a.index_map_.count(8), 0u);
}
