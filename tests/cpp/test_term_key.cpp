#include <gtest/gtest.h>

#include <vector>

#include "core/term_key.h"

using namespace liborv;

namespace {

using BK = TermKey<Binary>;
using IK = TermKey<Ising>;

template <class K>
std::vector<Index> Idx(const K& k) {
  return std::vector<Index>(k.begin(), k.end());
}

struct KeyCase {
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
  EXPECT_EQ(b.hash, BK::Hash(b.indices));
  EXPECT_EQ(s.hash, IK::Hash(s.indices));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TermKeyConstruction,
    ::testing::Values(KeyCase{{3, 1, 3}, {1, 3}, {1}}, KeyCase{{2, 2}, {2}, {}}, KeyCase{{5, 5, 5}, {5}, {5}},
                      KeyCase{{4, 4, 7, 7}, {4, 7}, {}}, KeyCase{{}, {}, {}},
                      KeyCase{{4294967295u, 0}, {0, 4294967295u}, {0, 4294967295u}},
                      KeyCase{{9, 8, 7, 6, 5, 5}, {5, 6, 7, 8, 9}, {6, 7, 8, 9}},
                      KeyCase{{1, 1, 1, 2, 2, 3, 3, 3}, {1, 2, 3}, {1, 3}}));

TEST(TermKey, HashMatchesKnownValues) {
  EXPECT_EQ(BK().hash, 0u);
  EXPECT_EQ(BK({0}).hash, 0x9e3779b9u);
  EXPECT_EQ(BK({1}).hash, 0xff51afd83134d4dfULL);
  EXPECT_EQ(BK({0, 1}).hash, 0xff51afff78965834ULL);
}

TEST(TermKey, SignedInputIsTakenByItsBits) {
  std::vector<int> v{-1, 0};
  BK k(v);
  EXPECT_EQ(Idx(k), (std::vector<Index>{0, 4294967295u}));
}

TEST(TermKey, ProductFollowsTheVariableRule) {
  EXPECT_EQ(Idx(MultiplyTermKeys(BK({0, 1}), BK({1, 2}))), (std::vector<Index>{0, 1, 2}));
  EXPECT_EQ(Idx(MultiplyTermKeys(IK({0, 1}), IK({1, 2}))), (std::vector<Index>{0, 2}));
  EXPECT_TRUE(MultiplyTermKeys(IK({0}), IK({0})).empty());
  EXPECT_EQ(MultiplyTermKeys(IK({0}), IK({0})).hash, 0u);
  EXPECT_EQ(MultiplyTermKeys(BK({3, 9}), BK()), BK({3, 9}));
  // Long keys behave like short ones.
  auto p = MultiplyTermKeys(BK({1, 3, 5, 7, 9}), BK({2, 3, 4, 5, 6}));
  EXPECT_EQ(Idx(p), (std::vector<Index>{1, 2, 3, 4, 5, 6, 7, 9}));
  EXPECT_EQ(p.hash, BK::Hash(p.indices));
}

TEST(TermKey, NormalizeLeavesTheHashToTheCaller) {
  BK b;
  b.indices = {1, 1, 2};
  b.hash = 42;
  b.Normalize();
  EXPECT_EQ(Idx(b), (std::vector<Index>{1, 2}));
  EXPECT_EQ(b.hash, 42u);
  IK s;
  s.indices = {1, 1, 2};
  s.Normalize();
  EXPECT_EQ(Idx(s), (std::vector<Index>{2}));
  // Equality ignores a stale hash.
  EXPECT_TRUE(b == BK({1, 2}));
}

TEST(TermKey, EvaluateChecksRangeAndOverflow) {
  EXPECT_EQ(BK({0, 2}).Evaluate({3, 9, -2}), -6);
  EXPECT_EQ(BK().Evaluate({}), 1);
  EXPECT_THROW(BK({5}).Evaluate({1, 1}), std::out_of_range);
  EXPECT_THROW(BK({0, 1}).Evaluate({65536, 65536}), std::overflow_error);
  // A zero value wins over an overflow of the other values.
  EXPECT_EQ(BK({0, 1, 2, 3}).Evaluate({2147483647, 2147483647, 2147483647, 0}), 0);
}
