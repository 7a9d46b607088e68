// The packed-decimal record TBcd and its conversion to and from Currency.
//
// Layout, 34 bytes, as stored in record buffers:
//   offset 0   Precision          number of digits, 0..64 (0: empty value)
//   offset 1   SignSpecialPlaces  bit 7: negative; bit 6: reserved (written 0,
//                                 ignored when read); bits 0-5: the number
//                                 of decimals, at most Precision
//   offset 2   Fraction[32]       the Precision digits as nibbles, high
//                                 nibble first, the last `decimals` digits
//                                 after the decimal point; nibbles past
//                                 Precision are 0
// So 12.5 at precision 32 with 4 decimals has 26 leading zero digits, then
// 1 2 5 0 0 0, so Fraction bytes 13 to 15 are 12 50 00 and all others 0.
//
// Reading rejects, with EConvertError, a digit nibble above 9, a Precision
// above 64 and more decimals than digits. Values that do not fit raise
// EOverflow.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "platform/rtl/currency.h"

namespace plat {

struct TBcd {
  uint8_t Precision = 0;
  uint8_t SignSpecialPlaces = 0;
  std::array<uint8_t, 32> Fraction{};
};
static_assert(sizeof(TBcd) == 34);

inline constexpr size_t kBcdSize = 34;
inline constexpr int kBcdMaxPrecision = 64;
inline constexpr uint8_t kBcdSignBit = 0x80;
inline constexpr uint8_t kBcdReservedBit = 0x40;
inline constexpr uint8_t kBcdPlacesMask = 0x3F;

// The record's bytes, field by field, and back. BcdFromBytes checks the size
// and the record (above) and raises EConvertError.
std::array<uint8_t, kBcdSize> BcdToBytes(const TBcd& bcd);
TBcd BcdFromBytes(std::span<const uint8_t> bytes);

// True when the record is readable (see above).
bool IsValidBcd(const TBcd& bcd);

// value with `precision` digits of which `scale` are decimals; more than
// `scale` decimals are rounded half to even. precision 1..64 and scale
// 0..precision (at most 63), else EConvertError; a value with more digits
// than precision raises EOverflow.
TBcd CurrToBcd(Currency value, int precision = 32, int scale = 4);

// The record's value; decimals past the fourth are rounded half to even. An
// empty record (Precision 0) is 0. EConvertError for an unreadable record,
// EOverflow beyond the Currency range.
Currency BcdToCurr(const TBcd& bcd);

}  // namespace plat
