// The test binary's replaced operator new (test_parallel_chunks.cpp) fails
// the allocation that finds this at 0, counted down by every allocation while
// it is 0 or more; -1 (the default) fails none.
#pragma once

#include <atomic>

namespace corvane_test {
extern std::atomic<long> failing_allocation;
}  // namespace corvane_test
