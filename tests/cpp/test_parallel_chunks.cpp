// Work split over threads: every chunk runs exactly once, also when a thread
// cannot be started because its state cannot be allocated.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "core/parallel_chunks.h"
#include "tests/cpp/failing_allocation.h"

std::atomic<long> corvane_test::failing_allocation{-1};

using corvane_test::failing_allocation;

void* operator new(std::size_t bytes) {
  if (failing_allocation.load(std::memory_order_relaxed) >= 0 && failing_allocation.fetch_sub(1) == 0) {
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(bytes == 0 ? 1 : bytes)) return p;
  throw std::bad_alloc();
}
// The nothrow form goes through the one above, as the standard library's
// does; a build whose runtime supplies its own would free with free() what
// its operator new made.
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(bytes);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace liborv;

// Whichever of RunChunks's own allocations fails (its bookkeeping, or the
// state of the first, second, ... thread), it either raises std::bad_alloc
// before any chunk ran or runs every chunk once; it never ends the process
// (a thread left unjoined) or loses a chunk.
TEST(RunChunks, AThreadThatCannotBeStartedLeavesItsChunksToTheCaller) {
  constexpr std::size_t kItems = 64;
  constexpr std::size_t kWorkers = 6;
  bool raised_before_any = false;
  bool ran_with_fewer_threads = false;
  for (long failing = 0; failing < 12; ++failing) {
    SCOPED_TRACE(failing);
    std::vector<std::atomic<int>> runs(kItems);  // allocated before the countdown
    bool raised = false;
    failing_allocation.store(failing);
    try {
      // The work allocates nothing, so only RunChunks's allocations count.
      ForEachChunk(kItems, kWorkers, [&](std::size_t begin, std::size_t end, const ChunkControl&) {
        for (std::size_t i = begin; i < end; ++i) runs[i].fetch_add(1);
      });
    } catch (const std::bad_alloc&) {
      raised = true;
    }
    const bool failed = failing_allocation.exchange(-1) < 0;
    for (std::size_t i = 0; i < kItems; ++i) EXPECT_EQ(runs[i].load(), raised ? 0 : 1) << i;
    raised_before_any = raised_before_any || raised;
    ran_with_fewer_threads = ran_with_fewer_threads || (failed && !raised);
  }
  EXPECT_TRUE(raised_before_any);       // the bookkeeping's allocation was met
  EXPECT_TRUE(ran_with_fewer_threads);  // and so was a thread's state
}

}  // namespace
