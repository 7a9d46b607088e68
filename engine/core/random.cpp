#include "engine/core/random.h"

#include <random>

namespace nimbra {
namespace {

std::mt19937_64 SeededGenerator() {
  std::random_device device;
  std::seed_seq seed{device(), device(), device(), device()};
  return std::mt19937_64(seed);
}

std::mt19937_64& ThreadGenerator() {
  thread_local std::mt19937_64 generator = SeededGenerator();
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
