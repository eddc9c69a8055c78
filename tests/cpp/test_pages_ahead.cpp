// The helper that makes a writer's pages ahead of it: it makes no more than
// it is allowed to (the memory a sum may leave unused stays unmade), it
// stops when the memory is freed under it, it gives way when its slots or
// the CPUs are taken, and the arrays it serves hold what they would without
// it.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mman.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "core/pages_ahead.h"
#include "core/parallel_term_sum.h"
#include "core/poly.h"

using namespace liborv;

namespace {

constexpr std::size_t kPage = 4096;

// A fresh anonymous mapping, unmapped at the end.
struct Mapping {
  explicit Mapping(std::size_t n) : bytes(n) {
    void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    data = static_cast<char*>(p);
    (void)madvise(data, bytes, MADV_NOHUGEPAGE);  // count in small pages
  }
  ~Mapping() { munmap(data, bytes); }
  std::size_t Resident() const {
    std::vector<unsigned char> v(bytes / kPage);
    if (mincore(data, bytes, v.data()) != 0) return 0;
    std::size_t n = 0;
    for (unsigned char c : v) n += c & 1;
    return n * kPage;
  }
  // Waits until the resident size stops growing (the helper is idle or done),
  // having first waited (at most 30 s) for it to reach `at_least`: on a busy
  // machine a helper may wait for a CPU longer than the 25 ms of stillness
  // below, and its range was then read half made.
  std::size_t Settled(std::size_t at_least = 0) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Resident() < at_least && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::size_t last = Resident();
    for (int i = 0; i < 200; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      const std::size_t now = Resident();
      if (now == last && i >= 4) return now;
      last = now;
    }
    return last;
  }
  char* data;
  std::size_t bytes;
};

// The calling thread on one CPU, or on all it had, while alive.
class OneCpu {
 public:
  OneCpu() {
    sched_getaffinity(0, sizeof(saved_), &saved_);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c) {
      if (CPU_ISSET(c, &saved_)) {
        CPU_SET(c, &one);
        break;
      }
    }
    sched_setaffinity(0, sizeof(one), &one);
  }
  ~OneCpu() { sched_setaffinity(0, sizeof(saved_), &saved_); }

 private:
  cpu_set_t saved_;
};

bool SeveralCpus() {
  cpu_set_t set;
  return sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) >= 2;
}

}  // namespace

TEST(PagesAhead, MakesNoMoreThanItsLeadPastTheReports) {
  if (!SeveralCpus()) GTEST_SKIP() << "one CPU: no helper";
  Mapping m(std::size_t(64) << 20);
  const std::size_t lead = std::size_t(4) << 20;
  {
    PagesAhead pages(m.data, m.bytes, lead);
    ASSERT_TRUE(pages.active());
    const std::size_t before = m.Settled(lead - kPage);
    EXPECT_GE(before, lead - kPage);
    EXPECT_LE(before, lead + kPage);
    // The writer at 20 MiB: the helper goes on to about 24 MiB, no further.
    const std::size_t at = std::size_t(20) << 20;
    std::memset(m.data, 1, at);
    pages.Reached(at);
    const std::size_t after = m.Settled(at + lead - kPage);
    EXPECT_GE(after, at + lead - kPage);
    EXPECT_LE(after, at + lead + kPage);
  }
  // Stopped: nothing more is made.
  EXPECT_LE(m.Settled(), (std::size_t(24) << 20) + kPage);
}

TEST(PagesAhead, WithoutALeadMakesTheWholeRange) {
  if (!SeveralCpus()) GTEST_SKIP() << "one CPU: no helper";
  // One helper, and (with the CPUs for them) several sharing a range that is
  // no whole number of their steps.
  for (const std::size_t bytes : {std::size_t(16) << 20, (std::size_t(72) << 20) + 5 * kPage}) {
    SCOPED_TRACE(bytes);
    Mapping m(bytes);
    PagesAhead pages(m.data + 100, m.bytes - 200);
    ASSERT_TRUE(pages.active());
    // Whole pages inside the range only: the first and last are left to the writer.
    EXPECT_EQ(m.Settled(m.bytes - 2 * kPage), m.bytes - 2 * kPage);
  }
}

TEST(PagesAhead, StopsWhenItsMemoryIsFreed) {
  if (!SeveralCpus()) GTEST_SKIP() << "one CPU: no helper";
  Mapping m(std::size_t(256) << 20);
  PagesAhead pages(m.data, m.bytes);
  ASSERT_TRUE(pages.active());
  // Freed part of the way through: the helper has stopped when this returns,
  // and makes nothing afterwards.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  StopPagesAheadIn(m.data + m.bytes / 2, kPage);
  const std::size_t made = m.Resident();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(m.Resident(), made);
  EXPECT_LT(made, m.bytes);
}

