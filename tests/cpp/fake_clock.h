// A clock for the web clients' exchanges that does not wait: every pause is
// recorded and moves the clock on (plus extra_per_sleep, a slow service), and
// the random pause before a retry is 0. Installed for the object's lifetime.
#pragma once

#include <chrono>
#include <vector>

#include "client/pauses.h"

namespace corvane::testing {

class FakeClock {
 public:
  FakeClock() {
    liborv::client::Pauses p;
    p.sleep = [this](std::chrono::milliseconds d) {
      sleeps.push_back(d.count());
      now += d + extra_per_sleep;
    };
    p.now = [this] { return now; };
    p.random_seconds = [] { return 0; };
    liborv::client::SetPausesForTesting(p);
  }
  ~FakeClock() { liborv::client::SetPausesForTesting(std::nullopt); }
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  std::vector<long long> sleeps;
  std::chrono::steady_clock::time_point now{};
  std::chrono::milliseconds extra_per_sleep{0};
};

}  // namespace corvane::testing
