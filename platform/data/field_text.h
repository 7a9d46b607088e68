// The text of date and time field values: day, month, year and hours,
// minutes, seconds in the German order ("dd.mm.yyyy", "hh:nn:ss") with the
// process format settings' date and time separators; two-digit years follow
// the settings' century window. Independent of the process locale. Parsing
// raises EConvertError naming the text. (Numbers: platform/rtl/number_text.h
// with the settings' decimal separator.)
#pragma once

#include <string>

#include "platform/data/db_types.h"
#include "platform/rtl/datetime.h"

namespace plat::field_text {

std::string DateToText(TDateTime value);
std::string TimeToText(TDateTime value);
// The date, followed by the time unless it is midnight.
std::string DateTimeToText(TDateTime value);
TDateTime TextToDate(const std::string& text);
TDateTime TextToTime(const std::string& text);
TDateTime TextToDateTime(const std::string& text);
// A date-time field's text of its value: DateToText for ftDate, TimeToText
// for ftTime, DateTimeToText for ftDateTime and ftTimeStamp.
std::string FieldValueText(TFieldType type, TDateTime value);

}  // namespace plat::field_text
