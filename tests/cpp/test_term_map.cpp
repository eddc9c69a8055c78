#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "core/poly.h"
#include "tests/cpp/failing_allocation.h"
#include "tests/cpp/poly_test_helpers.h"

using namespace liborv;

using Key = TermKey<Binary>;
using Map = TermMap<Binary, int>;
// Different keys forced onto the same hash, as 64-bit collisions would.
using OneHashMap = corvane_test::CollidingMap<Binary, int>;

namespace {
// The reference maps order keys with std::lexicographical_compare rather than
// std::less of a vector: in C++20 that is the vector's three-way comparison,
// which in GCC 12.2 compares too few bytes of elements wider than one byte on
// big-endian targets (Debian 12's s390x), so that {0} and {1} were one key.
struct IndicesLess {
  bool operator()(const std::vector<Index>& a, const std::vector<Index>& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
  }
};
using Ref = std::map<std::vector<Index>, int, IndicesLess>;

// What a map holds, as the reference map of the same entries.
template <class M>
Ref Contents(const M& m) {
  Ref ref;
  for (const auto& kv : m) ref[{kv.first.begin(), kv.first.end()}] = kv.second;
  return ref;
}

// Every fifth pair of indices (by their sum) shares the hash 7.
bool SumDivisibleByFive(const Key& k) {
  return k.size() == 2 && (k[0] + k[1]) % 5 == 0;
}
using SomeCollideMap =
    TermHashMap<Key, int, corvane_test::ForcedHash<Binary, SumDivisibleByFive>, TermKeyEqual<Binary>>;
}  // namespace

