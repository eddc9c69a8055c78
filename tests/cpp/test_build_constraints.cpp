// Building a model's constraints with the penalties generated on several
// threads gives what building them one after another gives: the same
// penalties (terms, order, coefficient bits), logical polynomials, variable
// numbering and first error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "constraint_test_helpers.h"

using namespace constraint_test;
namespace cn = liborv::constraint;

namespace {

template <class P>
class BuildConstraintsTest : public ::testing::Test {};
using Kinds = ::testing::Types<BD, BI, SD, SI>;
TYPED_TEST_SUITE(BuildConstraintsTest, Kinds);

template <class P>
using Con = Constraint<typename P::kind_type, typename P::coef_type>;

// Entries in order, keys and coefficient bits.
template <class P>
std::string Dump(const P& p) {
  std::string s;
  for (const auto& [key, coef] : p.terms) {
    for (Index v : key) s += std::to_string(v) + ",";
    unsigned char bits[sizeof coef];
    std::memcpy(bits, &coef, sizeof coef);
    s += ":";
    for (unsigned char b : bits) s += std::to_string(b) + ".";
    s += " ";
  }
  return s;
}

// The state a build leaves: every constraint's caches and the quadratizer's
// numbering.
template <class P>
std::string State(const std::vector<Con<P>>& cs, const Quadratizer& q) {
  std::string s;
  for (const auto& c : cs) {
    s += "penalty " + (c.penalty_ ? Dump(*c.penalty_) : std::string("-")) + "\n";
    s += "logical " + (c.logical_poly_ ? Dump(*c.logical_poly_) : std::string("-")) + "\n";
  }
  std::vector<std::pair<Index, Index>> map(q.index_map_.begin(), q.index_map_.end());
  std::sort(map.begin(), map.end());
  for (const auto& [from, to] : map) s += std::to_string(from) + "->" + std::to_string(to) + " ";
  return s + "next " + std::to_string(q.next_index_);
}

struct Outcome {
  std::string state;
  std::string error;
  bool parallel = false;
};

// Builds copies of cs into a quadratizer that has already numbered the
// variables `known`: with Build one after another, or with BuildConstraints
// on `workers` threads.
template <class P>
Outcome BuildCopies(const std::vector<Con<P>>& cs, std::size_t workers,
                    const std::vector<Index>& known = {}) {
  std::vector<Con<P>> copies = cs;
  Quadratizer q;
  P seen;
  for (Index v : known) seen.AddTerm(typename P::Key{v}, typename P::coef_type(1));
  q.RegisterVariables(seen);
  Outcome out;
  out.error = ErrorOf([&] {
    if (workers == 0) {
      for (auto& c : copies) c.Build(q);
    } else {
      std::vector<Con<P>*> ptrs;
      for (auto& c : copies) ptrs.push_back(&c);
      out.parallel = BuildConstraints(ptrs, q, workers);
    }
  });
  out.state = State<P>(copies, q);
  return out;
}

// Lines of variables, as a one-hot problem has them: rows of a grid, then
// columns, some with coefficients and a constant, over variables that are
// partly numbered already.
template <class P>
std::vector<Con<P>> GridConstraints(int n) {
  using C = typename P::coef_type;
  std::vector<Con<P>> cs;
  for (int r = 0; r < n; ++r) {
    P line;
    for (int c = 0; c < n; ++c) line.AddTerm(typename P::Key{Index(100 + r * n + c)}, C(1 + (r + c) % 3));
    const int shift = r % 2 ? 2 : 0;
    if (shift) line.AddConstant(C(shift));
    // Above the least value: at it the penalty is the polynomial itself.
    cs.push_back(cn::EqualTo(line, C(shift + 1 + r % 3), "row"));
  }
  for (int c = 0; c < n; ++c) {
    P line;
    for (int r = n - 1; r >= 0; --r) line.AddTerm(typename P::Key{Index(100 + r * n + c)}, C(1));
    cs.push_back(c % 3 == 2 ? cn::ClampWithMethod(line, 1, 2, "pair") : cn::OneHot(line, "col"));
  }
  return cs;
}

}  // namespace

