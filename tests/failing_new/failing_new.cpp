// Loaded into a test's child process with LD_PRELOAD: operator new throws
// std::bad_alloc at the k-th call after the child sets corvane_fail_at = k
// through ctypes, so that each allocation of one call can be made to fail in
// turn. corvane_calls counts the calls since corvane_fail_at was set.
#include <cstdlib>
#include <new>

extern "C" {
volatile long corvane_fail_at = -1;
volatile long corvane_calls = 0;
}

namespace {
void* Take(std::size_t n) {
  if (corvane_fail_at >= 0) {
    ++corvane_calls;
    if (corvane_fail_at-- == 0) throw std::bad_alloc();
  }
  void* p = std::malloc(n ? n : 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
}  // namespace

void* operator new(std::size_t n) { return Take(n); }
void* operator new[](std::size_t n) { return Take(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
