// Reads of a long term list that are made in parts on several CPUs give what
// one pass gives: a model's registration of its variables, the degree, the
// copy of the entries (also when copying an entry fails in some part), and
// work split inside a part stays on its thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "core/parallel_chunks.h"
#include "core/poly.h"
#include "core/poly_ops.h"
#include "core/quadratizer.h"

using namespace liborv;

namespace {

using BD = Poly<Binary, double>;

// About four parts' worth of terms over variables with gaps, the longest key
// in the last part.
BD LongPoly(Index spread) {
  std::mt19937 rng(11);
  BD p;
  const std::size_t n = 4 * kParallelScanTermsPerThread + 17;
  while (p.terms.size() < n) {
    const Index a = rng() % spread, b = rng() % spread;
    p.AddTerm(a == b ? BD::Key({a}) : BD::Key({std::min(a, b), std::max(a, b)}), 1.0);
  }
  p.AddTerm(BD::Key({3 * spread, 3 * spread + 2, 3 * spread + 5, 3 * spread + 9}), 2.0);
  return p;
}

}  // namespace

TEST(LargeScans, VariablesAreRegisteredInAscendingOrder) {
  for (Index spread : {Index(40000), Index(50000000)}) {  // bitmap, sorted list
    const BD p = LongPoly(spread);
    std::vector<Index> want;
    for (const auto& [key, coef] : p.terms) want.insert(want.end(), key.begin(), key.end());
    std::sort(want.begin(), want.end());
    want.erase(std::unique(want.begin(), want.end()), want.end());
    Quadratizer q;
    EXPECT_FALSE(q.RegisterVariables(p));
    ASSERT_EQ(q.next_index_, want.size());
    for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(q.index_map_.at(want[i]), i);
    // Already numbered as themselves: the identity.
    BD dense;
    for (Index i = 0; i < want.size(); ++i) dense.AddTerm(BD::Key({i}), 1.0);
    Quadratizer r;
    EXPECT_TRUE(r.RegisterVariables(dense));
  }
}

TEST(LargeScans, DegreeAndReadingCopy) {
  const BD p = LongPoly(40000);
  EXPECT_EQ(p.Degree(), 4);
  const BD c = CopyForReading(p);
  ASSERT_EQ(c.terms.size(), p.terms.size());
  EXPECT_TRUE(std::equal(p.terms.begin(), p.terms.end(), c.terms.begin()));
  EXPECT_EQ(c.terms.find(BD::Key({120000, 120002, 120005, 120009}))->second, 2.0);
}

namespace {

std::atomic<long> live{0};

// An entry that counts its copies alive and fails the copy of one chosen value.
struct Counted {
  static inline long fail_at = -1;
  long v;
  explicit Counted(long x) : v(x) { ++live; }
  Counted(const Counted& o) : v(o.v) {
    if (o.v == fail_at) throw std::runtime_error("copy failed");
    ++live;
  }
  Counted(Counted&& o) noexcept : v(o.v) { ++live; }
  ~Counted() { --live; }
};

}  // namespace

TEST(LargeScans, CopyInPartsFailingInOnePartLeavesNothing) {
  using Vec = EntryVector<Counted, std::allocator<Counted>>;
  const long n = static_cast<long>(4 * kParallelScanTermsPerThread + 3);
  {
    Vec v;
    for (long i = 0; i < n; ++i) v.emplace_back(i);
    for (long fail : {-1L, 5L, n / 2, n - 1}) {
      Counted::fail_at = fail;
      const long before = live;
      if (fail < 0) {
        Vec c(v, Vec::InParts{});
        ASSERT_EQ(c.size(), static_cast<std::size_t>(n));
        for (long i = 0; i < n; ++i) ASSERT_EQ(c[i].v, i);
        EXPECT_EQ(live, before + n);
      } else {
        EXPECT_THROW(Vec(v, Vec::InParts{}), std::runtime_error);
        EXPECT_EQ(live, before) << fail;
      }
    }
    Counted::fail_at = -1;
  }
  EXPECT_EQ(live, 0);
}

TEST(LargeScans, WorkSplitInsideAPartStaysOnItsThread) {
  std::vector<std::size_t> inner(4);
  ForEachItem(4, 4, [&](std::size_t i) { inner[i] = WorkerCount(std::size_t(1) << 30, 1); });
  for (std::size_t w : inner) EXPECT_EQ(w, 1u);
  // One part alone runs where it was called and may split its work.
  std::size_t alone = 0;
  ForEachItem(1, 1, [&](std::size_t) { alone = WorkerCount(std::size_t(1) << 30, 1); });
  EXPECT_EQ(alone, AffinityCpuCount());
}

TEST(LargeScans, WorkThatMustBeDoneRunsEveryItemOnce) {
  const std::vector<std::pair<std::size_t, std::size_t>> cases{{0, 4}, {1, 1}, {3, 8}, {100, 3}, {8, 8}};
  for (const auto& [n, workers] : cases) {
    std::vector<std::atomic<int>> runs(n);
    ForEachItemNoThrow(n, workers, [&](std::size_t i) noexcept { runs[i].fetch_add(1); });
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_EQ(runs[i].load(), 1) << n << " items, " << workers << " workers, item " << i;
    }
  }
}
