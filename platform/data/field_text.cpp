#include "platform/data/field_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/rtl/exceptions.h"

namespace plat::field_text {
namespace {

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

[[noreturn]] void BadFloat(const std::string& text) {
  throw EConvertError("'" + text + "' ist kein gültiger Gleitkommawert");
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

bool ParseDate(const std::string& s, size_t& pos, TDateTime& out) {
  int d, m, y;
  if (!ReadNumber(s, pos, d) || pos >= s.size() || s[pos++] != '.') return false;
  if (!ReadNumber(s, pos, m) || pos >= s.size() || s[pos++] != '.') return false;
  size_t year_start = pos;
  if (!ReadNumber(s, pos, y)) return false;
  if (pos - year_start <= 2) y += y < 50 ? 2000 : 1900;
  return TryEncodeDate(y, m, d, out);
}

bool ParseTime(const std::string& s, size_t& pos, TDateTime& out) {
  int h, n, sec = 0;
  if (!ReadNumber(s, pos, h) || pos >= s.size() || s[pos++] != ':') return false;
  if (!ReadNumber(s, pos, n)) return false;
  if (pos < s.size() && s[pos] == ':') {
    ++pos;
    if (!ReadNumber(s, pos, sec)) return false;
  }
  return TryEncodeTime(h, n, sec, 0, out);
}

}  // namespace

std::string FloatToText(double value) {
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  std::string out(buf, p);
  for (char& c : out) {
    if (c == '.') c = ',';
    if (c == 'e') c = 'E';
  }
  return out;
}

double TextToFloat(const std::string& text) {
  std::string t = Trim(text);
  for (char& c : t) {
    if (c == ',') c = '.';
    else if (c == '.') BadFloat(text);
  }
  if (!t.empty() && t[0] == '+') t.erase(0, 1);
  double v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || p != t.data() + t.size() || !std::isfinite(v)) BadFloat(text);
  return v;
}

int64_t TextToInt(const std::string& text) {
  std::string t = Trim(text);
  if (!t.empty() && t[0] == '+') t.erase(0, 1);
  int64_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc() || p != t.data() + t.size())
    throw EConvertError("'" + text + "' ist kein gültiger Integerwert");
  return v;
}

std::string DateToText(TDateTime value) {
  DateParts d = DecodeDate(value);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", d.Day, d.Month, d.Year);
  return buf;
}

std::string TimeToText(TDateTime value) {
  TimeParts t = DecodeTime(value);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.Hour, t.Minute, t.Second);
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
