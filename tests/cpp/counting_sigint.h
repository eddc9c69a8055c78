// A SIGINT handler that only counts, put in place for one scope. It stands for
// the handler the host program had before a client installed its own, so that
// a test can see the client give it back and no signal reach it meanwhile.
#pragma once

#include <signal.h>

#include <atomic>

namespace corvane_test {

inline std::atomic<int> g_counted_sigints{0};
extern "C" inline void CountSigInt(int) { ++g_counted_sigints; }

class CountingSigInt {
 public:
  CountingSigInt() {
    struct sigaction a {};
    a.sa_handler = CountSigInt;
    sigemptyset(&a.sa_mask);
    sigaction(SIGINT, &a, &saved_);
    g_counted_sigints = 0;
  }
  ~CountingSigInt() { sigaction(SIGINT, &saved_, nullptr); }
  CountingSigInt(const CountingSigInt&) = delete;
  CountingSigInt& operator=(const CountingSigInt&) = delete;

  // The signals the handler received since the scope began.
  static int Calls() { return g_counted_sigints.load(); }
  static bool InForce() {
    struct sigaction now {};
    sigaction(SIGINT, nullptr, &now);
    return now.sa_handler == CountSigInt;
  }

 private:
  struct sigaction saved_ {};
};

}  // namespace corvane_test
