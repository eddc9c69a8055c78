// The catch clause that lets a forced unwinding through, and the end of a
// thread whose unwinding cannot go on.
#pragma once

#include <cxxabi.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

// A thread that the interpreter ends as it exits (a daemon thread taking the
// interpreter lock back, in Python code that a call of ours runs) is unwound
// by force, and a catch of everything that stops that unwinding ends the
// process. A function the interpreter calls puts this first among its
// catches, and is not noexcept, so the unwinding goes on to the thread's
// start as it does through the binding library's own dispatch.
#define CORVANE_LET_FORCED_UNWIND_THROUGH \
  catch (abi::__forced_unwind&) {         \
    throw;                                \
  }

// Where the unwinding may not go on (a destructor's frames are above, which
// end the process when it reaches them), the thread waits instead, its
// signals left to the others, until the process ends: the ending
// interpreter does not wait for it.
[[noreturn]] inline void WaitForTheProcessToEnd() noexcept {
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  for (;;) pause();
}
