// Degree reduction: the exactness of every rule and method by brute force,
// the worked examples of each rule, overflow of integer coefficients, the
// substitution bookkeeping, and the rollback of a quadratizer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "constraint_test_helpers.h"

namespace {

using namespace constraint_test;

constexpr int kIntMax = std::numeric_limits<int>::max();
constexpr int kIntMin = std::numeric_limits<int>::min();

// Sets the multiplier for one test and puts the old value back.
class MultiplierScope {
 public:
  // The initializer list reads the multiplier in force before the body overwrites it; the other
  // way round, old_ would hold v and the destructor would restore nothing.
  explicit MultiplierScope(double v) : old_(SubstitutionMultiplier()) { SetSubstitutionMultiplier(v); }
  // Runs on each way out of the scope, a failed ASSERT or an exception included, so later tests
  // still see the multiplier that their expected weights, such as 2.02 for a coefficient of 2, are
  // built on.
  ~MultiplierScope() { SetSubstitutionMultiplier(old_); }

 private:
  double old_;
};

// Widens the result to double so that integer and real polynomials go through one comparison in
// ExactOverAncillaries.
template <class P>
double Value(const P& p, const std::vector<int>& v) {
  return static_cast<double>(p.Evaluate(v));
}

// For every assignment of the first n variables, the least value of r over the
// variables n .. next - 1 must equal the value of p.
template <class P>
::testing::AssertionResult ExactOverAncillaries(const P& p, const P& r, std::size_t n, Index next) {
  // The kind of P picks the values that both enumerations below run through, for the variables of
  // p as well as for the ancillaries.
  constexpr bool ising = !P::kIsBinary;
  for (const auto& [k, c] : r.terms) {
    // A term of degree three or more means that the reduction did not finish, which equal values
    // alone would not reveal.
    if (k.size() > 2) return ::testing::AssertionFailure() << "term of degree " << k.size() << " in " << r;
    for (Index i : k) {
      // Has to come before any evaluation: the assignments built below hold exactly next entries,
      // so an index at or above the counter would have no value. It also catches an ancillary used
      // without moving the counter.
      if (i >= next) return ::testing::AssertionFailure() << "index " << i << " not below the counter " << next;
    }
  }
  // The subtraction is unsigned, so a counter below n wraps to a huge number and is refused by the
  // limit on the next line.
  const std::size_t extra = next - n;
  // Bounds the work at 2^n times 2^16 evaluations, about 4.2 million for n = 6.
  // CheckRandomPolynomials can reach the limit exactly: four terms of degree 5, two ancillaries
  // for each, reduced twice, make 16.
  if (extra > 16) return ::testing::AssertionFailure() << extra << " ancillary variables";
  bool ok = true;
  std::string where;
  ForEachAssignment(n, ising, [&](const std::vector<int>& x) {
    // The enumeration can't be left from inside the callback, so after the first mismatch the
    // remaining calls return at once and the message keeps that first assignment.
    if (!ok) return;
    // When extra is 0 the inner enumeration still has to run once, with an empty w. Otherwise best
    // would stay infinite and even an unchanged quadratic polynomial would be reported as wrong.
    double best = std::numeric_limits<double>::infinity();
    ForEachAssignment(extra, ising, [&](const std::vector<int>& w) {
      // The ancillary values go behind those of x, so entry n + j is w[j]. This holds only if the
      // caller started the counter at n.
      std::vector<int> all(x);
      all.insert(all.end(), w.begin(), w.end());
      best = std::min(best, Value(r, all));
    });
    const double want = Value(p, x);
    // A tolerance is needed because weights such as 1.01 times a coefficient have no exact double
    // value, and their sums need not cancel to the last bit.
    if (std::fabs(best - want) > 1e-7) {
      ok = false;
      std::ostringstream os;
      os << "at";
      for (int xi : x) os << ' ' << xi;
      os << ": least " << best << ", want " << want << "\n  p = " << p << "\n  r = " << r;
      where = os.str();
    }
  });
  if (!ok) return ::testing::AssertionFailure() << where;
  return ::testing::AssertionSuccess();
}

// Plain integers, cast at each use, so that trace messages can print them. The first entry is also
// the reference result in IntegerCubicAndSameResultForEveryMethod.
const int kMethods[] = {0, 1, 2, 3, 4, 7, -1};

// Reduces one term at a time, 7 methods by 4 degrees by 2 signs, or 56 cases for each kind. With
// no other term present, a failure points straight at the rule for that degree and sign.
template <class P>
void CheckSingleTerms() {
  for (int method : kMethods) {
    for (std::size_t d = 3; d <= 6; ++d) {
      for (int sign : {1, -1}) {
        SCOPED_TRACE("method " + std::to_string(method) + " degree " + std::to_string(d) + " sign " +
                     std::to_string(sign));
        std::vector<Index> idx;
        for (std::size_t i = 0; i < d; ++i) idx.push_back(static_cast<Index>(i));
        using C = typename P::coef_type;
        // The real kinds get a fraction, 2.5, which would expose a rule that rounds on the way;
        // the integer kinds get 3, as 2.5 would be truncated.
        const C coef = std::is_same_v<C, int> ? C(3 * sign) : C(2.5 * sign);
        P p;
        p.AddTerm(typename P::Key(idx), coef);
        Quadratizer q(static_cast<QuadratizationMethod>(method));
        // A new quadratizer counts from 0, so without this line the first ancillary would be
        // variable 0 of the term itself.
        q.next_index_ = static_cast<Index>(d);
        const P r = q.Quadratize(p);
        EXPECT_TRUE(ExactOverAncillaries(p, r, d, q.next_index_));
      }
    }
  }
}

TEST(QuadratizeExact, SingleTermsOfDegree3To6EveryMethodAndKind) {
  CheckSingleTerms<BD>();
  CheckSingleTerms<BI>();
  CheckSingleTerms<SD>();
  CheckSingleTerms<SI>();
}

// Random polynomials whose terms share pairs of variables, so that the
// substitution methods reuse and penalise pairs across terms.
template <class P>
void CheckRandomPolynomials(std::uint32_t seed) {
  using C = typename P::coef_type;
  // A fixed seed and plain remainders, instead of a standard distribution, give the same
  // polynomials with any standard library. The generator runs on across methods and rounds, so
  // adding a method or a draw changes all polynomials after it.
  std::mt19937 rng(seed);
  constexpr std::size_t n = 6;
  for (int method : kMethods) {
    for (int round = 0; round < 6; ++round) {
      P p;
      const int terms = 2 + static_cast<int>(rng() % 3);
      for (int t = 0; t < terms; ++t) {
        std::vector<Index> idx;
        const std::size_t d = 1 + rng() % 5;
        // Draws again when an index repeats. The loop ends because d is at most 5 and there are n
        // = 6 indices; a degree above n would never be filled.
        while (idx.size() < d) {
          const Index v = rng() % n;
          if (std::find(idx.begin(), idx.end(), v) == idx.end()) idx.push_back(v);
        }
        const int magnitude = 1 + static_cast<int>(rng() % 4);
        const int sign = (rng() % 2) ? 1 : -1;
        // Real coefficients run from 1.5 to 4.5 in size and integer ones from 1 to 4, so neither
        // kind draws a zero.
        const C coef = std::is_same_v<C, int> ? C(sign * magnitude) : C(sign * (magnitude + 0.5));
        p.AddTerm(typename P::Key(idx), coef);
      }
      p.AddConstant(C(1));
      SCOPED_TRACE("method " + std::to_string(method) + " p = " + p.ToString());
      Quadratizer q(static_cast<QuadratizationMethod>(method));
      q.next_index_ = n;
      const P r = q.Quadratize(p);
      EXPECT_TRUE(ExactOverAncillaries(p, r, n, q.next_index_));
      // A second polynomial with the same quadratizer reuses recorded pairs.
      const P r2 = q.Quadratize(p);
      P both = p;
      both.AddPoly(p);
      P sum = r;
      sum.AddPoly(r2);
      // The sum of both reductions must reduce 2p. Ancillaries drawn anew are minimised apart, and
      // shared ones reach both minima with one assignment. The counter is read after the second
      // call, so the ancillaries of r2 are covered too.
      EXPECT_TRUE(ExactOverAncillaries(both, sum, n, q.next_index_));
    }
  }
}

TEST(QuadratizeExact, RandomPolynomialsEveryMethodAndKind) {
  CheckRandomPolynomials<BD>(11);
  CheckRandomPolynomials<BI>(12);
  CheckRandomPolynomials<SD>(13);
  CheckRandomPolynomials<SI>(14);
}

// ---- the rules term by term --------------------------------------------------------------

TEST(BinaryRules, PositiveCubicWorkedExample) {
  BD out;
  Quadratizer q;
  q.next_index_ = 12;
  // With w as variable 12 the result is 2 (w (1 - x3 - x7 - x9) + x3 x7 + x3 x9 + x7 x9). All ones
  // give 2 (3 - 2) = 2 with w = 1; two ones give 2 (1 - 1) = 0 for either w.
  Quadratizer::ReducePositiveTerm(BD::Key{3, 7, 9}, 2.0, out, q);
  EXPECT_EQ(q.next_index_, 13u);
  EXPECT_TRUE(out.Equals(Make<BD>({{{12}, 2}, {{3, 12}, -2}, {{7, 12}, -2}, {{9, 12}, -2}, {{3, 7}, 2},
                                   {{3, 9}, 2}, {{7, 9}, 2}})));
}

TEST(BinaryRules, NegativeQuarticWorkedExampleBothCoefficientTypes) {
  BD out;
  Quadratizer q;
  q.next_index_ = 4;
  // The result is 3 w (3 - x0 - x1 - x2 - x3). Four ones give 3 (3 - 4) = -3 with w = 1; with
  // three or fewer the factor is not negative, so w = 0 gives the least value, 0.
  Quadratizer::ReduceNegativeTerm(BD::Key{0, 1, 2, 3}, -3.0, out, q);
  EXPECT_EQ(q.next_index_, 5u);
  const auto want = Make<BD>({{{4}, 9}, {{0, 4}, -3}, {{1, 4}, -3}, {{2, 4}, -3}, {{3, 4}, -3}});
  EXPECT_TRUE(out.Equals(want));
  BI iout;
  Quadratizer iq;
  iq.next_index_ = 4;
  Quadratizer::ReduceNegativeTerm(BI::Key{0, 1, 2, 3}, -3, iout, iq);
  EXPECT_TRUE(iout.Equals(want));
}

TEST(BinaryRules, AncillaryCountsPerDegree) {
  // positive: floor((d-1)/2); negative: 1
  const std::size_t positive[] = {0, 0, 0, 1, 1, 2, 2, 3, 3};
  // Starts at degree 1 so that terms already linear or quadratic are seen to draw nothing. The
  // table is indexed by degree, and its entry 0 is never read.
  for (std::size_t d = 1; d <= 8; ++d) {
    std::vector<Index> idx;
    for (std::size_t i = 0; i < d; ++i) idx.push_back(static_cast<Index>(i));
    Quadratizer q;
    q.next_index_ = 100;
    BD out;
    Quadratizer::ReducePositiveTerm(BD::Key(idx), 1.0, out, q);
    EXPECT_EQ(q.next_index_ - 100, positive[d]) << d;
    Quadratizer::ReduceNegativeTerm(BD::Key(idx), -1.0, out, q);
    // Both calls share one quadratizer, so the counts add up: degree 5 takes 2 for the positive
    // term and 1 more for the negative, 3 in all.
    EXPECT_EQ(q.next_index_ - 100, positive[d] + (d >= 3 ? 1 : 0)) << d;
  }
}

TEST(BinaryRules, DegreeSevenFollowsTheGeneralFormula) {
  BD out;
  Quadratizer q;
  q.next_index_ = 7;
  // Ancillary i of 1 .. 3 has the linear weight c (2i) - 1 and the weight -c with each variable,
  // where c is 2, and 1 for the last one as d is odd: 3, 7 and 5. At all ones the ancillaries add
  // -11 - 7 - 2 = -20 to the 21 pairs, which leaves 1.
  Quadratizer::ReducePositiveTerm(BD::Key{0, 1, 2, 3, 4, 5, 6}, 1.0, out, q);
  EXPECT_EQ(q.next_index_, 10u);
  EXPECT_EQ(out.terms.at(BD::Key{7}), 3.0);
  EXPECT_EQ(out.terms.at(BD::Key{8}), 7.0);
  EXPECT_EQ(out.terms.at(BD::Key{9}), 5.0);
  EXPECT_EQ(out.terms.at(BD::Key{0, 7}), -2.0);
  EXPECT_EQ(out.terms.at(BD::Key{6, 8}), -2.0);
  EXPECT_EQ(out.terms.at(BD::Key{3, 9}), -1.0);
  EXPECT_EQ(out.terms.at(BD::Key{2, 5}), 1.0);
  EXPECT_EQ(out.size(), 21u + 3u + 21u);
}

// The keys of a polynomial in its term order.
template <class P>
std::vector<std::vector<Index>> KeysInOrder(const P& p) {
  // Coefficients are dropped and the vectors compare by position, so a test on them pins the order
  // in which a rule emits its terms as well as the set of terms.
  std::vector<std::vector<Index>> keys;
  for (const auto& [k, c] : p.terms) keys.emplace_back(k.begin(), k.end());
  return keys;
}

std::vector<Index> FirstIndices(std::size_t d) {
  std::vector<Index> idx;
  for (std::size_t i = 0; i < d; ++i) idx.push_back(static_cast<Index>(i));
  return idx;
}

TEST(BinaryRules, TermOrderUpToDegreeSixAndFromSeven) {
  for (std::size_t d : {5, 6, 7, 8}) {
    const std::vector<Index> x = FirstIndices(d);
    const Index k = static_cast<Index>((d - 1) / 2), w = static_cast<Index>(d);
    std::vector<std::vector<Index>> pairs, want;
    for (Index i = 0; i < d; ++i)
      for (Index j = i + 1; j < d; ++j) pairs.push_back({i, j});
    // Up to degree 6 come all the ancillaries, then their products grouped by ancillary, then the
    // pairs: for d = 5 that is {5}, {6}, {0,5} .. {4,5}, {0,6} .. {4,6}, {0,1} and so on. From
    // degree 7 the pairs come first and each ancillary is followed directly by its own products.
    if (d <= 6) {
      for (Index i = 0; i < k; ++i) want.push_back({w + i});
      for (Index i = 0; i < k; ++i)
        for (Index xj : x) want.push_back({xj, w + i});
      want.insert(want.end(), pairs.begin(), pairs.end());
    } else {
      want = pairs;
      for (Index i = 0; i < k; ++i) {
        want.push_back({w + i});
        for (Index xj : x) want.push_back({xj, w + i});
      }
    }
    BD out;
    Quadratizer q;
    q.next_index_ = w;
    Quadratizer::ReducePositiveTerm(BD::Key(x), 1.0, out, q);
    EXPECT_EQ(KeysInOrder(out), want) << d;
    BI iout;
    Quadratizer iq;
    iq.next_index_ = w;
    Quadratizer::ReducePositiveTerm(BI::Key(x), 1, iout, iq);
    EXPECT_EQ(KeysInOrder(iout), want) << d;
  }
}

TEST(IsingRule, TermOrderUpToDegreeSixAndFromSeven) {
  // Odd degrees: a linear term for every variable; a > 0 with odd d is case
  // E, whose w_j all have nonzero coefficients at d = 5 and 7.
  for (std::size_t d : {5, 7}) {
    const std::vector<Index> s = FirstIndices(d);
    const Index k = static_cast<Index>(d / 2), w = static_cast<Index>(d);
    // The double braces make a list with one empty key, the constant, which heads both orders;
    // single braces would make an empty list.
    std::vector<std::vector<Index>> want{{}};
    // For d = 5 the order is constant, {5}, {6}, the five spins, the products by ancillary, and
    // the pairs. For d = 7 each spin is followed by its pairs with later spins, as in {0}, {0,1}
    // .. {0,6}, {1}, and the ancillaries with their products close the list.
    if (d <= 6) {
      for (Index j = 0; j < k; ++j) want.push_back({w + j});
      for (Index si : s) want.push_back({si});
      for (Index j = 0; j < k; ++j)
        for (Index si : s) want.push_back({si, w + j});
      for (Index i = 0; i < d; ++i)
        for (Index j = i + 1; j < d; ++j) want.push_back({i, j});
    } else {
      for (Index i = 0; i < d; ++i) {
        want.push_back({i});
        for (Index j = i + 1; j < d; ++j) want.push_back({i, j});
      }
      for (Index j = 0; j < k; ++j) {
        want.push_back({w + j});
        for (Index si : s) want.push_back({si, w + j});
      }
    }
    SD out;
    Quadratizer q;
    q.next_index_ = w;
    Quadratizer::ReduceIsingTerm(SD::Key(s), 1.0, out, q);
    EXPECT_EQ(KeysInOrder(out), want) << d;
    SI iout;
    Quadratizer iq;
    iq.next_index_ = w;
    Quadratizer::ReduceIsingTerm(SI::Key(s), 1, iout, iq);
    EXPECT_EQ(KeysInOrder(iout), want) << d;
  }
}

TEST(BinaryRules, SharedPairsSumAndCancel) {
  // x0 x1 x2 - x0 x1 under the positive rule: the pair (0, 1) cancels.
  Quadratizer q;
  q.next_index_ = 3;
  const BD r = q.Quadratize(Make<BD>({{{0, 1, 2}, 1}, {{0, 1}, -1}}));
  // Asks for the key, not for a coefficient of 0: a cancelled term must be gone from the map, or
  // it would still count in the size and the order of the polynomial.
  EXPECT_EQ(r.terms.count(BD::Key{0, 1}), 0u);
  EXPECT_EQ(r.terms.at(BD::Key{0, 2}), 1.0);
}

TEST(BinaryRules, IshikawaHandlesNegativeTermsExactly) {
  Quadratizer q(QuadratizationMethod::ISHIKAWA);
  q.next_index_ = 3;
  const BD p = Make<BD>({{{0, 1, 2}, -1}});
  // Scaling the positive formula by -1 would not do: at all zeros it leaves -w, whose least value
  // is -1 where p is 0. The coefficients are left open here, and the brute force check decides.
  const BD r = q.Quadratize(p);
  EXPECT_EQ(q.next_index_, 4u);
  EXPECT_TRUE(ExactOverAncillaries(p, r, 3, q.next_index_));
}

TEST(BinaryRules, QuadraticInputPassesUnchangedUnderEveryMethod) {
  const BD p = Make<BD>({{{0, 1}, 2}, {{1}, -1}, {{}, 4}});
  for (int method : kMethods) {
    Quadratizer q(static_cast<QuadratizationMethod>(method));
    q.next_index_ = 2;
    // Holds because no pair has been recorded in this quadratizer. With (0, 1) in the substitution
    // map, SUBSTITUTION would rewrite the quadratic term, as PairsAreSharedWithinAndAcrossCalls
    // shows.
    EXPECT_TRUE(q.Quadratize(p).Equals(p)) << method;
    EXPECT_EQ(q.next_index_, 2u);
  }
  Quadratizer q;
  const BD empty = q.Quadratize(BD());
  EXPECT_TRUE(empty.empty());
  EXPECT_EQ(empty.symbol, 'q');
  EXPECT_EQ(q.next_index_, 0u);
}

TEST(BinaryRules, SecondQuadratizationTakesNewIndices) {
  Quadratizer q;
  q.next_index_ = 3;
  const BD p = Make<BD>({{{0, 1, 2}, 1}});
  q.Quadratize(p);
  q.Quadratize(p);
  // The default method keeps no record of earlier terms, so the same cubic costs one ancillary in
  // each call: 3, then 4, and the counter ends at 5.
  EXPECT_EQ(q.next_index_, 5u);
}

// ---- Ising rule ------------------------------------------------------------------------------

TEST(IsingRule, WorkedExamples) {
  SD out;
  Quadratizer q;
  q.next_index_ = 4;
  // The ancillary takes the counter's value, 4, though index 3 is unused. At three spins of +1 the
  // rest sums to 4.5 + 4.5 + 4.5 = 13.5 and the ancillary's factor is -3 - 9 = -12, so the least
  // value is 1.5.
  Quadratizer::ReduceIsingTerm(SD::Key{0, 1, 2}, 1.5, out, q);
  EXPECT_EQ(q.next_index_, 5u);
  EXPECT_TRUE(out.Equals(Make<SD>({{{}, 4.5}, {{4}, -3}, {{0}, 1.5}, {{1}, 1.5}, {{2}, 1.5}, {{0, 4}, -3},
                                   {{1, 4}, -3}, {{2, 4}, -3}, {{0, 1}, 1.5}, {{0, 2}, 1.5}, {{1, 2}, 1.5}})));

  SD out2;
  Quadratizer q2;
  q2.next_index_ = 9;
  Quadratizer::ReduceIsingTerm(SD::Key{0, 1, 2, 3}, 2.0, out2, q2);
  EXPECT_EQ(q2.next_index_, 10u);
  EXPECT_EQ(out2.Constant(), 6.0);
  // The linear weight of the ancillary is zero for this degree and sign, and the term must be
  // absent. Four spins of +1 give 6 + 12 - 16 = 2, and one spin of -1 gives 6 + 0 - 8 = -2.
  EXPECT_EQ(out2.terms.count(SD::Key{9}), 0u);
  EXPECT_EQ(out2.terms.at(SD::Key{2, 9}), -4.0);
  EXPECT_EQ(out2.size(), 1u + 6u + 4u);
}

TEST(IsingRule, AncillaryCountsAndDegreeSeven) {
  // For odd d both signs need (d - 1) / 2 ancillaries. For even d the sign matters: d / 2 when a
  // is negative and one fewer when it is positive, as in 2 against 1 at d = 4.
  struct Row {
    std::size_t d;
    double a;
    Index k;
  } rows[] = {{3, 1, 1}, {3, -1, 1}, {4, -1, 2}, {4, 1, 1}, {5, 1, 2}, {5, -1, 2}, {6, -1, 3}, {6, 1, 2},
              {7, -1, 3}, {8, -1, 4}};
  for (const auto& row : rows) {
    std::vector<Index> idx;
    for (std::size_t i = 0; i < row.d; ++i) idx.push_back(static_cast<Index>(i));
    SD out;
    Quadratizer q;
    q.next_index_ = static_cast<Index>(row.d);
    Quadratizer::ReduceIsingTerm(SD::Key(idx), row.a, out, q);
    EXPECT_EQ(q.next_index_ - row.d, row.k) << row.d << " " << row.a;
  }
  // d = 7, a = -1 (case O): constant 21, linear -1, pairs 1, w: -6, 2, 10, w s: -2.
  SD out;
  Quadratizer q;
  q.next_index_ = 7;
  // At seven spins of +1 the part without ancillaries is 21 - 7 + 21 = 35, and the ancillary
  // factors are -20, -12 and -4. All three set to +1 give 35 - 36 = -1, the value of the term.
  Quadratizer::ReduceIsingTerm(SD::Key{0, 1, 2, 3, 4, 5, 6}, -1.0, out, q);
  EXPECT_EQ(out.Constant(), 21.0);
  EXPECT_EQ(out.terms.at(SD::Key{3}), -1.0);
  EXPECT_EQ(out.terms.at(SD::Key{1, 5}), 1.0);
  EXPECT_EQ(out.terms.at(SD::Key{7}), -6.0);
  EXPECT_EQ(out.terms.at(SD::Key{8}), 2.0);
  EXPECT_EQ(out.terms.at(SD::Key{9}), 10.0);
  EXPECT_EQ(out.terms.at(SD::Key{4, 8}), -2.0);
  EXPECT_TRUE(ExactOverAncillaries(Make<SD>({{{0, 1, 2, 3, 4, 5, 6}, -1}}), out, 7, q.next_index_));
}

TEST(IsingRule, IntegerCubicAndSameResultForEveryMethod) {
  SI out;
  Quadratizer q;
  q.next_index_ = 3;
  // Constant, pairs and products scale with the size of a, while the linear terms follow its sign:
  // -5 for the spins and +10 for the ancillary, where a positive coefficient gave -3 for 1.5.
  Quadratizer::ReduceIsingTerm(SI::Key{0, 1, 2}, -5, out, q);
  EXPECT_TRUE(out.Equals(Make<SI>({{{}, 15}, {{0}, -5}, {{1}, -5}, {{2}, -5}, {{3}, 10}, {{0, 3}, -10},
                                   {{1, 3}, -10}, {{2, 3}, -10}, {{0, 1}, 5}, {{0, 2}, 5}, {{1, 2}, 5}})));
  const SD p = Make<SD>({{{0, 1, 2, 3}, 1.5}, {{1, 2, 3}, -2}, {{0, 1}, 1}});
  SD first;
  for (int method : kMethods) {
    Quadratizer qm(static_cast<QuadratizationMethod>(method));
    qm.next_index_ = 4;
    const SD r = qm.Quadratize(p);
    if (method == kMethods[0]) first = r;
    EXPECT_TRUE(r.Equals(first)) << method;
  }
}

// ---- integer overflow ------------------------------------------------------------------------

TEST(ReductionOverflow, IntegerCoefficientsRaiseInsteadOfWrapping) {
  for (int method : {0, 1, 3}) {
    Quadratizer q(static_cast<QuadratizationMethod>(method));
    q.next_index_ = 4;
    // 3a for the positive quartic rule, the doubled weight for substitution.
    EXPECT_THROW(q.Quadratize(Make<BI>({{{0, 1, 2, 3}, kIntMax}})), std::overflow_error) << method;
  }
  Quadratizer q;
  q.next_index_ = 4;
  // The ancillary's weight would be 3 times 2147483648, far above INT_MAX.
  EXPECT_THROW(q.Quadratize(Make<BI>({{{0, 1, 2, 3}, kIntMin}})), std::overflow_error);  // -(d-1) a
  Quadratizer qi;
  qi.next_index_ = 3;
  EXPECT_THROW(qi.Quadratize(Make<SI>({{{0, 1, 2}, kIntMin}})), std::overflow_error);  // |INT_MIN|
  Quadratizer qs;
  qs.next_index_ = 3;
  // A is 1073741823 here, so the doubled weights, 2147483646, still fit. The constant 3A =
  // 3221225469 is what overflows, which shows that the constant is checked as well.
  EXPECT_THROW(qs.Quadratize(Make<SI>({{{0, 1, 2}, kIntMax / 2}})), std::overflow_error);  // 3A
  // Large but representable coefficients are exact.
  Quadratizer ok;
  ok.next_index_ = 3;
  // A quarter of the limit leaves room for evaluation too: the four positive terms of the reduced
  // cubic add up to at most 4 * 536870911 = 2147483644.
  const BI p = Make<BI>({{{0, 1, 2}, kIntMax / 4}});
  const BI r = ok.Quadratize(p);
  EXPECT_TRUE(ExactOverAncillaries(p, r, 3, ok.next_index_));
}

// ---- substitution ------------------------------------------------------------------------------

TEST(Substitution, CubicTermRecordsOnePairAndItsPenalty) {
  Quadratizer q(QuadratizationMethod::SUBSTITUTION);
  q.next_index_ = 3;
  const BD r = q.Quadratize(Make<BD>({{{0, 1, 2}, 2}}));
  EXPECT_EQ(q.next_index_, 4u);
  EXPECT_EQ(q.substitution_map_.at({0, 1}), 3u);
  // The penalty is weight (x0 x1 - 2 x0 w - 2 x1 w + 3 w), with w as variable 3 and the weight 2 *
  // 1.01 = 2.02. It is 0 when w equals x0 x1 and at least the weight otherwise, so a wrong w never
  // pays.
  EXPECT_TRUE(r.Equals(
      Make<BD>({{{2, 3}, 2}, {{0, 1}, 2.02}, {{0, 3}, -4.04}, {{1, 3}, -4.04}, {{3}, 6.06}})))
      << r;

  Quadratizer qi(QuadratizationMethod::SUBSTITUTION);
  qi.next_index_ = 3;
  // In the integer kind the weight 2.02 is truncated to 2, giving 2, -4 and 6.
  EXPECT_TRUE(qi.Quadratize(Make<BI>({{{0, 1, 2}, 2}}))
                  .Equals(Make<BI>({{{2, 3}, 2}, {{0, 1}, 2}, {{0, 3}, -4}, {{1, 3}, -4}, {{3}, 6}})));

  // A negative coefficient draws the same penalty; SUBSTITUTION_KZFD none.
  Quadratizer qn(QuadratizationMethod::SUBSTITUTION);
  qn.next_index_ = 3;
  EXPECT_DOUBLE_EQ(qn.Quadratize(Make<BD>({{{0, 1, 2}, -2}})).terms.at(BD::Key{3}), 6.06);
  Quadratizer qk(QuadratizationMethod::SUBSTITUTION_KZFD);
  qk.next_index_ = 3;
  const BD rk = qk.Quadratize(Make<BD>({{{0, 1, 2}, -2}}));
  EXPECT_TRUE(qk.substitution_map_.empty());
  // The negative term went through its own rule, whose ancillary has the weight (3 - 1) * 2 = 4,
  // so no pair is recorded for later calls.
  EXPECT_EQ(rk.terms.at(BD::Key{3}), 4.0);
}

TEST(Substitution, QuinticTermFoldsByQueueUnderBothMethods) {
  for (int method : {1, 4}) {
    Quadratizer q(static_cast<QuadratizationMethod>(method));
    q.next_index_ = 5;
    // The queue starts as 0 1 2 3 4. Folding (0, 1) appends 5, (2, 3) appends 6 and (4, 5) appends
    // 7, which leaves 6 and 7 as the final quadratic term. Variable 7 is linear just in its own
    // penalty, 3 * 1.01.
    const BD r = q.Quadratize(Make<BD>({{{0, 1, 2, 3, 4}, 1}}));
    EXPECT_EQ(q.substitution_map_.at({0, 1}), 5u);
    EXPECT_EQ(q.substitution_map_.at({2, 3}), 6u);
    EXPECT_EQ(q.substitution_map_.at({4, 5}), 7u);
    EXPECT_EQ(r.terms.at(BD::Key{6, 7}), 1.0);
    EXPECT_DOUBLE_EQ(r.terms.at(BD::Key{7}), 3.03);
  }
}

TEST(Substitution, PairsAreSharedWithinAndAcrossCalls) {
  Quadratizer q(QuadratizationMethod::SUBSTITUTION);
  q.next_index_ = 4;
  const BD r = q.Quadratize(Make<BD>({{{0, 1, 2}, 1}, {{0, 1, 3}, -1}}));
  EXPECT_EQ(q.next_index_, 5u);
  // Both cubics use variable 4 for (0, 1), and the penalty enters once with weight 1.01, not once
  // for each term.
  EXPECT_TRUE(r.Equals(Make<BD>(
      {{{2, 4}, 1}, {{3, 4}, -1}, {{0, 1}, 1.01}, {{0, 4}, -2.02}, {{1, 4}, -2.02}, {{4}, 3.03}})));

  // (1, 2) recorded earlier: found anywhere in the term by SUBSTITUTION, not by
  // the queue method, which pairs the front of the term.
  Quadratizer s(QuadratizationMethod::SUBSTITUTION);
  s.substitution_map_.emplace(std::make_pair(1u, 2u), 7u);
  // The counter must stand above the ancillaries entered by hand, or the next one drawn would
  // collide with variable 7.
  s.next_index_ = 8;
  const BD rs = s.Quadratize(Make<BD>({{{0, 1, 2}, 1}}));
  EXPECT_EQ(s.next_index_, 8u);
  EXPECT_EQ(rs.terms.at(BD::Key{0, 7}), 1.0);
  Quadratizer qq(static_cast<QuadratizationMethod>(4));
  qq.substitution_map_.emplace(std::make_pair(1u, 2u), 7u);
  qq.next_index_ = 8;
  const BD rq = qq.Quadratize(Make<BD>({{{0, 1, 2}, 1}}));
  EXPECT_EQ(qq.substitution_map_.at({0, 1}), 8u);
  EXPECT_EQ(rq.terms.at(BD::Key{2, 8}), 1.0);

  // A recorded pair rewrites a quadratic term under SUBSTITUTION only.
  Quadratizer s2(QuadratizationMethod::SUBSTITUTION);
  s2.substitution_map_.emplace(std::make_pair(0u, 1u), 4u);
  s2.next_index_ = 5;
  // The penalty is stated again although the pair is an old one: without it nothing in this result
  // would tie variable 4 to x0 x1. Its weight is 3 * 1.01 = 3.03, so variable 4 gets 3 from the
  // term and 9.09 from the penalty.
  EXPECT_TRUE(s2.Quadratize(Make<BD>({{{0, 1}, 3}}))
                  .Equals(Make<BD>({{{4}, 3 + 9.09}, {{0, 1}, 3.03}, {{0, 4}, -6.06}, {{1, 4}, -6.06}})));
  Quadratizer q2(static_cast<QuadratizationMethod>(4));
  q2.substitution_map_.emplace(std::make_pair(0u, 1u), 4u);
  q2.next_index_ = 5;
  EXPECT_TRUE(q2.Quadratize(Make<BD>({{{0, 1}, 3}})).Equals(Make<BD>({{{0, 1}, 3}})));

  // The pairs of a sweep are folded in the order of their indices: (0, 1)
  // gives 9 and (2, 3) gives 8, and the recorded (8, 9) takes them both.
  Quadratizer f(QuadratizationMethod::SUBSTITUTION);
  f.substitution_map_.emplace(std::make_pair(0u, 1u), 9u);
  f.substitution_map_.emplace(std::make_pair(2u, 3u), 8u);
  // Map keys hold the lower index first, so the pair made of 9 and then 8 is looked up as (8, 9).
  f.substitution_map_.emplace(std::make_pair(8u, 9u), 10u);
  f.next_index_ = 11;
  const BD rf = f.Quadratize(Make<BD>({{{0, 1, 2, 3}, 1}}));
  EXPECT_EQ(f.next_index_, 11u);
  EXPECT_TRUE(rf.Equals(Make<BD>({{{10}, 1 + 3.03},
                                  {{0, 1}, 1.01}, {{0, 9}, -2.02}, {{1, 9}, -2.02}, {{9}, 3.03},
                                  {{2, 3}, 1.01}, {{2, 8}, -2.02}, {{3, 8}, -2.02}, {{8}, 3.03},
                                  {{8, 9}, 1.01}, {{8, 10}, -2.02}, {{9, 10}, -2.02}})))
      << rf;

  // What is left is paired lowest first, an ancillary of a recorded pair
  // among it: (0, 1) gives 5, which comes before 6 and 7.
  Quadratizer g(QuadratizationMethod::SUBSTITUTION);
  g.substitution_map_.emplace(std::make_pair(0u, 1u), 5u);
  g.next_index_ = 8;
  const BD rg = g.Quadratize(Make<BD>({{{0, 1, 6, 7}, 1}}));
  EXPECT_EQ(g.next_index_, 9u);
  // Stops the test here if the pair is absent, before the lookup below that needs it.
  ASSERT_EQ(g.substitution_map_.count({5, 6}), 1u);
  EXPECT_EQ(g.substitution_map_.at({5, 6}), 8u);
  EXPECT_EQ(rg.terms.at(BD::Key{7, 8}), 1.0);
}

TEST(Substitution, MultiplierRules) {
  const BD p = Make<BD>({{{0, 1, 2}, 1}});
  {
    // The inner braces end each scope before the next one begins, so the blocks can't see each
    // other's multiplier.
    MultiplierScope zero(0.0);
    Quadratizer q(QuadratizationMethod::SUBSTITUTION);
    q.next_index_ = 3;
    EXPECT_TRUE(q.Quadratize(p).Equals(Make<BD>({{{2, 3}, 1}})));  // no penalty in the real kind
    Quadratizer qi(QuadratizationMethod::SUBSTITUTION);
    qi.next_index_ = 3;
    EXPECT_EQ(qi.Quadratize(Make<BI>({{{0, 1, 2}, 1}})).terms.at(BI::Key{3}), 3);  // factor 1
  }
  {
    MultiplierScope half(0.5);  // weight 1: 0.5 truncates to 0, which becomes 1
    Quadratizer qi(QuadratizationMethod::SUBSTITUTION);
    qi.next_index_ = 3;
    EXPECT_EQ(qi.Quadratize(Make<BI>({{{0, 1, 2}, 1}})).terms.at(BI::Key{0, 1}), 1);
  }
  {
    MultiplierScope big(1.01);
    Quadratizer qi(QuadratizationMethod::SUBSTITUTION);
    qi.next_index_ = 3;
    EXPECT_EQ(qi.Quadratize(Make<BI>({{{0, 1, 2}, 50}})).terms.at(BI::Key{0, 1}), 50);  // 50.5 truncated
  }
  // Read before the bad calls so that the last check shows a refused value leaves the setting
  // alone, whatever that setting is.
  const double before = SubstitutionMultiplier();
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -1.0}) {
    EXPECT_THROW(SetSubstitutionMultiplier(bad), std::invalid_argument);
  }
  EXPECT_EQ(SubstitutionMultiplier(), before);
}

