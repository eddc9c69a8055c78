#include "client/interrupt.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "core/parallel_chunks.h"

namespace liborv::client {

namespace {

volatile sig_atomic_t g_sigint_received = 0;
bool g_reported = false;  // under g_scope_mutex's outermost scope
std::atomic<bool (*)()> g_take_pending{nullptr};

extern "C" void OnSigInt(int) { g_sigint_received = 1; }

// One installation shared by every live scope.
std::mutex g_scope_mutex;
int g_scope_depth = 0;
bool g_installed = false;
struct sigaction g_previous;

constexpr auto kSlice = std::chrono::milliseconds(20);

// The stack of the worker. The work run there includes the HTTP library,
// whose parse of an answer's status line recurses once per character (a
// std::regex match): on the default stack of 8 MiB a reason phrase of some
// 30,000 characters ended the process. The stack reserves 1 GiB of address
// space, taken in pages only as far as it is used: room for a status line of
// some three million characters. A reservation counts in full against a
// limit on the address space, and against the memory committed where the
// system grants no more than it has: under a limit it is a sixteenth of the
// limit (no less than the default size), so that the exchange keeps room for
// its answer, and under strict accounting the default size.
std::size_t WorkerStackBytes() {
  constexpr std::size_t kLargest = std::size_t{1} << 30;
  constexpr std::size_t kDefault = std::size_t{8} << 20;
  static const bool strict_accounting = [] {
    std::FILE* f = std::fopen("/proc/sys/vm/overcommit_memory", "r");
    int mode = 0;
    if (f != nullptr) {
      if (std::fscanf(f, "%d", &mode) != 1) mode = 0;
      std::fclose(f);
    }
    return mode == 2;
  }();
  if (strict_accounting) return kDefault;
  struct rlimit limit {};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kLargest;
  return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur / 16), kDefault, kLargest);
}

// A thread with the worker's stack; where that much is refused, the
// default size is used.
class LargeStackThread {
 public:
  explicit LargeStackThread(std::function<void()> body) : body_(std::move(body)) {
    pthread_attr_t attr;
    int error = pthread_attr_init(&attr);
    if (error == 0) {
      error = pthread_attr_setstacksize(&attr, WorkerStackBytes());
      if (error == 0) error = pthread_create(&thread_, &attr, &Run, this);
      pthread_attr_destroy(&attr);
    }
    if (error != 0) error = pthread_create(&thread_, nullptr, &Run, this);
    if (error != 0) throw std::system_error(error, std::generic_category(), "pthread_create");
  }
  ~LargeStackThread() { pthread_join(thread_, nullptr); }
  LargeStackThread(const LargeStackThread&) = delete;
  LargeStackThread& operator=(const LargeStackThread&) = delete;

 private:
  static void* Run(void* self) {
    static_cast<LargeStackThread*>(self)->body_();
    return nullptr;
  }

  std::function<void()> body_;
  pthread_t thread_{};
};

}  // namespace

SigIntScope::SigIntScope() {
  std::lock_guard<std::mutex> lock(g_scope_mutex);
  if (g_scope_depth++ > 0) return;
  struct sigaction action {};
  action.sa_handler = OnSigInt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  // Cleared before the handler is in place: a SIGINT that comes as it is
  // installed is kept.
  g_sigint_received = 0;
  g_reported = false;
  // A process that ignores SIGINT (a shell's background job, a program in a
  // stretch it wants left alone) goes on ignoring it: no Ctrl-C ends its
  // waits, as none ends the interpreter's own.
  struct sigaction current {};
  if (sigaction(SIGINT, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
      current.sa_handler == SIG_IGN) {
    g_installed = false;
    return;
  }
  // When installing fails the wait still runs; SIGINT then reaches the
  // previous handler, and nothing is put back at the end.
  g_installed = sigaction(SIGINT, &action, &g_previous) == 0;
  bool (*take_pending)() = g_take_pending.load();
  if (take_pending != nullptr && take_pending()) g_sigint_received = 1;
}

SigIntScope::~SigIntScope() {
  std::lock_guard<std::mutex> lock(g_scope_mutex);
  if (--g_scope_depth > 0) return;
  // Read once the previous handler is back, so that a SIGINT that comes as
  // it is put back is not lost between the two.
  if (g_installed) sigaction(SIGINT, &g_previous, nullptr);
  const bool unreported = g_sigint_received != 0 && !g_reported;
  g_installed = false;
  g_sigint_received = 0;
  g_reported = false;
  if (unreported) raise(SIGINT);
}

bool SigIntScope::Received() { return g_sigint_received != 0; }

void SigIntScope::Report() {
  {
    std::lock_guard<std::mutex> lock(g_scope_mutex);
    g_reported = true;
  }
  throw std::runtime_error(kKeyboardInterrupt);
}

void SetPendingSigIntSource(bool (*take_pending)()) { g_take_pending.store(take_pending); }

void RunInterruptibly(const std::function<void()>& work, const std::function<void()>& cancel) {
  SigIntScope scope;
  if (SigIntScope::Received()) SigIntScope::Report();  // before any of the work
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::exception_ptr failure;
  bool no_room = false;  // for the worker's own state: it ran nothing
  std::optional<LargeStackThread> worker;
  worker.emplace([&] {
    // A write to a connection the other end has closed raises SIGPIPE, which
    // ends the process where the program put back its default action (the
    // interpreter ignores it, an embedding program or a command-line tool
    // often does not); blocked on this thread, the write fails with EPIPE
    // and the exchange with its error.
    sigset_t pipe_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_set, nullptr);
    if (!MakeThreadStateIfRoom()) {
      no_room = true;
    } else {
      try {
        work();
      } catch (...) {
        failure = std::current_exception();
      }
    }
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    finished.notify_all();
  });
  bool interrupted = false;
  {
    std::unique_lock<std::mutex> lock(mutex);
    // Work that finishes in the same slice as a SIGINT counts as finished:
    // only an interruption of the wait itself ends the call.
    while (!done) {
      if (interrupted || SigIntScope::Received()) {
        interrupted = true;
        lock.unlock();
        try {
          cancel();
        } catch (...) {
          // Cancelling is best effort; the next slice tries again.
        }
        lock.lock();
        if (done) break;
      }
      finished.wait_for(lock, kSlice);
    }
  }
  worker.reset();  // joins
  if (interrupted) SigIntScope::Report();
  if (no_room) throw std::bad_alloc();
  if (failure) std::rethrow_exception(failure);
}

void SleepInterruptibly(std::chrono::milliseconds duration) {
  SigIntScope scope;
  const auto deadline = std::chrono::steady_clock::now() + duration;
  for (;;) {
    if (SigIntScope::Received()) SigIntScope::Report();
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kSlice, deadline - now));
  }
}

}  // namespace liborv::client
