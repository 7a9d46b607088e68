// Currency: a fixed-point amount with four decimals, held as a 64-bit integer
// scaled by 10,000 (so 1.5 is held as 15000), from -922337203685477.5808 to
// 922337203685477.5807.
//
// Arithmetic is exact in 128 bits; a product or quotient that needs more
// than four decimals is rounded half to even. A result outside the range
// raises EOverflow and a division by zero EZeroDivide; nothing wraps.
// Conversion from a double rounds the double's shortest decimal form (the
// digits it prints as) half to even, so 0.00015 becomes 0.0002; NaN raises
// EInvalidOp, a value outside the range EOverflow.
//
// Text forms are in number_text.h.
#pragma once

#include <compare>
#include <cstdint>
#include <string_view>

namespace plat {

class Currency {
 public:
  static constexpr int64_t kScale = 10000;

  constexpr Currency() = default;
  static constexpr Currency FromRaw(int64_t raw) {
    Currency c;
    c.raw_ = raw;
    return c;
  }
  static Currency FromInt64(int64_t units);
  static bool TryFromDouble(double value, Currency& result);
  static Currency FromDouble(double value);

  constexpr int64_t Raw() const { return raw_; }
  double ToDouble() const;

  Currency operator-() const;
  friend Currency operator+(Currency a, Currency b);
  friend Currency operator-(Currency a, Currency b);
  friend Currency operator*(Currency a, Currency b);
  friend Currency operator/(Currency a, Currency b);
  Currency& operator+=(Currency other) { return *this = *this + other; }
  Currency& operator-=(Currency other) { return *this = *this - other; }
  Currency& operator*=(Currency other) { return *this = *this * other; }
  Currency& operator/=(Currency other) { return *this = *this / other; }
  friend constexpr auto operator<=>(Currency, Currency) = default;

 private:
  int64_t raw_ = 0;
};

// numerator / denominator rounded half to even; denominator must not be 0.
// The one rounding of the currency and BCD code.
__int128 DivideHalfEven(__int128 numerator, __int128 denominator);

// A 128-bit amount of ten-thousandths -> Currency, or EOverflow.
Currency CurrencyFromWide(__int128 raw);

// The decimal value digits * 10^exponent (digits: '0'..'9' only, any
// length), rounded half to even to four decimals. False when out of range.
bool TryCurrencyFromDecimal(bool negative, std::string_view digits, int64_t exponent,
                            Currency& result);

}  // namespace plat
