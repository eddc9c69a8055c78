#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "core/poly.h"
#include "tests/cpp/poly_test_helpers.h"

using namespace liborv;

using Key = TermKey<Binary>;
using Map = TermMap<Binary, int>;
// Different keys forced onto the same hash, as 64-bit collisions would.
using OneHashMap = corvane_test::CollidingMap<Binary, int>;

namespace {
// Every fifth pair of indices (by their sum) shares the hash 7.
bool SumDivisibleByFive(const Key& k) {
  return k.size() == 2 && (k[0] + k[1]) % 5 == 0;
}
using SomeCollideMap =
    TermHashMap<Key, int, corvane_test::ForcedHash<Binary, SumDivisibleByFive>, TermKeyEqual<Binary>>;
}  // namespace

TEST(TermMap, CollidingHashesKeepDistinctEntries) {
  OneHashMap m;
  Key a({1}), b({2}), c({3});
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
  // About every fifth key collides on purpose with hash 7.
  SomeCollideMap m;
  std::map<std::vector<Index>, int> ref;
  for (int step = 0; step < 20000; ++step) {
    std::vector<Index> idx{static_cast<Index>(rng() % 40u), static_cast<Index>(rng() % 40u)};
    Key k(idx);
    std::vector<Index> norm(k.begin(), k.end());
    int v = static_cast<int>(rng() % 5) - 2;
    auto it = m.find(k);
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

namespace {

// Every key in `m` is found at its own entry, and nothing else is found.
template <class M>
void ExpectConsistent(const M& m, const std::map<std::vector<Index>, int>& ref) {
  ASSERT_EQ(m.size(), ref.size());
  for (auto it = m.begin(); it != m.end(); ++it) {
    ASSERT_EQ(m.find(it->first), it);
    const std::vector<Index> idx(it->first.begin(), it->first.end());
    ASSERT_EQ(ref.at(idx), it->second);
  }
}

}  // namespace

TEST(TermMap, ManyKeysWithOneHashStayFindableAndErasable) {
  // Far more equal hashes than a probe sequence may hold in a table that
  // places keys by this hash alone.
  OneHashMap m;
  std::map<std::vector<Index>, int> ref;
  constexpr Index kKeys = 20000;
  for (Index i = 0; i < kKeys; ++i) {
    ASSERT_TRUE(m.try_emplace(Key({i, i + 1}), static_cast<int>(i)).second);
    ref[{i, i + 1}] = static_cast<int>(i);
  }
  EXPECT_FALSE(m.try_emplace(Key({5, 6}), 0).second);
  for (Index i = 0; i < kKeys; i += 2) {
    ASSERT_EQ(m.erase(Key({i, i + 1})), 1u);
    ref.erase({i, i + 1});
  }
  std::map<std::vector<Index>, int> check;
  for (const auto& kv : m) check[{kv.first.begin(), kv.first.end()}] = kv.second;
  EXPECT_EQ(check, ref);
  ExpectConsistent(m, ref);
  for (Index i = 1; i < kKeys; i += 2) ASSERT_EQ(m.at(Key({i, i + 1})), static_cast<int>(i));
  EXPECT_EQ(m.count(Key({0, 1})), 0u);
  EXPECT_EQ(m.count(Key({1, 3})), 0u);
}

namespace {

// Each case changes a filled (indexed or not) map in one way and then keeps
// using both maps involved.
struct LifetimeCase {
  const char* name;
  void (*op)(Map& a, Map& b);
};

class TermMapLifetime : public ::testing::TestWithParam<std::tuple<LifetimeCase, bool>> {};

}  // namespace

TEST_P(TermMapLifetime, BothMapsStayConsistent) {
  const auto& [c, late] = GetParam();
  Map a, b;
  for (Index i = 0; i < 3000; ++i) {
    if (late) {
      a.AppendUnique(Key({i, i + 3}), static_cast<int>(i));
    } else {
      a.try_emplace(Key({i, i + 3}), static_cast<int>(i));
    }
  }
  for (Index i = 0; i < 10; ++i) b.try_emplace(Key({i}), static_cast<int>(i));
  c.op(a, b);
  for (Map* m : {&a, &b}) {
    std::map<std::vector<Index>, int> ref;
    for (const auto& kv : *m) ref[{kv.first.begin(), kv.first.end()}] = kv.second;
    ExpectConsistent(*m, ref);
    // Grow it well past any earlier size (rehashes), erasing on the way.
    for (Index i = 100000; i < 106000; ++i) {
      m->try_emplace(Key({i}), 1);
      ref[{i}] = 1;
      if (i % 3 == 0) {
        const std::vector<Index> first(m->begin()->first.begin(), m->begin()->first.end());
        m->erase(m->begin());
        ref.erase(first);
      }
    }
    ExpectConsistent(*m, ref);
  }
}

namespace {
const LifetimeCase kLifetimeCases[] = {
    {"CopyConstruct", [](Map& a, Map& b) { b = Map(a); }},
    {"CopyAssign", [](Map& a, Map& b) { b = a; }},
    {"MoveConstructLeavesEmpty", [](Map& a, Map& b) { Map c(std::move(a)); b = c; }},
    {"MoveAssign", [](Map& a, Map& b) { b = std::move(a); }},
    {"Swap", [](Map& a, Map& b) { std::swap(a, b); }},
    {"SelfCopy", [](Map& a, Map&) { Map& same = a; a = same; }},
    {"SelfMove", [](Map& a, Map&) { Map& same = a; a = std::move(same); }},
    {"EraseLastAndFirst", [](Map& a, Map&) { a.erase(a.begin() + (a.size() - 1)); a.erase(a.begin()); }},
    {"ClearThenRefill", [](Map& a, Map&) { a.clear(); for (Index i = 0; i < 50; ++i) a.try_emplace(Key({i}), 2); }},
    {"ReserveGrows", [](Map& a, Map&) { a.reserve(a.size() * 8); }},
    {"CopyThenChangeSource", [](Map& a, Map& b) { b = a; a.erase(Key({0, 3})); a.try_emplace(Key({7, 8, 9}), 3); }},
};
}  // namespace

INSTANTIATE_TEST_SUITE_P(Ops, TermMapLifetime,
                         ::testing::Combine(::testing::ValuesIn(kLifetimeCases), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "Late" : "Indexed");
                         });
