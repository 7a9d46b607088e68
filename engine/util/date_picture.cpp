/*
 * Reads dates and times from text by a picture, and writes them by one. For reading, the picture
 * is first reduced to an order of part letters and a separator; the text is then cut into parts in
 * that order, each part is converted to a number, and the platform's encoders judge the result.
 * The inner readers report failure as an empty optional, which the public functions turn into a
 * conversion error naming the text. Writing does not use the reduced form but walks the picture's
 * characters directly. Two-digit years depend on the process clock and format settings at the time
 * of the call.
 */
#include "engine/util/date_picture.h"

#include <array>
#include <optional>

#include "engine/util/text_form.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/format_settings.h"

namespace nimbra {
namespace {

// Changes ASCII letters only, so the result does not depend on the locale.
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// The parts of a date (D M Y) or time (H M S Z; N counts as M) picture.
TReadPicture ReadPicture(std::string_view format, bool time) {
  TReadPicture p;
  const int groups = time ? 4 : 3;
  int k = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = Upper(format[i]);
    // This is tested before anything else so that the slash in "a/p" is not taken for the
    // separator.
    if (time && c == 'A' && i + 2 < format.size() && format[i + 1] == '/' && Upper(format[i + 2]) == 'P') {
      p.TwelveHour = p.OneLetterMarker = true;
      i += 2;
      continue;
    }
    if (time && (c == 'A' || c == 'P') && i + 1 < format.size() && Upper(format[i + 1]) == 'M') {
      p.TwelveHour = true;
      ++i;  // the M of AM/PM is no minute letter
      continue;
    }
    if (time && c == 'N') c = 'M';
    const bool letter = time ? (c == 'H' || c == 'M' || c == 'S' || c == 'Z') : (c == 'D' || c == 'M' || c == 'Y');
    if (letter) {
      if (k >= groups) continue;
      // The slot moves on only when the letter changes. For "d/m/yy", D fills slot 0, M moves to
      // slot 1, Y moves to slot 2, and the second Y changes nothing.
      if (p.Order[k] == 0) {
        p.Order[k] = c;
      } else if (p.Order[k] != c && ++k < groups) {
        p.Order[k] = c;
      }
    } else if (c != ' ' && p.Separator == 0) {
      // The first such character wins. In "hh:nn:ss.zzz" that is the colon, and the dot before the
      // milliseconds is left to NextPart's fallback.
      p.Separator = c;
    }
  }
  return p;
}

// A part is a few characters: a plain loop, no library search.
size_t IndexOf(std::string_view s, char c) {
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i] == c) return i;
  return std::string_view::npos;
}

// The text up to `separator` (the rest after it stays), or up to `fallback`,
// or the whole rest.
std::string_view NextPart(std::string_view& rest, char separator, char fallback) {
  size_t at = separator != 0 ? IndexOf(rest, separator) : std::string_view::npos;
  // The fallback counts only once the separator no longer occurs in the rest. "12:30:45.250" gives
  // 12 and 30 by the colon, then 45 and 250 by the dot.
  if (at == std::string_view::npos && fallback != 0) at = IndexOf(rest, fallback);
  if (at == std::string_view::npos) {
    const std::string_view part = rest;
    rest = {};
    return part;
  }
  const std::string_view part = rest.substr(0, at);
  rest.remove_prefix(at + 1);
  return part;
}

// Up to nine plain digits (every part of a usual date or time) are read
// here; blanks, signs and longer numbers take the full conversion.
std::optional<int> ReadInt(std::string_view s) {
  // Nine digits make at most 999999999, which fits an int, so the loop needs no overflow check.
  if (!s.empty() && s.size() <= 9) {
    int digits = 0;
    size_t i = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) digits = digits * 10 + (s[i] - '0');
    if (i == s.size()) return digits;
  }
  int32_t value;
  if (!plat::TryTextToInt(s, value)) return std::nullopt;
  return value;
}

