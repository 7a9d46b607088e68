/*
 * Turns floats, integers and date-times into schema text and back without consulting the process
 * locale. Numbers go through the run-time library with "." passed as the separator, and the
 * schema's own words for NaN and the infinities are handled around it. Date-times are read by a
 * small scanner in which Digits and Expect move one shared position through the text, and written
 * from decoded parts. Bad number text raises an exception, while a bad date-time ends as 0.
 */
#include "marketplace/w3c_text.h"

#include <limits>
#include <cmath>
#include <cstdio>
#include <optional>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/number_text.h"

namespace market {
namespace {

// Reads exactly `count` decimal digits at pos.
std::optional<int> Digits(std::string_view text, size_t& pos, size_t count) {
  // pos must not lie past the end, or the unsigned subtraction would wrap. On failure pos stays
  // where it was.
  if (text.size() - pos < count) return std::nullopt;
  int value = 0;
  for (size_t i = 0; i < count; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  pos += count;
  return value;
}

// Moves on only when the character matches, so it also serves to test for an optional part such as
// the fraction.
bool Expect(std::string_view text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

std::optional<plat::TDateTime> ParseDateTime(std::string_view text) {
  size_t pos = 0;
  // Years of four digits or more; no year 0 and none before 0001 here.
  size_t yearDigits = 0;
  // Counts ahead without moving pos; Digits then reads the year.
  while (pos + yearDigits < text.size() && text[pos + yearDigits] >= '0' &&
         text[pos + yearDigits] <= '9') {
    ++yearDigits;
  }
  // Nine digits are the most that surely fit a 32-bit int.
  if (yearDigits < 4 || yearDigits > 9) return std::nullopt;
  const auto year = Digits(text, pos, yearDigits);
  if (!year || !Expect(text, pos, '-')) return std::nullopt;
  const auto month = Digits(text, pos, 2);
  if (!month || !Expect(text, pos, '-')) return std::nullopt;
  const auto day = Digits(text, pos, 2);
  if (!day || !Expect(text, pos, 'T')) return std::nullopt;
  const auto hour = Digits(text, pos, 2);
  if (!hour || !Expect(text, pos, ':')) return std::nullopt;
  const auto minute = Digits(text, pos, 2);
  if (!minute || !Expect(text, pos, ':')) return std::nullopt;
  const auto second = Digits(text, pos, 2);
  if (!second) return std::nullopt;
  int msec = 0;
  bool fractionIsZero = true;
  if (Expect(text, pos, '.')) {
    size_t count = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits after the third are cut off, not rounded: .123456 gives 123.
      if (count < 3) msec = msec * 10 + (text[pos] - '0');
      // Looks at every digit, so 24:00:00.0001 does not count as the end of the day although its
      // msec is 0.
      if (text[pos] != '0') fractionIsZero = false;
      ++count;
      ++pos;
    }
    if (count == 0) return std::nullopt;
    // Scales short fractions up: .5 gives 5, then 50, then 500.
    for (size_t i = count; i < 3; ++i) msec *= 10;
  }
  int offsetMinutes = 0;
  if (pos < text.size()) {
    if (text[pos] == 'Z') {
      ++pos;
    } else if (text[pos] == '+' || text[pos] == '-') {
      const int sign = text[pos] == '-' ? -1 : 1;
      ++pos;
      const auto oh = Digits(text, pos, 2);
      if (!oh || !Expect(text, pos, ':')) return std::nullopt;
      const auto om = Digits(text, pos, 2);
      // Offsets reach 14:00 at most, so +14:01 is refused.
      if (!om || *oh > 14 || *om > 59 || (*oh == 14 && *om != 0)) return std::nullopt;
      offsetMinutes = sign * (*oh * 60 + *om);
    } else {
      return std::nullopt;
    }
  }
  // Anything left over makes the whole text unreadable.
  if (pos != text.size()) return std::nullopt;
  // 24:00:00 is the end of the day, that is the start of the next one.
  const bool endOfDay = *hour == 24 && *minute == 0 && *second == 0 && fractionIsZero;
  plat::TDateTime date, time;
  if (!plat::TryEncodeDate(*year, *month, *day, date) ||
      !plat::TryEncodeTime(endOfDay ? 0 : *hour, *minute, *second, msec, time)) {
    return std::nullopt;
  }
  try {
    plat::TTimeStamp stamp = plat::DateTimeToTimeStamp(plat::ComposeDateTime(date, time));
    double msecs = plat::TimeStampToMSecs(stamp);
    // Hour 24 was encoded as 0 above, so the missing day is added here.
    if (endOfDay) msecs += plat::kMSecsPerDay;
    // Local time is UTC plus the offset, so it is subtracted: 16:07+02:00 gives 14:07.
    msecs -= offsetMinutes * 60000.0;
    return plat::TimeStampToDateTime(plat::MSecsToTimeStamp(msecs));
  } catch (const plat::EConvertError&) {
    // A shift out of the supported range counts as unreadable text.
    return std::nullopt;
  }
}

}  // namespace

// The result points into the caller's text. The unsigned cast keeps bytes above 127, as in UTF-8,
// from comparing as negative and being trimmed.
std::string_view TrimControls(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.remove_suffix(1);
  return text;
}

std::string FloatToW3C(double value) {
  if (std::isnan(value)) return "NaN";
  std::string text = plat::FloatToText(value, '.');
  // A plain digit string gets ".0" so that the text reads as a float; the
  // exponent form and the infinities stay as they are.
  const size_t first = text.starts_with('-') ? 1 : 0;
  // 5 becomes 5.0, while 2.5, 1E20 and INF contain another character and are left alone.
  if (text.find_first_not_of("0123456789", first) == std::string::npos) text += ".0";
  return text;
}

double W3CToFloat(std::string_view text) {
  if (text == "NaN") return std::nan("");
  if (text == "INF" || text == "+INF") return HUGE_VAL;
  if (text == "-INF") return -HUGE_VAL;
  const plat::Extended value = plat::TextToFloat(text, '.');
  // Checked before narrowing, since Extended may hold values that a double cannot.
  if (std::fabs(value) > std::numeric_limits<double>::max()) {
    throw plat::EConvertError("'" + std::string(text) + "' is not a valid floating point value");
  }
  return static_cast<double>(value);
}

int32_t W3CToInt32(std::string_view text) { return plat::TextToInt(text); }
int64_t W3CToInt64(std::string_view text) { return plat::TextToInt64(text); }

std::string DateTimeToW3C(plat::TDateTime value) {
  plat::DateTimeParts parts;
  if (!plat::TryDecodeDateTime(value, parts)) return {};
  char buffer[64];
  // Integer formats only, so no decimal separator is involved. The Z is fixed: a local value must
  // go through LocalToGMT first.
  std::snprintf(buffer, sizeof buffer, "%.4d-%.2d-%.2dT%.2d:%.2d:%.2d.%.3dZ", parts.Date.Year,
                parts.Date.Month, parts.Date.Day, parts.Time.Hour, parts.Time.Minute,
                parts.Time.Second, parts.Time.MilliSecond);
  return buffer;
}

// A caller cannot tell unreadable text from a real date-time of value 0.
plat::TDateTime W3CToDateTime(std::string_view text) { return ParseDateTime(text).value_or(0.0); }

plat::TDateTime GMTToLocal(plat::TDateTime value) { return plat::UtcToLocal(value); }
plat::TDateTime LocalToGMT(plat::TDateTime value) { return plat::LocalToUtc(value); }

}  // namespace market
