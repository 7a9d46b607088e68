#include "engine/core/random.h"

#include <pthread.h>

#include <atomic>
#include <random>

namespace nimbra {
namespace {

std::mt19937_64 SeededGenerator() {
  std::random_device device;
  std::seed_seq seed{device(), device(), device(), device()};
  return std::mt19937_64(seed);
}

// A forked child copies its parent's generator state and would draw the
// parent's numbers (the same random read-lock bytes); a fork moves the
// generation on, and a generator seeded in an older generation reseeds.
std::atomic<uint32_t> fork_generation{0};

void CountFork() { fork_generation.fetch_add(1, std::memory_order_relaxed); }

uint32_t CurrentForkGeneration() {
  static const bool registered = pthread_atfork(nullptr, nullptr, CountFork) == 0;
  (void)registered;
  return fork_generation.load(std::memory_order_relaxed);
}

std::mt19937_64& ThreadGenerator() {
  thread_local std::mt19937_64 generator = SeededGenerator();
  thread_local uint32_t seeded_in = CurrentForkGeneration();
  const uint32_t now = CurrentForkGeneration();
  if (seeded_in != now) {
    generator = SeededGenerator();
    seeded_in = now;
  }
  return generator;
}

}  // namespace

int32_t Random(int32_t range) {
  if (range <= 0) return 0;
  return std::uniform_int_distribution<int32_t>(0, range - 1)(ThreadGenerator());
}

double RandomFloat() {
  // The top 53 bits scaled by 2^-53: exactly representable, never 1.0
  // (uniform_real_distribution may round up to its upper bound).
  return static_cast<double>(ThreadGenerator()() >> 11) * 0x1.0p-53;
}

void Randomize() { ThreadGenerator() = SeededGenerator(); }

}  // namespace nimbra