// The iterators say they are random access, so the standard algorithms (and
// the library's checked builds, which compare a range's ends) may use every
// operation of that category.
static_assert(std::random_access_iterator<Map::iterator>);
static_assert(std::random_access_iterator<Map::const_iterator>);
static_assert(std::totally_ordered_with<Map::iterator, Map::const_iterator>);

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
  Ref ref;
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
  EXPECT_EQ(Contents(m), ref);
  EXPECT_EQ(static_cast<std::size_t>(std::distance(m.begin(), m.end())), ref.size());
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
void ExpectConsistent(const M& m, const Ref& ref) {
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
  Ref ref;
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
  EXPECT_EQ(Contents(m), ref);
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
    Ref ref = Contents(*m);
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

// The entries of a map keep their first entry inline; copies, moves, growth
// past it and erasure back to it keep every entry and the index right.
TEST(TermMap, OneEntryMapsCopyMoveGrowAndShrink) {
  for (std::size_t n : {0u, 1u, 2u, 5u, 40u}) {
    Map m;
    for (Index i = 0; i < n; ++i) m.try_emplace(Key({i, i + 100}), static_cast<int>(i) + 1);
    Map copy(m);
    Map moved(std::move(copy));
    EXPECT_TRUE(copy.empty());
    copy = moved;
    Map assigned;
    assigned.try_emplace(Key({7}), 7);
    assigned = std::move(moved);
    for (Map* x : {&m, &copy, &assigned}) {
      ASSERT_EQ(x->size(), n);
      for (Index i = 0; i < n; ++i) ASSERT_EQ(x->at(Key({i, i + 100})), static_cast<int>(i) + 1);
    }
    // Down to one entry and up again, through the same map.
    while (m.size() > 1) m.erase(m.begin());
    if (n > 0) {
      // Each erasure moved the last entry to the front.
      const int v = m.begin()->second;
      EXPECT_EQ(v, n == 1 ? 1 : 2);
      EXPECT_EQ(m.at(Key({static_cast<Index>(v - 1), static_cast<Index>(v + 99)})), v);
    }
    for (Index i = 1000; i < 1020; ++i) m.try_emplace(Key({i}), 3);
    EXPECT_EQ(m.size(), std::min<std::size_t>(n, 1) + 20);
    EXPECT_EQ(m.at(Key({1019})), 3);
  }
}


namespace {

// Each case changes one of two maps that share their entries (`changed`) and
// returns what that map must then hold; `other` must keep what it held.
struct ShareCase {
  const char* name;
  void (*op)(Map& changed, Ref& ref);
};

constexpr Index kShared = 5000;  // entries: past TermHashMap's kShareMin

class SharedEntries : public ::testing::TestWithParam<std::tuple<ShareCase, bool, bool>> {};

}  // namespace

TEST(TermMap, SharedOnlyFromItsThreshold) {
  for (Index n : {Index(Map::kShareMin - 1), Index(Map::kShareMin)}) {
    Map a;
    for (Index i = 0; i < n; ++i) a.AppendUnique(Key({i, i + 1}), 1);
    Map b(a, Map::Shares{});
    EXPECT_EQ(std::as_const(b).begin() == std::as_const(a).begin(), n >= Map::kShareMin) << n;
    EXPECT_EQ(Contents(a), Contents(b));
  }
}

TEST_P(SharedEntries, OnlyTheChangedMapChanges) {
  const auto& [c, late, change_source] = GetParam();
  Map a;
  for (Index i = 0; i < kShared; ++i) {
    if (late) {
      a.AppendUnique(Key({i, i + 3}), static_cast<int>(i));
    } else {
      a.try_emplace(Key({i, i + 3}), static_cast<int>(i));
    }
  }
  a.try_emplace(Key({1, 2, 3}), 9);  // a key held on the heap
  const Ref before = Contents(a);
  Map b(a, Map::Shares{});
  ASSERT_EQ(std::as_const(b).begin(), std::as_const(a).begin());
  Map third(b, Map::Shares{});  // a third reader of the same block
  Map& changed = change_source ? a : b;
  Map& other = change_source ? b : a;
  Ref ref = before;
  c.op(changed, ref);
  ExpectConsistent(changed, ref);
  ExpectConsistent(other, before);
  ExpectConsistent(third, before);
  // Every map goes on on its own: grown past any earlier size, erased from.
  for (Map* m : {&changed, &other, &third}) {
    Ref r = Contents(*m);
    for (Index i = 100000; i < 106000; ++i) {
      m->try_emplace(Key({i}), 1);
      r[{i}] = 1;
      if (i % 3 == 0) {
        r.erase(std::vector<Index>(m->begin()->first.begin(), m->begin()->first.end()));
        m->erase(m->begin());
      }
    }
    ExpectConsistent(*m, r);
  }
}

namespace {
Key K(Index i) { return Key({i, i + 3}); }
const ShareCase kShareCases[] = {
    {"InsertNew", [](Map& m, Ref& r) { m.try_emplace(Key({77777}), 5); r[{77777}] = 5; }},
    {"UpdateThroughFind", [](Map& m, Ref& r) { m.find(K(10))->second += 4; r[{10, 13}] += 4; }},
    {"UpdateThroughAt", [](Map& m, Ref& r) { m.at(K(11)) = -1; r[{11, 14}] = -1; }},
    {"UpdateThroughIteration", [](Map& m, Ref& r) {
       for (auto& kv : m) kv.second *= 2;
       for (auto& kv : r) kv.second *= 2;
     }},
    {"EraseByKey", [](Map& m, Ref& r) { m.erase(K(0)); r.erase({0, 3}); }},
    // An iterator found through const access, before the map has entries of its own.
    {"EraseByConstIterator", [](Map& m, Ref& r) { m.erase(std::as_const(m).find(K(20))); r.erase({20, 23}); }},
    {"Clear", [](Map& m, Ref& r) { m.clear(); r.clear(); }},
    {"Reserve", [](Map& m, Ref&) { m.reserve(3 * kShared); }},
    {"AppendUnique", [](Map& m, Ref& r) { m.AppendUnique(Key({88888}), 6); r[{88888}] = 6; }},
    // The value refers to an entry of the shared block itself.
    {"InsertValueOfASharedEntry", [](Map& m, Ref& r) {
       m.try_emplace(Key({99999}), std::as_const(m).find(K(30))->second);
       r[{99999}] = 30;
     }},
    {"AssignInPlace", [](Map& m, Ref& r) {
       m.AssignInPlace(2, [](Map::value_type* out) {
         new (out) Map::value_type(Key({1}), 1);
         new (out + 1) Map::value_type(Key({2}), 2);
         return 2;
       });
       r = {{{1}, 1}, {{2}, 2}};
     }},
    {"MoveAssignedOver", [](Map& m, Ref& r) { Map small; small.try_emplace(Key({4}), 4); m = std::move(small); r = {{{4}, 4}}; }},
    {"MovedAwayAndBack", [](Map& m, Ref&) { Map keep(std::move(m)); m = std::move(keep); }},
    {"CopiedOverByACopy", [](Map& m, Ref&) { Map copy(m); m = copy; }},
};
}  // namespace

INSTANTIATE_TEST_SUITE_P(Ops, SharedEntries,
                         ::testing::Combine(::testing::ValuesIn(kShareCases), ::testing::Bool(), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "Late" : "Indexed") +
                                  (std::get<2>(info.param) ? "Source" : "Reader");
                         });

