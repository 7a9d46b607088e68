/*
 * Converts between date-times held as doubles, calendar parts, day-and-millisecond stamps, Unix
 * milliseconds and local time. The whole part of a double is the day and the fraction the time of
 * day, counted away from zero even for negative days. Decoding goes through SplitDayAndMSecs,
 * which checks the range and rounds to milliseconds, so the later steps work on integers. Local
 * time is converted through Unix milliseconds with the offsets the C library reports.
 */
#include "platform/rtl/datetime.h"

#include <charconv>
#include <cmath>
#include <ctime>
#include <string>

#include "platform/rtl/exceptions.h"

namespace plat {
namespace {

constexpr int32_t kMinDay = -693593;   // 0001-01-01
constexpr int32_t kMaxDay = 2958465;   // 9999-12-31
constexpr int32_t kUnixStampDate = kDateDelta + kUnixDateDelta;  // 1970-01-01 as TTimeStamp.Date

// Rounds toward negative infinity where plain division rounds toward zero: FloorDiv(-1, 1000) is
// -1, not 0. Times before 1970 depend on this to land in the right day or second.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from March, so January and February belong to the year before and a leap day
  // falls at the very end.
  y -= m <= 2;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  // The term 153 * n + 2 over 5 gives the days before the nth month after March: 31 for April (n =
  // 1), 61 for May (n = 2).
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A 400-year era has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
  // 1970-01-01 the era is 4 and doe is 135080, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

DateParts CivilFromDays(int64_t z) {
  z += 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365. The last term matters on the final day of an
  // era: for doe 146096 it gives 145999 / 365 = 399, where 146000 would give year 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  // Months 0 to 9 are March to December; 10 and 11 are January and February, for which the next
  // line adds the year back.
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2);
  return DateParts{static_cast<int>(y), static_cast<int>(m), static_cast<int>(d)};
}

std::string ValueText(double value) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, res.ptr);
}

[[noreturn]] void RaiseInvalidDateTime(double value) {
  throw EConvertError("Invalid date-time value " + ValueText(value));
}

// Splits a valid date-time into its day (TDateTime numbering) and the time of
// day rounded to milliseconds, carrying a full day into the next date.
bool SplitDayAndMSecs(double value, int32_t& day, int32_t& msecs) {
  if (!std::isfinite(value)) return false;
  // The lower bound is a day further out because times of a negative day lie below its whole
  // number: noon of day -2 is -2.5.
  if (!(value > kMinDateTime - 1.0 && value < kMaxDateTime)) return false;
  const double whole = std::trunc(value);
  // The distance from the whole part is the time for either sign: -2.25 is day -2 at 0.25 of a
  // day, 06:00.
  int64_t ms = std::llround(std::fabs(value - whole) * kMSecsPerDay);
  int64_t d = static_cast<int64_t>(whole);
  // Rounding can reach a full day, as with 23:59:59.9996, which becomes midnight of the next day.
  if (ms >= kMSecsPerDay) {
    ms -= kMSecsPerDay;
    ++d;
  }
  // Tested after the carry, so a time rounding up past 9999-12-31 is refused.
  if (d < kMinDay || d > kMaxDay) return false;
  day = static_cast<int32_t>(d);
  msecs = static_cast<int32_t>(ms);
  return true;
}

// The offset from UTC, in seconds, in force at the given instant.
int64_t OffsetAt(int64_t unix_secs) {
  const time_t t = static_cast<time_t>(unix_secs);
  struct tm parts;
  // If the library cannot break the time down, it is treated as UTC.
  if (localtime_r(&t, &parts) == nullptr) return 0;
  return parts.tm_gmtoff;
}

}  // namespace

