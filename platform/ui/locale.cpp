/*
 * Formats and parses dates and times with the separators of Settings(), which the concrete Locale
 * supplies. The parsers use a string_view as a cursor: ReadNumber and Expect strip what they
 * accept from its front, so the order of calls in a condition is the expected layout, and anything
 * left over refuses the text. TextToDateTime splits at the first blank and leaves the date half to
 * TextToDate.
 */
#include "platform/ui/locale.h"

#include <cstdio>

namespace plat {
namespace {

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// Reads 1..max_digits digits; false when there is none.
bool ReadNumber(std::string_view& text, int max_digits, int& value) {
  int digits = 0;
  value = 0;
  // With max_digits 2, "123" gives 12 and leaves "3" for the next check to refuse; the cap also
  // keeps value from overflowing.
  while (!text.empty() && digits < max_digits && text.front() >= '0' && text.front() <= '9') {
    value = value * 10 + (text.front() - '0');
    text.remove_prefix(1);
    ++digits;
  }
  return digits > 0;
}

bool Expect(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

}  // namespace

const std::string& Locale::ShortDayName(int day_of_week) const {
  // at() checks the index: day 0 becomes -1, then a huge size_t, and throws instead of reading
  // outside the names.
  return Settings().ShortDayNames.at(static_cast<size_t>(day_of_week - 1));
}

const std::string& Locale::LongMonthName(int month) const {
  return Settings().LongMonthNames.at(static_cast<size_t>(month - 1));
}

std::string Locale::DateToText(TDateTime value) const {
  DateParts d = DecodeDate(value);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d%c%02d%c%04d", d.Day, Settings().DateSeparator, d.Month,
                Settings().DateSeparator, d.Year);
  return buf;
}

std::string Locale::DateTimeToText(TDateTime value) const {
  DateTimeParts p = DecodeDateTime(value);
  char buf[48];
  const char ds = Settings().DateSeparator, ts = Settings().TimeSeparator;
  std::snprintf(buf, sizeof buf, "%02d%c%02d%c%04d %02d%c%02d%c%02d", p.Date.Day, ds, p.Date.Month,
                ds, p.Date.Year, p.Time.Hour, ts, p.Time.Minute, ts, p.Time.Second);
  return buf;
}

std::optional<TDateTime> Locale::TextToDate(std::string_view text) const {
  text = TrimBlanks(text);
  int day = 0, month = 0, year = 0;
  const char ds = Settings().DateSeparator;
  if (!ReadNumber(text, 2, day) || !Expect(text, ds) || !ReadNumber(text, 2, month) ||
      !Expect(text, ds) || !ReadNumber(text, 4, year) || !text.empty()) {
    return std::nullopt;
  }
  TDateTime result = 0;
  if (!TryEncodeDate(year, month, day, result)) return std::nullopt;
  return result;
}

std::optional<TDateTime> Locale::TextToDateTime(std::string_view text) const {
  text = TrimBlanks(text);
  auto blank = text.find(' ');
  auto date = TextToDate(text.substr(0, blank));
  // Covers both a bad date and a date alone; without a blank, substr(0, npos) above took the whole
  // text.
  if (!date || blank == std::string_view::npos) return date;
  std::string_view time = TrimBlanks(text.substr(blank + 1));
  int hour = 0, minute = 0, second = 0;
  const char ts = Settings().TimeSeparator;
  if (!ReadNumber(time, 2, hour) || !Expect(time, ts) || !ReadNumber(time, 2, minute)) {
    return std::nullopt;
  }
  // Seconds may be missing, but a separator needs digits behind it: "7:30" is read as 7:30:00,
  // "7:30:" is refused.
  if (!time.empty() && (!Expect(time, ts) || !ReadNumber(time, 2, second))) return std::nullopt;
  TDateTime t = 0;
  if (!time.empty() || !TryEncodeTime(hour, minute, second, 0, t)) return std::nullopt;
  return ComposeDateTime(*date, t);
}

GermanLocale::GermanLocale() : settings_(GermanFormatSettings()) {}

}  // namespace plat