TEST(PagesAhead, StopsWhenItsMemoryIsFreedWhileItWaitsForAReport) {
  if (!SeveralCpus()) GTEST_SKIP() << "one CPU: no helper";
  // The helper has made its lead and waits for the writer's next report;
  // the writer outgrows the range and frees it before reporting again. The
  // stop wakes the helper (it waited for ever, and the writer with it).
  Mapping m(std::size_t(64) << 20);
  const std::size_t lead = std::size_t(4) << 20;
  PagesAhead pages(m.data, m.bytes, lead);
  ASSERT_TRUE(pages.active());
  m.Settled(lead - kPage);
  auto stopped = std::async(std::launch::async, [&] { StopPagesAheadIn(m.data, m.bytes); });
  EXPECT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // (On failure the destructor below stops the helper, and the stop returns.)
}

TEST(PagesAhead, LeavesARangeWhosePagesAreMadeToTheWriter) {
  if (!SeveralCpus()) GTEST_SKIP() << "one CPU: no helper";
  // A block reused from the arrays' cache: no thread is started to walk its
  // pages, but one written only in part gets a helper.
  Mapping m(std::size_t(8) << 20);
  std::memset(m.data, 1, m.bytes);
  EXPECT_FALSE(PagesAhead(m.data, m.bytes).active());
  EXPECT_FALSE(PagesAhead(m.data, m.bytes, std::size_t(1) << 20).active());
  ASSERT_EQ(madvise(m.data + m.bytes / 2, m.bytes / 2, MADV_DONTNEED), 0);
  EXPECT_TRUE(PagesAhead(m.data, m.bytes).active());
}

TEST(PagesAhead, GivesWayWhenSlotsOrCpusAreTaken) {
  if (!SeveralCpus()) GTEST_SKIP() << "one CPU: no helper";
  Mapping m(std::size_t(64) << 20);
  const std::size_t part = m.bytes / 8;
  std::vector<std::unique_ptr<PagesAhead>> held;
  std::size_t active = 0;
  for (int i = 0; i < 8; ++i) {
    held.push_back(std::make_unique<PagesAhead>(m.data + i * part, part, std::size_t(1) << 20));
    active += held.back()->active();
  }
  EXPECT_EQ(active, 4u);
  held.front().reset();
  EXPECT_TRUE(PagesAhead(m.data, part, std::size_t(1) << 20).active());
  held.clear();
  // Too small, or one CPU: no helper.
  EXPECT_FALSE(PagesAhead(m.data, kPagesAheadMinBytes - 1).active());
  const OneCpu one;
  EXPECT_FALSE(PagesAhead(m.data, part).active());
}

TEST(PagesAhead, SumsAndCopiesHoldWhatTheyWouldWithoutIt) {
  // Sums and copies long enough for a helper, against the same on one CPU.
  using BD = Poly<Binary, double>;
  std::mt19937 rng(5);
  std::vector<BD> parts(6);
  for (auto& p : parts) {
    while (p.terms.size() < 60000) {
      const Index a = rng() % 4000, b = rng() % 4000;
      p.AddTerm(a == b ? BD::Key({a}) : BD::Key({std::min(a, b), std::max(a, b)}), (rng() % 7) * 0.5 - 1.5);
    }
  }
  std::vector<TermSource<Binary>> sources;
  for (const auto& p : parts) sources.push_back(TermSource<Binary>::Of(p.terms, 1.0));
  const auto check = [&](const BD& got, const BD& want) {
    ASSERT_EQ(got.terms.size(), want.terms.size());
    auto w = want.terms.begin();
    for (const auto& [k, c] : got.terms) {
      ASSERT_EQ(k, w->first);
      ASSERT_EQ(c, w->second);
      ++w;
    }
  };
  BD one_sum, one_with, one_copy;
  {
    const OneCpu one;
    one_sum = SumTermSources<Binary>(sources);
    one_with = SumTermSourcesWith<Binary>(std::span(sources).subspan(1), parts[0].terms);
    one_copy = one_sum;
  }
  check(SumTermSources<Binary>(sources), one_sum);
  check(SumTermSourcesWith<Binary>(std::span(sources).subspan(1), parts[0].terms), one_with);
  const BD copy = one_sum;
  check(copy, one_copy);
}
