// Dates and times.
//
// TDateTime is a double counting days since 1899-12-30 00:00 in local time:
// the integer part is the day, the fraction the time of day. For negative
// values the integer part still holds the day and the time is the absolute
// value of the fraction, so -1.25 is 1899-12-29 06:00. Valid dates run from
// 0001-01-01 to 9999-12-31 in the proleptic Gregorian calendar.
//
// Decoding rounds the time to whole milliseconds; 23:59:59.9995 therefore
// decodes as 00:00:00.000 of the next day. Decoding a NaN, an infinite value
// or a value outside the valid dates raises EConvertError; encoding an
// impossible date or time raises EConvertError too (the Try-variants return
// false instead).
//
// TTimeStamp splits a date-time into Date (days, 0001-01-01 counting as day 1,
// so 1899-12-30 is day 693594) and Time (milliseconds since midnight). Its
// millisecond form, a double, is Date * 86,400,000 + Time.
//
// Local <-> UTC conversions use the offset in force at that instant, taken
// from the C library's time-zone data for TZ (tzset semantics). A local time
// that a spring switch skips takes the offset in force before the switch; a
// local time that an autumn switch repeats means its first instant (the one
// still in daylight saving time).
#pragma once

#include <cstdint>

namespace plat {

using TDateTime = double;

struct TTimeStamp {
  int32_t Time = 0;  // milliseconds since midnight, 0 .. 86,399,999
  int32_t Date = 0;  // days; 0001-01-01 is 1
};

inline constexpr int32_t kMSecsPerDay = 86400000;
inline constexpr int32_t kDateDelta = 693594;       // TTimeStamp.Date of 1899-12-30
inline constexpr int32_t kUnixDateDelta = 25569;    // TDateTime day of 1970-01-01
inline constexpr double kMinDateTime = -693593.0;   // 0001-01-01 00:00 (its day)
inline constexpr double kMaxDateTime = 2958466.0;   // 10000-01-01 00:00, exclusive

struct DateParts {
  int Year = 0, Month = 0, Day = 0;
};
struct TimeParts {
  int Hour = 0, Minute = 0, Second = 0, MilliSecond = 0;
};
struct DateTimeParts {
  DateParts Date;
  TimeParts Time;
};

bool IsLeapYear(int year);
int DaysInMonth(int year, int month);  // 0 for an invalid month

// Encoding. The result of a date has no fraction; a time lies in [0, 1).
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& result);
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int msec);
// The date plus the time of day, following the sign rule above.
TDateTime ComposeDateTime(TDateTime date, TDateTime time);
TDateTime EncodeDateTime(const DateTimeParts& parts);

// Decoding, with the millisecond rounding and its carry.
bool TryDecodeDateTime(TDateTime value, DateTimeParts& result);
DateTimeParts DecodeDateTime(TDateTime value);
DateParts DecodeDate(TDateTime value);
TimeParts DecodeTime(TDateTime value);
// 1 = Sunday ... 7 = Saturday.
int DayOfWeek(TDateTime value);

// Time stamps. DateTimeToTimeStamp raises EConvertError like decoding.
bool TryDateTimeToTimeStamp(TDateTime value, TTimeStamp& result);
TTimeStamp DateTimeToTimeStamp(TDateTime value);
TDateTime TimeStampToDateTime(const TTimeStamp& stamp);
double TimeStampToMSecs(const TTimeStamp& stamp);
// Raises EConvertError for a NaN, infinite, negative or too large value.
TTimeStamp MSecsToTimeStamp(double msecs);

// Local time <-> UTC, both as TDateTime, decoded and re-encoded at
// millisecond precision.
TDateTime LocalToUtc(TDateTime local);
TDateTime UtcToLocal(TDateTime utc);

// Milliseconds since 1970-01-01 00:00 <-> TDateTime on the same clock (no
// zone applied), for the clock and for file times. DateTimeToUnixMSecs
// raises EConvertError like decoding.
TDateTime UnixMSecsToDateTime(int64_t unix_msecs);
int64_t DateTimeToUnixMSecs(TDateTime value);

}  // namespace plat
