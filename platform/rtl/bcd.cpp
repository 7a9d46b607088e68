/*
 * Converts between Currency, an integer count of ten-thousandths, and a record of packed decimal
 * digits. Writing rounds the amount to the requested scale, turns it into digit text and stores
 * that right-aligned in the record. Reading validates the record first, then rebuilds the integer
 * digit by digit and rounds what lies past four decimals. Both directions work on 128-bit integers
 * and handle the sign apart from the magnitude.
 */
#include "platform/rtl/bcd.h"

#include <algorithm>
#include <string>

#include "platform/rtl/exceptions.h"

namespace plat {
namespace {

int Places(const TBcd& bcd) { return bcd.SignSpecialPlaces & kBcdPlacesMask; }
bool IsNegative(const TBcd& bcd) { return (bcd.SignSpecialPlaces & kBcdSignBit) != 0; }

// Index 0 is the most significant digit, and even indexes are high nibbles: index 3 is the low
// nibble of byte 1. The index must stay below 64.
int DigitAt(const TBcd& bcd, int index) {
  const uint8_t byte = bcd.Fraction[index / 2];
  return index % 2 == 0 ? byte >> 4 : byte & 0x0F;
}

void SetDigit(TBcd& bcd, int index, int digit) {
  uint8_t& byte = bcd.Fraction[index / 2];
  byte = index % 2 == 0 ? static_cast<uint8_t>((byte & 0x0F) | (digit << 4))
                        : static_cast<uint8_t>((byte & 0xF0) | digit);
}

[[noreturn]] void RaiseInvalidRecord() { throw EConvertError("Invalid BCD value"); }

__int128 PowerOfTen(int exponent) {
  __int128 result = 1;
  for (int i = 0; i < exponent; ++i) result *= 10;
  return result;
}

}  // namespace

std::array<uint8_t, kBcdSize> BcdToBytes(const TBcd& bcd) {
  std::array<uint8_t, kBcdSize> bytes{};
  bytes[0] = bcd.Precision;
  bytes[1] = bcd.SignSpecialPlaces;
  std::copy(bcd.Fraction.begin(), bcd.Fraction.end(), bytes.begin() + 2);
  return bytes;
}

TBcd BcdFromBytes(std::span<const uint8_t> bytes) {
  // Must precede the reads below, which assume a full record.
  if (bytes.size() != kBcdSize) RaiseInvalidRecord();
  TBcd bcd;
  bcd.Precision = bytes[0];
  bcd.SignSpecialPlaces = bytes[1];
  std::copy(bytes.begin() + 2, bytes.end(), bcd.Fraction.begin());
  if (!IsValidBcd(bcd)) RaiseInvalidRecord();
  return bcd;
}

bool IsValidBcd(const TBcd& bcd) {
  // Tested before the loop so that DigitAt cannot run past Fraction.
  if (bcd.Precision > kBcdMaxPrecision || Places(bcd) > bcd.Precision) return false;
  for (int i = 0; i < bcd.Precision; ++i) {
    if (DigitAt(bcd, i) > 9) return false;
  }
  return true;
}

TBcd CurrToBcd(Currency value, int precision, int scale) {
  if (precision < 1 || precision > kBcdMaxPrecision || scale < 0 || scale > precision ||
      scale > kBcdPlacesMask) {
    throw EConvertError("Invalid BCD precision " + std::to_string(precision) + " or scale " +
                        std::to_string(scale));
  }
  // Widened before negating, because the lowest 64-bit value has no positive counterpart in 64
  // bits.
  __int128 magnitude = value.Raw();
  const bool negative = magnitude < 0;
  if (negative) magnitude = -magnitude;
  // The amount in units of 10^-scale.
  if (scale < 4) {
    // At scale 2 a raw 12345678 is divided by 100, and 123456.78 becomes 123457.
    magnitude = DivideHalfEven(magnitude, PowerOfTen(4 - scale));
  }
  const std::string digits = [&] {
    std::string text;
    for (__int128 rest = magnitude; rest != 0; rest /= 10) {
      text.insert(text.begin(), static_cast<char>('0' + static_cast<int>(rest % 10)));
    }
    if (scale > 4) text.append(static_cast<size_t>(scale - 4), '0');
    return text;
  }();
  // Zero has no significant digits, even when the padding above has left zeros in the text.
  const int significant = magnitude == 0 ? 0 : static_cast<int>(digits.size());
  if (significant > precision) throw EOverflow("Currency value does not fit into BCD precision");

  TBcd bcd;
  bcd.Precision = static_cast<uint8_t>(precision);
  bcd.SignSpecialPlaces = static_cast<uint8_t>(scale);
  // An amount that rounds to zero loses its sign: raw -1 at scale 2 is stored as plain 0.
  if (negative && magnitude != 0) bcd.SignSpecialPlaces |= kBcdSignBit;
  const int first = precision - significant;
  for (int i = 0; i < significant; ++i) SetDigit(bcd, first + i, digits[i] - '0');
  return bcd;
}

Currency BcdToCurr(const TBcd& bcd) {
  if (!IsValidBcd(bcd)) RaiseInvalidRecord();
  const int places = Places(bcd);
  const int integer_digits = bcd.Precision - places;
  // Integer part, stopping as soon as it cannot fit any more.
  constexpr __int128 kLimit = static_cast<__int128>(1) << 64;
  __int128 raw = 0;
  for (int i = 0; i < integer_digits; ++i) {
    raw = raw * 10 + DigitAt(bcd, i);
    // Leading zeros pass freely. Stopping here keeps raw small enough that the next
    // multiplications by ten cannot overflow 128 bits.
    if (raw > kLimit) throw EOverflow("BCD value out of the currency range");
  }
  // Four decimals, then half-to-even on whatever follows.
  for (int i = 0; i < 4; ++i) {
    raw = raw * 10 + (i < places ? DigitAt(bcd, integer_digits + i) : 0);
  }
  if (places > 4) {
    const int next = DigitAt(bcd, integer_digits + 4);
    bool rest_nonzero = false;
    for (int i = integer_digits + 5; i < bcd.Precision; ++i) rest_nonzero |= DigitAt(bcd, i) != 0;
    // A tie goes to the even neighbour: 0.00025 stays at raw 2, while 0.000251 is past the tie and
    // becomes 3.
    if (next > 5 || (next == 5 && (rest_nonzero || raw % 2 != 0))) ++raw;
  }
  return CurrencyFromWide(IsNegative(bcd) ? -raw : raw);
}

}  // namespace plat