std::optional<plat::TDateTime> TryDate(std::string_view text, const TReadPicture& p) {
  int day = 0, month = 0, year = 0;
  size_t year_length = 4;
  std::string_view rest = text;
  for (int k = 0; k < 3; ++k) {
    const std::string_view part = NextPart(rest, p.Separator, 0);
    // Slots are filled from the front, so unused ones come last and their text is not converted.
    if (p.Order[k] == 0) continue;
    const auto value = ReadInt(part);
    if (!value) return std::nullopt;
    if (p.Order[k] == 'D') day = *value;
    if (p.Order[k] == 'M') month = *value;
    if (p.Order[k] == 'Y') {
      year = *value;
      // The length is that of the text, not of the number, so "024" has three characters and stays
      // the year 24. A picture without a year keeps the initial 4 and skips the completion below.
      year_length = part.size();
    }
  }
  if (year_length <= 2) {
    const int window = plat::FormatSettings()->TwoDigitYearCenturyWindow;
    // With the current year 2030 and a window of 50, the range starts at 1980: 85 becomes 1985,
    // while 24 becomes 1924, falls below the start and moves to 2024. A window of 0 keeps the
    // current century.
    const int century_start = plat::DecodeDate(plat::Now()).Year - window;
    year += century_start / 100 * 100;
    if (window != 0 && year < century_start) year += 100;
  }
  plat::TDateTime result;
  if (!plat::TryEncodeDate(year, month, day, result)) return std::nullopt;
  return result;
}

// Removes the first "am"/"pm" (or "a"/"p"), case ignored; true when found.
bool TakeMarker(std::string& part, char first, bool one_letter) {
  const size_t length = one_letter ? 1 : 2;
  for (size_t i = 0; i + length <= part.size(); ++i) {
    // The loop bound keeps part[i + 1] inside the text for the two-letter marker.
    if (Upper(part[i]) == first && (one_letter || Upper(part[i + 1]) == 'M')) {
      part.erase(i, length);
      return true;
    }
  }
  return false;
}

// Control characters are stripped along with blanks. The cast keeps bytes above 127 from comparing
// as negative and being stripped too.
std::string Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return std::string(s);
}

std::optional<plat::TDateTime> TryTime(std::string_view text, const TReadPicture& p) {
  int hour = 0, minute = 0, second = 0, msec = 0, am_pm = 0;
  std::string_view rest = text;
  // Declared outside the loop body because `part` is a view into it while the number is read.
  std::string unmarked;
  for (int k = 0; k < 4; ++k) {
    std::string_view part = NextPart(rest, p.Separator, '.');
    if (p.TwelveHour) {
      unmarked = part;
      // The marker is looked for in each part, before unused slots are skipped, so it may follow
      // whichever part is last. A part without one leaves am_pm as it was.
      if (TakeMarker(unmarked, 'A', p.OneLetterMarker)) {
        am_pm = 0;
      } else if (TakeMarker(unmarked, 'P', p.OneLetterMarker)) {
        am_pm = 12;
      }
      unmarked = Trim(unmarked);
      part = unmarked;
    }
    if (p.Order[k] == 0) continue;
    const auto value = ReadInt(part);
    if (!value) return std::nullopt;
    if (p.Order[k] == 'H') hour = *value;
    if (p.Order[k] == 'M') minute = *value;
    if (p.Order[k] == 'S') second = *value;
    if (p.Order[k] == 'Z') msec = *value;
  }
  if (p.TwelveHour) {
    // 12 am becomes 0, 12 pm stays 12 and 1 pm becomes 13. Without a marker the text counts as am.
    if (hour == 12) {
      if (am_pm == 0) hour = 0;
    } else {
      hour += am_pm;
    }
  }
  plat::TDateTime result;
  if (!plat::TryEncodeTime(hour, minute, second, msec, result)) return std::nullopt;
  return result;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (Upper(s[i]) != Upper(prefix[i])) return false;
  return true;
}

std::string Number(int value, bool padded, size_t width) {
  std::string s = std::to_string(value);
  // Pads but does not cut: 7 at width 2 gives "07", and 123 stays "123".
  if (padded && s.size() < width) s.insert(0, width - s.size(), '0');
  return s;
}

}  // namespace

TDateTimePictures::TDateTimePictures(std::string_view DateFormat, std::string_view TimeFormat)
    : Date(ReadPicture(DateFormat, false)),
      Time(ReadPicture(TimeFormat, true)),
      BothGiven(!DateFormat.empty() && !TimeFormat.empty()) {}

plat::TDateTime StrToDateByPicture(std::string_view Text, const TDateTimePictures& Pictures) {
  const auto value = TryDate(Text, Pictures.Date);
  if (!value) RaiseConvertError("'%s' is not a valid date", Text);
  return *value;
}

plat::TDateTime StrToTimeByPicture(std::string_view Text, const TDateTimePictures& Pictures) {
  const auto value = TryTime(Text, Pictures.Time);
  if (!value) RaiseConvertError("'%s' is not a valid time", Text);
  return *value;
}

