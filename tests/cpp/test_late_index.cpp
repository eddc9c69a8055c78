// Term maps whose index is built at the first lookup (AppendUnique, copies of
// the entries alone) and the operations that make them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

#include "core/poly.h"
#include "core/poly_ops.h"
#include "tests/cpp/poly_test_helpers.h"

using namespace liborv;

namespace {

using Key = TermKey<Binary>;
using Map = TermMap<Binary, int>;
using BD = Poly<Binary, double>;

Map Appended(Index n) {
  Map m;
  for (Index i = 0; i < n; ++i) m.AppendUnique(Key({i, i + 3}), static_cast<int>(i) + 1);
  return m;
}

TEST(LateIndex, LookupsInsertionsAndErasuresAfterAppending) {
  Map m = Appended(3000);
  ASSERT_EQ(m.size(), 3000u);
  // Iteration needs no index and keeps the order of appending.
  Index i = 0;
  for (const auto& [k, c] : m) {
    ASSERT_EQ(k, Key({i, i + 3}));
    ASSERT_EQ(c, static_cast<int>(i) + 1);
    ++i;
  }
  EXPECT_EQ(m.at(Key({7, 10})), 8);
  EXPECT_EQ(m.count(Key({7, 11})), 0u);
  EXPECT_FALSE(m.try_emplace(Key({2, 5}), 0).second);
  EXPECT_TRUE(m.try_emplace(Key({2, 6}), 9).second);
  EXPECT_EQ(m.erase(Key({0, 3})), 1u);
  // The last entry moved into the erased place.
  EXPECT_EQ(m.begin()->first, Key({2, 6}));
  for (Index j = 1; j < 3000; ++j) ASSERT_EQ(m.at(Key({j, j + 3})), static_cast<int>(j) + 1);
  // Appending to an indexed map keeps its index.
  m.AppendUnique(Key({9000}), 5);
  EXPECT_EQ(m.at(Key({9000})), 5);
}

TEST(LateIndex, ErasingByIteratorFirstBuildsTheIndex) {
  Map m = Appended(10);
  auto it = m.begin() + 4;
  it = m.erase(it);
  EXPECT_EQ(it->first, Key({9, 12}));
  EXPECT_EQ(m.size(), 9u);
  EXPECT_EQ(m.count(Key({4, 7})), 0u);
  EXPECT_EQ(m.at(Key({9, 12})), 10);
}

TEST(LateIndex, CollidingHashesStayDistinct) {
  corvane_test::CollidingMap<Binary, int> m;
  Key a({1}), b({2}), c({3});
  m.AppendUnique(a, 1);
  m.AppendUnique(b, 2);
  m.AppendUnique(c, 3);
  EXPECT_EQ(m.at(b), 2);
  EXPECT_EQ(m.at(c), 3);
  EXPECT_EQ(m.erase(a), 1u);
  EXPECT_EQ(m.at(b), 2);
  EXPECT_EQ(m.at(c), 3);
}

TEST(LateIndex, CopiesOfEntriesAloneAndOfUnindexedMaps) {
  Map indexed;
  for (Index i = 0; i < 500; ++i) indexed.try_emplace(Key({i}), static_cast<int>(i));
  Map entries(indexed, Map::EntriesOnly{});
  Map copy_of_lazy = Appended(500);
  Map copy(copy_of_lazy);
  Map assigned;
  assigned = entries;
  for (Map* m : {&entries, &assigned}) {
    ASSERT_EQ(m->size(), 500u);
    for (Index i = 0; i < 500; ++i) ASSERT_EQ(m->at(Key({i})), static_cast<int>(i));
  }
  for (Index i = 0; i < 500; ++i) ASSERT_EQ(copy.at(Key({i, i + 3})), static_cast<int>(i) + 1);
  // The source is untouched by lookups in its copies.
  EXPECT_EQ(indexed.at(Key({3})), 3);
  Map cleared = Appended(5);
  cleared.clear();
  EXPECT_TRUE(cleared.try_emplace(Key({1}), 1).second);
  EXPECT_EQ(cleared.at(Key({1})), 1);
}

TEST(LateIndex, ConcurrentConstLookupsBuildOneIndex) {
  const Map m = Appended(20000);
  std::vector<std::thread> threads;
  std::vector<int> found(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&m, &found, t] {
      for (Index i = 0; i < 20000; i += 7) found[t] += m.count(Key({i, i + 3})) == 1;
    });
  }
  for (auto& th : threads) th.join();
  for (int f : found) EXPECT_EQ(f, (20000 + 6) / 7);
}

