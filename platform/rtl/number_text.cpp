/*
 * Converts floats, currency and integers to text and back without consulting the locale. Float and
 * currency parsing share ParseDecimal, which splits the text into digit runs and one power of ten.
 * For floats, TryExactDecimal then settles short numbers with a single floating-point operation
 * and std::from_chars takes the rest; for currency, the digits go on to TryCurrencyFromDecimal.
 * The throwing parsers turn a false from their Try-variant into EConvertError. Float printing
 * rounds first and chooses the layout from the rounded exponent.
 */
#include "platform/rtl/number_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "platform/rtl/exceptions.h"

namespace plat {
namespace {

// Serves both as the rounding precision and as the exponent at which FloatToText turns scientific,
// so the fixed form never has more integer digits than were rounded to.
constexpr int kFloatDigits = 15;

// Strips spaces only, not tabs; a text of nothing but spaces gives an empty view.
std::string_view TrimBlanks(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number as written: value = digits * 10^exponent, the digits
// being the integer part's, then the fraction's (views of the text).
struct DecimalText {
  bool negative = false;
  std::string_view integer_digits;
  std::string_view fraction_digits;
  int64_t exponent = 0;

  std::string Digits() const { return std::string(integer_digits) + std::string(fraction_digits); }
};

// Moves i past the run of digits; the run may be empty, which the caller has to check.
std::string_view TakeDigits(std::string_view text, size_t& i) {
  const size_t first = i;
  while (i < text.size() && IsDigit(text[i])) ++i;
  return text.substr(first, i - first);
}

// [sign] digits [separator digits] [(E|e) [sign] digits], at least one
// mantissa digit, blanks around it.
bool ParseDecimal(std::string_view text, char separator, DecimalText& out) {
  text = TrimBlanks(text);
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) out.negative = text[i++] == '-';
  out.integer_digits = TakeDigits(text, i);
  // The pre-increment steps over the separator before the digits are taken. "5." leaves the
  // fraction empty and ".5" the integer part; only both empty is an error.
  if (i < text.size() && text[i] == separator) out.fraction_digits = TakeDigits(text, ++i);
  if (out.integer_digits.empty() && out.fraction_digits.empty()) return false;
  int64_t exponent = 0;
  if (i < text.size() && (text[i] == 'E' || text[i] == 'e')) {
    ++i;
    bool negative_exponent = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative_exponent = text[i++] == '-';
    if (i == text.size() || !IsDigit(text[i])) return false;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
      // Stops growing once it reaches 100000, so it stays below 1000000 however many digits
      // follow, while the loop still consumes them.
      if (exponent < 100000) exponent = exponent * 10 + (text[i] - '0');  // saturates
    }
    if (negative_exponent) exponent = -exponent;
  }
  // Counts the fraction digits into the exponent: "12.34" becomes the digits 1234 with exponent
  // -2.
  out.exponent = exponent - static_cast<int64_t>(out.fraction_digits.size());
  // Leftover text such as the "x" of "1.5x" fails here, with out already filled in; callers pass a
  // local and drop it on false.
  return i == text.size();
}

// 10^0 .. 10^27: every one exact in the 64-bit significand (5^27 < 2^63).
constexpr int kExactPowers = 28;
constexpr std::array<Extended, kExactPowers> kPowersOfTen = [] {
  std::array<Extended, kExactPowers> powers{};
  Extended power = 1;
  for (Extended& p : powers) {
    p = power;
    power *= 10;
  }
  return powers;
}();

// The value when at most 19 significant digits and an exponent within
// +-27 make both factors exact: one correctly rounded multiplication or
// division then gives the correctly rounded value the full conversion
// gives. False leaves the text to that conversion.
bool TryExactDecimal(const DecimalText& decimal, Extended& result) {
  constexpr int kExactDigits = 19;  // below 10^19 < 2^64
  // Also keeps the index into kPowersOfTen within 0 to 27 for either sign.
  if (decimal.exponent <= -kExactPowers || decimal.exponent >= kExactPowers) return false;
  uint64_t mantissa = 0;
  int digits = 0;
  for (const std::string_view part : {decimal.integer_digits, decimal.fraction_digits}) {
    for (const char c : part) {
      // Leading zeros do not use up the 19 digits, but trailing ones do: "1.5" followed by 25
      // zeros goes to the full conversion.
      if (digits == 0 && c == '0') continue;
      if (++digits > kExactDigits) return false;
      mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
    }
  }
  const Extended significand = static_cast<Extended>(mantissa);
  const Extended value = decimal.exponent >= 0 ? significand * kPowersOfTen[decimal.exponent]
                                                : significand / kPowersOfTen[-decimal.exponent];
  // The sign comes last, so "-0" yields a negative zero, which an integer mantissa could not
  // carry.
  result = decimal.negative ? -value : value;
  return true;
}

[[noreturn]] void RaiseBadFloat(std::string_view text) {
  throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
}

[[noreturn]] void RaiseBadInteger(std::string_view text) {
  throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
}

// Significant digits (trailing zeros dropped) and the decimal exponent of
// the first one, after rounding to 15 digits.
void RoundToSignificantDigits(Extended magnitude, std::string& digits, int& exponent) {
  char buf[64];
  // The precision counts digits after the point, so 14 there plus the one before it make 15.
  const auto printed = std::to_chars(buf, buf + sizeof buf, magnitude,
                                     std::chars_format::scientific, kFloatDigits - 1);
  const char* p = buf;
  digits.clear();
  for (; *p != 'e'; ++p) {
    if (*p != '.') digits += *p;
  }
  // from_chars rejects a leading "+", so it is skipped; a "-" is left for it to read.
  std::from_chars(p + 1 + (p[1] == '+'), printed.ptr, exponent);
  // The magnitude is not zero, since FloatToText returns early for that, so at least the first
  // digit survives.
  digits.erase(digits.find_last_not_of('0') + 1);
}

}  // namespace

