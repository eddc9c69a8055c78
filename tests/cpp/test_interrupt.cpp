#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <new>
#include <stdexcept>
#include <thread>

#include "client/interrupt.h"
#include "counting_sigint.h"
#include "tests/cpp/failing_allocation.h"

using liborv::client::RunInterruptibly;
using liborv::client::SetPendingSigIntSource;
using liborv::client::SigIntScope;
using liborv::client::SleepInterruptibly;

namespace {

using corvane_test::CountingSigInt;

void SigIntLater(std::chrono::milliseconds delay) {
  std::thread([delay] {
    std::this_thread::sleep_for(delay);
    kill(getpid(), SIGINT);
  }).detach();
}

TEST(Interrupt, SigIntCancelsTheWorkAndRestoresTheHandler) {
  CountingSigInt previous;
  std::atomic<bool> stop{false};
  std::atomic<int> cancels{0};
  SigIntLater(std::chrono::milliseconds(100));
  const auto start = std::chrono::steady_clock::now();
  try {
    RunInterruptibly(
        [&] {
          while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        },
        [&] {
          ++cancels;
          stop = true;
        });
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "KeyboardInterrupt");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_GE(cancels.load(), 1);
  EXPECT_TRUE(CountingSigInt::InForce());
  EXPECT_FALSE(SigIntScope::Received());
  EXPECT_EQ(CountingSigInt::Calls(), 0);
  // Outside a wait SIGINT reaches the previous handler.
  kill(getpid(), SIGINT);
  for (int i = 0; i < 1000 && CountingSigInt::Calls() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(CountingSigInt::Calls(), 1);
}

// A cancelled exchange usually ends in an error of its own (a closed
// connection); the call still ends as the user asked, with KeyboardInterrupt.
TEST(Interrupt, ACtrlCWinsOverTheFailureOfTheWorkItCancelled) {
  CountingSigInt previous;
  std::atomic<bool> stop{false};
  SigIntLater(std::chrono::milliseconds(100));
  try {
    RunInterruptibly(
        [&] {
          while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          throw std::runtime_error("connection closed");
        },
        [&] { stop = true; });
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "KeyboardInterrupt");
  }
  EXPECT_FALSE(SigIntScope::Received());
  EXPECT_EQ(CountingSigInt::Calls(), 0);
}

// A cancel that fails is tried again on the next slice; its failure never
// replaces the KeyboardInterrupt. (The work gives up on its own after a few
// seconds, so that a cancel tried only once cannot hang the test.)
TEST(Interrupt, ACancelThatFailsIsTriedAgainAndTheCallEndsInterrupted) {
  CountingSigInt previous;
  std::atomic<bool> stop{false};
  std::atomic<int> cancels{0};
  SigIntLater(std::chrono::milliseconds(100));
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  try {
    RunInterruptibly(
        [&] {
          while (!stop && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        },
        [&] {
          if (++cancels >= 2) stop = true;
          throw std::runtime_error("cancel failed");
        });
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "KeyboardInterrupt");
  }
  EXPECT_GE(cancels.load(), 2);
  EXPECT_TRUE(stop.load());
  EXPECT_TRUE(CountingSigInt::InForce());
  EXPECT_EQ(CountingSigInt::Calls(), 0);
}

TEST(Interrupt, WorkResultsAndFailuresPassThrough) {
  CountingSigInt previous;
  int value = 0;
  RunInterruptibly([&] { value = 42; }, [] {});
  EXPECT_EQ(value, 42);
  EXPECT_THROW(RunInterruptibly([] { throw std::out_of_range("inner"); }, [] {}), std::out_of_range);
  EXPECT_TRUE(CountingSigInt::InForce());
}

// A worker that finds no room for its thread-local storage runs nothing, and
// the call says so: it never returns as though the work had been done.
TEST(Interrupt, AWorkerWithoutRoomForItsStateRunsNothingAndRaisesBadAlloc) {
  CountingSigInt previous;
  bool ran = false;
  corvane_test::failing_state_blocks.store(1);
  EXPECT_THROW(RunInterruptibly([&] { ran = true; }, [] {}), std::bad_alloc);
  const long unused = corvane_test::failing_state_blocks.exchange(0);
  EXPECT_EQ(unused, 0);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(CountingSigInt::InForce());
  // With room again the work runs.
  RunInterruptibly([&] { ran = true; }, [] {});
  EXPECT_TRUE(ran);
}

TEST(Interrupt, SleepEndsEarlyOnSigIntAndNestedScopesShareTheHandler) {
  CountingSigInt previous;
  const auto start = std::chrono::steady_clock::now();
  SleepInterruptibly(std::chrono::milliseconds(50));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));

  SigIntLater(std::chrono::milliseconds(100));
  EXPECT_THROW(SleepInterruptibly(std::chrono::seconds(60)), std::runtime_error);
  EXPECT_TRUE(CountingSigInt::InForce());
  {
    SigIntScope outer;
    {
      SigIntScope inner;
    }
    EXPECT_FALSE(CountingSigInt::InForce());
  }
  EXPECT_TRUE(CountingSigInt::InForce());
  EXPECT_EQ(CountingSigInt::Calls(), 0);
}

