#include "embedding/random_engine.h"

#include <random>

namespace liborv::minor_embedding {

std::uint64_t SearchRandomEngine::SeedFromDevice() {
  std::random_device device("default");
  const std::uint64_t low = device();
  const std::uint64_t high = device();
  return ((high << 32) | low) | 3;
}

}  // namespace liborv::minor_embedding
