#include "client/external_process/annealer_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <string>
#include <system_error>

#include "client/external_process/command_line.h"
#include "client/interrupt.h"

extern char** environ;

namespace liborv::client {

namespace {

using Clock = std::chrono::steady_clock;

// Input is produced until this much is waiting to be written.
constexpr std::size_t kInputChunk = std::size_t(1) << 16;
// The longest single wait, so that a SIGINT delivered to another thread of
// the process is still noticed promptly.
constexpr int kPollSliceMs = 20;

[[noreturn]] void ThrowErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// A pipe whose two ends are close-on-exec and numbered above the standard
// descriptors, so that placing them on the child's 0 and 1 never overwrites
// the other end.
struct Pipe {
  Fd read_end;
  Fd write_end;
  explicit Pipe(const char* what) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) ThrowErrno(std::string("cannot create the pipe of the program's ") + what);
    read_end.Reset(AboveStandardDescriptors(fds[0]));
    write_end.Reset(AboveStandardDescriptors(fds[1]));
  }
  static int AboveStandardDescriptors(int fd) {
    if (fd > 2) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int saved = errno;
    ::close(fd);
    errno = saved;
    if (moved < 0) ThrowErrno("cannot move a pipe descriptor");
    return moved;
  }
};

void SetNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) ThrowErrno("cannot set up a pipe of the program");
}

// Writing to a pipe whose reader has gone raises SIGPIPE, which would end a
// process that does not ignore it. While alive, SIGPIPE is blocked for this
// thread (the write then just fails with EPIPE), and a SIGPIPE that became
// pending meanwhile is consumed before the old mask returns.
class SigPipeBlock {
 public:
  SigPipeBlock() {
    sigemptyset(&pipe_set_);
    sigaddset(&pipe_set_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_set_, &previous_);
  }
  SigPipeBlock(const SigPipeBlock&) = delete;
  SigPipeBlock& operator=(const SigPipeBlock&) = delete;
  ~SigPipeBlock() {
    if (!was_pending_) {
      const timespec zero{0, 0};
      while (sigtimedwait(&pipe_set_, nullptr, &zero) > 0) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }

 private:
  sigset_t pipe_set_;
  sigset_t previous_;
  bool was_pending_ = false;
};

// Closes the descriptors from 3 on as /proc/self/fd lists them (system calls
// only, for the child of Child::Spawn); false where that list cannot be read.
bool CloseListedDescriptors() noexcept {
  const int dir = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  alignas(struct dirent64) char entries[4096];
  for (;;) {
    const ssize_t n = ::getdents64(dir, entries, sizeof entries);
    if (n <= 0) {
      ::close(dir);
      return n == 0;
    }
    bool closed = false;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const struct dirent64*>(entries + at);
      at += e->d_reclen;
      int fd = 0;
      const char* c = e->d_name;
      for (; *c >= '0' && *c <= '9' && fd < (1 << 27); ++c) fd = fd * 10 + (*c - '0');
      if (*c != '\0' || c == e->d_name || fd < 3 || fd == dir) continue;
      ::close(fd);
      closed = true;
    }
    // Closing may move the entries still to come: the list is read again.
    if (closed && ::lseek(dir, 0, SEEK_SET) != 0) {
      ::close(dir);
      return false;
    }
  }
}

// Closes the descriptors from 3 on, which other code may have opened without
// close-on-exec. Where the kernel lacks close_range or a filter refuses it,
// they are closed one by one as /proc/self/fd lists them, or, without /proc,
// up to the limit of descriptors (the C library's closefrom would abort).
void CloseInheritedDescriptors() noexcept {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  if (::close_range(3, ~0U, 0) == 0) return;
#endif
  if (CloseListedDescriptors()) return;
  rlim_t most = rlim_t(1) << 20;
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) most = std::min(limit.rlim_cur, most);
  for (rlim_t fd = 3; fd < most; ++fd) ::close(static_cast<int>(fd));
}

// The child's side of Child::Spawn, between vfork and the program: system
// calls only, writing nothing of the parent's but *error, which tells the
// parent why the program did not start.
[[noreturn]] void StartProgram(const char* path, char* const* argv, int stdin_fd, int stdout_fd,
                               volatile int* error) noexcept {
  // The parent as this process sees it (0 when the parent is outside this
  // process's pid namespace).
  const pid_t parent = ::getppid();
  // Handlers go back to the default; an interpreter ignores SIGPIPE and
  // SIGXFSZ, and the program gets their defaults back too, as any program
  // started from a shell has them. Other ignored signals stay ignored.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) != 0) continue;
    const bool handled = (old.sa_flags & SA_SIGINFO) != 0 || (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN);
    if (handled || sig == SIGPIPE || sig == SIGXFSZ) {
      struct sigaction dfl{};
      dfl.sa_handler = SIG_DFL;
      sigemptyset(&dfl.sa_mask);
      sigaction(sig, &dfl, nullptr);
    }
  }
  int err = 0;
  if (::setpgid(0, 0) != 0 || ::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) err = errno;
  // The starting thread may have ended before the line above (this process
  // then has another parent, and no signal comes).
  if (err == 0 && ::getppid() != parent) ::_exit(127);
  if (err == 0 && (::dup2(stdin_fd, STDIN_FILENO) < 0 || ::dup2(stdout_fd, STDOUT_FILENO) < 0)) err = errno;
  if (err == 0) CloseInheritedDescriptors();
  if (err == 0) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execve(path, argv, environ);
    err = errno;
  }
  *error = err == 0 ? ENOEXEC : err;
  ::_exit(127);
}

