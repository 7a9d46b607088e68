#include "platform/data/field_text.h"

#include <cstdio>

#include "platform/rtl/clock.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_settings.h"

namespace plat::field_text {
namespace {

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

[[noreturn]] void BadDate(const std::string& text) {
  throw EConvertError("'" + text + "' ist kein gültiges Datum");
}
[[noreturn]] void BadTime(const std::string& text) {
  throw EConvertError("'" + text + "' ist keine gültige Uhrzeit");
}

// Reads digits at pos into value; false when there are none.
bool ReadNumber(const std::string& s, size_t& pos, int& value) {
  size_t start = pos;
  value = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && pos - start < 9) value = value * 10 + (s[pos++] - '0');
  return pos > start;
}

// A two-digit year in the settings' window of a hundred years.
int FullYear(int two_digits) {
  int now = DecodeDate(ProcessClock().NowLocal()).Year;
  int start = now - FormatSettings()->TwoDigitYearCenturyWindow;
  int year = start / 100 * 100 + two_digits;
  return year < start ? year + 100 : year;
}

bool ParseDate(const std::string& s, size_t& pos, TDateTime& out) {
  const char sep = FormatSettings()->DateSeparator;
  int d, m, y;
  if (!ReadNumber(s, pos, d) || pos >= s.size() || s[pos++] != sep) return false;
  if (!ReadNumber(s, pos, m) || pos >= s.size() || s[pos++] != sep) return false;
  size_t year_start = pos;
  if (!ReadNumber(s, pos, y)) return false;
  if (pos - year_start <= 2) y = FullYear(y);
  return TryEncodeDate(y, m, d, out);
}

bool ParseTime(const std::string& s, size_t& pos, TDateTime& out) {
  const char sep = FormatSettings()->TimeSeparator;
  int h, n, sec = 0;
  if (!ReadNumber(s, pos, h) || pos >= s.size() || s[pos++] != sep) return false;
  if (!ReadNumber(s, pos, n)) return false;
  if (pos < s.size() && s[pos] == sep) {
    ++pos;
    if (!ReadNumber(s, pos, sec)) return false;
  }
  return TryEncodeTime(h, n, sec, 0, out);
}

}  // namespace

std::string DateToText(TDateTime value) {
  DateParts d = DecodeDate(value);
  char buf[32];
  const char sep = FormatSettings()->DateSeparator;
  std::snprintf(buf, sizeof buf, "%02d%c%02d%c%04d", d.Day, sep, d.Month, sep, d.Year);
  return buf;
}

std::string TimeToText(TDateTime value) {
  TimeParts t = DecodeTime(value);
  char buf[32];
  const char sep = FormatSettings()->TimeSeparator;
  std::snprintf(buf, sizeof buf, "%02d%c%02d%c%02d", t.Hour, sep, t.Minute, sep, t.Second);
  return buf;
}

std::string DateTimeToText(TDateTime value) {
  DateTimeParts p = DecodeDateTime(value);
  if (p.Time.Hour == 0 && p.Time.Minute == 0 && p.Time.Second == 0 && p.Time.MilliSecond == 0)
    return DateToText(value);
  return DateToText(value) + " " + TimeToText(value);
}

TDateTime TextToDate(const std::string& text) {
  std::string t = Trim(text);
  size_t pos = 0;
  TDateTime out;
  if (!ParseDate(t, pos, out) || pos != t.size()) BadDate(text);
  return out;
}

TDateTime TextToTime(const std::string& text) {
  std::string t = Trim(text);
  size_t pos = 0;
  TDateTime out;
  if (!ParseTime(t, pos, out) || pos != t.size()) BadTime(text);
  return out;
}

TDateTime TextToDateTime(const std::string& text) {
  std::string t = Trim(text);
  size_t pos = 0;
  TDateTime date, time = 0;
  if (!ParseDate(t, pos, date)) BadDate(text);
  if (pos < t.size()) {
    if (t[pos++] != ' ') BadDate(text);
    while (pos < t.size() && t[pos] == ' ') ++pos;
    if (!ParseTime(t, pos, time) || pos != t.size()) BadDate(text);
  }
  return ComposeDateTime(date, time);
}

}  // namespace plat::field_text
