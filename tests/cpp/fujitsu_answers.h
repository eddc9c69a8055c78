// Fake-service answers and expectations that the Digital Annealer tests of
// both interface generations share.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace corvane::testing {

// The service's request-limit answer, as a fake-service response.
inline constexpr const char* kFujitsuRequestLimit =
    R"({"status":429,"json":{"message":[{"message":"Exceed limit of number of request."}]}})";

// `n` poll answers of a job still running, each followed by a comma: the
// first responses of a polled route, before its last one.
inline std::string RunningJobAnswers(int n) {
  std::string answers;
  for (int i = 0; i < n; ++i) answers += R"({"json":{"status":"Running"}},)";
  return answers;
}

// The first `count` pauses of a wait with the solves' 10 and 1000 ms: doubled
// from 10 to 1280, then 1000 each.
inline std::vector<long long> PollPauses(std::size_t count) {
  std::vector<long long> pauses{10, 20, 40, 80, 160, 320, 640, 1280};
  pauses.resize(count, 1000);
  return pauses;
}

}  // namespace corvane::testing
