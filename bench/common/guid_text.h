// The benchmarks' primary keys: a random GUID as the 38-character text
// "{XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX}" (version 4, variant 1), drawn
// as two 64-bit numbers from the benchmark's seeded generator.
#pragma once

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

namespace bench {

inline std::string RandomGuidText(std::mt19937_64& Random) {
  char id[39];
  const uint64_t a = Random(), b = Random();
  std::snprintf(id, sizeof id, "{%08X-%04X-%04X-%04X-%012" PRIX64 "}", static_cast<uint32_t>(a >> 32),
                static_cast<uint32_t>(a >> 16) & 0xFFFF, static_cast<uint32_t>(a & 0x0FFF) | 0x4000,
                (static_cast<uint32_t>(b >> 48) & 0x3FFF) | 0x8000, static_cast<uint64_t>(b & 0xFFFFFFFFFFFFu));
  return id;
}

}  // namespace bench
