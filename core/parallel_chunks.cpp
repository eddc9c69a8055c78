#include "core/parallel_chunks.h"

#include <cxxabi.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace liborv {

std::size_t AffinityCpuCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::size_t cpus = 0;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) cpus = static_cast<std::size_t>(CPU_COUNT(&set));
  if (cpus == 0) cpus = std::thread::hardware_concurrency();
  return std::max<std::size_t>(1, cpus);
}

namespace {
// Set on the threads of a RunChunks of several chunks while they run them:
// work split again inside a chunk stays on its thread (the CPUs are taken
// already).
thread_local bool in_chunk = false;

class InChunk {
 public:
  explicit InChunk(bool shared) : was_(in_chunk) { in_chunk = was_ || shared; }
  ~InChunk() { in_chunk = was_; }
  InChunk(const InChunk&) = delete;
  InChunk& operator=(const InChunk&) = delete;

 private:
  bool was_;
};

// Where MakeThreadState puts what it gets: used results keep the calls
// (volatile: no store is merged away). Every starting thread writes it, so
// it is atomic as well (relaxed: nothing reads it); a plain volatile pointer
// written by several threads at once is a data race.
volatile std::atomic<void*> thread_state_made{nullptr};

// Whether a thread just started has room to make its thread-local storage
// (MakeThreadState): a block is allocated and freed first, so that the
// loader's few small allocations right after find memory this thread has
// just given back. Where even that block cannot be had, the thread leaves
// its chunk to the caller instead of having the process ended.
bool RoomForThreadState() noexcept {
  void* p = std::malloc(kThreadStateRoom);
  if (p == nullptr) return false;
  thread_state_made.store(p, std::memory_order_relaxed);  // kept from being optimised away
  std::free(p);
  return true;
}

}  // namespace

void MakeThreadState() noexcept {
  // __cxa_get_globals is declared a const function, and the address of a
  // thread-local variable of a loaded library is where its storage is made.
  thread_state_made.store(abi::__cxa_get_globals(), std::memory_order_relaxed);
  thread_state_made.store(&in_chunk, std::memory_order_relaxed);
}

bool MakeThreadStateIfRoom() noexcept {
  if (!RoomForThreadState()) return false;
  MakeThreadState();
  return true;
}

std::size_t WorkerCount(std::size_t n, std::size_t min_per_worker) {
  if (in_chunk || n < 2 * min_per_worker) return 1;
  return std::max<std::size_t>(1, std::min(AffinityCpuCount(), n / min_per_worker));
}

void RunChunks(std::size_t n, std::size_t workers, ChunkWork& work, ChunkThreads threads_for) {
  std::atomic<std::size_t> first_failed{static_cast<std::size_t>(-1)};
  std::vector<std::exception_ptr> errors(workers);
  auto run = [&](std::size_t chunk) {
    const std::size_t begin = n * chunk / workers;
    const std::size_t end = n * (chunk + 1) / workers;
    const InChunk marked(workers > 1);
    try {
      work.Run(begin, end, ChunkControl(first_failed, chunk));
    } catch (...) {
      errors[chunk] = std::current_exception();
      LowerTo(first_failed, chunk);
    }
  };
  // The workers wait until every thread has been started. Starting a thread
  // maps its stack, which takes the process's memory-map lock for writing;
  // a worker already making pages (a fresh result, MADV_POPULATE_WRITE)
  // holds that lock for reading, and the kernel then queues both the caller
  // and every later page fault behind it. On the 400 MB matrix of a
  // 10000-variable model, six threads made its pages in 120 ms started one
  // after another, against 40 ms started together.
  std::atomic<bool> go{false};
  std::vector<char> left(workers, 0);  // chunks a started thread had no room to run
  std::vector<std::thread> threads;
  threads.reserve(workers);
  const std::size_t first_on_thread = threads_for == ChunkThreads::kAllButFirst ? 1 : 0;
  std::size_t started = first_on_thread;  // chunks before it run here
  for (; started < workers; ++started) {
    try {
      threads.emplace_back(
          [&run, &go, &left](std::size_t chunk) {
            const bool room = MakeThreadStateIfRoom();
            go.wait(false, std::memory_order_acquire);
            if (room) {
              run(chunk);
            } else {
              left[chunk] = 1;
            }
          },
          started);
    } catch (...) {
      // No more threads (std::system_error), or no memory for a thread's
      // state (std::bad_alloc): the rest run here. Letting it escape would
      // destroy the started threads unjoined, which ends the process.
      break;
    }
  }
  go.store(true, std::memory_order_release);
  go.notify_all();
  if (first_on_thread == 1) run(0);
  for (std::size_t chunk = started; chunk < workers; ++chunk) run(chunk);
  for (std::thread& t : threads) t.join();
  for (std::size_t chunk = first_on_thread; chunk < started; ++chunk) {
    if (left[chunk]) run(chunk);
  }
  for (const std::exception_ptr& e : errors) {
    if (e) std::rethrow_exception(e);
  }
}

}  // namespace liborv
