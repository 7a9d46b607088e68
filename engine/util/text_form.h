// The engine's own text form of values: literals in filters and SQL, field
// defaults, minimums and maximums in table headers, parameters on the wire.
// It never depends on the process locale:
//   date       yyyy-mm-dd (year padded to 4 digits, no two-digit-year rule)
//   time       hh:mm, plus ":ss" when the second is not 0, plus ".z" (the
//              milliseconds unpadded) when also the millisecond is not 0,
//              plus " AM"/" PM" in 12-hour form. So 7.040 s is written
//              "00:00:07.40" and reads back as 40 ms: stored texts and peers
//              rely on this form.
//   date-time  date, one blank, time
//   float      general format with ".", 15 significant digits
//   currency   up to four decimals with "."
//   boolean    "True" / "False"
//   integer    decimal with an optional sign; no hex form
// Parsers raise plat::EConvertError with the whole text in the message and
// never yield a partial value; a value out of range is an error, never
// wrapped. Float text refuses "inf", "nan", hex and values beyond the double
// range. Only FloatToText and IsValidDate/DateTime/Time read the process
// format settings (display and the user's own formats).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/bcd.h"
#include "platform/rtl/currency.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/number_text.h"

namespace nimbra {

using plat::Currency;
using plat::Extended;
using plat::TBcd;
using plat::TDateTime;

// Raises plat::EConvertError with Format's "%s" replaced by Arg.
[[noreturn]] void RaiseConvertError(std::string_view Format, std::string_view Arg);

std::string DateToAnsiStr(TDateTime Value);
std::string TimeToAnsiStr(bool Use24Hour, TDateTime Value);
std::string DateTimeToAnsiStr(bool Use24Hour, TDateTime Value);
TDateTime AnsiStrToDate(std::string_view Text);
TDateTime AnsiStrToTime(std::string_view Text);
TDateTime AnsiStrToDateTime(std::string_view Text);

std::string BooleanToAnsiStr(bool Value);
bool AnsiStrToBoolean(std::string_view Text);

std::string FloatToAnsiStr(Extended Value);
Extended AnsiStrToFloat(std::string_view Text);
std::string CurrToAnsiStr(Currency Value);
Currency AnsiStrToCurr(std::string_view Text);

std::string IntToText(int32_t Value);
std::string Int64ToText(int64_t Value);
int32_t TextToInt(std::string_view Text);
int64_t TextToInt64(std::string_view Text);
// For display and messages only, never stored: the process settings'
// decimal separator.
std::string FloatToText(Extended Value);

bool IsValidWord(std::string_view Text);
bool IsValidSmallInt(std::string_view Text);
bool IsValidInteger(std::string_view Text);
bool IsValidLargeInt(std::string_view Text);
bool IsValidAnsiBoolean(std::string_view Text);
bool IsValidAnsiFloat(std::string_view Text);
bool IsValidAnsiCurr(std::string_view Text);
bool IsValidAnsiDate(std::string_view Text);
bool IsValidAnsiDateTime(std::string_view Text);
bool IsValidAnsiTime(std::string_view Text);
// In the process settings' ShortDateFormat and long or short time format.
bool IsValidDate(std::string_view Text);
bool IsValidDateTime(std::string_view Text);
bool IsValidTime(std::string_view Text);

// Zero-fills Bcd, then stores Value at precision 32 with Scale decimals
// (more decimals are first rounded half away from zero).
void CurrToBCDValue(uint8_t Scale, TBcd& Bcd, Currency Value);
// 0 for Precision 0; a malformed record or a value beyond the currency range
// raises plat::EConvertError.
Currency BCDValueToCurr(const TBcd& Bcd);
// The packed BCD form of old tables: the last decimal digit of Value is the
// number of decimals of the rest (123452 is 123.45, -72 is -0.07). Every digit
// counts.
Currency ScaledInt64ToCurr(int64_t Value);

// Decimals capped at 20 (floats) or 4 (currency). Round: half away from zero;
// Truncate: toward zero. Currency beyond its range raises plat::EOverflow.
Extended RoundFloat(Extended Value, uint8_t Decimals);
Extended TruncateFloat(Extended Value, uint8_t Decimals);
Currency RoundCurrency(Currency Value, uint8_t Decimals);
Currency TruncateCurrency(Currency Value, uint8_t Decimals);

}  // namespace nimbra