void WaitForSigInt() {
  for (int i = 0; i < 5000 && !SigIntScope::Received(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(SigIntScope::Received());
}

TEST(Interrupt, ASigIntNoScopeReportedReachesThePreviousHandlerOnceTheOutermostScopeEnds) {
  CountingSigInt previous;
  {
    SigIntScope outer;
    {
      SigIntScope inner;
      kill(getpid(), SIGINT);
      WaitForSigInt();
    }
    EXPECT_EQ(CountingSigInt::Calls(), 0);
  }
  EXPECT_EQ(CountingSigInt::Calls(), 1);
  // One that was reported as "KeyboardInterrupt" is not sent again.
  {
    SigIntScope scope;
    kill(getpid(), SIGINT);
    WaitForSigInt();
    EXPECT_THROW(SigIntScope::Report(), std::runtime_error);
  }
  EXPECT_EQ(CountingSigInt::Calls(), 1);
  EXPECT_TRUE(CountingSigInt::InForce());
}

std::atomic<int> g_pending{0};
bool TakePending() { return g_pending.exchange(0) != 0; }

TEST(Interrupt, ASigIntTheHostNotedBeforeTheScopeEndsTheWaitBeforeTheWorkBegins) {
  CountingSigInt previous;
  SetPendingSigIntSource(&TakePending);
  g_pending = 1;
  bool ran = false;
  try {
    RunInterruptibly([&] { ran = true; }, [] {});
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "KeyboardInterrupt");
  }
  EXPECT_FALSE(ran);
  g_pending = 1;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(SleepInterruptibly(std::chrono::seconds(60)), std::runtime_error);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  // Without one noted the work runs, and nothing reaches the previous handler.
  RunInterruptibly([&] { ran = true; }, [] {});
  EXPECT_TRUE(ran);
  SetPendingSigIntSource(nullptr);
  EXPECT_EQ(CountingSigInt::Calls(), 0);
}

TEST(Interrupt, NoSigIntIsLostAsScopesBeginAndEnd) {
  // A SIGINT sent while a thread installs or puts back the handler is
  // delivered as the system call returns: each one must be reported by the
  // scope or reach the previous handler.
  CountingSigInt previous;
  sigset_t interrupt_only;
  sigemptyset(&interrupt_only);
  sigaddset(&interrupt_only, SIGINT);
  sigset_t saved;
  pthread_sigmask(SIG_BLOCK, &interrupt_only, &saved);  // delivered to the scopes' thread
  std::atomic<int> reported{0};
  std::atomic<bool> stop{false};
  std::thread scopes([&] {
    pthread_sigmask(SIG_UNBLOCK, &interrupt_only, nullptr);
    while (!stop) {
      try {
        SigIntScope scope;
        if (SigIntScope::Received()) SigIntScope::Report();
      } catch (const std::runtime_error&) {
        ++reported;
      }
    }
  });
  int lost = 0;
  for (int i = 0; i < 3000 && lost == 0; ++i) {
    const int before = reported + CountingSigInt::Calls();
    kill(getpid(), SIGINT);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (reported + CountingSigInt::Calls() == before && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    if (reported + CountingSigInt::Calls() == before) ++lost;
  }
  stop = true;
  scopes.join();
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  EXPECT_EQ(lost, 0);
}

}  // namespace
