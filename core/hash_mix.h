// MurmurHash3's 64-bit finaliser: spreads every input bit over the whole
// word, so that the low bits a hash table picks its slot with are well mixed.
#pragma once

#include <cstdint>

namespace liborv {

inline constexpr std::uint64_t MixBits(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

}  // namespace liborv
