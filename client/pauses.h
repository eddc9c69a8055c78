// The clock of the web clients' exchanges: the pauses between attempts and
// polls, the time that bounds a wait, and the random pause before a retry.
// Tests replace it to drive the attempt, poll and time limits without
// waiting.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

namespace liborv::client {

struct Pauses {
  // Sleeps; a Ctrl-C ends the pause (and the call) with "KeyboardInterrupt".
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<std::chrono::steady_clock::time_point()> now;
  // Whole seconds, 0 to 5, each equally likely.
  std::function<int()> random_seconds;
};

// The clock in use: the real one unless a test replaced it. An exchange takes
// it once at its start.
Pauses CurrentPauses();

// Replaces the clock process-wide; std::nullopt restores the real one.
void SetPausesForTesting(std::optional<Pauses> pauses);

}  // namespace liborv::client
