/*
 * Converts date and time values to text and back with the separators of the process format
 * settings. Writing decodes the value into parts and lets the Put helpers append to a stack
 * buffer, each returning the new end so that the next one continues there. Parsing trims the text
 * and moves one shared position through it. The public readers turn a failed parse, or text left
 * over after it, into an EConvertError that quotes the untrimmed input.
 */
#include "platform/data/field_text.h"

#include <algorithm>
#include <charconv>

#include "platform/rtl/clock.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_settings.h"

namespace plat::field_text {
namespace {

// Strips spaces but no other white space, so a tab stays and makes the parse fail. Text of nothing
// but spaces becomes empty, which the readers refuse for want of a digit.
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
  // At most nine digits are taken, so value cannot overflow an int. A tenth digit stays at pos,
  // where the caller finds it in place of a separator or the end.
  size_t start = pos;
  value = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && pos - start < 9) value = value * 10 + (s[pos++] - '0');
  return pos > start;
}

// A two-digit year in the settings' window of a hundred years.
int FullYear(int two_digits) {
  int now = DecodeDate(ProcessClock().NowLocal()).Year;
  // With the current year 2024 and a window of 50, start is 1974: 80 gives 1980, while 30 first
  // gives 1930, which lies before start and so becomes 2030.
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
  // The number of digits decides, not the value: 24 gets a century, 0024 stays the year 24.
  if (pos - year_start <= 2) y = FullYear(y);
  return TryEncodeDate(y, m, d, out);
}

bool ParseTime(const std::string& s, size_t& pos, TDateTime& out) {
  const char sep = FormatSettings()->TimeSeparator;
  int h, n, sec = 0;
  if (!ReadNumber(s, pos, h) || pos >= s.size() || s[pos++] != sep) return false;
  if (!ReadNumber(s, pos, n)) return false;
  // Seconds may be missing, but a separator after the minutes demands them: with a colon, 12:30 is
  // read and 12:30: is refused.
  if (pos < s.size() && s[pos] == sep) {
    ++pos;
    if (!ReadNumber(s, pos, sec)) return false;
  }
  return TryEncodeTime(h, n, sec, 0, out);
}

// Room for any text the writers below make.
constexpr size_t kTextRoom = 64;

// Writes value in decimal with at least `width` digits, zeros in front
// ("%0*d"; a minus sign counts towards the width); returns the end. `to`
// has room for 12 characters.
char* PutPadded(char* to, int value, int width) {
  char digits[12];
  // Widened before negating, because the smallest int has no positive counterpart of its own type.
  const long long magnitude = value < 0 ? -static_cast<long long>(value) : value;
  char* const end = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
  const int count = static_cast<int>(end - digits);
  // For -5 and width 4 the sign takes one place and two zeros fill the rest: -005.
  if (value < 0) {
    *to++ = '-';
    --width;
  }
  for (; width > count; --width) *to++ = '0';
  return std::copy(digits, end, to);
}

// "dd.mm.yyyy" and "hh:nn:ss" with the settings' separators.
char* PutDate(char* to, const DateParts& d) {
  const char sep = FormatSettings()->DateSeparator;
  to = PutPadded(to, d.Day, 2);
  *to++ = sep;
  to = PutPadded(to, d.Month, 2);
  *to++ = sep;
  return PutPadded(to, d.Year, 4);
}

char* PutTime(char* to, const TimeParts& t) {
  const char sep = FormatSettings()->TimeSeparator;
  to = PutPadded(to, t.Hour, 2);
  *to++ = sep;
  to = PutPadded(to, t.Minute, 2);
  *to++ = sep;
  return PutPadded(to, t.Second, 2);
}

}  // namespace

std::string DateToText(TDateTime value) {
  char text[kTextRoom];
  return std::string(text, PutDate(text, DecodeDate(value)));
}

std::string TimeToText(TDateTime value) {
  char text[kTextRoom];
  return std::string(text, PutTime(text, DecodeTime(value)));
}

std::string DateTimeToText(TDateTime value) {
  const DateTimeParts p = DecodeDateTime(value);
  char text[kTextRoom];
  char* end = PutDate(text, p.Date);
  // Milliseconds count although PutTime does not write them: 5 ms after midnight still adds
  // 00:00:00.
  if (p.Time.Hour != 0 || p.Time.Minute != 0 || p.Time.Second != 0 || p.Time.MilliSecond != 0) {
    *end++ = ' ';
    end = PutTime(end, p.Time);
  }
  return std::string(text, end);
}

std::string FieldValueText(TFieldType type, TDateTime value) {
  if (type == ftDate) return DateToText(value);
  if (type == ftTime) return TimeToText(value);
  return DateTimeToText(value);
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
  // The time starts at 0, so a date alone means midnight.
  TDateTime date, time = 0;
  if (!ParseDate(t, pos, date)) BadDate(text);
  if (pos < t.size()) {
    // At least one space must part date and time; more are skipped. A failure in the time part
    // raises the date message too.
    if (t[pos++] != ' ') BadDate(text);
    while (pos < t.size() && t[pos] == ' ') ++pos;
    if (!ParseTime(t, pos, time) || pos != t.size()) BadDate(text);
  }
  return ComposeDateTime(date, time);
}

}  // namespace plat::field_text