// Century years are leap years only when divisible by 400: 2000 is one, 1900 is not.
bool IsLeapYear(int year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Keeps the table index in range; callers see 0 days for a month that does not exist.
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool TryEncodeDate(int year, int month, int day, TDateTime& result) {
  // On failure result is left as it was. The month is checked before its length is looked up.
  if (year < 1 || year > 9999 || month < 1 || month > 12) return false;
  if (day < 1 || day > DaysInMonth(year, month)) return false;
  result = static_cast<double>(DaysFromCivil(year, month, day) + kUnixDateDelta);
  return true;
}

bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& result) {
  // Neither 24:00 nor a leap second of 60 is accepted, so the total stays below one day.
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
      msec < 0 || msec > 999) {
    return false;
  }
  const int32_t ms = ((hour * 60 + minute) * 60 + second) * 1000 + msec;
  result = static_cast<double>(ms) / kMSecsPerDay;
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime result;
  if (!TryEncodeDate(year, month, day, result)) {
    throw EConvertError("Invalid argument to date encode");
  }
  return result;
}

TDateTime EncodeTime(int hour, int minute, int second, int msec) {
  TDateTime result;
  if (!TryEncodeTime(hour, minute, second, msec, result)) {
    throw EConvertError("Invalid argument to time encode");
  }
  return result;
}

// Uses just the day of the first argument and the time of the second. For a negative day the time
// is subtracted: day -2 with 0.25 gives -2.25, whereas -1.75 would decode as day -1.
TDateTime ComposeDateTime(TDateTime date, TDateTime time) {
  const double day = std::trunc(date);
  const double fraction = std::fabs(time - std::trunc(time));
  return day < 0 ? day - fraction : day + fraction;
}

TDateTime EncodeDateTime(const DateTimeParts& parts) {
  return ComposeDateTime(EncodeDate(parts.Date.Year, parts.Date.Month, parts.Date.Day),
                         EncodeTime(parts.Time.Hour, parts.Time.Minute, parts.Time.Second,
                                    parts.Time.MilliSecond));
}

bool TryDecodeDateTime(TDateTime value, DateTimeParts& result) {
  int32_t day, ms;
  if (!SplitDayAndMSecs(value, day, ms)) return false;
  result.Date = CivilFromDays(static_cast<int64_t>(day) - kUnixDateDelta);
  result.Time.MilliSecond = ms % 1000;
  // Peels off the units from the smallest up: 3723004 ms leaves 4 ms, then 3723 s gives 3 s, 62
  // minutes give 2, and the hour is 1.
  ms /= 1000;
  result.Time.Second = ms % 60;
  ms /= 60;
  result.Time.Minute = ms % 60;
  result.Time.Hour = ms / 60;
  return true;
}

DateTimeParts DecodeDateTime(TDateTime value) {
  DateTimeParts parts;
  if (!TryDecodeDateTime(value, parts)) RaiseInvalidDateTime(value);
  return parts;
}

DateParts DecodeDate(TDateTime value) { return DecodeDateTime(value).Date; }
TimeParts DecodeTime(TDateTime value) { return DecodeDateTime(value).Time; }

// Consecutive days cycle through 1 to 7: a stamp date divisible by 7 gives 1 and the following day
// 2. A value outside the date range raises EConvertError.
int DayOfWeek(TDateTime value) { return DateTimeToTimeStamp(value).Date % 7 + 1; }

bool TryDateTimeToTimeStamp(TDateTime value, TTimeStamp& result) {
  int32_t day, ms;
  if (!SplitDayAndMSecs(value, day, ms)) return false;
  result.Date = day + kDateDelta;
  result.Time = ms;
  return true;
}

TTimeStamp DateTimeToTimeStamp(TDateTime value) {
  TTimeStamp stamp;
  if (!TryDateTimeToTimeStamp(value, stamp)) RaiseInvalidDateTime(value);
  return stamp;
}

TDateTime TimeStampToDateTime(const TTimeStamp& stamp) {
  // Converted to double before subtracting, so an extreme Date cannot overflow an int. The time is
  // then applied with the same sign rule as in ComposeDateTime.
  const double day = static_cast<double>(stamp.Date) - kDateDelta;
  const double fraction = static_cast<double>(stamp.Time) / kMSecsPerDay;
  return day < 0 ? day - fraction : day + fraction;
}

