// Numbers as text, independent of the process locale: the caller passes the
// decimal separator (usually the process format settings' one).
//
// Floats use the general format: 15 significant digits, trailing zeros
// dropped, no thousands separators; scientific form "d.dddEn" (no "+", no
// leading zeros in the exponent, "E-7" for negative exponents) when the
// rounded value is at least 1E15 or below 1E-5 in magnitude. NaN and the
// infinities print as "NAN", "INF" and "-INF". Currency prints with up to
// four decimals and never an exponent. Integers print as decimal digits
// with a leading "-" for negatives.
//
// Parsers accept blanks around the number, an optional sign, digits with at
// most one decimal separator and, for floats and currency, an exponent
// ("E" or "e", optional sign). Integers are decimal only (no "$" or "0x").
// Bad text raises EConvertError naming the text; the Try-variants return
// false and leave the result untouched. Currency text is rounded half to
// even to four decimals; beyond the Currency range it is bad text too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/currency.h"

namespace plat {

// The platform's widest float (80-bit on x86-64).
using Extended = long double;

std::string FloatToText(Extended value, char decimal_separator);
bool TryTextToFloat(std::string_view text, char decimal_separator, Extended& result);
Extended TextToFloat(std::string_view text, char decimal_separator);

std::string CurrToText(Currency value, char decimal_separator);
bool TryTextToCurr(std::string_view text, char decimal_separator, Currency& result);
Currency TextToCurr(std::string_view text, char decimal_separator);

std::string IntToText(int64_t value);
bool TryTextToInt(std::string_view text, int32_t& result);
int32_t TextToInt(std::string_view text);
bool TryTextToInt64(std::string_view text, int64_t& result);
int64_t TextToInt64(std::string_view text);

}  // namespace plat
