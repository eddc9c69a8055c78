// The random numbers of the King-graph embedding search: one process-wide
// PCG32 generator in its fast (multiplicative) form, seeded once at load from
// the system's nondeterministic source.
//
// The module never releases the interpreter lock, so no two searches run at
// once and the state needs no lock.
#pragma once

#include <cstdint>

namespace liborv::minor_embedding {

class SearchRandomEngine {
 public:
  static constexpr std::uint64_t kMultiplier = 6364136223846793005ULL;

  // The next 32-bit output: computed from the current state, which then
  // advances by one multiplication.
  static std::uint32_t Next() {
    const std::uint64_t s = state_;
    state_ = s * kMultiplier;
    return static_cast<std::uint32_t>((s ^ (s >> 22)) >> (22 + (s >> 61)));
  }

  // Uniform below m (m > 0): outputs under (2^32 - m) mod m are drawn again.
  static std::uint32_t Below(std::uint32_t m) {
    const std::uint32_t threshold = static_cast<std::uint32_t>(-m) % m;
    for (;;) {
      const std::uint32_t r = Next();
      if (r >= threshold) return r % m;
    }
  }

  static std::uint64_t State() { return state_; }
  // Tests make the search reproducible through this; the state is kept odd,
  // as the multiplicative form needs.
  static void SetStateForTesting(std::uint64_t s) { state_ = s | 3; }

 private:
  static std::uint64_t SeedFromDevice();
  static inline std::uint64_t state_ = SeedFromDevice();
};

}  // namespace liborv::minor_embedding
