// Ctrl-C while the module waits. A call that blocks (an HTTP exchange, a pause
// between polls) runs its blocking part on a worker thread while the calling
// thread waits in short slices with its own SIGINT handler installed. A SIGINT
// in that window cancels the work and ends the call with std::runtime_error
// "KeyboardInterrupt"; the handler that was in force before (in a Python
// process, the interpreter's) is back in force on every way out, and never
// sees that SIGINT. Outside such waits SIGINT goes where it always went, and
// in a process that ignores SIGINT it stays ignored within them too.
#pragma once

#include <chrono>
#include <functional>

namespace liborv::client {

inline constexpr const char* kKeyboardInterrupt = "KeyboardInterrupt";

// While alive, SIGINT only sets a process-wide flag. Scopes may nest or
// overlap on several threads: the first installs the handler, the last puts
// the previous one back; both clear the flag.
class SigIntScope {
 public:
  SigIntScope();
  ~SigIntScope();
  SigIntScope(const SigIntScope&) = delete;
  SigIntScope& operator=(const SigIntScope&) = delete;

  // Whether a SIGINT arrived since the outermost scope began.
  static bool Received();

  // Throws std::runtime_error "KeyboardInterrupt" for the SIGINT received.
  // A SIGINT that no scope reported so is sent again to the previous handler
  // once the outermost scope ends: a Ctrl-C in the last moments of a wait
  // that finished anyway is not lost.
  [[noreturn]] static void Report();
};

// A program with a SIGINT handler of its own that notes the signal for later
// (the interpreter's does) gives a function that takes such a signal, noted
// but not acted on yet. The outermost scope asks it as it begins: a Ctrl-C
// pressed while the call prepared its work (a model read, a request body
// written) then ends the call before the work begins, instead of after it.
// The function must answer false where it cannot tell.
void SetPendingSigIntSource(bool (*take_pending)());

// Runs `work` on a worker thread while the calling thread waits with SIGINT
// caught. When a SIGINT arrives, `cancel` is called (again every few
// milliseconds until `work` returns; it must make `work` end soon and may be
// called from this thread while `work` runs), the worker is joined, and
// std::runtime_error "KeyboardInterrupt" is thrown. An exception that `work`
// throws is rethrown on the calling thread. `work` must touch no Python
// object.
void RunInterruptibly(const std::function<void()>& work, const std::function<void()>& cancel);

// Sleeps for `duration`; a SIGINT ends the sleep with "KeyboardInterrupt".
void SleepInterruptibly(std::chrono::milliseconds duration);

}  // namespace liborv::client
