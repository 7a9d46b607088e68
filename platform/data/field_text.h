// The text of field values: German conventions (decimal comma, dates as
// dd.mm.yyyy, times as hh:nn:ss), independent of the process locale.
// Parsing raises EConvertError naming the text.
#pragma once

#include <string>

#include "platform/rtl/datetime.h"

namespace plat::field_text {

std::string FloatToText(double value);
double TextToFloat(const std::string& text);
int64_t TextToInt(const std::string& text);

std::string DateToText(TDateTime value);
std::string TimeToText(TDateTime value);
// The date, followed by the time unless it is midnight.
std::string DateTimeToText(TDateTime value);
TDateTime TextToDate(const std::string& text);
TDateTime TextToTime(const std::string& text);
TDateTime TextToDateTime(const std::string& text);

}  // namespace plat::field_text