plat::TDateTime StrToDateTimeByPictures(std::string_view Text, const TDateTimePictures& Pictures) {
  // Only the first blank splits, so "1/2/2024 10:30 pm" keeps the blank before "pm" in the time
  // part, where TryTime trims it.
  const size_t blank = Text.find(' ');
  if (blank != std::string_view::npos && Pictures.BothGiven) {
    const std::string_view date_part = Text.substr(0, blank), time_part = Text.substr(blank + 1);
    if (!date_part.empty() && !time_part.empty()) {
      const auto date = TryDate(date_part, Pictures.Date);
      const auto time = TryTime(time_part, Pictures.Time);
      if (date && time) return plat::ComposeDateTime(*date, *time);
    }
  }
  RaiseConvertError("'%s' is not a valid date and time", Text);
}

plat::TDateTime StrToDateByFormat(std::string_view Text, std::string_view DateFormat) {
  return StrToDateByPicture(Text, TDateTimePictures(DateFormat, {}));
}

plat::TDateTime StrToTimeByFormat(std::string_view Text, std::string_view TimeFormat) {
  return StrToTimeByPicture(Text, TDateTimePictures({}, TimeFormat));
}

plat::TDateTime StrToDateTimeByFormat(std::string_view Text, std::string_view DateFormat,
                                      std::string_view TimeFormat) {
  return StrToDateTimeByPictures(Text, TDateTimePictures(DateFormat, TimeFormat));
}

std::string FormatDateTimeByPicture(std::string_view Picture, plat::TDateTime Value, TPictureKind Kind) {
  const plat::DateTimeParts parts = plat::DecodeDateTime(Value);
  const plat::DateParts& d = parts.Date;
  const plat::TimeParts& t = parts.Time;
  bool twelve_hour = false;
  // The whole picture is searched up front, because the marker usually stands after the hour whose
  // value it changes.
  for (size_t i = 0; i < Picture.size(); ++i)
    if (StartsWithNoCase(Picture.substr(i), "am/pm") || StartsWithNoCase(Picture.substr(i), "a/p"))
      twelve_hour = true;
  int hour = t.Hour;
  if (twelve_hour) {
    // 0 and 12 are written as 12, and 13 as 1. The am or pm choice below uses the full hour, which
    // this step leaves alone.
    hour %= 12;
    if (hour == 0) hour = 12;
  }
  const bool pm = t.Hour >= 12;

  std::string out;
  bool after_hour = false;
  for (size_t i = 0; i < Picture.size();) {
    const std::string_view rest = Picture.substr(i);
    // Markers are handled before letter runs, or their "m" would be written as a month or minute.
    if (StartsWithNoCase(rest, "am/pm")) {
      const bool lower = rest[0] == 'a';
      out += pm ? (lower ? "pm" : "PM") : (lower ? "am" : "AM");
      i += 5;
      continue;
    }
    if (StartsWithNoCase(rest, "a/p")) {
      const bool lower = rest[0] == 'a';
      out += pm ? (lower ? 'p' : 'P') : (lower ? 'a' : 'A');
      i += 3;
      continue;
    }
    const char c = Upper(Picture[i]);
    size_t run = 1;
    while (i + run < Picture.size() && Upper(Picture[i + run]) == c) ++run;
    const bool padded = run >= 2;
    switch (c) {
      case 'D': out += Number(d.Day, padded, 2); break;
      // One or two letters give the last two digits, so 2005 is "05". Three or more give at least
      // four digits.
      case 'Y': out += run <= 2 ? Number(d.Year % 100, true, 2) : Number(d.Year, true, 4); break;
      case 'H': out += Number(hour, padded, 2); break;
      case 'N': out += Number(t.Minute, padded, 2); break;
      case 'S': out += Number(t.Second, padded, 2); break;
      case 'Z': out += Number(t.MilliSecond, padded, 3); break;
      case 'M':
        // In "h:mm dd/mm" the first "mm" follows the hour and gives minutes, and the second gives
        // the month.
        out += Kind == TPictureKind::Time || after_hour ? Number(t.Minute, padded, 2) : Number(d.Month, padded, 2);
        break;
      default: out.append(Picture.substr(i, run)); break;
    }
    if (c == 'H') after_hour = true;
    // Separators and markers leave the flag set, so the colon in "hh:mm" does not break the link
    // between hour and minutes. Any other part letter ends it.
    if (c == 'D' || c == 'Y' || c == 'N' || c == 'S' || c == 'Z' || c == 'M') after_hour = false;
    i += run;
  }
  return out;
}

}  // namespace nimbra