double TimeStampToMSecs(const TTimeStamp& stamp) {
  // For dates up to year 9999 the total is about 3.2e14, small enough for a double to hold each
  // millisecond exactly.
  return static_cast<double>(stamp.Date) * kMSecsPerDay + stamp.Time;
}

TTimeStamp MSecsToTimeStamp(double msecs) {
  // The first millisecond after the last valid day, hence the exclusive comparison below.
  constexpr double kLimit = (static_cast<double>(kMaxDay) + kDateDelta + 1) * kMSecsPerDay;
  if (!std::isfinite(msecs) || msecs < 0 || msecs >= kLimit) {
    throw EConvertError("Invalid time stamp " + ValueText(msecs));
  }
  const int64_t total = std::llround(msecs);
  // The time of day comes first in TTimeStamp and the date second.
  return TTimeStamp{static_cast<int32_t>(total % kMSecsPerDay),
                    static_cast<int32_t>(total / kMSecsPerDay)};
}

TDateTime UnixMSecsToDateTime(int64_t unix_msecs) {
  // Flooring keeps the time of day non-negative: -1 ms is day -1 with 86399999 ms, the last
  // millisecond of 1969-12-31.
  const int64_t day = FloorDiv(unix_msecs, kMSecsPerDay);
  const int64_t ms = unix_msecs - day * kMSecsPerDay;
  return TimeStampToDateTime(
      TTimeStamp{static_cast<int32_t>(ms), static_cast<int32_t>(day + kUnixStampDate)});
}

int64_t DateTimeToUnixMSecs(TDateTime value) {
  const TTimeStamp stamp = DateTimeToTimeStamp(value);
  // Widened before multiplying, because 25 days of milliseconds already exceed 32 bits.
  return static_cast<int64_t>(stamp.Date - kUnixStampDate) * kMSecsPerDay + stamp.Time;
}

TDateTime LocalToUtc(TDateTime local) {
  // The wall-clock reading as if it were UTC; the instant is that minus the
  // offset. Around a switch two offsets compete: the one in force a day
  // before and the one a day after. A candidate is right when the offset at
  // its own instant is the offset it assumed.
  const int64_t wall_ms = DateTimeToUnixMSecs(local);
  const int64_t wall_secs = FloorDiv(wall_ms, 1000);
  const int64_t before = OffsetAt(wall_secs - 86400);
  const int64_t after = OffsetAt(wall_secs + 86400);
  // Say the offset goes from 3600 to 7200 at 01:00 UTC and the clock reads 02:30. Assuming 3600
  // gives 01:30 UTC, where 7200 holds; assuming 7200 gives 00:30 UTC, where 3600 holds. Neither
  // fits, since that reading was skipped.
  const bool before_fits = OffsetAt(wall_secs - before) == before;
  const bool after_fits = OffsetAt(wall_secs - after) == after;
  // In that gap the old offset is kept, so 02:30 becomes 01:30 UTC, which local clocks show as
  // 03:30.
  int64_t offset = before;  // also for a time in the spring gap
  if (before_fits && after_fits) {
    // When clocks go back from 7200 to 3600 at 01:00 UTC, 02:30 occurs twice, at 00:30 and 01:30
    // UTC. The larger offset selects 00:30.
    offset = before > after ? before : after;  // the earlier instant
  } else if (after_fits) {
    offset = after;
  }
  return UnixMSecsToDateTime(wall_ms - offset * 1000);
}

TDateTime UtcToLocal(TDateTime utc) {
  const int64_t ms = DateTimeToUnixMSecs(utc);
  // A UTC value names a single instant, so one offset lookup is enough here, unlike in LocalToUtc.
  return UnixMSecsToDateTime(ms + OffsetAt(FloorDiv(ms, 1000)) * 1000);
}

}  // namespace plat