std::string FloatToText(Extended value, char decimal_separator) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  // Negative zero compares equal too and prints without a sign.
  if (value == 0) return "0";

  std::string digits;
  int exponent = 0;
  RoundToSignificantDigits(std::fabs(value), digits, exponent);
  std::string text = value < 0 ? "-" : "";
  if (exponent >= kFloatDigits || exponent < -5) {
    text += digits[0];
    if (digits.size() > 1) text += decimal_separator + digits.substr(1);
    text += 'E' + std::to_string(exponent);
  } else if (exponent >= 0) {
    const size_t integer_digits = static_cast<size_t>(exponent) + 1;
    if (digits.size() <= integer_digits) {
      // 1500 has the digits "15" and exponent 3, so two zeros are padded to reach four integer
      // digits.
      text += digits + std::string(integer_digits - digits.size(), '0');
    } else {
      text += digits.substr(0, integer_digits) + decimal_separator + digits.substr(integer_digits);
    }
  } else {
    // 0.00001 has exponent -5: four zeros follow the separator, then the digit 1.
    text += '0';
    text += decimal_separator + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
  }
  return text;
}

bool TryTextToFloat(std::string_view text, char decimal_separator, Extended& result) {
  DecimalText decimal;
  if (!ParseDecimal(text, decimal_separator, decimal)) return false;
  if (TryExactDecimal(decimal, result)) return true;
  // Rebuilt without sign or separator, because from_chars knows only "." as the decimal point:
  // "1,5" is passed on as "15e-1".
  const std::string normal = decimal.Digits() + 'e' + std::to_string(decimal.exponent);
  Extended value;
  const auto parsed = std::from_chars(normal.data(), normal.data() + normal.size(), value);
  // A value out of range, such as "1e99999", is reported through ec and counts as bad text.
  if (parsed.ec != std::errc() || parsed.ptr != normal.data() + normal.size()) return false;
  result = decimal.negative ? -value : value;
  return true;
}

Extended TextToFloat(std::string_view text, char decimal_separator) {
  Extended value;
  if (!TryTextToFloat(text, decimal_separator, value)) RaiseBadFloat(text);
  return value;
}

std::string CurrToText(Currency value, char decimal_separator) {
  const int64_t raw = value.Raw();
  // Unsigned, so that the most negative amount has a magnitude.
  const uint64_t magnitude = raw < 0 ? 0 - static_cast<uint64_t>(raw) : static_cast<uint64_t>(raw);
  std::string text = raw < 0 ? "-" : "";
  text += std::to_string(magnitude / Currency::kScale);
  // Adding the scale before dropping the first character keeps the leading zeros: a remainder of 5
  // becomes "10005" and then "0005".
  std::string fraction = std::to_string(magnitude % Currency::kScale + Currency::kScale).substr(1);
  // For "0000" the search finds nothing, and npos + 1 wraps to 0, so the whole fraction goes and
  // no separator is printed.
  fraction.erase(fraction.find_last_not_of('0') + 1);
  if (!fraction.empty()) text += decimal_separator + fraction;
  return text;
}

bool TryTextToCurr(std::string_view text, char decimal_separator, Currency& result) {
  DecimalText decimal;
  if (!ParseDecimal(text, decimal_separator, decimal)) return false;
  return TryCurrencyFromDecimal(decimal.negative, decimal.Digits(), decimal.exponent, result);
}

Currency TextToCurr(std::string_view text, char decimal_separator) {
  Currency value;
  if (!TryTextToCurr(text, decimal_separator, value)) RaiseBadFloat(text);
  return value;
}

std::string IntToText(int64_t value) { return std::to_string(value); }

bool TryTextToInt64(std::string_view text, int64_t& result) {
  std::string_view trimmed = TrimBlanks(text);
  // from_chars accepts "-" but not "+", so the plus is removed here; without the check after it,
  // "+-1" would read as -1.
  if (!trimmed.empty() && trimmed[0] == '+') {
    trimmed.remove_prefix(1);
    if (!trimmed.empty() && trimmed[0] == '-') return false;
  }
  int64_t value;
  const auto parsed = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
  if (parsed.ec != std::errc() || parsed.ptr != trimmed.data() + trimmed.size()) return false;
  result = value;
  return true;
}

int64_t TextToInt64(std::string_view text) {
  int64_t value;
  if (!TryTextToInt64(text, value)) RaiseBadInteger(text);
  return value;
}

bool TryTextToInt(std::string_view text, int32_t& result) {
  int64_t value;
  // Parsing in 64 bits first lets "2147483648" be read in full and then refused by range.
  if (!TryTextToInt64(text, value) || value < std::numeric_limits<int32_t>::min() ||
      value > std::numeric_limits<int32_t>::max()) {
    return false;
  }
  result = static_cast<int32_t>(value);
  return true;
}

int32_t TextToInt(std::string_view text) {
  int32_t value;
  if (!TryTextToInt(text, value)) RaiseBadInteger(text);
  return value;
}

}  // namespace plat
