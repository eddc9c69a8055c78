// Work split over threads: every chunk runs exactly once, also when a thread
// cannot be started because its state cannot be allocated, or starts without
// room to make its thread-local storage.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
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
std::atomic<long> corvane_test::failing_state_blocks{0};

using corvane_test::failing_state_blocks;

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

// Work split again inside a chunk stays on the chunk's thread when the chunks
// share the CPUs, with two chunks as with more; the one chunk of a RunChunks
// of one leaves the count as it is.
TEST(RunChunks, WorkSplitInsideAChunkOfSeveralStaysOnItsThread) {
  constexpr std::size_t kMany = std::size_t(1) << 30;
  const std::size_t outside = WorkerCount(kMany, 1);
  for (const auto threads_for : {ChunkThreads::kAllButFirst, ChunkThreads::kAll}) {
    for (const auto& [workers, inside] : {std::pair<std::size_t, std::size_t>{1, outside}, {2, 1}, {3, 1}}) {
      SCOPED_TRACE(std::to_string(workers) + " chunks");
      std::vector<std::size_t> counts(workers, 0);
      ForEachChunk(
          workers, workers,
          [&](std::size_t begin, std::size_t end, const ChunkControl&) {
            for (std::size_t i = begin; i < end; ++i) counts[i] = WorkerCount(kMany, 1);
          },
          threads_for);
      for (std::size_t i = 0; i < workers; ++i) EXPECT_EQ(counts[i], inside) << i;
      EXPECT_EQ(WorkerCount(kMany, 1), outside);  // and not after it
    }
  }
}

// Once a chunk has failed, every later chunk's control says stop (a chunk
// still running sees it; one not yet started sees it at once), while the
// failing chunk's own and those before it do not; the failure rethrown is
// the lowest chunk's.
TEST(RunChunks, ChunksAfterAFailedOneAreToldToStop) {
  constexpr std::size_t kWorkers = 4;
  constexpr std::size_t kFailing = 1;
  for (const auto threads_for : {ChunkThreads::kAllButFirst, ChunkThreads::kAll}) {
    std::vector<int> stopped(kWorkers, -1);
    std::string raised;
    try {
      ForEachChunk(
          kWorkers, kWorkers,
          [&](std::size_t begin, std::size_t, const ChunkControl& control) {
            if (begin < kFailing) {
              stopped[begin] = control.Stop();
              return;
            }
            if (begin == kFailing) {
              stopped[begin] = control.Stop();
              throw std::runtime_error("chunk " + std::to_string(begin));
            }
            // Waits for the failure of chunk kFailing (a bounded wait: a
            // control that never says stop fails the test, not hangs it).
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!control.Stop() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
            stopped[begin] = control.Stop();
            if (begin == kWorkers - 1) throw std::runtime_error("chunk " + std::to_string(begin));
          },
          threads_for);
    } catch (const std::runtime_error& e) {
      raised = e.what();
    }
    EXPECT_EQ(raised, "chunk " + std::to_string(kFailing));
    EXPECT_EQ(stopped, (std::vector<int>{0, 0, 1, 1}));
  }
}

}  // namespace
