/*
 * Converts between W3C duration text, its separate parts and date arithmetic. The value itself is
 * kept as text: Decode parses it on each call and Encode formats parts and stores the result.
 * AddToDateTime applies a decoded duration to a date, and FromDateTimeDiff measures two dates and
 * encodes the outcome. Years and months move by calendar, while days and smaller parts are handled
 * as exact milliseconds.
 */
#include "marketplace/xwsdl_duration.h"

#include <cmath>
#include <cstdio>

#include "marketplace/market_error.h"
#include "marketplace/w3c_text.h"
#include "platform/rtl/exceptions.h"

namespace market {
namespace {

// Average lengths, used only to estimate how many whole years and months fit into a span.
constexpr double kDaysPerYear = 365.25;
constexpr double kDaysPerMonth = 30.4375;

// Parts are stored in 16 bits, so a larger number is refused here instead of being cut off by the
// cast. The full text is passed in only for the message.
uint16_t Part(std::string_view text, std::string_view digits) {
  const int64_t value = W3CToInt64(digits);
  if (value < 0 || value > 65535) {
    throw plat::EConvertError("Duration part " + std::string(digits) + " of '" + std::string(text) +
                              "' is out of range");
  }
  return static_cast<uint16_t>(value);
}

double ToMSecs(plat::TDateTime value) {
  return plat::TimeStampToMSecs(plat::DateTimeToTimeStamp(value));
}

plat::TDateTime FromMSecs(double msecs) {
  return plat::TimeStampToDateTime(plat::MSecsToTimeStamp(msecs));
}

plat::TDateTime AddMSecs(plat::TDateTime value, double msecs) {
  return FromMSecs(ToMSecs(value) + msecs);
}

// Counts months from year 0 so that a carry across years is plain division. 31 January 2023 plus 1
// gives 2023 * 12 + 0 + 1 = 24277, which is year 2023, month 2; the day is then cut from 31 to 28.
plat::TDateTime IncMonth(plat::TDateTime value, int64_t months) {
  const plat::DateTimeParts parts = plat::DecodeDateTime(value);
  const int64_t index = int64_t{parts.Date.Year} * 12 + (parts.Date.Month - 1) + months;
  // Index 12 is January of year 1 and 120000 would be January of year 10000, so results stay
  // within years 1 to 9999.
  if (index < 12 || index >= 10000 * 12) throw plat::EConvertError("Date out of range");
  const int year = static_cast<int>(index / 12);
  const int month = static_cast<int>(index % 12) + 1;
  plat::DateTimeParts moved = parts;
  moved.Date = {year, month, std::min(parts.Date.Day, plat::DaysInMonth(year, month))};
  return plat::EncodeDateTime(moved);
}

}  // namespace

// Walks back from the first designator over its digits: in P1Y10M, M gives 10 because the walk
// stops at Y. A missing designator, or one without digits, gives 0, so absent parts need no
// special case.
std::string DigitsBefore(std::string_view text, char designator, bool allowPoint) {
  const size_t at = text.find(designator);
  if (at == std::string_view::npos) return "0";
  size_t start = at;
  while (start > 0) {
    const char c = text[start - 1];
    if (!((c >= '0' && c <= '9') || (allowPoint && c == '.'))) break;
    --start;
  }
  return start == at ? "0" : std::string(text.substr(start, at - start));
}

TDurationParts TXWSDLDuration::ParseW3C(std::string_view w3c) {
  TDurationParts parts;
  std::string text(w3c);
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  std::string_view date = text, time;
  // Splitting at T is what tells months from minutes, since both use M. Without a T the time stays
  // empty and its parts all become 0.
  if (const size_t t = text.find('T'); t != std::string::npos) {
    date = TrimControls(std::string_view(text).substr(0, t));
    time = TrimControls(std::string_view(text).substr(t + 1));
  }
  if (date.starts_with('-')) {
    parts.Sign = 1;
    date.remove_prefix(1);
  }
  if (!date.starts_with('P')) throw EXWSDLError("Unknown W3C Duration Format");
  parts.Year = Part(w3c, DigitsBefore(date, 'Y', false));
  parts.Month = Part(w3c, DigitsBefore(date, 'M', false));
  parts.Day = Part(w3c, DigitsBefore(date, 'D', false));
  parts.Hour = Part(w3c, DigitsBefore(time, 'H', false));
  parts.Minute = Part(w3c, DigitsBefore(time, 'M', false));
  const double seconds = W3CToFloat(DigitsBefore(time, 'S', true));
  // Written as a negated range so that a NaN, which fails each comparison, is refused too.
  if (!(seconds >= 0 && seconds < 65536)) {
    throw plat::EConvertError("Duration seconds of '" + std::string(w3c) + "' are out of range");
  }
  parts.Second = static_cast<uint16_t>(std::trunc(seconds));
  parts.MilliSecond = static_cast<uint16_t>(std::trunc((seconds - parts.Second) * 1000));
  return parts;
}

std::string TXWSDLDuration::FormatW3C(const TDurationParts& p) {
  std::string text = p.Sign != 0 ? "-P" : "P";
  if (p.Year != 0) text += std::to_string(p.Year) + "Y";
  if (p.Month != 0) text += std::to_string(p.Month) + "M";
  if (p.Day != 0) text += std::to_string(p.Day) + "D";
  // T and the seconds are written even when zero, so an empty duration becomes PT0S and not a bare
  // P.
  text += "T";
  if (p.Hour != 0) text += std::to_string(p.Hour) + "H";
  if (p.Minute != 0) text += std::to_string(p.Minute) + "M";
  text += std::to_string(p.Second);
  if (p.MilliSecond != 0) {
    char buffer[8];
    // Padded to three digits, because 5 milliseconds must read .005 and not .5.
    std::snprintf(buffer, sizeof buffer, ".%.3u", static_cast<unsigned>(p.MilliSecond));
    text += buffer;
  }
  return text + "S";
}

TDurationParts TXWSDLDuration::Decode() const { return ParseW3C(GetW3CStringValue()); }

void TXWSDLDuration::Encode(const TDurationParts& parts) { SetValue(FormatW3C(parts)); }

plat::TDateTime TXWSDLDuration::AddToDateTime(plat::TDateTime dt) const {
  const TDurationParts p = Decode();
  const int64_t sign = p.Sign == 1 ? -1 : 1;
  // Years and months are two steps, each cutting the day to the month's length. 29 February 2024
  // plus P1Y1M goes to 28 February 2025 and then 28 March; one step of 13 months would give 29
  // March.
  dt = IncMonth(dt, sign * p.Year * 12);
  dt = IncMonth(dt, sign * p.Month);
  // The cast makes the whole chain floating point; 65535 days in milliseconds would not fit an
  // int.
  const double msecs = (((static_cast<double>(p.Day) * 24 + p.Hour) * 60 + p.Minute) * 60 + p.Second) * 1000 +
                       p.MilliSecond;
  return AddMSecs(dt, static_cast<double>(sign) * msecs);
}

void TXWSDLDuration::FromDateTimeDiff(plat::TDateTime toDT, plat::TDateTime fromDT) {
  TDurationParts p;
  plat::TDateTime a = fromDT, b = toDT;
  if (fromDT > toDT) {
    p.Sign = 1;
    a = toDT;
    b = fromDT;
  }
  // Whole approximate years and months, as spans between the two instants.
  const auto span = [](plat::TDateTime x, plat::TDateTime y) { return std::fabs(y - x); };
  // Each estimate is taken from what the previous step left over. From 1 January 2023 to 1 January
  // 2024, 365 / 365.25 gives 0 years and 365 / 30.4375 gives 11 months. That moves a to 1 December
  // and leaves 31 days, so the text is P11M31DT0S.
  p.Year = static_cast<uint16_t>(std::trunc(span(a, b) / kDaysPerYear));
  a = IncMonth(a, int64_t{p.Year} * 12);
  p.Month = static_cast<uint16_t>(std::trunc(span(a, b) / kDaysPerMonth));
  a = IncMonth(a, p.Month);
  // From here on the remainder is whole milliseconds, split by division and remainder without
  // rounding.
  int64_t rest = static_cast<int64_t>(std::fabs(ToMSecs(b) - ToMSecs(a)));
  p.Day = static_cast<uint16_t>(rest / plat::kMSecsPerDay);
  rest %= plat::kMSecsPerDay;
  p.Hour = static_cast<uint16_t>(rest / 3600000);
  rest %= 3600000;
  p.Minute = static_cast<uint16_t>(rest / 60000);
  rest %= 60000;
  p.Second = static_cast<uint16_t>(rest / 1000);
  p.MilliSecond = static_cast<uint16_t>(rest % 1000);
  Encode(p);
}

}  // namespace market
