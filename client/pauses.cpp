/*
 * Hands out, by value and under one mutex, either the installed replacement or a freshly built
 * real clock, so a copy already taken outlives a later replacement.
 */
#include "client/pauses.h"

#include <mutex>
#include <random>
#include <utility>

#include "client/interrupt.h"

namespace liborv::client {

namespace {

std::mutex g_pauses_mutex;
std::optional<Pauses> g_pauses;

}  // namespace

Pauses CurrentPauses() {
  std::lock_guard<std::mutex> lock(g_pauses_mutex);
  if (g_pauses) return *g_pauses;
  Pauses p;
  p.sleep = [](std::chrono::milliseconds d) { SleepInterruptibly(d); };
  p.now = [] { return std::chrono::steady_clock::now(); };
  p.random_seconds = [] {
    // Engine and device are local to the call, so threads drawing at once share no generator state
    // and need no lock.
    std::random_device device("default");
    std::mt19937 engine(device());
    return std::uniform_int_distribution<int>(0, 5)(engine);
  };
  return p;
}

void SetPausesForTesting(std::optional<Pauses> pauses) {
  std::lock_guard<std::mutex> lock(g_pauses_mutex);
  g_pauses = std::move(pauses);
}

}  // namespace liborv::client
