// Building a model's constraints with the penalties generated on several
// threads gives what building them one after another gives: the same
// penalties (terms, order, coefficient bits), logical polynomials, variable
// numbering and first error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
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
  std::vector<std::pair<Quadratizer::IndexPair, Index>> pairs(q.substitution_map_.begin(), q.substitution_map_.end());
  std::sort(pairs.begin(), pairs.end());
  for (const auto& [pair, w] : pairs) {
    s += "(" + std::to_string(pair.first) + "," + std::to_string(pair.second) + ")=" + std::to_string(w) + " ";
  }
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
Outcome BuildCopies(const std::vector<Con<P>>& cs, std::size_t workers, const std::vector<Index>& known = {},
                    QuadratizationMethod method = QuadratizationMethod::DEFAULT, Index indices_left = 0) {
  std::vector<Con<P>> copies = cs;
  Quadratizer q(method);
  // A counter near its end: numbering runs out after `indices_left` indices.
  if (indices_left) q.next_index_ = std::numeric_limits<Index>::max() - indices_left;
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

// Generators that may draw variables or record pairs run in their turn among
// the waiting ones.
TYPED_TEST(BuildConstraintsTest, OtherGeneratorsRunInTheirTurn) {
  using P = TypeParam;
  using C = typename P::coef_type;
  const auto cs = GridConstraints<P>(6);
  // A generator that draws slack variables, a quadratic polynomial (its
  // square is quadratized, drawing variables or recording pairs), a penalty
  // that is the polynomial itself.
  const std::vector<std::function<Con<P>()>> others = {
      [] { return cn::LessEqualWithMethod(Vars<P>({1, 2, 3, 4}), 2, "le"); },
      [] { return cn::EqualTo(Make<P>({{{1, 2}, C(1)}, {{3}, C(1)}, {{130}, C(1)}}), C(1), "quadratic"); },
      [] { return cn::EqualToImpl(Vars<P>({5, 6}), C(1), true, DefaultText{}, "linear"); },
  };
  constexpr bool binary = P::kind_type::kIsBinary;
  for (const auto& other : others) {
    auto mixed = cs;
    mixed.insert(mixed.begin() + 3, other());
    mixed.insert(mixed.begin() + 8, other());
    mixed.push_back(other());
    for (auto method : {QuadratizationMethod::DEFAULT, QuadratizationMethod::SUBSTITUTION,
                        QuadratizationMethod::SUBSTITUTION_KZFD, QuadratizationMethod::ISHIKAWA}) {
      const Outcome reference = BuildCopies<P>(mixed, 0, {}, method);
      const Outcome got = BuildCopies<P>(mixed, 4, {}, method);
      ASSERT_EQ(reference.error, "no error");
      // The substitution methods on binary kinds may come to rewrite the
      // squares: then nothing waits.
      const bool substitution =
          method == QuadratizationMethod::SUBSTITUTION || method == QuadratizationMethod::SUBSTITUTION_KZFD;
      EXPECT_EQ(got.parallel, !(binary && substitution));
      EXPECT_EQ(got.error, reference.error);
      EXPECT_EQ(got.state, reference.state);
    }
  }
  // With the substitution methods, squares alone wait while no pair is
  // recorded.
  std::vector<Con<P>> plain = cs;
  std::vector<Con<P>*> ptrs;
  for (auto& c : plain) ptrs.push_back(&c);
  Quadratizer q(QuadratizationMethod::SUBSTITUTION);
  EXPECT_TRUE(BuildConstraints(ptrs, q, 4));
  q.substitution_map_.emplace(Quadratizer::IndexPair{0, 1}, 2);
  q.next_index_ = std::max<Index>(q.next_index_, 3);
  EXPECT_EQ(BuildConstraints(ptrs, q, 4), !binary);
}

// Integer penalties that overflow, of generators that wait and of ones that
// run in their turn, in either order: the error of the first failing
// constraint, the ones before it built as one after another builds them.
TYPED_TEST(BuildConstraintsTest, FirstFailingConstraintRaises) {
  using P = TypeParam;
  using C = typename P::coef_type;
  constexpr bool integer = std::is_same_v<C, int>;
  C big;
  if constexpr (integer) {
    big = 60000;
  } else {
    big = 1e300;  // squared: inf, not an error
  }
  // A waiting square whose product overflows; a penalty in its turn (the
  // polynomial less its bound) whose constant overflows.
  const auto waiting = [&](Index v) { return cn::EqualTo(Make<P>({{{v}, big}, {{v + 1}, big}}), big, "square"); };
  const auto in_turn = [](Index v) {
    return cn::EqualToImpl(Make<P>({{{v}, C(1)}, {{}, C(-2147483647) - C(1)}}), C(5), true, DefaultText{}, "linear");
  };
  struct Placed {
    std::size_t at;
    bool waits;
  };
  const std::vector<std::vector<Placed>> cases = {
      {{5, true}, {9, true}}, {{3, false}, {7, true}}, {{3, true}, {7, false}}, {{4, false}}, {{4, true}},
  };
  for (const auto& placed : cases) {
    auto cs = GridConstraints<P>(8);
    for (const Placed& p : placed) {
      cs.insert(cs.begin() + static_cast<std::ptrdiff_t>(p.at), p.waits ? waiting(1 + 2 * p.at) : in_turn(1 + p.at));
    }
    // A generator in its turn after them all, which a failure before it
    // leaves unbuilt one after another.
    cs.push_back(cn::EqualToImpl(Make<P>({{{90}, C(1)}}), C(1), true, DefaultText{}, "linear"));
    const Outcome reference = BuildCopies<P>(cs, 0);
    const Outcome got = BuildCopies<P>(cs, 3);
    EXPECT_EQ(got.error, reference.error);
    if (!integer) {
      ASSERT_EQ(reference.error, "no error");
      EXPECT_TRUE(got.parallel);
      EXPECT_EQ(got.state, reference.state);
      continue;
    }
    ASSERT_NE(reference.error, "no error");
    // The constraints before the first failing one are built as one after
    // another builds them (later ones may be built or numbered too: the
    // caller drops them or rolls the numbering back).
    std::istringstream want(reference.state), have(got.state);
    std::string a, b;
    std::size_t compared = 0;
    while (std::getline(want, a) && std::getline(have, b) && a.rfind("penalty -", 0) != 0) {
      EXPECT_EQ(b, a) << "line " << compared;
      ++compared;
    }
    EXPECT_GE(compared, 2 * placed[0].at);
  }
  // The numbering runs out at a later waiting constraint: a waiting one
  // before it that fails still fails first (integer kinds), else the
  // numbering's error is raised.
  auto cs = GridConstraints<P>(8);
  cs.insert(cs.begin() + 2, waiting(1));
  const Outcome reference = BuildCopies<P>(cs, 0, {}, QuadratizationMethod::DEFAULT, 30);
  const Outcome got = BuildCopies<P>(cs, 3, {}, QuadratizationMethod::DEFAULT, 30);
  EXPECT_EQ(reference.error, integer ? "integer overflow: the result does not fit in a 32-bit integer"
                                     : "no variable index left: a model holds at most 4294967295 variables");
  EXPECT_EQ(got.error, reference.error);
}
