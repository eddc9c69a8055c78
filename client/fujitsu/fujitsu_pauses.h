// The clock of the Digital Annealer exchanges: the pauses between attempts
// and polls, the time that bounds a wait, and the random pause before the
// job list is read. Tests replace it to drive the attempt and time limits
// without waiting.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

namespace liborv::client::fujitsu {

struct Pauses {
  // Sleeps; a Ctrl-C ends the pause (and the call) with "KeyboardInterrupt".
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<std::chrono::steady_clock::time_point()> now;
  // Whole seconds, 0 to 5, each equally likely.
  std::function<int()> random_seconds;
};

// Replaces the clock process-wide; std::nullopt restores the real one.
void SetPausesForTesting(std::optional<Pauses> pauses);

}  // namespace liborv::client::fujitsu
