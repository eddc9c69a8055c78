// Work split over the CPUs this process may run on.
//
// RunChunks(n, workers, work) cuts [0, n) into `workers` contiguous chunks and
// runs each on its own thread (the first on the calling thread). The work must
// touch no Python object: either the caller keeps the interpreter lock and no
// Python code changes the inputs meanwhile, or the work reads only memory of
// its own. The exception of the lowest failing chunk is rethrown, which is the
// one a single thread going through [0, n) in order would have met first, as
// long as each chunk stops at its own first failure; chunks after a failed one
// may stop early (ChunkControl::Stop).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <vector>

namespace liborv {

// Stops a chunk once a chunk before it has failed.
class ChunkControl {
 public:
  ChunkControl(const std::atomic<std::size_t>& first_failed, std::size_t chunk)
      : first_failed_(first_failed), chunk_(chunk) {}
  bool Stop() const { return first_failed_.load(std::memory_order_relaxed) < chunk_; }

 private:
  const std::atomic<std::size_t>& first_failed_;
  std::size_t chunk_;
};

// A chunk of work: computes items [begin, end).
class ChunkWork {
 public:
  virtual void Run(std::size_t begin, std::size_t end, const ChunkControl& control) = 0;

 protected:
  ~ChunkWork() = default;
};

// Lowers `least` to `value` when value is smaller, whatever other threads do
// meanwhile: the lowest failing item of a parallel loop.
inline void LowerTo(std::atomic<std::size_t>& least, std::size_t value) {
  std::size_t seen = least.load();
  while (value < seen && !least.compare_exchange_weak(seen, value)) {
  }
}

// The number of CPUs in the process's affinity mask (the hardware thread
// count where the system does not tell, at least 1).
std::size_t AffinityCpuCount();

// Makes the calling thread's thread-local storage of the libraries loaded
// with the module: the C++ runtime's exception state and this library's
// own (the only ones its code reaches). The dynamic loader makes each at
// its first use in a thread, and when that allocation fails (memory having
// run out, the first exception being the failed allocation itself) it ends
// the process instead of letting the allocation raise. Called at import and
// at the start of every worker thread that finds room for it (a worker that
// does not leaves its chunk to the caller).
void MakeThreadState() noexcept;

// MakeThreadState on a thread just started, when it finds room for it (a
// block of kThreadStateRoom bytes is allocated and freed first, so that the
// loader's few small allocations right after find memory the thread has
// just given back); false when even that block cannot be had. A thread that
// gets false must do nothing that may throw, and leave its work to a thread
// that has state.
inline constexpr std::size_t kThreadStateRoom = std::size_t(64) << 10;
bool MakeThreadStateIfRoom() noexcept;

// How many threads share n items when each thread should get at least
// `min_per_worker` of them: 1 below twice that, else up to AffinityCpuCount();
// 1 on a thread that runs a chunk of a RunChunks of several chunks (no
// threads within threads).
std::size_t WorkerCount(std::size_t n, std::size_t min_per_worker);

// Which chunks of a RunChunks get threads of their own: every one but the
// first, which the calling thread runs meanwhile, or every one, the calling
// thread waiting.
enum class ChunkThreads { kAllButFirst, kAll };

// Runs work over [0, n) in `workers` contiguous chunks and rethrows the
// lowest failing chunk's exception. When no more threads can be started, or
// a started one finds no room for its own state, its chunks run on the
// calling thread.
void RunChunks(std::size_t n, std::size_t workers, ChunkWork& work,
               ChunkThreads threads_for = ChunkThreads::kAllButFirst);

// RunChunks with the work given as a callable f(begin, end, control).
template <class F>
void ForEachChunk(std::size_t n, std::size_t workers, F&& f, ChunkThreads threads_for = ChunkThreads::kAllButFirst) {
  class Work final : public ChunkWork {
   public:
    explicit Work(F& f) : f_(f) {}
    void Run(std::size_t begin, std::size_t end, const ChunkControl& control) override { f_(begin, end, control); }

   private:
    F& f_;
  } work(f);
  RunChunks(n, workers, work, threads_for);
}

// Runs f(i) for every i in [0, n) on up to `workers` threads, each taking a
// contiguous run of items (for a few large items: shares, shards, row ranges).
template <class F>
void ForEachItem(std::size_t n, std::size_t workers, F&& f, ChunkThreads threads_for = ChunkThreads::kAllButFirst) {
  if (n == 0) return;
  ForEachChunk(
      n, std::min(n, workers),
      [&](std::size_t begin, std::size_t end, const ChunkControl&) {
        for (std::size_t i = begin; i < end; ++i) f(i);
      },
      threads_for);
}

// ForEachItem for work that must be done in full, such as entries
// constructed in place: f(i) must not throw, and runs exactly once for every
// i, on threads where they can be had and on the calling thread otherwise
// (no memory for the threads' bookkeeping).
template <class F>
void ForEachItemNoThrow(std::size_t n, std::size_t workers, F&& f) noexcept {
  std::unique_ptr<std::atomic<bool>[]> done(new (std::nothrow) std::atomic<bool>[n]);
  if (!done) {
    for (std::size_t i = 0; i < n; ++i) f(i);
    return;
  }
  for (std::size_t i = 0; i < n; ++i) done[i].store(false, std::memory_order_relaxed);
  auto once = [&](std::size_t i) {
    if (!done[i].exchange(true)) f(i);
  };
  try {
    ForEachItem(n, workers, once);
  } catch (...) {
    // Only the bookkeeping before any thread starts can fail: the items are
    // done below.
  }
  for (std::size_t i = 0; i < n; ++i) once(i);
}

// Below this many terms per thread, a scan of a term list (its degree, its
// variables) stays on one thread.
inline constexpr std::size_t kParallelScanTermsPerThread = std::size_t(1) << 17;

// part(begin, end) of every part of [0, n) cut into WorkerCount(n,
// min_per_worker) contiguous parts, each on its own thread; the results in
// order of the parts.
template <class R, class F>
std::vector<R> MapParts(std::size_t n, std::size_t min_per_worker, F&& part) {
  if (n < 2 * min_per_worker) return {part(std::size_t(0), n)};  // one part: no thread to start
  const std::size_t parts = WorkerCount(n, min_per_worker);
  std::vector<R> results(parts);
  ForEachItem(parts, parts, [&](std::size_t c) { results[c] = part(n * c / parts, n * (c + 1) / parts); });
  return results;
}

}  // namespace liborv
