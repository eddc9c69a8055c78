#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "core/poly.h"

using namespace liborv;

using Key = TermKey<Binary>;
using Map = TermMap<Binary, int>;

namespace {
// Two different keys forced onto the same hash, as a 64-bit collision would.
Key WithHash(std::initializer_list<Index> idx, std::uint64_t h) {
  Key k(idx);
  k.hash = h;
  return k;
}
}  // namespace

TEST(TermMap, CollidingHashesKeepDistinctEntries) {
  Map m;
  Key a = WithHash({1}, 42), b = WithHash({2}, 42), c = WithHash({3}, 42);
  EXPECT_TRUE(m.try_emplace(a, 1).second);
  EXPECT_TRUE(m.try_emplace(b, 2).second);
  EXPECT_TRUE(m.try_emplace(c, 3).second);
  EXPECT_FALSE(m.try_emplace(b, 9).second);
  EXPECT_EQ(m.size(), 3u);
  EXPECT_EQ(m.at(a), 1);
  EXPECT_EQ(m.at(b), 2);
  EXPECT_EQ(m.at(c), 3);
  // Erasing the indexed one promotes a colliding one; the others stay findable.
  EXPECT_EQ(m.erase(a), 1u);
  EXPECT_EQ(m.count(a), 0u);
  EXPECT_EQ(m.at(b), 2);
  EXPECT_EQ(m.at(c), 3);
  EXPECT_EQ(m.erase(c), 1u);
  EXPECT_EQ(m.at(b), 2);
  EXPECT_EQ(m.erase(b), 1u);
  EXPECT_TRUE(m.empty());
  EXPECT_EQ(m.find(b), m.end());
}

TEST(TermMap, AgreesWithStdMapUnderRandomInsertsAndErases) {
  std::mt19937 rng(7);
  Map m;
  std::map<std::vector<Index>, int> ref;
  for (int step = 0; step < 20000; ++step) {
    std::vector<Index> idx{static_cast<Index>(rng() % 40u), static_cast<Index>(rng() % 40u)};
    Key k(idx);
    std::vector<Index> norm(k.begin(), k.end());
    // Every fifth key collides on purpose with hash 7.
    if (rng() % 5 == 0) k.hash = 7;
    int v = static_cast<int>(rng() % 5) - 2;
    auto it = m.find(k);
    // Keys forced to hash 7 and keys with their own hash are different map
    // keys when the hashes differ, so track them apart in the reference.
    if (k.hash == 7) norm.push_back(0xFFFFFFFFu);
    const bool present = ref.count(norm) != 0;
    ASSERT_EQ(it != m.end(), present);
    if (v == 0 && present) {
      m.erase(it);
      ref.erase(norm);
    } else if (present) {
      it.value() += v;
      ref[norm] += v;
    } else {
      m.try_emplace(k, v);
      ref[norm] = v;
    }
    ASSERT_EQ(m.size(), ref.size());
  }
  std::size_t n = 0;
  for (const auto& kv : m) {
    std::vector<Index> norm(kv.first.begin(), kv.first.end());
    if (kv.first.hash == 7) norm.push_back(0xFFFFFFFFu);
    const auto it = ref.find(norm);
    ASSERT_NE(it, ref.end());
    EXPECT_EQ(kv.second, it->second);
    ++n;
  }
  EXPECT_EQ(n, ref.size());
}

TEST(TermMap, CopiesKeepOrderAndAreIndependent) {
  Map m;
  for (Index i = 0; i < 100; ++i) m.try_emplace(Key({i, i + 1}), static_cast<int>(i));
  Map c = m;
  ASSERT_EQ(c.size(), m.size());
  auto a = m.begin();
  for (auto b = c.begin(); b != c.end(); ++a, ++b) EXPECT_EQ(a->first, b->first);
  c.erase(Key({0, 1}));
  EXPECT_EQ(m.count(Key({0, 1})), 1u);
  Map moved = std::move(c);
  EXPECT_EQ(moved.size(), 99u);
  EXPECT_EQ(moved.at(Key({5, 6})), 5);
}

TEST(TermMap, ReserveNeverShrinksOrRebuildsAnIndexWithRoom) {
  Map m;
  m.reserve(1000);
  const std::size_t buckets = m.bucket_count();
  for (Index i = 0; i < 10; ++i) m.try_emplace(Key({i}), static_cast<int>(i));
  m.reserve(5);
  EXPECT_EQ(m.bucket_count(), buckets);
  m.reserve(800);
  EXPECT_EQ(m.bucket_count(), buckets);
  m.reserve(100000);
  EXPECT_GT(m.bucket_count(), buckets);
  for (Index i = 0; i < 10; ++i) EXPECT_EQ(m.at(Key({i})), static_cast<int>(i));
}

TEST(TermMap, AssignmentsKeepEveryKeyFindable) {
  // Copies, moves and assignments between maps of different sizes, each
  // followed by insertions that grow the target (prefetching included).
  Map big;
  for (Index i = 0; i < 5000; ++i) big.try_emplace(Key({i, i + 7}), static_cast<int>(i));
  Map small;
  small.try_emplace(Key({1}), 1);
  Map copy_assigned = small;
  copy_assigned = big;
  Map move_assigned = small;
  move_assigned = std::move(copy_assigned);
  Map move_constructed(std::move(big));
  Map empty;
  empty.Prefetch(Key({3}));
  copy_assigned.Prefetch(Key({3}));  // moved-from: empty again
  EXPECT_TRUE(copy_assigned.empty());
  for (Map* m : {&move_assigned, &move_constructed}) {
    ForEachPrefetching(*m, small, [&](const auto& kv) { m->try_emplace(kv.first, kv.second); });
    for (Index i = 5000; i < 20000; ++i) {
      m->Prefetch(Key({i, i + 7}));
      m->try_emplace(Key({i, i + 7}), static_cast<int>(i));
    }
    ASSERT_EQ(m->size(), 20001u);
    for (Index i = 0; i < 20000; ++i) ASSERT_EQ(m->at(Key({i, i + 7})), static_cast<int>(i));
    EXPECT_EQ(m->at(Key({1})), 1);
  }
}
