/*
 * Converts dates, times, booleans, numbers and currency to and from a fixed text form, and rounds
 * and packs currency values. Dates and times are parsed by Try functions that return an empty
 * optional; the AnsiStrTo functions turn that into EConvertError, and the IsValid checks either
 * test the optional or run a raising parser and catch. Float and currency text goes to the
 * platform routines with '.' passed explicitly, except in FloatToText. Currency rounding stays in
 * 128-bit integers and does not pass through floating point.
 */
#include "engine/util/text_form.h"

#include <cfloat>
#include <cmath>
#include <optional>

#include "engine/util/date_picture.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_settings.h"

namespace nimbra {
namespace {

constexpr std::string_view kBadDate = "'%s' is not a valid date";
constexpr std::string_view kBadTime = "'%s' is not a valid time";
constexpr std::string_view kBadDateTime = "'%s' is not a valid date and time";
constexpr std::string_view kBadBoolean = "'%s' is not a valid boolean";
constexpr std::string_view kBadFloat = "'%s' is not a valid floating point value";

// Pads to at least width and never cuts: 5 at width 2 gives "05", 123 stays "123".
std::string Pad(int value, size_t width) {
  std::string s = std::to_string(value);
  if (s.size() < width) s.insert(0, width - s.size(), '0');
  return s;
}

// Strips blanks only, not tabs. The result points into the caller's text and must not outlive it.
std::string_view TrimmedBlanks(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

std::optional<int> ReadInt(std::string_view s) {
  int32_t value;
  if (!plat::TryTextToInt(s, value)) return std::nullopt;
  return value;
}

// Parts need no padding: "2009-3-5" gives 2009, 3 and 5. The calendar check is left to
// TryEncodeDate, which refuses 2009-02-30.
std::optional<TDateTime> TryAnsiDate(std::string_view text) {
  const size_t first = text.find('-');
  if (first == std::string_view::npos) return std::nullopt;
  const size_t second = text.find('-', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto year = ReadInt(text.substr(0, first));
  const auto month = ReadInt(text.substr(first + 1, second - first - 1));
  const auto day = ReadInt(text.substr(second + 1));
  TDateTime result;
  if (!year || !month || !day || !plat::TryEncodeDate(*year, *month, *day, result)) return std::nullopt;
  return result;
}

// Removes the first occurrence of the two-letter marker (case ignored).
bool RemoveMarker(std::string& text, std::string_view marker) {
  // Written as i + 1 < size because size - 1 is unsigned and would wrap on an empty text.
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    // Clearing bit 0x20 turns 'a' (0x61) into 'A' (0x41), so marker must be given in capitals.
    const char a = static_cast<char>(text[i] & ~0x20), b = static_cast<char>(text[i + 1] & ~0x20);
    if (a == marker[0] && b == marker[1]) {
      text.erase(i, 2);
      return true;
    }
  }
  return false;
}

// Works on a copy, because the AM or PM marker is cut out before the numbers are read: "1:15 pm"
// becomes "1:15 ", is trimmed, and hour 1 becomes 13.
std::optional<TDateTime> TryAnsiTime(std::string_view input) {
  std::string text(input);
  bool twelve_hour = false, pm = false;
  if (RemoveMarker(text, "AM")) {
    twelve_hour = true;
  } else if (RemoveMarker(text, "PM")) {
    twelve_hour = pm = true;
  }
  // s is a view of text, so text must not change from here on.
  const std::string_view s = TrimmedBlanks(text);
  const size_t colon = s.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto hour = ReadInt(s.substr(0, colon));
  std::string_view rest = s.substr(colon + 1);
  // Seconds and milliseconds start at 0 and may be missing; the minute starts empty and must be
  // read.
  std::optional<int> minute, second = 0, msec = 0;
  const size_t colon2 = rest.find(':');
  if (colon2 == std::string_view::npos) {
    minute = ReadInt(rest);
  } else {
    minute = ReadInt(rest.substr(0, colon2));
    const std::string_view seconds = rest.substr(colon2 + 1);
    const size_t dot = seconds.find('.');
    second = ReadInt(seconds.substr(0, dot));
    // The digits are a count of milliseconds, not a decimal fraction: ".5" is 5 ms and ".40" is 40
    // ms.
    if (dot != std::string_view::npos) msec = ReadInt(seconds.substr(dot + 1));
  }
  if (!hour || !minute || !second || !msec) return std::nullopt;
  if (twelve_hour) {
    // 12 is the special hour: 12 AM is hour 0 and 12 PM stays 12, while other PM hours move up by
    // 12.
    if (*hour == 12) {
      if (!pm) hour = 0;
    } else if (pm) {
      *hour += 12;
    }
  }
  TDateTime result;
  if (!plat::TryEncodeTime(*hour, *minute, *second, *msec, result)) return std::nullopt;
  return result;
}

// Turns a raising parser into a yes/no answer. Exceptions outside the plat::Exception family pass
// through.
template <typename Fn>
bool Succeeds(Fn fn) {
  try {
    fn();
    return true;
  } catch (const plat::Exception&) {
    return false;
  }
}

// Reads 64 bits first, so "65536" is seen whole and then fails the 0 to 65535 check instead of
// wrapping.
bool IntInRange(std::string_view text, int64_t low, int64_t high) {
  int64_t value;
  return plat::TryTextToInt64(text, value) && value >= low && value <= high;
}

}  // namespace

// Replaces the first "%s" once, so a "%s" inside Arg appears unchanged in the message.
void RaiseConvertError(std::string_view Format, std::string_view Arg) {
  std::string message(Format);
  const size_t at = message.find("%s");
  if (at != std::string::npos) message.replace(at, 2, Arg);
  throw plat::EConvertError(message);
}

std::string DateToAnsiStr(TDateTime Value) {
  const plat::DateParts d = plat::DecodeDate(Value);
  return Pad(d.Year, 4) + "-" + Pad(d.Month, 2) + "-" + Pad(d.Day, 2);
}

std::string TimeToAnsiStr(bool Use24Hour, TDateTime Value) {
  const plat::TimeParts t = plat::DecodeTime(Value);
  int hour = t.Hour;
  // Decided before the hour is reduced: 0 gives 12 AM, 12 drops to 0 and becomes 12 PM, 14 gives
  // 02 PM.
  const bool pm = hour >= 12;
  if (!Use24Hour) {
    if (pm) hour -= 12;
    if (hour == 0) hour = 12;
  }
  std::string text = Pad(hour, 2) + ":" + Pad(t.Minute, 2);
  if (t.Second != 0) {
    text += ":" + Pad(t.Second, 2);
    if (t.MilliSecond != 0) text += "." + std::to_string(t.MilliSecond);
  }
  if (!Use24Hour) text += pm ? " PM" : " AM";
  return text;
}

std::string DateTimeToAnsiStr(bool Use24Hour, TDateTime Value) {
  return DateToAnsiStr(Value) + " " + TimeToAnsiStr(Use24Hour, Value);
}

TDateTime AnsiStrToDate(std::string_view Text) {
  const auto value = TryAnsiDate(Text);
  if (!value) RaiseConvertError(kBadDate, Text);
  return *value;
}

TDateTime AnsiStrToTime(std::string_view Text) {
  const auto value = TryAnsiTime(Text);
  if (!value) RaiseConvertError(kBadTime, Text);
  return *value;
}

// Splits at the first blank, so the one before AM or PM stays with the time: "2009-03-05 01:15 PM"
// gives "2009-03-05" and "01:15 PM". Both halves must parse, or the whole text is reported.
TDateTime AnsiStrToDateTime(std::string_view Text) {
  std::optional<TDateTime> value;
  const size_t blank = Text.find(' ');
  if (blank != std::string_view::npos) {
    const auto date = TryAnsiDate(Text.substr(0, blank));
    const auto time = TryAnsiTime(Text.substr(blank + 1));
    if (date && time) value = plat::ComposeDateTime(*date, *time);
  } else if (Text.find(':') != std::string_view::npos) {
    value = TryAnsiTime(Text);
  } else {
    value = TryAnsiDate(Text);
  }
  if (!value) RaiseConvertError(kBadDateTime, Text);
  return *value;
}

std::string BooleanToAnsiStr(bool Value) { return Value ? "True" : "False"; }

bool AnsiStrToBoolean(std::string_view Text) {
  auto same = [&](std::string_view word) {
    // Equal length keeps Text[i] in range and refuses " true", since blanks are not trimmed.
    if (Text.size() != word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
      if ((Text[i] & ~0x20) != word[i]) return false;
    return true;
  };
  if (same("TRUE")) return true;
  if (same("FALSE")) return false;
  RaiseConvertError(kBadBoolean, Text);
}

std::string FloatToAnsiStr(Extended Value) { return plat::FloatToText(Value, '.'); }

Extended AnsiStrToFloat(std::string_view Text) {
  Extended value;
  // The negated comparison also catches NaN, for which every ordered comparison is false.
  if (!plat::TryTextToFloat(Text, '.', value) || !(std::fabs(value) <= DBL_MAX))
    RaiseConvertError(kBadFloat, Text);
  return value;
}

std::string CurrToAnsiStr(Currency Value) { return plat::CurrToText(Value, '.'); }
Currency AnsiStrToCurr(std::string_view Text) { return plat::TextToCurr(Text, '.'); }

std::string IntToText(int32_t Value) { return plat::IntToText(Value); }
std::string Int64ToText(int64_t Value) { return plat::IntToText(Value); }
int32_t TextToInt(std::string_view Text) { return plat::TextToInt(Text); }
int64_t TextToInt64(std::string_view Text) { return plat::TextToInt64(Text); }
std::string FloatToText(Extended Value) {
  return plat::FloatToText(Value, plat::FormatSettings()->DecimalSeparator);
}

bool IsValidWord(std::string_view Text) { return IntInRange(Text, 0, 65535); }
bool IsValidSmallInt(std::string_view Text) { return IntInRange(Text, -32768, 32767); }
bool IsValidInteger(std::string_view Text) { return IntInRange(Text, INT32_MIN, INT32_MAX); }
// The bounds span the whole type, so only the parse can fail here.
bool IsValidLargeInt(std::string_view Text) { return IntInRange(Text, INT64_MIN, INT64_MAX); }
bool IsValidAnsiBoolean(std::string_view Text) { return Succeeds([&] { AnsiStrToBoolean(Text); }); }
bool IsValidAnsiFloat(std::string_view Text) { return Succeeds([&] { AnsiStrToFloat(Text); }); }
bool IsValidAnsiCurr(std::string_view Text) { return Succeeds([&] { AnsiStrToCurr(Text); }); }
bool IsValidAnsiDate(std::string_view Text) { return TryAnsiDate(Text).has_value(); }
bool IsValidAnsiDateTime(std::string_view Text) { return Succeeds([&] { AnsiStrToDateTime(Text); }); }
bool IsValidAnsiTime(std::string_view Text) { return TryAnsiTime(Text).has_value(); }

bool IsValidDate(std::string_view Text) {
  const auto settings = plat::FormatSettings();
  return Succeeds([&] { StrToDateByFormat(Text, settings->ShortDateFormat); });
}

bool IsValidTime(std::string_view Text) {
  const auto settings = plat::FormatSettings();
  return Succeeds([&] { StrToTimeByFormat(Text, settings->LongTimeFormat); }) ||
         Succeeds([&] { StrToTimeByFormat(Text, settings->ShortTimeFormat); });
}

// A date without a time passes too; otherwise the short date format is tried with the long, then
// the short time format.
bool IsValidDateTime(std::string_view Text) {
  const auto settings = plat::FormatSettings();
  return IsValidDate(Text) ||
         Succeeds([&] { StrToDateTimeByFormat(Text, settings->ShortDateFormat, settings->LongTimeFormat); }) ||
         Succeeds([&] { StrToDateTimeByFormat(Text, settings->ShortDateFormat, settings->ShortTimeFormat); });
}

void CurrToBCDValue(uint8_t Scale, TBcd& Bcd, Currency Value) {
  // Cleared before the rounding, which can raise; the caller then finds a zeroed record, not the
  // old one.
  Bcd = TBcd{};
  Bcd = plat::CurrToBcd(RoundCurrency(Value, Scale), 32, Scale);
}

Currency BCDValueToCurr(const TBcd& Bcd) {
  if (Bcd.Precision == 0) return Currency();
  try {
    // Only the overflow is translated; other exceptions of BcdToCurr pass unchanged.
    return plat::BcdToCurr(Bcd);
  } catch (const plat::EOverflow&) {
    throw plat::EConvertError("BCD value beyond the currency range");
  }
}

// Takes the digits from the text, because the smallest int64 cannot be negated. 123452 gives
// digits "12345" and decimals 2, which is 123.45.
Currency ScaledInt64ToCurr(int64_t Value) {
  const std::string text = plat::IntToText(Value);
  const bool negative = Value < 0;
  std::string digits = negative ? text.substr(1) : text;
  const int decimals = digits.back() - '0';
  digits.pop_back();
  // A single-digit Value has nothing left once its scale digit is taken, so 5 means 0 with five
  // decimals.
  if (digits.empty()) digits = "0";
  Currency result;
  if (!plat::TryCurrencyFromDecimal(negative, digits, -decimals, result))
    throw plat::EConvertError("'" + text + "' is not a valid scaled currency value");
  return result;
}

// Moves the wanted decimals before the point, adds a half away from zero and cuts: 2.375 at 2 goes
// 237.5, 238, 2.38.
Extended RoundFloat(Extended Value, uint8_t Decimals) {
  if (Value == 0) return 0;
  const Extended p = powl(10.0L, std::min<int>(Decimals, 20));
  return (Value > 0 ? truncl(Value * p + 0.5L) : truncl(Value * p - 0.5L)) / p;
}

Extended TruncateFloat(Extended Value, uint8_t Decimals) {
  if (Value == 0) return 0;
  const Extended p = powl(10.0L, std::min<int>(Decimals, 20));
  return truncl(Value * p) / p;
}

namespace {

// Raw() counts ten-thousandths and f below carries another 10000, so r * f is the value in wanted
// units times this number.
constexpr __int128 kHundredMillion = 100000000;

__int128 PowerOfTen(int n) {
  __int128 p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

}  // namespace

Currency RoundCurrency(Currency Value, uint8_t Decimals) {
  const __int128 r = Value.Raw();
  // CurrencyFromWide raises EOverflow when rounding has carried the value out of the 64-bit range.
  if (Decimals == 0)
    return plat::CurrencyFromWide((r >= 0 ? (r + 5000) / 10000 : (r - 5000) / 10000) * 10000);
  const __int128 f = PowerOfTen(std::min<int>(Decimals, 4)) * 10000;
  // For 1.235 at 2 decimals, r is 12350 and f is 1000000; adding the half gives 12400000000, so
  // units is 124 and the raw result 12400, or 1.24. The product can reach about 9.2e26, hence the
  // 128 bits.
  const __int128 units = r >= 0 ? (r * f + 50000000) / kHundredMillion : (r * f - 50000000) / kHundredMillion;
  return plat::CurrencyFromWide(units * kHundredMillion / f);
}

Currency TruncateCurrency(Currency Value, uint8_t Decimals) {
  const __int128 r = Value.Raw();
  if (Decimals == 0) return plat::CurrencyFromWide(r / 10000 * 10000);
  const __int128 f = PowerOfTen(std::min<int>(Decimals, 4)) * 10000;
  // Integer division cuts toward zero: -1.2399 at 2 has r = -12399, gives -123 units and raw
  // -12300.
  return plat::CurrencyFromWide(r * f / kHundredMillion * kHundredMillion / f);
}

}  // namespace nimbra