TYPED_TEST(BuildConstraintsTest, ThreadsGiveTheSequentialResult) {
  using P = TypeParam;
  const auto cs = GridConstraints<P>(12);
  const std::vector<Index> known = {130, 100, 7};
  const Outcome reference = BuildCopies<P>(cs, 0, known);
  ASSERT_EQ(reference.error, "no error");
  for (std::size_t workers : {2u, 3u, 8u, 40u}) {
    const Outcome got = BuildCopies<P>(cs, workers, known);
    EXPECT_TRUE(got.parallel) << workers;
    EXPECT_EQ(got.error, "no error");
    EXPECT_EQ(got.state, reference.state) << workers;
  }
}

TYPED_TEST(BuildConstraintsTest, OtherGeneratorsAndPolynomialsStayOnOneThread) {
  using P = TypeParam;
  using C = typename P::coef_type;
  auto cs = GridConstraints<P>(6);
  // A generator that draws slack variables, a quadratic polynomial, a
  // penalty that is the polynomial itself: each keeps the lot on one thread.
  const std::vector<std::function<Con<P>()>> others = {
      [] { return cn::LessEqualWithMethod(Vars<P>({1, 2, 3, 4}), 2, "le"); },
      [] { return cn::EqualTo(Make<P>({{{1, 2}, C(1)}, {{3}, C(1)}}), C(1), "quadratic"); },
      [] { return cn::EqualToImpl(Vars<P>({5, 6}), C(1), true, DefaultText{}, "linear"); },
  };
  for (const auto& other : others) {
    auto mixed = cs;
    mixed.insert(mixed.begin() + 3, other());
    const Outcome reference = BuildCopies<P>(mixed, 0);
    const Outcome got = BuildCopies<P>(mixed, 4);
    EXPECT_FALSE(got.parallel);
    EXPECT_EQ(got.error, reference.error);
    EXPECT_EQ(got.state, reference.state);
  }
  // A quadratizer that rewrites quadratic terms by recorded pairs.
  std::vector<Con<P>*> ptrs;
  for (auto& c : cs) ptrs.push_back(&c);
  if constexpr (P::kind_type::kIsBinary) {
    Quadratizer q(QuadratizationMethod::SUBSTITUTION);
    q.substitution_map_.emplace(Quadratizer::IndexPair{0, 1}, 2);
    q.next_index_ = 3;
    EXPECT_FALSE(BuildConstraints(ptrs, q, 4));
  }
}

// An integer penalty that overflows in the middle: the error of the first
// failing constraint, the ones before it built.
TYPED_TEST(BuildConstraintsTest, FirstFailingConstraintRaises) {
  using P = TypeParam;
  using C = typename P::coef_type;
  auto cs = GridConstraints<P>(8);
  C big;
  if constexpr (std::is_same_v<C, int>) {
    big = 60000;
  } else {
    big = 1e300;
  }
  cs.insert(cs.begin() + 5, cn::EqualTo(Make<P>({{{1}, big}, {{2}, big}}), big, "big"));
  cs.insert(cs.begin() + 9, cn::EqualTo(Make<P>({{{3}, big}, {{4}, big}}), big, "big too"));
  const Outcome reference = BuildCopies<P>(cs, 0);
  const Outcome got = BuildCopies<P>(cs, 3);
  EXPECT_TRUE((got.parallel || std::is_same_v<C, int>));
  EXPECT_EQ(got.error, reference.error);
  if constexpr (std::is_same_v<C, int>) {
    ASSERT_NE(reference.error, "no error");
    // Every constraint as one after another leaves it: built before the
    // failing one, not from it on (the numbering may differ: the caller
    // drops it or rolls it back).
    const auto constraints_part = [](const std::string& s) { return s.substr(0, s.rfind('\n')); };
    EXPECT_EQ(constraints_part(got.state), constraints_part(reference.state));
  } else {
    // 1e300 squared is inf, not an error.
    ASSERT_EQ(reference.error, "no error");
    EXPECT_EQ(got.state, reference.state);
  }
}
