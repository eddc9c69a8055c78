// The Digital Annealer service's request-limit answer, as a fake-service
// response.
#pragma once

namespace corvane::testing {

inline constexpr const char* kFujitsuRequestLimit =
    R"({"status":429,"json":{"message":[{"message":"Exceed limit of number of request."}]}})";

}  // namespace corvane::testing
