// The catch clause that lets a forced unwinding through.
#pragma once

#include <cxxabi.h>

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
