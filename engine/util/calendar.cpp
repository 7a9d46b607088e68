/*
 * Computes date differences, weekday and ISO week positions, and the split of a millisecond count
 * into years down to milliseconds. Date work goes through time stamps, which separate a day number
 * from the milliseconds of the day, so calendar questions become integer arithmetic on day
 * numbers. The difference functions share one subtraction and vary only in the unit they scale to.
 * The millisecond functions peel off larger units first, each working on the remainder left by the
 * one before.
 */
#include "engine/util/calendar.h"

#include <cmath>
#include <string>

#include "platform/rtl/exceptions.h"

namespace nimbra {
namespace {

// Leap days are ignored, so a year here is a fixed span and not a calendar year.
constexpr int64_t kMSecsPerYear = 31536000000;  // 365 days
constexpr int64_t kMSecsPerDay = 86400000;
constexpr int64_t kMSecsPerHour = 3600000;
constexpr int64_t kMSecsPerMinute = 60000;
constexpr int64_t kMSecsPerSecond = 1000;
constexpr int kMaxYear = 9999;

// A float cut toward zero, checked before it becomes an integer.
int64_t TruncToInt64(double value) {
  const double cut = std::trunc(value);
  // The bounds lie just inside the int64_t range of about 9.22e18, because converting a double
  // outside that range is undefined. NaN and infinity are caught by isfinite.
  if (!std::isfinite(cut) || cut < -9.2e18 || cut > 9.2e18) {
    throw plat::EConvertError("Value out of range: " + std::to_string(value));
  }
  return static_cast<int64_t>(cut);
}

struct Difference {
  double days;  // D: whole days
  double ms;    // T: milliseconds of the day
};

// Computes A minus B part by part, so the two parts can differ in sign. Midnight minus one minute
// earlier gives 1 day and -86340000 ms, which SecondsDiff joins to -86340 + 86400 = 60.
Difference Diff(TDateTime A, TDateTime B) {
  const plat::TTimeStamp a = plat::DateTimeToTimeStamp(A);
  const plat::TTimeStamp b = plat::DateTimeToTimeStamp(B);
  return {static_cast<double>(a.Date) - b.Date, static_cast<double>(a.Time) - b.Time};
}

// The day number of a time stamp (0001-01-01 is 1, a Monday).
int32_t DayNumber(TDateTime value) { return plat::DateTimeToTimeStamp(value).Date; }
int32_t DayNumber(int year, int month, int day) {
  return DayNumber(plat::EncodeDate(year, month, day));
}

// 1 = Monday .. 7 = Sunday.
int IsoWeekday(int32_t day_number) { return (day_number - 1) % 7 + 1; }
// 1 = Sunday .. 7 = Saturday.
int Weekday(int32_t day_number) { return day_number % 7 + 1; }

int32_t StartOfIsoWeekOneDay(int year) {
  const int32_t january_first = DayNumber(year, 1, 1);
  int32_t monday = january_first;
  while (IsoWeekday(monday) != 1) ++monday;
  // Week one is the week containing January 4. A first Monday on January 1 to 4 starts it; a later
  // one means that week began in the old year. In 2020 the first Monday is January 6, so week one
  // starts on December 30, 2019.
  return monday - january_first <= 3 ? monday : monday - 7;
}

}  // namespace

int64_t SecondsDiff(TDateTime A, TDateTime B) {
  const Difference d = Diff(A, B);
  return TruncToInt64(d.ms / 1000 + d.days * 86400);
}

int64_t MinutesDiff(TDateTime A, TDateTime B) {
  const Difference d = Diff(A, B);
  return TruncToInt64(d.ms / 1000 / 60 + d.days * 1440);
}

int64_t HoursDiff(TDateTime A, TDateTime B) {
  const Difference d = Diff(A, B);
  return TruncToInt64(d.ms / 1000 / 60 / 60 + d.days * 24);
}

int64_t DaysDiff(TDateTime A, TDateTime B) {
  const Difference d = Diff(A, B);
  // The parts are added before the cut toward zero, so a partial day counts for nothing in either
  // direction: 36 hours give 1, and -36 hours give -1.
  return TruncToInt64(d.ms / 1000 / 60 / 60 / 24 + d.days);
}

int64_t WeeksDiff(TDateTime A, TDateTime B) {
  const Difference d = Diff(A, B);
  return TruncToInt64(d.days / 7 + d.ms / 1000 / 60 / 60 / 24 / 7);
}

bool IsWeekdayOfMonth(uint8_t Which, int Weekday_, TDateTime Date) {
  if (Which < kFirstWeekdayOfMonth || Which > kLastWeekdayOfMonth) return false;
  if (Weekday_ < 1 || Weekday_ > 7) return false;
  const plat::DateParts date = plat::DecodeDate(Date);
  const int days = plat::DaysInMonth(date.Year, date.Month);
  const int32_t first = DayNumber(date.Year, date.Month, 1);
  int occurrence_day = 0;
  if (Which == kLastWeekdayOfMonth) {
    // Searches from the month's end, so the first hit is the last occurrence of that weekday.
    for (int day = days; day >= 1 && occurrence_day == 0; --day) {
      if (Weekday(first + day - 1) == Weekday_) occurrence_day = day;
    }
  } else {
    int count = 0;
    for (int day = 1; day <= days && occurrence_day == 0; ++day) {
      // The counter rises only on a matching weekday, because && skips the increment otherwise. If
      // the month has too few such days, occurrence_day stays 0 and the result is false.
      if (Weekday(first + day - 1) == Weekday_ && ++count == Which - 31) occurrence_day = day;
    }
  }
  return occurrence_day != 0 && occurrence_day == date.Day;
}

int IsoDayOfWeek(TDateTime Date) { return IsoWeekday(DayNumber(Date)); }

int64_t DayOfTheYear(TDateTime Date) {
  const int32_t day = DayNumber(Date);
  return day - DayNumber(plat::DecodeDate(Date).Year, 1, 1) + 1;
}

TDateTime StartOfIsoWeekOne(int Year) {
  return plat::TimeStampToDateTime(plat::TTimeStamp{0, StartOfIsoWeekOneDay(Year)});
}

int IsoWeekOfYear(TDateTime Date) {
  const int32_t day = DayNumber(Date);
  const int year = plat::DecodeDate(Date).Year;
  int32_t start = StartOfIsoWeekOneDay(year);
  // Each neighbouring year is asked for only when it exists and matters.
  if (year < kMaxYear && day >= StartOfIsoWeekOneDay(year + 1)) {
    // Late December can belong to the next year's week one: December 30, 2024 is a Monday and
    // starts week 1 of 2025.
    start = StartOfIsoWeekOneDay(year + 1);
  } else if (day < start) {
    // Early January can belong to the old year's last week: January 1, 2021 counts from December
    // 30, 2019 as day 369, which is week 53. Year 1 never gets here, since its first day is a
    // Monday and starts week one.
    start = StartOfIsoWeekOneDay(year - 1);
  }
  const int32_t n = day - start + 1;
  // Rounds up to whole weeks: day 7 is still week 1, day 8 is week 2.
  return n % 7 == 0 ? n / 7 : n / 7 + 1;
}

int64_t MSecsYears(int64_t Value) { return Value / kMSecsPerYear; }

int64_t MSecsDays(int64_t Value) {
  return (Value - MSecsYears(Value) * kMSecsPerYear) / kMSecsPerDay;
}

namespace {
// The After functions form a chain of remainders. For 90061001, one day leaves 3661001, one hour
// leaves 61001 and one minute leaves 1001, which splits into 1 second and 1 millisecond.
int64_t AfterDays(int64_t Value) {
  return Value - MSecsYears(Value) * kMSecsPerYear - MSecsDays(Value) * kMSecsPerDay;
}
int64_t AfterHours(int64_t Value) {
  return AfterDays(Value) - AfterDays(Value) / kMSecsPerHour * kMSecsPerHour;
}
int64_t AfterMinutes(int64_t Value) {
  return AfterHours(Value) - AfterHours(Value) / kMSecsPerMinute * kMSecsPerMinute;
}
}  // namespace

int64_t MSecsHours(int64_t Value) { return AfterDays(Value) / kMSecsPerHour; }
int64_t MSecsMinutes(int64_t Value) { return AfterHours(Value) / kMSecsPerMinute; }
int64_t MSecsSeconds(int64_t Value) { return AfterMinutes(Value) / kMSecsPerSecond; }

int32_t MSecsMSecs(int64_t Value) {
  // The remainder is always smaller than 1000 in magnitude, so the narrowing loses nothing. A
  // negative input gives negative or zero parts, because integer division truncates toward zero.
  return static_cast<int32_t>(AfterMinutes(Value) - MSecsSeconds(Value) * kMSecsPerSecond);
}

}  // namespace nimbra
