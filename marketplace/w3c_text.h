// Text forms of simple schema values, independent of the process locale.
//
// Floats: the run-time library's general float text with "." (15
// significant digits, trailing zeros dropped, exponent form outside 0.00001
// to below 10^15: 1E20, 1.5E-7); ".0" follows a plain digit string (5.0);
// NaN and infinities are "NaN", "INF", "-INF" (the schema's forms).
//
// Date-times are written as yyyy-mm-ddThh:nn:ss.zzzZ (UTC) and read in every
// xs:dateTime form: fractions of any length, "Z", "+hh:mm"/"-hh:mm" offsets
// applied, no zone taken as UTC. Text that cannot be read gives 0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/datetime.h"

namespace market {

// Text without the characters of code 32 and below at either end.
std::string_view TrimControls(std::string_view text);

std::string FloatToW3C(double value);
// Raises plat::EConvertError for text that is no number.
double W3CToFloat(std::string_view text);

int32_t W3CToInt32(std::string_view text);
int64_t W3CToInt64(std::string_view text);

// Empty text when the value is no valid date-time.
std::string DateTimeToW3C(plat::TDateTime value);
// The UTC date-time, or 0 when the text cannot be read.
plat::TDateTime W3CToDateTime(std::string_view text);

// Local <-> UTC with the offset in force at that instant.
plat::TDateTime GMTToLocal(plat::TDateTime value);
plat::TDateTime LocalToGMT(plat::TDateTime value);

}  // namespace market
