// Work split over threads: every chunk runs exactly once, also when a thread
// cannot be started because its state cannot be allocated, or starts without
// room to make its thread-local storage.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>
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

// A thread just started asks malloc for a block of kThreadStateRoom bytes to
// see whether it has room to make its thread-local storage. While this is
// above 0, that many of those requests fail; every other call goes to the
// real malloc (the test binary is linked with malloc wrapped).
namespace {
std::atomic<long> failing_state_blocks{0};
}  // namespace

extern "C" void* __real_malloc(std::size_t bytes);
extern "C" void* __wrap_malloc(std::size_t bytes) {
  if (bytes == liborv::kThreadStateRoom && failing_state_blocks.load(std::memory_order_relaxed) > 0 &&
      failing_state_blocks.fetch_sub(1) > 0) {
    return nullptr;
  }
  return __real_malloc(bytes);
}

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

// A started thread that finds no room for its thread-local storage runs
// nothing and leaves its chunk to the caller, which runs it after the join.
TEST(RunChunks, AThreadWithoutRoomForItsStateLeavesItsChunkToTheCaller) {
  constexpr std::size_t kItems = 64;
  constexpr std::size_t kWorkers = 6;
  std::vector<std::atomic<int>> runs(kItems);
  std::vector<char> on_caller(kItems, 0);
  const std::thread::id caller = std::this_thread::get_id();
  failing_state_blocks.store(kWorkers - 1);  // every thread started; the caller runs chunk 0 itself
  ForEachChunk(kItems, kWorkers, [&](std::size_t begin, std::size_t end, const ChunkControl&) {
    for (std::size_t i = begin; i < end; ++i) {
      runs[i].fetch_add(1);
      on_caller[i] = std::this_thread::get_id() == caller;
    }
  });
  const long unused = failing_state_blocks.exchange(0);
  EXPECT_EQ(unused, 0);  // each started thread asked once
  for (std::size_t i = 0; i < kItems; ++i) {
    EXPECT_EQ(runs[i].load(), 1) << i;
    EXPECT_TRUE(on_caller[i]) << i;
  }
}

}  // namespace
