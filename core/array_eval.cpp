#include "core/array_eval.h"

#include <sched.h>

#include <algorithm>
#include <exception>
#include <system_error>
#include <thread>

#include "core/array_eval_kernel.h"
#include "core/array_layout.h"

namespace liborv {

namespace {
// Below this many outputs per thread, starting a thread costs more than it
// saves (a sum of two single variables takes about 0.15 microseconds).
constexpr std::size_t kMinPerWorker = 4096;
}  // namespace

ArrayShape EvaluateShape(const ArrayShape& target, const ArrayShape& operand, bool keep_target_shape) {
  if (!keep_target_shape) return BroadcastShape(target, operand);
  BroadcastLayout({operand, ArrayStrides(operand.size(), 0), 0}, target);  // raises when it does not fit
  return target;
}

std::size_t AffinityCpuCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::size_t cpus = 0;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) cpus = static_cast<std::size_t>(CPU_COUNT(&set));
  if (cpus == 0) cpus = std::thread::hardware_concurrency();
  return std::max<std::size_t>(1, cpus);
}

std::size_t WorkerCount(std::size_t n) {
  if (n < 2 * kMinPerWorker) return 1;
  return std::max<std::size_t>(1, std::min(AffinityCpuCount(), n / kMinPerWorker));
}

void RunChunks(std::size_t n, std::size_t workers, ChunkWork& work) {
  std::atomic<std::size_t> first_failed{static_cast<std::size_t>(-1)};
  std::vector<std::exception_ptr> errors(workers);
  auto run = [&](std::size_t chunk) {
    const std::size_t begin = n * chunk / workers;
    const std::size_t end = n * (chunk + 1) / workers;
    try {
      work.Run(begin, end, ChunkControl(first_failed, chunk));
    } catch (...) {
      errors[chunk] = std::current_exception();
      std::size_t seen = first_failed.load();
      while (chunk < seen && !first_failed.compare_exchange_weak(seen, chunk)) {
      }
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(workers);
  std::size_t started = 1;  // chunk 0 runs here
  for (; started < workers; ++started) {
    try {
      threads.emplace_back(run, started);
    } catch (const std::system_error&) {
      break;  // no more threads: the rest run here
    }
  }
  run(0);
  for (std::size_t chunk = started; chunk < workers; ++chunk) run(chunk);
  for (std::thread& t : threads) t.join();
  for (const std::exception_ptr& e : errors) {
    if (e) std::rethrow_exception(e);
  }
}

}  // namespace liborv
