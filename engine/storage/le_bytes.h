// Little-endian field access for the table files' on-disk records. Every
// header, definition, block and page field is read and written through these
// at its fixed offset; nothing is ever copied to or from disk as a C++ struct.
//
// A short string is a length byte followed by Capacity bytes of text; the
// bytes after the text are zero on write. A length byte above Capacity (a
// damaged file) reads as Capacity characters, never past the slot.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/storage/md5.h"

namespace nimbra {

inline void PutLE16(uint8_t* P, uint16_t V) {
  P[0] = static_cast<uint8_t>(V);
  P[1] = static_cast<uint8_t>(V >> 8);
}
inline void PutLE32(uint8_t* P, uint32_t V) {
  for (int i = 0; i < 4; ++i) P[i] = static_cast<uint8_t>(V >> (8 * i));
}
inline void PutLE64(uint8_t* P, uint64_t V) {
  for (int i = 0; i < 8; ++i) P[i] = static_cast<uint8_t>(V >> (8 * i));
}
inline void PutLEInt32(uint8_t* P, int32_t V) { PutLE32(P, static_cast<uint32_t>(V)); }
inline void PutLEDouble(uint8_t* P, double V) {
  uint64_t bits;
  std::memcpy(&bits, &V, 8);
  PutLE64(P, bits);
}

inline uint16_t GetLE16(const uint8_t* P) { return static_cast<uint16_t>(P[0] | P[1] << 8); }
inline uint32_t GetLE32(const uint8_t* P) {
  return uint32_t{P[0]} | uint32_t{P[1]} << 8 | uint32_t{P[2]} << 16 | uint32_t{P[3]} << 24;
}
inline uint64_t GetLE64(const uint8_t* P) {
  return uint64_t{GetLE32(P)} | uint64_t{GetLE32(P + 4)} << 32;
}
inline int32_t GetLEInt32(const uint8_t* P) { return static_cast<int32_t>(GetLE32(P)); }
inline double GetLEDouble(const uint8_t* P) {
  const uint64_t bits = GetLE64(P);
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
}

// Text longer than Capacity is cut to Capacity bytes.
inline void PutShortString(uint8_t* P, size_t Capacity, std::string_view Text) {
  const size_t n = std::min(Text.size(), Capacity);
  P[0] = static_cast<uint8_t>(n);
  if (n > 0) std::memcpy(P + 1, Text.data(), n);
  std::memset(P + 1 + n, 0, Capacity - n);
}
inline std::string GetShortString(const uint8_t* P, size_t Capacity) {
  const size_t n = std::min<size_t>(P[0], Capacity);
  return std::string(reinterpret_cast<const char*>(P + 1), n);
}

// A digest as its 16 stored bytes.
inline void PutDigestBytes(uint8_t* P, const TMD5Digest& Digest) {
  uint8_t bytes[16];
  MD5DigestToBytes(Digest, bytes);
  std::memcpy(P, bytes, 16);
}
inline TMD5Digest GetDigestBytes(const uint8_t* P) {
  uint8_t bytes[16];
  std::memcpy(bytes, P, 16);
  return MD5DigestFromBytes(bytes);
}

}  // namespace nimbra