// Same terms, order and coefficient bits.
void ExpectIdentical(const BD& a, const BD& b) {
  ASSERT_EQ(a.size(), b.size());
  auto i = a.terms.begin();
  for (auto j = b.terms.begin(); j != b.terms.end(); ++i, ++j) {
    ASSERT_EQ(i->first, j->first);
    ASSERT_EQ(std::memcmp(&i->second, &j->second, sizeof(double)), 0);
  }
  EXPECT_EQ(a.symbol, b.symbol);
}

TEST(LateIndex, RenamingByAListWithoutRepeatsMatchesTheGeneralRenaming) {
  std::mt19937 rng(5);
  BD p;
  for (int t = 0; t < 400; ++t) {
    std::vector<Index> idx;
    for (unsigned d = rng() % 4; d > 0; --d) idx.push_back(rng() % 30);
    p.AddTerm(Key(idx), 0.25 * static_cast<double>(rng() % 9) - 1.0);
  }
  std::vector<Index> list(30);
  for (Index i = 0; i < 30; ++i) list[i] = 1000 - 7 * i;  // reverses the order of indices
  const BD fast = ChangeVariables(p, list);
  const BD general = ChangeVariablesWith(p, [&](Index i) { return list[i]; });
  ExpectIdentical(fast, general);
  EXPECT_TRUE(fast.Equals(general));
  // Lists that put the indices of a key in every order.
  for (int round = 0; round < 20; ++round) {
    std::vector<Index> shuffled(list);
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    ExpectIdentical(ChangeVariables(p, shuffled), ChangeVariablesWith(p, [&](Index i) { return shuffled[i]; }));
  }
  // A list with repeats merges terms as before.
  list[1] = list[0];
  ExpectIdentical(ChangeVariables(p, list), ChangeVariablesWith(p, [&](Index i) { return list[i]; }));
}

TEST(LateIndex, CopyForReadingKeepsSymbolAndTerms) {
  BD p;
  p.symbol = 'z';
  for (Index i = 0; i < 100; ++i) p.AddTerm(Key({i, i + 1}), 0.5 + i);
  BD c = CopyForReading(p);
  EXPECT_EQ(c.symbol, 'z');
  ExpectIdentical(c, p);
  c.AddTerm(Key({0, 1}), -0.5);
  EXPECT_EQ(c.size(), 99u);
  EXPECT_EQ(p.size(), 100u);
}

// AppendUniqueBuilt on a map without an index (key built in place) and on an
// indexed one (inserted as by try_emplace); a fill that throws leaves the map
// as it was in both.
class AppendBuilt : public ::testing::TestWithParam<bool> {};

TEST_P(AppendBuilt, BuildsKeysInOrderAndUndoesAFailedFill) {
  const bool indexed = GetParam();
  Map m = Appended(100);
  if (indexed) {
    ASSERT_EQ(m.at(Key({0, 3})), 1);  // the lookup builds the index
  }
  for (Index i = 100; i < 200; ++i) {
    m.AppendUniqueBuilt(
        [&](Key& k) {
          k.indices.push_back(i);
          k.indices.push_back(i + 3);
        },
        static_cast<int>(i) + 1);
  }
  EXPECT_THROW(m.AppendUniqueBuilt(
                   [](Key& k) {
                     k.indices.push_back(7);
                     throw std::runtime_error("fill failed");
                   },
                   0),
               std::runtime_error);
  ASSERT_EQ(m.size(), 200u);
  Index i = 0;
  for (const auto& [k, c] : m) {
    ASSERT_EQ(k, Key({i, i + 3}));
    ASSERT_EQ(c, static_cast<int>(i) + 1);
    ++i;
  }
  for (Index j = 0; j < 200; ++j) ASSERT_EQ(m.at(Key({j, j + 3})), static_cast<int>(j) + 1);
  EXPECT_EQ(m.count(Key({7})), 0u);
}

INSTANTIATE_TEST_SUITE_P(IndexedOrNot, AppendBuilt, ::testing::Bool());

}  // namespace

