// Character sets and small bit sets.
//
// TCharSet is 256 bits, 32 bytes: bit n of byte n div 8, least significant bit
// first, stands for the character with code n (the same bits as 8 little-
// endian 32-bit words with code div 32 selecting the word).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace nimbra {

struct TCharSet {
  std::array<uint8_t, 32> Bits{};

  bool Contains(unsigned char c) const { return (Bits[c >> 3] >> (c & 7)) & 1; }
  void Include(unsigned char c) { Bits[c >> 3] = static_cast<uint8_t>(Bits[c >> 3] | (1u << (c & 7))); }
  void Exclude(unsigned char c) { Bits[c >> 3] = static_cast<uint8_t>(Bits[c >> 3] & ~(1u << (c & 7))); }
  void IncludeRange(unsigned char first, unsigned char last) {
    for (int c = first; c <= last; ++c) Include(static_cast<unsigned char>(c));
  }
  bool operator==(const TCharSet&) const = default;
};
static_assert(sizeof(TCharSet) == 32);

inline bool BitIsSet(uint32_t Value, int Bit) { return Bit >= 0 && Bit < 32 && ((Value >> Bit) & 1u); }
inline void SetBitValue(uint32_t& Value, int Bit, bool On) {
  if (Bit < 0 || Bit >= 32) return;
  Value = On ? (Value | (1u << Bit)) : (Value & ~(1u << Bit));
}

// The member characters 1..255 in ascending order; character 0 is never written.
std::string CharSetToStr(const TCharSet& Chars);
// The set of Text's characters.
TCharSet StrToCharSet(std::string_view Text);

}  // namespace nimbra
