/*
 * Exercises term keys of both variable kinds, the index list they are built on, and the order of
 * short keys. Raw indices go through a constructor, Normalize or a product, and the result is
 * compared with a plain vector and, in several tests, with the hash of a key or list made another
 * way. The index list tests repeat this across the step from inline storage to the heap. Each test
 * builds its own data, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/key_bounds.h"
#include "core/term_key.h"

using namespace liborv;

namespace {

using BK = TermKey<Binary>;
using IK = TermKey<Ising>;

// Copies the indices into a plain vector, so expectations don't rely on the key's own equality.
template <class K>
std::vector<Index> Idx(const K& k) {
  return std::vector<Index>(k.begin(), k.end());
}

struct KeyCase {
  // The raw list, unsorted and with repeats. From it `binary` keeps each distinct index once,
  // while `ising` keeps those that occur an odd number of times: {3, 1, 3} gives {1, 3} and {1}.
  std::vector<Index> input;
  std::vector<Index> binary;
  std::vector<Index> ising;
};

class TermKeyConstruction : public ::testing::TestWithParam<KeyCase> {};

}  // namespace

TEST_P(TermKeyConstruction, NormalisesByKind) {
  const auto& c = GetParam();
  BK b(c.input);
  IK s(c.input);
  EXPECT_EQ(Idx(b), c.binary);
  EXPECT_EQ(Idx(s), c.ising);
  // The hash must depend on the normalised indices alone, whatever order or repeats the input had.
  EXPECT_EQ(b.hash(), BK::Hash(c.binary.data(), c.binary.data() + c.binary.size()));
  EXPECT_EQ(s.hash(), IK::Hash(c.ising.data(), c.ising.data() + c.ising.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TermKeyConstruction,
    ::testing::Values(KeyCase{{3, 1, 3}, {1, 3}, {1}}, KeyCase{{2, 2}, {2}, {}}, KeyCase{{5, 5, 5}, {5}, {5}},
                      KeyCase{{4, 4, 7, 7}, {4, 7}, {}}, KeyCase{{}, {}, {}},
                      KeyCase{{4294967295u, 0}, {0, 4294967295u}, {0, 4294967295u}},
                      KeyCase{{9, 8, 7, 6, 5, 5}, {5, 6, 7, 8, 9}, {6, 7, 8, 9}},
                      KeyCase{{1, 1, 1, 2, 2, 3, 3, 3}, {1, 2, 3}, {1, 3}}));

TEST(TermKey, HashMatchesKnownValues) {
  // Literals pin the hash function itself. The parameterised test computes both sides, so it would
  // still pass if the function changed.
  EXPECT_EQ(BK().hash(), 0u);
  EXPECT_EQ(BK({0}).hash(), 0x9e3779b9u);
  EXPECT_EQ(BK({1}).hash(), 0xff51afd83134d4dfULL);
  EXPECT_EQ(BK({0, 1}).hash(), 0xff51afff78965834ULL);
}

TEST(TermKey, SignedInputIsTakenByItsBits) {
  std::vector<int> v{-1, 0};
  // -1 becomes 4294967295, so it sorts after 0; a signed sort would put it first.
  BK k(v);
  EXPECT_EQ(Idx(k), (std::vector<Index>{0, 4294967295u}));
}

TEST(TermKey, ProductFollowsTheVariableRule) {
  // Index 1 is in both factors: a binary variable squared is itself, so it stays, while an Ising
  // variable squared is 1, so it drops out.
  EXPECT_EQ(Idx(MultiplyTermKeys(BK({0, 1}), BK({1, 2}))), (std::vector<Index>{0, 1, 2}));
  EXPECT_EQ(Idx(MultiplyTermKeys(IK({0, 1}), IK({1, 2}))), (std::vector<Index>{0, 2}));
  EXPECT_TRUE(MultiplyTermKeys(IK({0}), IK({0})).empty());
  EXPECT_EQ(MultiplyTermKeys(IK({0}), IK({0})).hash(), 0u);
  EXPECT_EQ(MultiplyTermKeys(BK({3, 9}), BK()), BK({3, 9}));
  // Long keys behave like short ones.
  auto p = MultiplyTermKeys(BK({1, 3, 5, 7, 9}), BK({2, 3, 4, 5, 6}));
  // 3 and 5 are shared, so five plus five indices leave eight.
  EXPECT_EQ(Idx(p), (std::vector<Index>{1, 2, 3, 4, 5, 6, 7, 9}));
  EXPECT_EQ(p.hash(), BK({1, 2, 3, 4, 5, 6, 7, 9}).hash());
}

TEST(TermKey, NormalizeAppliesTheVariableRuleInPlace) {
  BK b;
  // Writing `indices` directly skips the constructor, so the list stays unnormalised until
  // Normalize runs.
  b.indices = {1, 1, 2};
  b.Normalize();
  EXPECT_EQ(Idx(b), (std::vector<Index>{1, 2}));
  EXPECT_EQ(b.hash(), BK({1, 2}).hash());
  IK s;
  s.indices = {1, 1, 2};
  s.Normalize();
  EXPECT_EQ(Idx(s), (std::vector<Index>{2}));
  EXPECT_TRUE(b == BK({1, 2}));
}

TEST(TermKey, EvaluateChecksRangeAndOverflow) {
  // Indices select values by position: 3 * -2 = -6, and the 9 at position 1 is not read into the
  // product.
  EXPECT_EQ(BK({0, 2}).Evaluate({3, 9, -2}), -6);
  // An empty key is the empty product, hence 1.
  EXPECT_EQ(BK().Evaluate({}), 1);
  EXPECT_THROW(BK({5}).Evaluate({1, 1}), std::out_of_range);
  // The first index past the list is out of range too.
  EXPECT_THROW(BK({0, 2}).Evaluate({1, 1}), std::out_of_range);
  EXPECT_THROW(BK({0, 1}).Evaluate({65536, 65536}), std::overflow_error);
  // A zero value wins over an overflow of the other values.
  EXPECT_EQ(BK({0, 1, 2, 3}).Evaluate({2147483647, 2147483647, 2147483647, 0}), 0);
}

// The index list moves between its inline form (up to three indices) and its
// heap block as it grows and shrinks; every form compares, copies and moves
// by its indices alone.
TEST(IndexVector, GrowsAndShrinksAcrossTheInlineLimit) {
  IndexVector v;
  std::vector<Index> ref;
  for (Index i = 0; i < 40; ++i) {
    v.push_back(i * 3);
    ref.push_back(i * 3);
    ASSERT_EQ(std::vector<Index>(v.begin(), v.end()), ref);
    // A list built in one go must equal the one grown step by step, so storage history can't
    // affect equality.
    ASSERT_EQ(v, IndexVector(ref.data(), ref.data() + ref.size()));
  }
  while (!ref.empty()) {
    v.erase(v.begin(), v.begin() + 1);
    ref.erase(ref.begin());
    ASSERT_EQ(std::vector<Index>(v.begin(), v.end()), ref);
    ASSERT_EQ(v, IndexVector(ref.data(), ref.data() + ref.size()));
  }
  EXPECT_EQ(v, IndexVector());
  v.resize(6);
  EXPECT_EQ(v, IndexVector({0, 0, 0, 0, 0, 0}));
  v.resize(2);
  EXPECT_EQ(v, IndexVector({0, 0}));
  v.pop_back();
  EXPECT_EQ(v, IndexVector({0}));
}

TEST(IndexVector, CopiesAndMovesAreIndependent) {
  // Sizes on both sides of the inline limit: 3 still fits inline, 4 is the first that needs the
  // heap.
  for (std::size_t n : {0u, 1u, 3u, 4u, 9u}) {
    std::vector<Index> ref;
    for (std::size_t i = 0; i < n; ++i) ref.push_back(static_cast<Index>(100 + i));
    IndexVector a(ref.data(), ref.data() + ref.size());
    IndexVector b(a);
    IndexVector c;
    c = a;
    // Growing one copy and halving the other would show up in `a` if they shared storage.
    b.push_back(1);
    c.resize(n / 2);
    EXPECT_EQ(std::vector<Index>(a.begin(), a.end()), ref);
    IndexVector moved(std::move(a));
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(std::vector<Index>(moved.begin(), moved.end()), ref);
    // Five indices give the target a heap block of its own, which the move has to replace.
    IndexVector long_one({1, 2, 3, 4, 5});
    long_one = std::move(moved);
    EXPECT_EQ(std::vector<Index>(long_one.begin(), long_one.end()), ref);
    const IndexVector& same = long_one;  // an alias, as a caller's would be
    long_one = same;
    EXPECT_EQ(std::vector<Index>(long_one.begin(), long_one.end()), ref);
    EXPECT_NE(b, long_one);
  }
}

TEST(IndexVector, ListsThatDifferOnlyByTrailingZerosDiffer) {
  // The zero words past an inline list's size never make two lists equal.
  for (std::size_t n = 0; n <= 6; ++n) {
    std::vector<Index> a(n), b(n + 1, 0);
    // For n = 2 this gives {1, 2} and {1, 2, 0}; at n = 3 the shorter list is inline and the
    // longer one on the heap.
    for (std::size_t i = 0; i < n; ++i) a[i] = b[i] = static_cast<Index>(i + 1);
    const IndexVector va(a.data(), a.data() + a.size()), vb(b.data(), b.data() + b.size());
    EXPECT_NE(va, vb);
    EXPECT_NE(vb, va);
    IndexVector grown(va);
    grown.push_back(0);
    EXPECT_EQ(grown, vb);
  }
}

TEST(IndexVector, ShortListsAreTheListsAssignMakes) {
  // Equal lists must have equal inline words (the map compares and hashes
  // them as two 64-bit words), however they were made.
  const Index src[3] = {7, 0, 4294967295u};
  for (std::size_t n = 0; n <= IndexVector::kInline; ++n) {
    const IndexVector s = IndexVector::Short(src, n);
    const IndexVector a(src, src + n);
    EXPECT_EQ(s, a);
    EXPECT_EQ(std::vector<Index>(s.begin(), s.end()), std::vector<Index>(src, src + n));
    // The raw words are compared as well, since list equality alone would not name a differing
    // word.
    std::uint64_t s0, s1, a0, a1;
    s.InlineWords(s0, s1);
    a.InlineWords(a0, a1);
    EXPECT_EQ(s0, a0);
    EXPECT_EQ(s1, a1);
    EXPECT_EQ(BK::FromNormalized(s), BK::FromNormalized(a));
  }
}

// The order of short keys (shorter first, then by their indices) over the
// whole index range, against a plain comparison of the index lists.
TEST(TermKey, ShortKeyOrderOverTheIndexRange) {
  // Values on both sides of 0x80000000 catch a signed comparison, and those at the top catch
  // wraparound.
  const std::vector<Index> values = {0, 1, 2, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu};
  std::vector<std::vector<Index>> lists = {{}};
  for (Index a : values) {
    lists.push_back({a});
    // Only strictly increasing lists are made, so normalising leaves them unchanged and `x` and
    // `y` match the indices of their keys.
    for (Index b : values) {
      if (b <= a) continue;
      lists.push_back({a, b});
      for (Index c : values) {
        if (c > b) lists.push_back({a, b, c});
      }
    }
  }
  for (const auto& x : lists) {
    for (const auto& y : lists) {
      const TermKey<Binary> kx(x), ky(y);
      // Size decides first, so {0xFFFFFFFF} comes before {0, 1}. A list paired with itself expects
      // false, which keeps the order strict.
      const bool expected = x.size() != y.size() ? x.size() < y.size() : std::lexicographical_compare(
                                                                            x.begin(), x.end(), y.begin(), y.end());
      ASSERT_EQ(ShortKeyLess(kx, ky), expected);
    }
  }
}