namespace {

// AppendInPlace into an empty map, a small one (no index), a large one
// whose index was never built and a large indexed one: the entries made
// come last in order, every key is found afterwards, and a key already
// there is not entered again.
struct InPlaceCase {
  Index before;
  bool indexed;
};

class AppendInPlace : public ::testing::TestWithParam<InPlaceCase> {};

TEST_P(AppendInPlace, AppendsWhatItMadeAndFindsEveryKey) {
  const auto [before, indexed] = GetParam();
  Map m = Appended(before);
  if (indexed) {
    ASSERT_EQ(m.at(Key({0, 3})), 1);  // the lookup builds the index
  }
  // Room for 300, of which every third is left out.
  const bool done = m.AppendInPlace(300, [&](std::pair<Key, int>* out) noexcept {
    std::size_t made = 0;
    for (Index i = before; i < before + 300; ++i) {
      if (i % 3 == 0) continue;
      ConstructShortEntry(out + made++, static_cast<int>(i) + 1, std::size_t(2), i, Index(i + 3), Index(0));
    }
    return made;
  });
  ASSERT_TRUE(done);
  std::vector<Index> expected;
  for (Index i = 0; i < before; ++i) expected.push_back(i);
  for (Index i = before; i < before + 300; ++i) {
    if (i % 3 != 0) expected.push_back(i);
  }
  ASSERT_EQ(m.size(), expected.size());
  std::size_t at = 0;
  for (const auto& [k, c] : m) {
    ASSERT_EQ(k, Key({expected[at], expected[at] + 3}));
    ASSERT_EQ(c, static_cast<int>(expected[at]) + 1);
    ++at;
  }
  for (Index i : expected) ASSERT_EQ(m.at(Key({i, i + 3})), static_cast<int>(i) + 1);
  const Index absent = before + (3 - before % 3) % 3;   // left out
  const Index present = absent + 1;
  EXPECT_EQ(m.count(Key({absent, absent + 3})), 0u);
  EXPECT_FALSE(m.try_emplace(Key({present, present + 3}), 0).second);
  EXPECT_EQ(m.size(), expected.size());
  // Nothing made: the map as it was.
  EXPECT_TRUE(m.AppendInPlace(5, [](std::pair<Key, int>*) noexcept { return std::size_t(0); }));
  EXPECT_EQ(m.size(), expected.size());
  EXPECT_EQ(m.at(Key({present, present + 3})), static_cast<int>(present) + 1);
}

INSTANTIATE_TEST_SUITE_P(Maps, AppendInPlace,
                         ::testing::Values(InPlaceCase{0, false}, InPlaceCase{3, false}, InPlaceCase{3, true},
                                           InPlaceCase{2000, false}, InPlaceCase{2000, true}));

// A map can have an index and no entries: an empty map reserved for more than
// the linear search, or an indexed map whose every entry was erased. Entries
// appended to it without a lookup (one by one, built in place, or all at
// once) must still be found afterwards, and a key already there must not be
// entered a second time.
enum class EmptyIndexed { kReserved, kErased };
enum class AppendBy { kUnique, kBuilt, kInPlace };

class AppendToAnEmptyIndexedMap : public ::testing::TestWithParam<std::tuple<EmptyIndexed, AppendBy>> {};

TEST_P(AppendToAnEmptyIndexedMap, FindsEveryKeyAppended) {
  const auto [how, by] = GetParam();
  Map m;
  if (how == EmptyIndexed::kReserved) {
    m.reserve(1000);
  } else {
    m = Appended(50);
    ASSERT_EQ(m.at(Key({0, 3})), 1);  // the lookup builds the index
    for (Index i = 0; i < 50; ++i) ASSERT_EQ(m.erase(Key({i, i + 3})), 1u);
  }
  ASSERT_TRUE(m.empty());
  constexpr Index kN = 40;
  if (by == AppendBy::kUnique) {
    for (Index i = 0; i < kN; ++i) m.AppendUnique(Key({i, i + 3}), static_cast<int>(i) + 1);
  } else if (by == AppendBy::kBuilt) {
    for (Index i = 0; i < kN; ++i) {
      m.AppendUniqueBuilt(
          [&](Key& k) {
            k.indices.push_back(i);
            k.indices.push_back(i + 3);
          },
          static_cast<int>(i) + 1);
    }
  } else {
    ASSERT_TRUE(m.AppendInPlace(kN, [&](std::pair<Key, int>* out) noexcept {
      for (Index i = 0; i < kN; ++i)
        ConstructShortEntry(out + i, static_cast<int>(i) + 1, std::size_t(2), i, Index(i + 3), Index(0));
      return std::size_t(kN);
    }));
  }
  ASSERT_EQ(m.size(), std::size_t(kN));
  for (Index i = 0; i < kN; ++i) ASSERT_EQ(m.at(Key({i, i + 3})), static_cast<int>(i) + 1) << i;
  EXPECT_FALSE(m.try_emplace(Key({5, 8}), 0).second);
  EXPECT_EQ(m.size(), std::size_t(kN));
  EXPECT_EQ(m.erase(Key({0, 3})), 1u);
  EXPECT_EQ(m.count(Key({0, 3})), 0u);
  for (Index i = 1; i < kN; ++i) ASSERT_EQ(m.at(Key({i, i + 3})), static_cast<int>(i) + 1) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Maps, AppendToAnEmptyIndexedMap,
    ::testing::Combine(::testing::Values(EmptyIndexed::kReserved, EmptyIndexed::kErased),
                       ::testing::Values(AppendBy::kUnique, AppendBy::kBuilt, AppendBy::kInPlace)));

}  // namespace