// The readers of one block let go in every order; the last one left owns it
// again (it changes in place) and frees it.
TEST(TermMap, SharedEntriesOutliveAnyOrderOfReaders) {
  for (int order = 0; order < 6; ++order) {
    auto a = std::make_unique<Map>();
    for (Index i = 0; i < kShared; ++i) a->AppendUnique(K(i), static_cast<int>(i));
    const Ref before = Contents(*a);
    auto b = std::make_unique<Map>(*a, Map::Shares{});
    auto c = std::make_unique<Map>(*b, Map::Shares{});
    std::unique_ptr<Map>* maps[3] = {&a, &b, &c};
    const int first = order % 3, second = (first + 1 + order / 3) % 3;
    maps[first]->reset();
    maps[second]->reset();
    Map& last = **maps[3 - first - second];
    ExpectConsistent(last, before);
    const auto* block = &*std::as_const(last).begin();
    last.find(K(5))->second = -5;  // its own again: no copy
    EXPECT_EQ(&*std::as_const(last).begin(), block);
    EXPECT_EQ(last.at(K(5)), -5);
  }
}

// A shared map whose own copy cannot be made (its keys of four indices, held
// on the heap, fail to copy) is left as it was by every change, its index
// included: erasing through an iterator found by const access, inserting,
// updating, reserving.
TEST(TermMap, SharedEntriesThatCannotBeCopiedLeaveTheMapAsItWas) {
  const auto key = [](Index i) { return Key({i, i + 1, i + 2, i + 3}); };
  // Each change gets the key it needs made already: only the copy allocates.
  const std::pair<const char*, void (*)(Map&, const Key&)> changes[] = {
      {"erase", [](Map& m, const Key& k) { m.erase(std::as_const(m).find(k)); }},
      {"insert", [](Map& m, const Key&) { m.try_emplace(Key({1}), 1); }},
      {"update", [](Map& m, const Key& k) { m.find(k)->second = 0; }},
      {"reserve", [](Map& m, const Key&) { m.reserve(2 * kShared); }},
  };
  for (const auto& [name, op] : changes) {
    SCOPED_TRACE(name);
    Map a;
    for (Index i = 0; i < kShared; ++i) a.try_emplace(key(i), static_cast<int>(i) + 1);
    Map b(a, Map::Shares{});
    const Ref before = Contents(a);
    const Key victim = key(10);
    bool raised = false;
    corvane_test::failing_allocation.store(0);
    try {
      op(a, victim);
    } catch (const std::bad_alloc&) {
      raised = true;
    }
    corvane_test::failing_allocation.store(-1);
    EXPECT_TRUE(raised);
    ExpectConsistent(a, before);
    ExpectConsistent(b, before);
    // The index still finds every key, so none can be added twice.
    EXPECT_FALSE(a.try_emplace(victim, 0).second);
    EXPECT_EQ(a.size(), kShared);
  }
}

// The arrays of the smallest pooled size, 16 KiB exactly (scratch arrays of
// 4096 positions), are cut from a shared chunk: freed, each goes back to the
// pool, never to the general heap, and comes out of it again whole.
TEST(TermMap, ArraysOfTheSmallestPooledSizeGoBackToThePool) {
  constexpr std::size_t kBytes = std::size_t(1) << 14;
  std::vector<void*> blocks;
  for (int i = 0; i < 4; ++i) blocks.push_back(AllocateTermArray(kBytes));
  for (void* p : blocks) std::memset(p, 0x5A, kBytes);
  for (void* p : blocks) FreeTermArray(p, kBytes);
  for (int round = 0; round < 2; ++round) {
    std::vector<void*> again;
    for (int i = 0; i < 4; ++i) {
      again.push_back(AllocateTermArray(kBytes));
      std::memset(again.back(), i, kBytes);
    }
    for (int i = 0; i < 4; ++i) {
      const auto* bytes = static_cast<const unsigned char*>(again[i]);
      EXPECT_EQ(bytes[0], i);
      EXPECT_EQ(bytes[kBytes - 1], i);
    }
    for (void* p : again) FreeTermArray(p, kBytes);
  }
}