// The running program. It leads its own process group, so that ending the
// run also ends whatever it started; it is always killed and reaped here,
// never left behind as a zombie. Leading its own group takes it out of the
// caller's, so a signal to the caller's whole group (a closed terminal, a
// job's time limit) no longer reaches it: it is killed instead when the
// thread that started it ends, however the process ends.
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { KillAndReap(); }

  void Spawn(const std::string& path, const std::vector<std::string>& words, int stdin_fd, int stdout_fd) {
    std::vector<char*> argv;
    argv.reserve(words.size() + 1);
    for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    // The child shares this memory until it runs the program, so no handler
    // of this process may run in it: every signal stays blocked until its
    // handler is gone.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    volatile int start_error = 0;
    const pid_t pid = ::vfork();
    if (pid == 0) StartProgram(path.c_str(), argv.data(), stdin_fd, stdout_fd, &start_error);
    const int fork_error = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    const int failure = pid < 0 ? fork_error : start_error;
    if (failure != 0) {
      if (pid > 0) Reap(pid);
      throw std::system_error(failure, std::generic_category(), "cannot start the program \"" + words.front() + "\"");
    }
    pid_ = pid;
  }

  void KillAndReap() noexcept {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    Reap(pid_);
    pid_ = -1;
  }

 private:
  static void Reap(pid_t pid) noexcept {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }

  pid_t pid_ = -1;
};

Clock::time_point DeadlineAfter(Clock::time_point now, std::int64_t timeout_ms) {
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now).count();
  if (timeout_ms >= room) return Clock::time_point::max();
  return now + std::chrono::milliseconds(timeout_ms);
}

int PollWaitMs(Clock::time_point now, Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
  return static_cast<int>(std::clamp<std::int64_t>(left, 0, kPollSliceMs));
}

}  // namespace

AnnealerRun RunAnnealerProgram(const std::vector<std::string>& words, std::int64_t timeout_ms,
                               const InputProducer& produce, std::size_t max_output) {
  if (words.empty()) throw std::invalid_argument("command names no program");
  // The system reads each word only up to a NUL: another program or other
  // arguments than the ones written would run.
  for (const std::string& word : words) {
    if (word.find('\0') != std::string::npos) throw std::invalid_argument("command contains a NUL character");
  }
  if (timeout_ms < 0) throw std::invalid_argument("timeout must be >= 0");
  const std::string program = FindProgram(words.front());

  // Caught from before the start, so that a SIGINT sent as soon as the
  // program runs is not lost to the previous handler.
  SigIntScope interrupt_scope;
  if (SigIntScope::Received()) SigIntScope::Report();  // before the program starts
  const Clock::time_point start = Clock::now();
  Pipe input("standard input");
  Pipe output("standard output");
  Child child;
  child.Spawn(program, words, input.read_end.get(), output.write_end.get());
  input.read_end.Close();
  output.write_end.Close();
  SetNonBlocking(input.write_end.get());
  SetNonBlocking(output.read_end.get());

  SigPipeBlock sigpipe_block;

  AnnealerRun run;
  std::string pending;
  std::size_t written = 0;  // of `pending`
  bool produced_all = false;
  Clock::time_point deadline = DeadlineAfter(Clock::now(), timeout_ms);
  auto end_input = [&](Clock::time_point now) {
    input.write_end.Close();
    pending.clear();
    pending.shrink_to_fit();
    // The program's own time starts once it has its whole input.
    deadline = DeadlineAfter(now, timeout_ms);
  };

  char buffer[1 << 16];
  bool output_ended = false;
  while (!output_ended) {
    if (SigIntScope::Received()) SigIntScope::Report();
    Clock::time_point now = Clock::now();
    if (now >= deadline) throw std::runtime_error("Timeout.");

    if (input.write_end.open() && written == pending.size()) {
      pending.clear();
      written = 0;
      while (!produced_all && pending.size() < kInputChunk) produced_all = !produce(pending);
      if (pending.empty() && produced_all) end_input(now);
    }

    pollfd fds[2];
    nfds_t count = 0;
    fds[count++] = pollfd{output.read_end.get(), POLLIN, 0};
    if (input.write_end.open()) fds[count++] = pollfd{input.write_end.get(), POLLOUT, 0};
    const int ready = ::poll(fds, count, PollWaitMs(now, deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      ThrowErrno("cannot wait for the program");
    }
    if (ready == 0) continue;

    if (fds[0].revents != 0) {
      for (;;) {
        const ssize_t n = ::read(output.read_end.get(), buffer, sizeof buffer);
        if (n > 0) {
          if (static_cast<std::size_t>(n) > max_output - run.output.size()) {
            throw std::runtime_error("The program wrote more than " + std::to_string(max_output) +
                                     " bytes to its standard output.");
          }
          run.output.append(buffer, static_cast<std::size_t>(n));
          continue;
        }
        if (n == 0) {
          output_ended = true;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          ThrowErrno("cannot read the program's output");
        }
        break;
      }
    }
    if (count > 1 && fds[1].revents != 0 && !output_ended) {
      while (written < pending.size()) {
        const ssize_t n = ::write(input.write_end.get(), pending.data() + written, pending.size() - written);
        if (n >= 0) {
          written += static_cast<std::size_t>(n);
          continue;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) break;
        // The program closed its input or exited: nothing more can reach it,
        // and its output decides.
        produced_all = true;
        end_input(Clock::now());
        break;
      }
      if (input.write_end.open() && written == pending.size() && produced_all) end_input(Clock::now());
    }
  }
  run.elapsed_ms = static_cast<double>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  return run;
}

}  // namespace liborv::client