// ---- quadratizer state ---------------------------------------------------------------------------

TEST(QuadratizerState, RollbackTakesBackIndicesAndEntries) {
  Quadratizer q(QuadratizationMethod::SUBSTITUTION);
  q.RegisterVariables(Make<BD>({{{0, 1, 2}, 1}}));
  const Index mark = q.next_index_;
  // Draws variable 3 for the pair (0, 1); the registration after it gives 4 to variable 7. Both
  // lie at or above the mark of 3, so the rollback has to remove one entry from each map.
  q.Quadratize(q.ChangeVariables(Make<BD>({{{0, 1, 2}, 1}})));
  q.RegisterVariables(Make<BD>({{{7}, 1}}));
  EXPECT_EQ(q.next_index_, 5u);
  q.Rollback(mark);
  EXPECT_EQ(q.next_index_, mark);
  EXPECT_EQ(q.index_map_.size(), 3u);
  EXPECT_TRUE(q.substitution_map_.empty());
  EXPECT_EQ(q.index_map_.count(7), 0u);
}

TEST(QuadratizerState, TemporariesGiveTheSameResultAsCopies) {
  // A recorded pair rewrites even a quadratic temporary under the substitution methods.
  for (int method : {0, 1, 2, 3, 4}) {
    Quadratizer a(static_cast<QuadratizationMethod>(method));
    a.substitution_map_.emplace(std::make_pair(0u, 1u), 4u);
    a.next_index_ = 5;
    // Copied before either one runs, so that both start with the same recorded pair and counter.
    Quadratizer b(a);
    BD p = Make<BD>({{{0, 1}, 3}, {{2}, 1}});
    p.symbol = 'z';
    const BD from_copy = a.Quadratize(p);
    // A temporary of degree two can't simply be handed back: the substitution methods must still
    // rewrite (0, 1), and the result must carry 'q' instead of 'z'.
    const BD from_temporary = b.Quadratize(BD(p));
    EXPECT_TRUE(from_copy.Equals(from_temporary)) << method;
    EXPECT_EQ(from_temporary.symbol, 'q');
    EXPECT_EQ(a.next_index_, b.next_index_);
  }
  Quadratizer q;
  q.next_index_ = 3;
  EXPECT_EQ(q.Quadratize(Make<BD>({{{0, 1, 2}, 1}})).Degree(), 2);
  EXPECT_EQ(q.next_index_, 4u);
}

