/*
 * Implements fixed-point arithmetic by computing in 128 bits, rounding, and narrowing to 64 bits
 * only after a range check. The operators and FromInt64 pass through CurrencyFromWide, which
 * raises on overflow. Doubles take another path: they are printed as decimal digits, and
 * TryCurrencyFromDecimal rounds those digits and reports failure by its return value.
 */
#include "platform/rtl/currency.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "platform/rtl/exceptions.h"

namespace plat {
namespace {

constexpr __int128 kMaxRaw = std::numeric_limits<int64_t>::max();
constexpr __int128 kMinRaw = std::numeric_limits<int64_t>::min();

bool InRange(__int128 raw) { return raw >= kMinRaw && raw <= kMaxRaw; }

}  // namespace

// Integer division truncates toward zero, so the quotient is moved one step away from zero when
// the remainder is over half the divisor, or exactly half with an odd quotient. For 15000 / 10000
// the quotient is 1 and twice the remainder equals the divisor, giving 2; 5000 / 10000 stays 0.
__int128 DivideHalfEven(__int128 numerator, __int128 denominator) {
  __int128 quotient = numerator / denominator;
  const __int128 remainder = numerator % denominator;
  if (remainder == 0) return quotient;
  const __int128 twice = (remainder < 0 ? -remainder : remainder) * 2;
  const __int128 divisor = denominator < 0 ? -denominator : denominator;
  if (twice > divisor || (twice == divisor && quotient % 2 != 0)) {
    // The direction comes from the operands because the quotient may be 0 and carry no sign: -6000
    // / 10000 must become -1.
    quotient += (numerator < 0) == (denominator < 0) ? 1 : -1;
  }
  return quotient;
}

Currency CurrencyFromWide(__int128 raw) {
  if (!InRange(raw)) throw EOverflow("Currency value out of range");
  return Currency::FromRaw(static_cast<int64_t>(raw));
}

Currency Currency::FromInt64(int64_t units) {
  return CurrencyFromWide(static_cast<__int128>(units) * kScale);
}

// Leaves result untouched when it returns false. For 0.00015 the digits are "15" with exponent -5,
// so one digit is kept, the dropped 5 is a tie, and the odd 1 becomes 2.
bool TryCurrencyFromDecimal(bool negative, std::string_view digits, int64_t exponent,
                            Currency& result) {
  // An empty or all-zero digit string is zero whatever the exponent. Past this point the first
  // digit is not zero, which the size checks below rely on.
  const size_t first = digits.find_first_not_of('0');
  if (first == std::string_view::npos) {
    result = Currency();
    return true;
  }
  digits.remove_prefix(first);
  const int64_t length = static_cast<int64_t>(digits.size());
  // Extreme exponents are settled before they enter the sum for kept, which they could overflow:
  // large ones are out of range, very small ones round to zero.
  if (exponent > 100 || exponent < -(length + 100)) {
    if (exponent > 0) return false;
    result = Currency();
    return true;
  }
  // The digits that stay in front of the point after scaling by 10^4.
  const int64_t kept = length + exponent + 4;
  // Twenty digits with a nonzero first one exceed 64 bits; this also bounds the loop below.
  // Nineteen may still be too large, which the later range check decides.
  if (kept > 19) return false;
  __int128 raw = 0;
  // Missing digits count as zeros: "15" with exponent -1 keeps 5 digits and gives 15000.
  for (int64_t i = 0; i < kept; ++i) raw = raw * 10 + (i < length ? digits[i] - '0' : 0);
  // A negative kept means less than a tenth of the smallest unit, so raw stays 0.
  if (kept >= 0 && kept < length) {
    const int dropped = digits[kept] - '0';
    const bool rest_nonzero =
        digits.find_first_not_of('0', static_cast<size_t>(kept) + 1) != std::string_view::npos;
    if (dropped > 5 || (dropped == 5 && (rest_nonzero || raw % 2 != 0))) ++raw;
  }
  // The sign is applied after rounding, which makes both signs round alike, and before the range
  // check, which admits one more negative value.
  if (negative) raw = -raw;
  if (!InRange(raw)) return false;
  result = Currency::FromRaw(static_cast<int64_t>(raw));
  return true;
}

bool Currency::TryFromDouble(double value, Currency& result) {
  if (!std::isfinite(value)) return false;
  // Shortest round-trip digits, "-d.ddde-05": digits, then the exponent.
  char buf[64];
  const auto printed = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const char* p = buf;
  const bool negative = *p == '-';
  if (negative) ++p;
  std::string digits;
  for (; *p != 'e'; ++p) {
    if (*p != '.') digits += *p;
  }
  int exponent = 0;
  // from_chars accepts a leading minus but not a plus, so the plus is stepped over.
  std::from_chars(p + 1 + (p[1] == '+'), printed.ptr, exponent);
  // Moves the point behind the last digit: 1.5 prints as 1.5e+00, so "15" goes in with exponent 0
  // - 2 + 1 = -1.
  return TryCurrencyFromDecimal(negative, digits,
                                exponent - static_cast<int64_t>(digits.size()) + 1, result);
}

Currency Currency::FromDouble(double value) {
  // Checked first because TryFromDouble returns false for NaN and infinity alike, and only NaN is
  // an invalid operation here.
  if (std::isnan(value)) throw EInvalidOp("Invalid floating point operation");
  Currency result;
  if (!TryFromDouble(value, result)) throw EOverflow("Currency value out of range");
  return result;
}

double Currency::ToDouble() const { return static_cast<double>(raw_) / kScale; }

Currency Currency::operator-() const { return CurrencyFromWide(-static_cast<__int128>(raw_)); }

Currency operator+(Currency a, Currency b) {
  return CurrencyFromWide(static_cast<__int128>(a.raw_) + b.raw_);
}

Currency operator-(Currency a, Currency b) {
  return CurrencyFromWide(static_cast<__int128>(a.raw_) - b.raw_);
}

Currency operator*(Currency a, Currency b) {
  // The raw product carries the scale twice, so one factor is divided out: 1.5 * 2 is 15000 *
  // 20000 / 10000 = 30000.
  return CurrencyFromWide(DivideHalfEven(static_cast<__int128>(a.raw_) * b.raw_, Currency::kScale));
}

Currency operator/(Currency a, Currency b) {
  if (b.raw_ == 0) throw EZeroDivide("Division by zero");
  // Scaling the dividend first keeps the four decimals that dividing two scaled values would
  // cancel: 1 / 3 is 100000000 / 30000 = 3333.
  return CurrencyFromWide(DivideHalfEven(static_cast<__int128>(a.raw_) * Currency::kScale, b.raw_));
}

}  // namespace plat
