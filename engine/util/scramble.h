// ScrambleBuffer: the self-inverse byte scrambling of a few text fields in
// older stored formats (server configuration strings, encrypted tables'
// password and description). Byte i is combined with (Seed - i) and
// (Key + i), modulo 256; applying it twice with the same Key and Seed gives
// the original bytes back. Length <= 0 changes nothing.
#pragma once

#include <cstdint>

namespace nimbra {

void ScrambleBuffer(void* Buffer, int32_t Length, uint8_t Key, uint8_t Seed);

}  // namespace nimbra