TEST(QuadratizerState, RegisterVariablesTellsWhetherTheNumberingIsTheIdentity) {
  Quadratizer q;
  // Numbers go by ascending index, not by first appearance: the terms name 0, 2, 1 and the
  // numbering is still the identity.
  EXPECT_TRUE(q.RegisterVariables(Make<BD>({{{0, 2}, 1}, {{1}, 1}})));
  EXPECT_FALSE(q.RegisterVariables(Make<BD>({{{7}, 1}})));  // 7 becomes 3
  // A constant brings no variables, so the answer is true even though 7 was renumbered earlier; it
  // speaks of the polynomial passed in.
  EXPECT_TRUE(q.RegisterVariables(BD(1.0)));
  // Sparse indices take the sorted-list path; the numbering is the same.
  Quadratizer sparse;
  EXPECT_FALSE(sparse.RegisterVariables(Make<BD>({{{4000000000u, 5}, 1}, {{70000}, 1}})));
  EXPECT_EQ(sparse.index_map_.at(5), 0u);
  EXPECT_EQ(sparse.index_map_.at(70000), 1u);
  EXPECT_EQ(sparse.index_map_.at(4000000000u), 2u);
}

TEST(QuadratizerState, CopyNumbersOnIndependently) {
  Quadratizer q;
  q.RegisterVariables(Make<BD>({{{9}, 1}, {{2, 5}, 1}}));
  Quadratizer copy(q);
  EXPECT_EQ(copy.next_index_, 3u);
  // Draws an ancillary in the copy alone, so the two counters must part, 4 against 3.
  copy.Quadratize(Make<BD>({{{0, 1, 2}, 1}}));
  EXPECT_EQ(copy.next_index_, 4u);
  EXPECT_EQ(q.next_index_, 3u);
}

}  // namespace
