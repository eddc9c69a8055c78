#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

#include "core/linear_product.h"
#include "core/poly.h"

using namespace liborv;

namespace {

// The general product, pair by pair, as Poly::Multiply runs it for operands
// that are not both linear.
template <class P>
P ReferenceProduct(const P& p, const P& q) {
  P r;
  for (const auto& [kp, cp] : p.terms) {
    for (const auto& [kq, cq] : q.terms) r.AddTerm(MultiplyTermKeys(kp, kq), MulCoef(cp, cq));
  }
  return r;
}

// Same terms in the same order with the same coefficient bits.
template <class P>
void ExpectIdentical(const P& a, const P& b) {
  ASSERT_EQ(a.size(), b.size());
  auto i = a.terms.begin();
  for (auto j = b.terms.begin(); j != b.terms.end(); ++i, ++j) {
    ASSERT_EQ(i->first, j->first);
    ASSERT_EQ(std::memcmp(&i->second, &j->second, sizeof(i->second)), 0) << i->second << " vs " << j->second;
  }
  EXPECT_EQ(a.symbol, b.symbol);
}

// A random polynomial of degree at most one: variables drawn from a small
// range (so that the two operands share some), coefficients from a few
// values that cancel (so that sums reach zero and terms are erased).
template <class P>
P RandomLinear(std::mt19937& rng, int terms, Index range) {
  P p;
  // 1e-6: products within the zero tolerance, left out of the sum.
  const double reals[] = {1.0, -1.0, 0.5, -0.5, 2.0, 0.1, -0.3, 1e-6};
  for (int t = 0; t < terms; ++t) {
    typename P::coef_type c;
    if constexpr (P::kIsInt) {
      c = static_cast<int>(rng() % 7) - 3;
    } else {
      c = reals[rng() % 8];
    }
    if (rng() % 6 == 0) {
      p.AddTerm(typename P::Key(), c);
    } else {
      p.AddTerm(typename P::Key{static_cast<Index>(rng() % range)}, c);
    }
  }
  return p;
}

template <class P>
class LinearProduct : public ::testing::Test {};
using Kinds = ::testing::Types<Poly<Binary, double>, Poly<Binary, int>, Poly<Ising, double>, Poly<Ising, int>>;
TYPED_TEST_SUITE(LinearProduct, Kinds);

TYPED_TEST(LinearProduct, AgreesWithTheGeneralProductTermForTerm) {
  using P = TypeParam;
  std::mt19937 rng(11);
  for (int round = 0; round < 400; ++round) {
    const Index range = 1 + rng() % 12;
    const P p = RandomLinear<P>(rng, 1 + rng() % 14, range);
    const P q = round % 3 == 0 ? p : RandomLinear<P>(rng, 1 + rng() % 14, range);
    if (p.empty() || q.empty()) continue;
    auto fast = MultiplyLinear(p, q);
    ASSERT_TRUE(fast.has_value());
    ExpectIdentical(*fast, ReferenceProduct(p, q));
    ExpectIdentical(P::Multiply(p, q), ReferenceProduct(p, q));
    // The square of one object takes its own path.
    auto square = MultiplyLinear(p, p);
    ASSERT_TRUE(square.has_value());
    ExpectIdentical(*square, ReferenceProduct(p, p));
  }
}

TYPED_TEST(LinearProduct, SquareOfAOneHotSum) {
  // (x_0 + ... + x_4 - 1)^2: the linear coefficients pass through zero on
  // the way (1 from the square, then -2 from the constant), which moves terms.
  using P = TypeParam;
  P a;
  for (Index i : {4u, 1u, 3u, 0u, 2u}) a.AddTerm(typename P::Key{i}, typename P::coef_type{1});
  a.AddConstant(-1);
  ExpectIdentical(P::Multiply(a, a), ReferenceProduct(a, a));
}

TYPED_TEST(LinearProduct, LeavesOtherProductsToTheGeneralPath) {
  using P = TypeParam;
  P quadratic;
  quadratic.AddTerm(typename P::Key{0, 1}, typename P::coef_type{1});
  P linear;
  linear.AddTerm(typename P::Key{2}, typename P::coef_type{1});
  EXPECT_FALSE(MultiplyLinear(quadratic, linear).has_value());
  EXPECT_FALSE(MultiplyLinear(linear, quadratic).has_value());
  EXPECT_FALSE(MultiplyLinear(P(), linear).has_value());
  // A long linear form times one term: the pair table would dwarf the work.
  P wide;
  for (Index i = 0; i < 5000; ++i) wide.AddTerm(typename P::Key{i}, typename P::coef_type{1});
  P one;
  one.AddTerm(typename P::Key{7}, typename P::coef_type{1});
  EXPECT_FALSE(MultiplyLinear(wide, one).has_value());
  ExpectIdentical(P::Multiply(wide, one), ReferenceProduct(wide, one));
}

TEST(LinearProductInt, OverflowRaisesAsTheGeneralProductDoes) {
  using P = Poly<Binary, int>;
  P a;
  a.AddTerm(P::Key{0}, 1 << 16);
  a.AddTerm(P::Key{1}, 1 << 16);
  EXPECT_THROW(P::Multiply(a, a), std::overflow_error);
  EXPECT_THROW(ReferenceProduct(a, a), std::overflow_error);
  // Each product fits, their sum does not.
  P c;
  c.AddTerm(P::Key{1}, INT_MAX);
  c.AddTerm(P::Key{0}, 1);
  P d;
  d.AddTerm(P::Key{0}, 1);
  d.AddTerm(P::Key{1}, 1);
  EXPECT_THROW(P::Multiply(c, d), std::overflow_error);
  EXPECT_THROW(ReferenceProduct(c, d), std::overflow_error);
  // A square whose pair products fit and whose pairs' sums (each product
  // twice) do not.
  P e;
  e.AddTerm(P::Key{0}, 40000);
  e.AddTerm(P::Key{1}, 40000);
  EXPECT_THROW(P::Multiply(e, e), std::overflow_error);
  EXPECT_THROW(ReferenceProduct(e, e), std::overflow_error);
}

}  // namespace
