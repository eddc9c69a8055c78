// A clock for the Digital Annealer exchanges that does not wait: every pause
// is recorded and moves the clock on (plus extra_per_sleep, a slow service),
// and the random pause before the job list is 0. Installed for the object's
// lifetime.
#pragma once

#include <chrono>
#include <vector>

#include "client/fujitsu/fujitsu_pauses.h"

namespace corvane::testing {

class FujitsuFakeClock {
 public:
  FujitsuFakeClock() {
    liborv::client::fujitsu::Pauses p;
    p.sleep = [this](std::chrono::milliseconds d) {
      sleeps.push_back(d.count());
      now += d + extra_per_sleep;
    };
    p.now = [this] { return now; };
    p.random_seconds = [] { return 0; };
    liborv::client::fujitsu::SetPausesForTesting(p);
  }
  ~FujitsuFakeClock() { liborv::client::fujitsu::SetPausesForTesting(std::nullopt); }
  FujitsuFakeClock(const FujitsuFakeClock&) = delete;
  FujitsuFakeClock& operator=(const FujitsuFakeClock&) = delete;

  std::vector<long long> sleeps;
  std::chrono::steady_clock::time_point now{};
  std::chrono::milliseconds extra_per_sleep{0};
};

// The service's request-limit answer, as a fake-service response.
inline constexpr const char* kFujitsuRequestLimit =
    R"({"status":429,"json":{"message":[{"message":"Exceed limit of number of request."}]}})";

}  // namespace corvane::testing
