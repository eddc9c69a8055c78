/*
 * Checks how a polynomial's value range is found, when a real polynomial counts as integer-valued,
 * and how a slack variable over [lo, hi] is written in binary variables or spins. GetRange gives
 * bounds, IntegerRange turns them into integers, and the encoders draw slack variables from a
 * Quadratizer's counter. The penalty generators square the difference between a polynomial and
 * such a slack. Tables drive most tests, and small cases are settled by enumerating assignments.
 * Since indices come from the counter, its starting value and the order of draws are part of each
 * expected result.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "constraint_test_helpers.h"

using namespace constraint_test;
namespace rp = liborv::range_poly;
namespace cn = liborv::constraint;

namespace {
constexpr int kMin = std::numeric_limits<int>::min();
constexpr int kMax = std::numeric_limits<int>::max();
// Non-integral coefficients, fractional range ends and ends outside 32 bits are all expected to
// raise this one text, so the tests compare the whole message.
const char* const kNotIntegral = "The given polynomial must be a subset of integers.";

}  // namespace

// ---- floor of log2 and square root ----------------------------------------------------

TEST(RangePolyLog2Floor, Table) {
  // Zero has no logarithm and is defined as 0 here. The other rows sit on both sides of powers of
  // two, where an off-by-one would show, up to the top bit of 32.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> table = {
      {0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {7, 2}, {8, 3}, {65535, 15}, {65536, 16}, {0xFFFFFFFFu, 31}};
  for (auto [n, r] : table) EXPECT_EQ(rp::Log2Floor(n), r) << n;
}

TEST(RangePolyFloorSqrt, IsTheIntegerSquareRootAtEverySquareBoundary) {
  for (std::int64_t c : {0, 1, 2, 3, 46339, 46340}) {
    EXPECT_EQ(rp::FloorSqrt(c * c), c);
    // One below a square must drop to the next lower root, which a floating-point root rounded up
    // would miss. Zero is left out because its predecessor is negative.
    if (c > 0) {
      EXPECT_EQ(rp::FloorSqrt(c * c - 1), c - 1);
    }
  }
  // 46340 squared is 2147395600 and 46341 squared is already above INT_MAX, so this is the largest
  // root an int argument can give.
  EXPECT_EQ(rp::FloorSqrt(kMax), 46340);
}

// ---- value ranges ---------------------------------------------------------------------

namespace {
// Terms are stored with int coefficients, which both the integer and the real kinds hold exactly,
// so one row serves two polynomial types.
struct GetRangeCase {
  bool ising;
  std::vector<std::pair<std::vector<Index>, int>> terms;
  int lo, hi;
};

// GoogleTest finds this overload by argument-dependent lookup and prints it in failure messages in
// place of the raw bytes of the struct.
void PrintTo(const GetRangeCase& c, std::ostream* os) {
  *os << (c.ising ? "ising" : "binary") << " [" << c.lo << ", " << c.hi << "]";
}

class RangePolyGetRange : public ::testing::TestWithParam<GetRangeCase> {};

}  // namespace

TEST_P(RangePolyGetRange, SameForIntegerAndRealCoefficients) {
  const auto& c = GetParam();
  // The empty polynomial passed in selects the type; the lambda fills its own copy and expects the
  // same ends whatever the coefficient type.
  auto check = [&](auto p) {
    using P = decltype(p);
    for (const auto& [idx, a] : c.terms) p.AddTerm(typename P::Key(idx), static_cast<typename P::coef_type>(a));
    auto [lo, hi] = GetRange(p);
    EXPECT_EQ(lo, c.lo);
    EXPECT_EQ(hi, c.hi);
  };
  if (c.ising) {
    check(SI());
    check(SD());
  } else {
    check(BI());
    check(BD());
  }
}

// The range is a bound from the signs of the coefficients, not the set of values taken. For x0 -
// x0 x1 it is [-1, 1] though the values are 0 and 1, and for s0 + s1 + s0 s1 it is [-3, 3] though
// the least value is -1.
INSTANTIATE_TEST_SUITE_P(
    Table, RangePolyGetRange,
    ::testing::Values(GetRangeCase{false, {}, 0, 0}, GetRangeCase{false, {{{}, 7}}, 7, 7},
                      GetRangeCase{false, {{{0}, 1}, {{1}, 1}, {{2}, -2}, {{}, 3}}, 1, 5},
                      GetRangeCase{false, {{{0, 1, 2}, 2}, {{0}, -1}}, -1, 2},
                      GetRangeCase{false, {{{0}, 1}, {{0, 1}, -1}}, -1, 1},
                      GetRangeCase{true, {{{0}, 2}, {{0, 1}, -3}, {{}, 1}}, -4, 6}, GetRangeCase{true, {{{0}, -1}}, -1, 1},
                      GetRangeCase{true, {{{0}, 1}, {{1}, 1}, {{0, 1}, 1}}, -3, 3}));

TEST(RangePolyGetRange, IntegerEndsOutside32BitsRaiseOverflow) {
  EXPECT_THROW(GetRange(Make<BI>({{{0}, 2000000000}, {{1}, 2000000000}})), std::overflow_error);
  EXPECT_THROW(GetRange(Make<BI>({{{0}, -2000000000}, {{1}, -2000000000}})), std::overflow_error);
  EXPECT_THROW(GetRange(Make<SI>({{{0}, kMin}})), std::overflow_error);  // |INT_MIN| does not fit
  // Each end has to fit by itself. The width of this range, 4000000000, does not fit an int and
  // raises nothing.
  auto [lo, hi] = GetRange(Make<BI>({{{0}, 2000000000}, {{1}, -2000000000}}));
  EXPECT_EQ(lo, -2000000000);
  EXPECT_EQ(hi, 2000000000);
  auto [l2, h2] = GetRange(Make<BI>({{{0}, kMin}, {{1}, kMax}}));
  EXPECT_EQ(l2, kMin);
  EXPECT_EQ(h2, kMax);
}

TEST(RangePolyToIntegerRange, RoundsWithinToleranceElseRaises) {
  EXPECT_EQ(cn::ToIntegerRange(0, 5), std::make_pair(0, 5));
  // Both ends are off by 5e-11 and are rounded to the nearest integer; truncation would turn
  // 3.99999999995 into 3.
  EXPECT_EQ(cn::ToIntegerRange(-2.00000000005, 3.99999999995), std::make_pair(-2, 4));
  EXPECT_EQ(cn::ToIntegerRange(-2147483648.0, 0), std::make_pair(kMin, 0));
  EXPECT_EQ(cn::ToIntegerRange(0, 2147483647.0), std::make_pair(0, kMax));
  // Covers a fraction at either end, values just or far outside 32 bits, and NaN and infinity,
  // which must be refused before a conversion to int, as that would be undefined for them.
  for (auto [lo, hi] : std::vector<std::pair<double, double>>{
           {0.5, 3}, {1, 2.5}, {1, 3e9}, {std::nan(""), 0}, {0, INFINITY}, {-2147483649.0, 0}}) {
    EXPECT_EQ(ErrorOf([&] { cn::ToIntegerRange(lo, hi); }), kNotIntegral) << lo << " " << hi;
  }
}

// ---- integrality of real polynomials -----------------------------------------------------

namespace {

// The polynomial is built inside the function object, so binary and spin cases of different types
// can share one table.
struct IntegralCase {
  const char* name;
  std::function<void()> check;  // raises when refused
  bool accepted;
};

void PrintTo(const IntegralCase& c, std::ostream* os) { *os << c.name; }

class RangePolyIntegerValued : public ::testing::TestWithParam<IntegralCase> {};

}  // namespace

TEST_P(RangePolyIntegerValued, ExactTestOverBinaryCoefficients) {
  const auto& c = GetParam();
  if (c.accepted) {
    EXPECT_NO_THROW(c.check());
  } else {
    EXPECT_EQ(ErrorOf(c.check), kNotIntegral);
  }
}

// A polynomial in 0/1 variables takes integer values everywhere exactly when all its coefficients
// are integers. Spins are judged after putting s = 2x - 1: 0.5 s0 s1 + 0.5 becomes 2 x0 x1 - x0 -
// x1 + 1 and passes, while 0.5 s0 becomes x0 - 0.5 and fails.
INSTANTIATE_TEST_SUITE_P(
    Table, RangePolyIntegerValued,
    ::testing::Values(
        IntegralCase{"BinaryIntegers", [] { cn::CheckIntegerValued(Make<BD>({{{0}, 1}, {{1}, 2}, {{}, -3}})); },
                     true},
        IntegralCase{"BinaryNearIntegers", [] { cn::CheckIntegerValued(Make<BD>({{{0}, 1.00000000005}})); }, true},
        // Both range ends are integers, but the value at x0 = 1 is 0.5.
        IntegralCase{"BinaryHalves", [] { cn::CheckIntegerValued(Make<BD>({{{0}, 0.5}, {{1}, 0.5}, {{2}, 1}})); },
                     false},
        IntegralCase{"BinaryTenths",
                     [] { cn::CheckIntegerValued(Make<BD>({{{0}, 0.7}, {{1}, 0.2}, {{2}, 0.1}})); }, false},
        IntegralCase{"BinaryNan", [] { cn::CheckIntegerValued(Make<BD>({{{0}, std::nan("")}})); }, false},
        // 0.5 s0 + 0.5 s1 = x0 + x1 - 1.
        IntegralCase{"IsingHalves", [] { cn::CheckIntegerValued(Make<SD>({{{0}, 0.5}, {{1}, 0.5}})); }, true},
        // 0.5 s0 + 0.5 s0 s1 = 2 x0 x1 - x1.
        IntegralCase{"IsingHalvesOfDegreeTwo", [] { cn::CheckIntegerValued(Make<SD>({{{0}, 0.5}, {{0, 1}, 0.5}})); },
                     true},
        IntegralCase{"IsingHalfWithConstant", [] { cn::CheckIntegerValued(Make<SD>({{{0, 1}, 0.5}, {{}, 0.5}})); },
                     true},
        IntegralCase{"IsingSingleHalf", [] { cn::CheckIntegerValued(Make<SD>({{{0}, 0.5}})); }, false},
        // Values include 0.5 (s0 = s1 = s3 = 1, s2 = -1); only the first level's
        // sums show it, which the last term alone would not ask for.
        IntegralCase{"IsingQuartersBeforeAHalf",
                     [] { cn::CheckIntegerValued(Make<SD>({{{0, 1}, 0.25}, {{0, 2}, 0.25}, {{3}, 0.5}})); }, false},
        // Values -1, -0.5, 0.5, 1: integral ends, fractional values.
        IntegralCase{"IsingQuarters", [] { cn::CheckIntegerValued(Make<SD>({{{0}, 0.25}, {{1}, 0.75}})); }, false},
        IntegralCase{"IsingIntegers", [] { cn::CheckIntegerValued(Make<SD>({{{0, 1, 2}, 3}, {{}, -1}})); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RangePolyIntegerRange, RealKindsAreTestedIntegerKindsTakenAsTheyCome) {
  // Half coefficients are accepted because the test looks at values, which here are -1, 0 and 1.
  EXPECT_EQ(cn::IntegerRange(Make<SD>({{{0}, 0.5}, {{1}, 0.5}})), std::make_pair(-1, 1));
  EXPECT_EQ(cn::IntegerRange(Make<BD>({{{0}, 2}, {{1}, -3}, {{}, 1}})), std::make_pair(-2, 3));
  EXPECT_EQ(cn::IntegerRange(Make<BI>({{{0}, 2}, {{1}, -3}, {{}, 1}})), std::make_pair(-2, 3));
  EXPECT_EQ(ErrorOf([] { cn::IntegerRange(Make<BD>({{{0}, 0.5}})); }), kNotIntegral);
  // Integer-valued but too wide for 32 bits.
  EXPECT_EQ(ErrorOf([] { cn::IntegerRange(Make<BD>({{{0}, 3e9}})); }), kNotIntegral);
}

TEST(RangePolyAddIntConstant, ChecksTheNewConstantNotTheAddend) {
  BI p = Make<BI>({{{0}, 1}, {{}, -5}});
  // -5 + 2147483648 = 2147483643, which is INT_MAX - 4. The sum has to be formed in 64 bits before
  // it is checked.
  AddIntConstant(p, -std::int64_t(kMin));  // -INT_MIN itself does not fit
  EXPECT_EQ(p.Constant(), kMax - 4);
  // One more than fits, since 4 is the room left. The next line shows that the refused call did
  // not change the polynomial.
  EXPECT_THROW(AddIntConstant(p, 5), std::overflow_error);
  EXPECT_EQ(p.Constant(), kMax - 4);
  AddIntConstant(p, -(kMax - 4));
  EXPECT_EQ(p.ToString(), "q_0");
  EXPECT_EQ(p.size(), 1u);  // the zero constant is erased, not kept as a term
}

// ---- encodings ----------------------------------------------------------------------------

namespace {

using EncodeFn = std::function<BI(int, int, Quadratizer&)>;

// Puts the encodings, which are separate types, behind one signature. The inverse flag marks those
// that count down from hi, whose weights are negative.
struct Encoder {
  const char* name;
  EncodeFn encode;
  bool inverse;
};

const std::vector<Encoder>& Encoders() {
  // Built once and kept for the whole run, so the references that EncoderNamed returns stay valid.
  static const std::vector<Encoder> all = {
      {"unary", [](int lo, int hi, Quadratizer& q) { return rp::UnaryEncoding::Encode<int>(lo, hi, q); }, false},
      {"binary", [](int lo, int hi, Quadratizer& q) { return rp::BinaryEncoding<>::Encode<int>(lo, hi, q); }, false},
      {"inv-binary", [](int lo, int hi, Quadratizer& q) { return rp::InvBinaryEncoding<>::Encode<int>(lo, hi, q); },
       true},
      {"linear", [](int lo, int hi, Quadratizer& q) { return rp::Linear<>::Encode<int>(lo, hi, q); }, false},
      {"inv-linear", [](int lo, int hi, Quadratizer& q) { return rp::InvLinear<>::Encode<int>(lo, hi, q); }, true},
      {"auto", [](int lo, int hi, Quadratizer& q) { return rp::AutoSelectedEncoding<>::Encode<int>(lo, hi, q); },
       false},
  };
  return all;
}

const Encoder& EncoderNamed(std::string_view name) {
  for (const auto& e : Encoders()) {
    if (name == e.name) return e;
  }
  // A misspelt name in a table stops its test here instead of quietly testing another encoding.
  throw std::logic_error("no encoder " + std::string(name));
}

}  // namespace

namespace {

struct WeightCase {
  const char* encoder;
  int width;                 // hi - lo
  std::vector<int> weights;  // in drawing order, as magnitudes
};

void PrintTo(const WeightCase& c, std::ostream* os) { *os << c.encoder << " width " << c.width; }

class RangePolyEncodingWeights : public ::testing::TestWithParam<WeightCase> {};

}  // namespace

// Weights and drawing order, from lo = 2 with the counter at 7; the inverse
// forms negate the weights and take hi as their constant.
TEST_P(RangePolyEncodingWeights, InDrawingOrder) {
  const auto& c = GetParam();
  const Encoder& e = EncoderNamed(c.encoder);
  // With lo = 2 neither possible constant, lo or hi, is zero. A zero constant would be erased, and
  // the size check of n + 1 terms below would fail.
  const int lo = 2, hi = 2 + c.width;
  Quadratizer q;
  q.next_index_ = 7;
  BI y = e.encode(lo, hi, q);
  const Index n = static_cast<Index>(c.weights.size());
  // The counter must move by exactly the number of weights, so no index is skipped or drawn
  // without being used.
  EXPECT_EQ(q.next_index_, 7 + n);
  std::vector<int> expected = c.weights;
  if (e.inverse) {
    for (int& w : expected) w = -w;
  }
  EXPECT_EQ(WeightsFrom(y, 7, n), expected);
  EXPECT_EQ(y.Constant(), e.inverse ? hi : lo);
  EXPECT_EQ(y.size(), n + 1);
  // The real kind holds the same terms.
  Quadratizer qd;
  qd.next_index_ = 7;
  // The last branch takes any name not listed before it, so an encoder added to Encoders() needs
  // its own branch here or the automatic one is compared in its place.
  BD yd = c.encoder == std::string("unary")        ? rp::UnaryEncoding::Encode<double>(lo, hi, qd)
          : c.encoder == std::string("binary")     ? rp::BinaryEncoding<>::Encode<double>(lo, hi, qd)
          : c.encoder == std::string("inv-binary") ? rp::InvBinaryEncoding<>::Encode<double>(lo, hi, qd)
          : c.encoder == std::string("linear")     ? rp::Linear<>::Encode<double>(lo, hi, qd)
          : c.encoder == std::string("inv-linear") ? rp::InvLinear<>::Encode<double>(lo, hi, qd)
                                                   : rp::AutoSelectedEncoding<>::Encode<double>(lo, hi, qd);
  EXPECT_TRUE(yd.Equals(y));
}

namespace {

// Binary weights are powers of two and then the rest: for 100, 1 to 32 sum to 63 and 37 is left.
// Linear weights 1, 1, 2, 2 .. m sum to m squared, with m the integer root of the width, and the
// rest is split in two with the larger half first. For 30, m = 5 gives 25 and the rest 5 becomes 3
// and 2.
std::vector<WeightCase> WeightTable() {
  std::vector<WeightCase> t = {
      {"unary", 1, {1}},
      {"unary", 4, {1, 1, 1, 1}},
      {"binary", 1, {1}},
      {"binary", 2, {1, 1}},
      {"binary", 3, {1, 2}},
      {"binary", 4, {1, 2, 1}},
      {"binary", 5, {1, 2, 2}},
      {"binary", 6, {1, 2, 3}},
      {"binary", 7, {1, 2, 4}},
      {"binary", 8, {1, 2, 4, 1}},
      {"binary", 10, {1, 2, 4, 3}},
      {"binary", 12, {1, 2, 4, 5}},
      {"binary", 15, {1, 2, 4, 8}},
      {"binary", 16, {1, 2, 4, 8, 1}},
      {"binary", 100, {1, 2, 4, 8, 16, 32, 37}},
      {"inv-binary", 1, {1}},
      {"inv-binary", 4, {1, 2, 1}},
      {"inv-binary", 8, {1, 2, 4, 1}},
      {"linear", 1, {1}},
      {"linear", 2, {1, 1}},
      {"linear", 3, {1, 1, 1}},
      {"linear", 4, {1, 1, 2}},
      {"linear", 5, {1, 1, 2, 1}},
      {"linear", 6, {1, 1, 2, 1, 1}},
      {"linear", 7, {1, 1, 2, 2, 1}},
      {"linear", 8, {1, 1, 2, 2, 2}},
      {"linear", 9, {1, 1, 2, 2, 3}},
      {"linear", 10, {1, 1, 2, 2, 3, 1}},
      {"linear", 12, {1, 1, 2, 2, 3, 2, 1}},
      {"linear", 14, {1, 1, 2, 2, 3, 3, 2}},
      {"linear", 15, {1, 1, 2, 2, 3, 3, 3}},
      {"linear", 16, {1, 1, 2, 2, 3, 3, 4}},
      {"linear", 30, {1, 1, 2, 2, 3, 3, 4, 4, 5, 3, 2}},
      {"linear", 99, {1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 9}},
      {"linear", 100, {1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10}},
      {"inv-linear", 2, {1, 1}},
      {"inv-linear", 7, {1, 1, 2, 2, 1}},
      {"inv-linear", 12, {1, 1, 2, 2, 3, 2, 1}},
      {"auto", 1, {1}},
      {"auto", 2, {1, 1}},
      {"auto", 3, {1, 1, 1}},
      {"auto", 4, {1, 1, 1, 1}},
      {"auto", 5, {1, 2, 2}},
      {"auto", 8, {1, 2, 4, 1}},
      {"auto", 12, {1, 2, 4, 5}},
      {"auto", 16, {1, 2, 4, 8, 1}},
      {"auto", 100, {1, 2, 4, 8, 16, 32, 37}},
  };
  return t;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(Table, RangePolyEncodingWeights, ::testing::ValuesIn(WeightTable()), [](const auto& info) {
  std::string s = std::string(info.param.encoder) + "_" + std::to_string(info.param.width);
  // A hyphen is not allowed in a GoogleTest test name, so "inv-binary" with width 4 becomes
  // inv_binary_4.
  for (char& ch : s) {
    if (ch == '-') ch = '_';
  }
  return s;
});

TEST(RangePolyEncodingCounts, LinearAndBinaryCountsDecideTheAutomaticChoice) {
  struct Row {
    std::uint32_t n, linear, binary;
    bool chooses_binary;
  };
  for (auto r : std::vector<Row>{{1, 1, 1, false},
                                 {2, 2, 2, false},
                                 {3, 3, 2, false},
                                 {4, 3, 3, false},
                                 {5, 4, 3, true},
                                 {8, 5, 4, true},
                                 {12, 7, 4, true},
                                 {16, 7, 5, true},
                                 {100, 19, 7, true},
                                 {1000, 63, 10, true}}) {
    // For 1000 the root is 31, so 2 * 31 - 1 = 61 weights sum to 961 and the remaining 39 takes
    // two more: 63 variables, against 10 for binary.
    EXPECT_EQ(rp::LinearVariableCount(r.n), r.linear) << r.n;
    EXPECT_EQ(rp::BinaryVariableCount(r.n), r.binary) << r.n;
    // The range starts at -3 to show that the width alone counts. At width 3 binary needs 2
    // variables against 3 and is still not chosen, since the switch comes at width 5.
    EXPECT_EQ(rp::AutoSelectedEncoding<>::ChoosesBinary(-3, -3 + int(r.n)), r.chooses_binary) << r.n;
  }
  // Unary up to 4, binary from 5 on, over a wide sweep.
  for (int n = 1; n < 5000; ++n) EXPECT_EQ(rp::AutoSelectedEncoding<>::ChoosesBinary(0, n), n >= 5) << n;
}

namespace {

// first is the counter before the encoding and next the counter after it. Where lo equals hi the
// two are the same, because nothing is drawn.
struct SlackTextCase {
  const char* encoder;
  int lo, hi;
  Index first;
  const char* text;
  Index next;
};

void PrintTo(const SlackTextCase& c, std::ostream* os) { *os << c.encoder << " [" << c.lo << ", " << c.hi << "]"; }

class RangePolyEncodingText : public ::testing::TestWithParam<SlackTextCase> {};

}  // namespace

TEST_P(RangePolyEncodingText, PrintedSlack) {
  const auto& c = GetParam();
  Quadratizer q;
  q.next_index_ = c.first;
  BI y = EncoderNamed(c.encoder).encode(c.lo, c.hi, q);
  EXPECT_EQ(y.ToString(), c.text);
  EXPECT_EQ(q.next_index_, c.next);
}

// The texts fix the drawing order, as variables print by rising index with the constant last. A
// constant of 0 is not printed unless nothing else is there, so the range [0, 0] prints "0".
INSTANTIATE_TEST_SUITE_P(
    Table, RangePolyEncodingText,
    ::testing::Values(
        // f = x0 + ... + x4 <= 3 with the counter at 5.
        SlackTextCase{"unary", 0, 3, 5, "q_5 + q_6 + q_7", 8}, SlackTextCase{"binary", 0, 3, 5, "q_5 + 2 q_6", 7},
        SlackTextCase{"inv-binary", 0, 3, 5, "- q_5 - 2 q_6 + 3", 7},
        // f = x0 + ... + x9 <= 7 with the counter at 10.
        SlackTextCase{"linear", 0, 7, 10, "q_10 + q_11 + 2 q_12 + 2 q_13 + q_14", 15},
        SlackTextCase{"inv-linear", 0, 7, 10, "- q_10 - q_11 - 2 q_12 - 2 q_13 - q_14 + 7", 15},
        SlackTextCase{"auto", 0, 7, 10, "q_10 + 2 q_11 + 4 q_12", 13},
        SlackTextCase{"linear", 0, 4, 10, "q_10 + q_11 + 2 q_12", 13},
        SlackTextCase{"auto", 0, 4, 10, "q_10 + q_11 + q_12 + q_13", 14},
        // Negative bounds, and hi = 0 for the inverse forms (no constant).
        SlackTextCase{"binary", -3, 2, 0, "q_0 + 2 q_1 + 2 q_2 - 3", 3},
        SlackTextCase{"linear", -3, 4, 0, "q_0 + q_1 + 2 q_2 + 2 q_3 + q_4 - 3", 5},
        SlackTextCase{"inv-binary", -3, 0, 0, "- q_0 - 2 q_1", 2},
        SlackTextCase{"inv-linear", -2, 0, 0, "- q_0 - q_1", 2},
        SlackTextCase{"binary", 3, 11, 10, "q_10 + 2 q_11 + 4 q_12 + q_13 + 3", 14},
        SlackTextCase{"inv-binary", 3, 11, 10, "- q_10 - 2 q_11 - 4 q_12 - q_13 + 11", 14},
        // One value: the constant, and nothing drawn.
        SlackTextCase{"unary", 4, 4, 3, "4", 3}, SlackTextCase{"binary", 4, 4, 3, "4", 3},
        SlackTextCase{"inv-binary", 4, 4, 3, "4", 3}, SlackTextCase{"linear", 0, 0, 3, "0", 3},
        SlackTextCase{"inv-linear", 4, 4, 3, "4", 3}, SlackTextCase{"auto", 4, 4, 3, "4", 3}));

// Every encoding reaches exactly the integers of [lo, hi], each with some
// assignment of its slack variables.
TEST(RangePolyEncodingValues, AttainExactlyTheRange) {
  for (const auto& e : Encoders()) {
    for (int lo : {-3, 0, 2}) {
      // Unary draws one variable for each unit of width, so width 40 would mean 2^40 assignments;
      // at 12 there are 4096. The linear form at width 40 needs 13 variables.
      const int max_width = std::string(e.name) == "unary" ? 12 : 40;
      for (int width = 0; width <= max_width; ++width) {
        // A new counter starts at 0, so the slack variables are exactly 0 .. next_index_ - 1 and
        // each has a value in the assignment below.
        Quadratizer q;
        BI y = e.encode(lo, lo + width, q);
        std::set<int> values;
        ForEachAssignment(q.next_index_, false, [&](const std::vector<int>& v) { values.insert(y.Evaluate(v)); });
        std::set<int> expected;
        for (int v = lo; v <= lo + width; ++v) expected.insert(v);
        // Comparing sets catches both faults at once: a gap inside the range and a value outside
        // it. Width 0 leaves one empty assignment and the single value lo.
        EXPECT_EQ(values, expected) << e.name << " [" << lo << ", " << lo + width << "]";
      }
    }
  }
}

TEST(RangePolyRemainders, MonomialAndBinomial) {
  // One quadratizer serves all calls in this test, so the index in each text depends on the calls
  // before it; inserting a call shifts the later ones.
  Quadratizer q;
  EXPECT_EQ(rp::Monomial<>::Remainder<int>(3, 3, q).ToString(), "3");
  EXPECT_EQ(rp::Monomial<>::Remainder<int>(0, 0, q).ToString(), "0");
  EXPECT_EQ(q.next_index_, 0u);
  // A single variable of weight 5 reaches 2 and 7 and nothing between. The gap has to be filled by
  // the other slack variables when this form closes an encoding.
  EXPECT_EQ(rp::Monomial<>::Remainder<int>(2, 7, q).ToString(), "5 q_0 + 2");
  // A width of 1 can't be split into two positive halves, so one variable is drawn instead of two.
  EXPECT_EQ(rp::Binomial<>::Remainder<int>(2, 3, q).ToString(), "q_1 + 2");
  EXPECT_EQ(rp::Binomial<>::Remainder<int>(0, 3, q).ToString(), "2 q_2 + q_3");  // larger half drawn first
  EXPECT_EQ(rp::Binomial<>::Remainder<int>(0, 5, q).ToString(), "3 q_4 + 2 q_5");
  EXPECT_EQ(rp::Binomial<>::Remainder<int>(1, 5, q).ToString(), "2 q_6 + 2 q_7 + 1");
  EXPECT_EQ(q.next_index_, 8u);
  // Slack draws just the regular weights and reports their sum: 1 + 1 + 2 + 2 + 3 = 9 of 12, which
  // leaves 3 for the remainder.
  auto [s, total] = rp::Linear<>::Slack<int>(0, 12, q);
  EXPECT_EQ(s.ToString(), "q_8 + q_9 + 2 q_10 + 2 q_11 + 3 q_12");
  EXPECT_EQ(total, 9);
}

TEST(RangePolyEncodingLimits, UnarySlackSizeAndRangeWidth) {
  Quadratizer q;
  EXPECT_EQ(ErrorOf([&] { rp::UnaryEncoding::Encode<int>(0, 100001, q); }),
            "The slack of the range [0, 100001] would need 100001 variables; at most 100000 are allowed.");
  // The size is checked before the first draw, so a refused range leaves the counter where it was.
  EXPECT_EQ(q.next_index_, 0u);
  // 100000 variables are exactly the limit, and the constant -5 is the one further term.
  EXPECT_EQ(rp::UnaryEncoding::Encode<int>(-5, 99995, q).size(), 100001u);
  EXPECT_EQ(q.next_index_, 100000u);

  // hi - lo + 1 = INT_MAX still fits (31 variables), one more does not.
  Quadratizer b;
  BI y = rp::BinaryEncoding<>::Encode<int>(0, kMax - 1, b);
  EXPECT_EQ(b.next_index_, 31u);
  EXPECT_EQ(y.Constant(), 0);
  // The powers 1 to 2^29 sum to 2^30 - 1. Taken from the width 2147483646 they leave 2^30 - 1
  // again, which is the weight of the 31st variable.
  EXPECT_EQ(WeightsFrom(y, 29, 2), (std::vector<int>{1 << 29, (1 << 30) - 1}));
  EXPECT_THROW(rp::BinaryEncoding<>::Encode<int>(-1, kMax - 1, b), std::overflow_error);
  EXPECT_THROW(rp::Linear<>::Encode<int>(kMin, kMax, b), std::overflow_error);
  EXPECT_THROW(rp::InvBinaryEncoding<>::Encode<int>(kMin, 0, b), std::overflow_error);
  // None of the three refused ranges drew a variable.
  EXPECT_EQ(b.next_index_, 31u);
}

// ---- slack penalty generators ----------------------------------------------------------------

TEST(RangePolySlackPenalty, BinaryGeneratorIsTheSquareOfFMinusTheSlack) {
  const BI f = Vars<BI>({0, 1, 2, 3, 4});
  // The number becomes an IntegerEncodingMethod and also indexes names below, so that array must
  // list the encoders in the order of the enumeration values.
  for (int method = 0; method < 6; ++method) {
    Quadratizer q;
    q.next_index_ = 5;
    auto gen = cn::MakeSlackPenalty<Binary, int>(0, 3, IntegerEncodingMethod(method));
    BI pen = gen(f, q);
    // Rebuild the slack the same way and compare with (f - y)^2.
    Quadratizer r;
    // Must match the start of q, so that the rebuilt slack has the same indices as the one inside
    // the penalty.
    r.next_index_ = 5;
    const char* names[] = {"unary", "binary", "inv-binary", "linear", "inv-linear", "auto"};
    BI d = f - EncoderNamed(names[method]).encode(0, 3, r);
    EXPECT_TRUE(pen.Equals(BI::Multiply(d, d))) << method << ": " << pen.ToString();
    EXPECT_EQ(q.next_index_, r.next_index_);
  }
}

TEST(RangePolySlackPenalty, UnaryPenaltyText) {
  Quadratizer q;
  q.next_index_ = 3;
  // This is (x0 + x1 + x2 - x3 - x4)^2. Because x^2 = x for 0/1 variables, the squares show up as
  // five linear terms of weight +1, and no constant appears.
  BI pen = rp::UnaryEncoding::Penalty<BI>{0, 2, {}}(Vars<BI>({0, 1, 2}), q);
  EXPECT_EQ(pen.ToString(),
            "2 q_0 q_1 + 2 q_0 q_2 - 2 q_0 q_3 - 2 q_0 q_4 + 2 q_1 q_2 - 2 q_1 q_3 - 2 q_1 q_4 - 2 q_2 q_3 - 2 q_2 q_4 "
            "+ 2 q_3 q_4 + q_0 + q_1 + q_2 + q_3 + q_4");
  EXPECT_EQ(q.next_index_, 5u);
}

namespace {

// Expected Ising slack penalty: (2f - (lo + hi) - sum of the slack spins)^2.
template <class P>
P ExpectedIsingSlackPenalty(const P& f, int lo, int hi, Index first) {
  // Doubling f matches the step of 2 in a sum of spins. With n = hi - lo spins, 2f - (lo + hi)
  // equals 2 (f - lo) - n, which the spin sum can meet exactly when f is an integer from lo to hi.
  P d = f.Scaled(2);
  d.AddConstant(-(lo + hi));
  for (int i = 0; i < hi - lo; ++i) d.AddTerm(typename P::Key{Index(first + i)}, -1);
  return P::Multiply(d, d);
}

}  // namespace

TEST(RangePolyIsingSlackPenalty, WorkedExamples) {
  // less_equal(s0 + s1 + s2 + s3, 0), counter at 4.
  {
    Quadratizer q;
    q.next_index_ = 4;
    const SI f = Vars<SI>({0, 1, 2, 3});
    SI pen = rp::IsingSlackPenalty<SI>{-4, 0}(f, q);
    EXPECT_EQ(q.next_index_, 8u);
    EXPECT_TRUE(pen.Equals(ExpectedIsingSlackPenalty(f, -4, 0, 4)));
    // The squared expression is 2f + 4 minus four spins. As s^2 = 1, the constant is 16 + 4 * 4 +
    // 4 * 1 = 36. The cross terms give 2 * 2 * 4 = 16 for a spin of f and 2 * 4 * -1 = -8 for a
    // slack spin.
    EXPECT_EQ(pen.Constant(), 36);
    EXPECT_EQ(pen.terms.at(SI::Key{0}), 16);
    EXPECT_EQ(pen.terms.at(SI::Key{5}), -8);
    EXPECT_EQ(pen.terms.at(SI::Key({0, 1})), 8);
    EXPECT_EQ(pen.terms.at(SI::Key({2, 7})), -4);
    EXPECT_EQ(pen.terms.at(SI::Key({4, 7})), 2);
    EXPECT_EQ(pen.size(), 1u + 8u + 28u);
    // Least value over the slack spins, by the value of f: 0 for -4, -2, 0,
    // 16 for 2 and 64 for 4.
    std::map<int, int> least;
    ForEachAssignment(8, true, [&](const std::vector<int>& v) {
      const int fv = f.Evaluate(v), pv = pen.Evaluate(v);
      // Keeps the least penalty for each value of f. At f = 2 the expression is 8 minus a spin sum
      // of at most 4, so 4 squared, 16, remains.
      auto it = least.find(fv);
      if (it == least.end() || pv < it->second) least[fv] = pv;
    });
    EXPECT_EQ(least, (std::map<int, int>{{-4, 0}, {-2, 0}, {0, 0}, {2, 16}, {4, 64}}));
  }
  // greater_equal(s0 + s1 + s2, -1), counter at 3: 29 terms, constant 20.
  {
    Quadratizer q;
    q.next_index_ = 3;
    const SI f = Vars<SI>({0, 1, 2});
    SI pen = rp::IsingSlackPenalty<SI>{-1, 3}(f, q);
    EXPECT_EQ(q.next_index_, 7u);
    EXPECT_TRUE(pen.Equals(ExpectedIsingSlackPenalty(f, -1, 3, 3)));
    EXPECT_EQ(pen.size(), 29u);
    // lo + hi is 2, so the constant is 4 + 3 * 4 + 4 = 20, and the linear weights are 2 * 2 * -2 =
    // -8 and 2 * -2 * -1 = 4.
    EXPECT_EQ(pen.Constant(), 20);
    EXPECT_EQ(pen.terms.at(SI::Key{1}), -8);
    EXPECT_EQ(pen.terms.at(SI::Key{6}), 4);
    // The real kind holds the same terms.
    Quadratizer qd;
    qd.next_index_ = 3;
    SD pd = rp::IsingSlackPenalty<SD>{-1, 3}(Vars<SD>({0, 1, 2}), qd);
    EXPECT_TRUE(pd.Equals(pen));
  }
  // clamp(s0 + s1 + s2, -1, 1): lo + hi = 0, no linear term at all.
  {
    // Without a constant inside the square there are no linear cross terms, and the 14 comes from
    // the squares alone: 3 * 4 + 2 * 1.
    Quadratizer q;
    q.next_index_ = 3;
    SI pen = rp::IsingSlackPenalty<SI>{-1, 1}(Vars<SI>({0, 1, 2}), q);
    EXPECT_EQ(pen.ToString(),
              "8 s_0 s_1 + 8 s_0 s_2 - 4 s_0 s_3 - 4 s_0 s_4 + 8 s_1 s_2 - 4 s_1 s_3 - 4 s_1 s_4 - 4 s_2 s_3 - 4 s_2 "
              "s_4 + 2 s_3 s_4 + 14");
  }
}

TEST(RangePolyIsingSlackPenalty, TakesTheCurrentIsingSymbolAndGuardsItsSize) {
  const char saved = IsingDefaultSymbol;
  IsingDefaultSymbol = 'z';
  Quadratizer q;
  q.next_index_ = 1;
  SD pen = rp::IsingSlackPenalty<SD>{-1, 1}(Make<SD>({{{0}, 1}}), q);
  // The symbol is a global, so it is put back before the checks; other tests compare texts printed
  // with s_.
  IsingDefaultSymbol = saved;
  EXPECT_EQ(pen.symbol, 'z');
  Quadratizer big;
  // An empty polynomial is enough, because the limit depends on the width of the range and is
  // tested before any spin is drawn.
  EXPECT_EQ(ErrorOf([&] { rp::IsingSlackPenalty<SI>{-100001, 0}(SI(), big); }),
            "The slack of the range [-100001, 0] would need 100001 variables; at most 100000 are allowed.");
  EXPECT_EQ(big.next_index_, 0u);
  // A range with hi < lo draws no spin: (2f - (lo + hi))^2.
  Quadratizer none;
  none.next_index_ = 2;
  const SI f = Vars<SI>({0, 1});
  const SI pen_none = rp::IsingSlackPenalty<SI>{3, 1}(f, none);
  // The loop in ExpectedIsingSlackPenalty runs zero times for a negative width, so both sides are
  // (2f - 4)^2 over the two spins of f.
  EXPECT_TRUE(pen_none.Equals(ExpectedIsingSlackPenalty(f, 3, 1, 2)));
  EXPECT_EQ(none.next_index_, 2u);
}
