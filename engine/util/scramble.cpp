/*
 * XORs a buffer in place with two running bytes, keeping no state between calls.
 */
#include "engine/util/scramble.h"

namespace nimbra {

void ScrambleBuffer(void* Buffer, int32_t Length, uint8_t Key, uint8_t Seed) {
  if (Buffer == nullptr || Length <= 0) return;
  uint8_t* bytes = static_cast<uint8_t*>(Buffer);
  uint8_t r = Seed, k = Key;
  for (int32_t i = 0; i < Length; ++i) {
    bytes[i] = static_cast<uint8_t>(bytes[i] ^ r ^ k);
    // Both counters wrap modulo 256: after 0x00, r becomes 0xFF.
    --r;
    ++k;
  }
}

}  // namespace nimbra
