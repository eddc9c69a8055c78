// The test binary's replaced operator new (test_parallel_chunks.cpp) fails
// the allocation that finds this at 0, counted down by every allocation while
// it is 0 or more; -1 (the default) fails none.
#pragma once

#include <atomic>

namespace corvane_test {
extern std::atomic<long> failing_allocation;
// While above 0, that many of the requests a thread just started makes for
// the room of its thread-local storage fail (the test binary's wrapped
// malloc, test_parallel_chunks.cpp); 0 (the default) fails none.
extern std::atomic<long> failing_state_blocks;
}  // namespace corvane_test
