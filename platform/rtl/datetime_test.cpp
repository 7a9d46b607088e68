/*
 * Pins the date-time functions to fixed values at the edges of their range: leap days, first and
 * last valid day, negative values, rounding carries and zone switches. The Show overloads turn
 * results into text and At builds a value from its parts, so a check using both runs encoding and
 * decoding together. The date table compares against literal numbers as well, so an error that
 * cancels out in a round trip still shows. The tests that convert between local time and UTC
 * create a ScopedTimeZone first, because those conversions depend on TZ.
 */
#include "platform/rtl/datetime.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "platform/rtl/exceptions.h"
#include "testkit/scoped_env.h"

namespace plat {
namespace {

std::string Show(const DateTimeParts& p) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", p.Date.Year, p.Date.Month,
                p.Date.Day, p.Time.Hour, p.Time.Minute, p.Time.Second, p.Time.MilliSecond);
  return buf;
}

// Decodes first, so the text shows the value after millisecond rounding, and an invalid value
// raises EConvertError instead of giving text.
std::string Show(TDateTime value) { return Show(DecodeDateTime(value)); }

TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
  return EncodeDateTime({{y, mo, d}, {h, mi, s, ms}});
}

TEST(DateTime, DateTable) {
  struct Case {
    int year, month, day;
    double value;
    int day_of_week;  // 1 = Sunday
  };
  // 1900-03-01 is 61 because 1900 has no leap day: 1 January is day 2, and 31 + 28 days follow.
  // Weekdays count on from day 0, a Saturday (7): 61 leaves 5 when divided by 7, so that date is a
  // Thursday (5).
  const Case cases[] = {
      {1, 1, 1, -693593, 2},        {1600, 2, 29, -109512, 3}, {1899, 12, 30, 0, 7},
      {1900, 3, 1, 61, 5},          {2000, 2, 29, 36585, 3},   {2024, 12, 31, 45657, 3},
      {9999, 12, 31, 2958465, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Whole days are exact in a double, so equality needs no tolerance.
    EXPECT_EQ(EncodeDate(c.year, c.month, c.day), c.value);
    const DateParts parts = DecodeDate(c.value);
    EXPECT_EQ(parts.Year, c.year);
    EXPECT_EQ(parts.Month, c.month);
    EXPECT_EQ(parts.Day, c.day);
    EXPECT_EQ(DayOfWeek(c.value), c.day_of_week);
  }
}

TEST(DateTime, TimeOfDayAndNegativeValues) {
  struct Case {
    double value;
    const char* text;
  };
  // Day 0 covers both signs, so 0.5 and -0.5 are the same noon. The row with 45,296,789 ms is 12 h
  // (43,200,000) + 34 min (2,040,000) + 56,789 ms.
  const Case cases[] = {
      {0.5, "1899-12-30 12:00:00.000"},
      {-0.5, "1899-12-30 12:00:00.000"},
      {-1.25, "1899-12-29 06:00:00.000"},
      {-693593.75, "0001-01-01 18:00:00.000"},
      {36585.0 + 45296789.0 / kMSecsPerDay, "2000-02-29 12:34:56.789"},
      {2958465.0 + 86399999.0 / kMSecsPerDay, "9999-12-31 23:59:59.999"},
  };
  for (const Case& c : cases) EXPECT_EQ(Show(c.value), c.text) << c.value;

  // Below zero the time is subtracted from the day: -1 and 0.25 give -1.25. Adding would give
  // -0.75, which decodes as 18:00 on 1899-12-30.
  EXPECT_EQ(At(1899, 12, 29, 6), -1.25);
  EXPECT_EQ(At(1, 1, 1, 18), -693593.75);
  EXPECT_EQ(ComposeDateTime(-2.0, 0.75), -2.75);
  EXPECT_EQ(ComposeDateTime(3.0, 0.75), 3.75);
}

TEST(DateTime, MillisecondRoundingCarriesIntoSecondsAndDays) {
  // Half a millisecond short of midnight rounds up to 86,400,000, a full day, so the time becomes
  // zero and the date moves on.
  const double almost_midnight = 86399999.5 / kMSecsPerDay;  // 23:59:59.9995
  EXPECT_EQ(Show(almost_midnight), "1899-12-31 00:00:00.000");
  EXPECT_EQ(Show(45657.0 + almost_midnight), "2025-01-01 00:00:00.000");
  // A negative day carries forward in the calendar too.
  EXPECT_EQ(Show(-1.0 - almost_midnight), "1899-12-30 00:00:00.000");
  // 59,999.6 ms rounds to 60,000 and must carry into the minute rather than show second 60;
  // 59,999.4 ms stays at 59.999.
  EXPECT_EQ(Show(59999.6 / kMSecsPerDay), "1899-12-30 00:01:00.000");
  EXPECT_EQ(Show(59999.4 / kMSecsPerDay), "1899-12-30 00:00:59.999");
  // The last millisecond of 9999 would carry into the year 10000.
  EXPECT_THROW(DecodeDateTime(2958465.0 + almost_midnight), EConvertError);
}

TEST(DateTime, InvalidValuesRaiseWhenDecoded) {
  // The finite bounds are the first days outside the range. A value just under -693593 is still
  // valid, since -693593.75 is 18:00 on the first day; the lower limit applies to the integer
  // part.
  const double bad[] = {std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity(),
                        -693594.0,
                        2958466.0,
                        1e300,
                        -1e300};
  for (double value : bad) {
    SCOPED_TRACE(value);
    DateTimeParts parts;
    EXPECT_FALSE(TryDecodeDateTime(value, parts));
    EXPECT_THROW(DecodeDateTime(value), EConvertError);
    EXPECT_THROW(DayOfWeek(value), EConvertError);
    EXPECT_THROW(DateTimeToTimeStamp(value), EConvertError);
    // The conversion decodes its argument, so it rejects the same values whatever zone is in
    // force.
    EXPECT_THROW(LocalToUtc(value), EConvertError);
  }
}

TEST(DateTime, InvalidPartsRaiseWhenEncoded) {
  // Leap years need both century rules: 1900 divides by 100 but not by 400, so its 29 February is
  // refused, while 2000-02-29 passes in the date table.
  const DateParts bad_dates[] = {{0, 1, 1},   {10000, 1, 1}, {2023, 2, 29}, {1900, 2, 29},
                                 {2024, 0, 1}, {2024, 13, 1}, {2024, 4, 31}, {2024, 1, 0}};
  for (const DateParts& d : bad_dates) {
    // A recognisable start value proves that a failed Try call leaves the output untouched.
    TDateTime out = 123;
    EXPECT_FALSE(TryEncodeDate(d.Year, d.Month, d.Day, out));
    EXPECT_EQ(out, 123);
    EXPECT_THROW(EncodeDate(d.Year, d.Month, d.Day), EConvertError);
  }
  // One field at a time is just past its limit, so 24:00 and second 60 are refused rather than
  // carried over.
  const TimeParts bad_times[] = {{24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0},
                                 {0, 0, 0, 1000}, {-1, 0, 0, 0}};
  for (const TimeParts& t : bad_times) {
    EXPECT_THROW(EncodeTime(t.Hour, t.Minute, t.Second, t.MilliSecond), EConvertError);
  }
  EXPECT_EQ(EncodeTime(23, 59, 59, 999), 86399999.0 / kMSecsPerDay);
}

TEST(DateTime, TimeStampsAndTheirMillisecondForm) {
  EXPECT_EQ(DateTimeToTimeStamp(0).Date, kDateDelta);
  // Day -693593 plus kDateDelta 693594 gives 1.
  EXPECT_EQ(DateTimeToTimeStamp(At(1, 1, 1)).Date, 1);
  const TTimeStamp noon_year_one = DateTimeToTimeStamp(At(1, 1, 1, 12));
  EXPECT_EQ(noon_year_one.Date, 1);
  EXPECT_EQ(noon_year_one.Time, 43200000);
  EXPECT_EQ(TimeStampToMSecs(noon_year_one), 86400000.0 + 43200000.0);

  // Covers both ends of the range and a negative value with a fraction: -1.25 splits into Date
  // 693593 and Time 21,600,000.
  const TDateTime values[] = {At(1, 1, 1), -1.25, 0, At(2024, 2, 29, 13, 14, 15, 16),
                              At(9999, 12, 31, 23, 59, 59, 999)};
  for (TDateTime value : values) {
    SCOPED_TRACE(value);
    const TTimeStamp stamp = DateTimeToTimeStamp(value);
    EXPECT_EQ(TimeStampToDateTime(stamp), value);
    // The largest form, 3,652,059 days of 86,400,000 ms plus 86,399,999, is about 3.2e14. That is
    // well under 2^53, so the double holds every millisecond exactly and the way back loses
    // nothing.
    const TTimeStamp back = MSecsToTimeStamp(TimeStampToMSecs(stamp));
    EXPECT_EQ(back.Date, stamp.Date);
    EXPECT_EQ(back.Time, stamp.Time);
  }

  for (double bad : {-1.0, std::nan(""), 1e20}) {
    EXPECT_THROW(MSecsToTimeStamp(bad), EConvertError) << bad;
  }
}

TEST(DateTime, UnixMilliseconds) {
  EXPECT_EQ(UnixMSecsToDateTime(0), 25569.0);
  // One millisecond before the epoch belongs to the previous day, 25568, with time 86,399,999; the
  // day must be rounded down, not towards zero.
  EXPECT_EQ(Show(UnixMSecsToDateTime(-1)), "1969-12-31 23:59:59.999");
  // 20,468 days of 86,400,000 ms plus 43,200,000 ms for noon.
  EXPECT_EQ(DateTimeToUnixMSecs(At(2026, 1, 15, 12)), 1768478400000);
}

struct ZoneCase {
  TDateTime local;
  TDateTime utc;
};

TEST(DateTime, LocalAndUtcOnBerlinSwitchDays) {
  // Berlin is one hour ahead of UTC in winter and two in summer; both switches of 2026 happen at
  // 01:00 UTC. Local 02:30 on 29 March does not exist and takes the winter offset, giving 01:30
  // UTC, the same instant as 03:30. LocalToUtc therefore has no exact inverse there.
  testkit::ScopedTimeZone zone("Europe/Berlin");
  // Local -> UTC, including the spring gap (offset before the switch) and the
  // repeated autumn hour (its first, daylight instant).
  const ZoneCase to_utc[] = {
      {At(2026, 1, 15, 12), At(2026, 1, 15, 11)},
      {At(2026, 7, 1, 12), At(2026, 7, 1, 10)},
      {At(2026, 3, 29, 1, 59, 59, 999), At(2026, 3, 29, 0, 59, 59, 999)},
      {At(2026, 3, 29, 2, 0), At(2026, 3, 29, 1, 0)},
      {At(2026, 3, 29, 2, 30), At(2026, 3, 29, 1, 30)},
      {At(2026, 3, 29, 3, 0), At(2026, 3, 29, 1, 0)},
      {At(2026, 3, 29, 3, 30), At(2026, 3, 29, 1, 30)},
      {At(2026, 10, 25, 1, 59), At(2026, 10, 24, 23, 59)},
      {At(2026, 10, 25, 2, 0), At(2026, 10, 25, 0, 0)},
      {At(2026, 10, 25, 2, 30), At(2026, 10, 25, 0, 30)},
      {At(2026, 10, 25, 3, 0), At(2026, 10, 25, 2, 0)},
  };
  // Comparing text checks to the millisecond and makes a failure readable as a date.
  for (const ZoneCase& c : to_utc) EXPECT_EQ(Show(LocalToUtc(c.local)), Show(c.utc)) << Show(c.local);

  // UTC -> local: every instant has one local time; both instants of the
  // repeated hour map to it.
  const ZoneCase to_local[] = {
      {At(2026, 3, 29, 1, 59, 59, 999), At(2026, 3, 29, 0, 59, 59, 999)},
      {At(2026, 3, 29, 3, 0), At(2026, 3, 29, 1, 0)},
      {At(2026, 10, 25, 2, 30), At(2026, 10, 25, 0, 30)},
      {At(2026, 10, 25, 2, 30), At(2026, 10, 25, 1, 30)},
      {At(2026, 10, 25, 3, 0), At(2026, 10, 25, 2, 0)},
  };
  for (const ZoneCase& c : to_local) EXPECT_EQ(Show(UtcToLocal(c.utc)), Show(c.local)) << Show(c.utc);
}

TEST(DateTime, UtcZoneIsTheIdentity) {
  testkit::ScopedTimeZone zone("UTC");
  // 02:30 on this date is skipped in Berlin but ordinary in UTC, so it must come back unchanged,
  // here compared as an exact double.
  const TDateTime value = At(2026, 3, 29, 2, 30, 0, 5);
  EXPECT_EQ(LocalToUtc(value), value);
  EXPECT_EQ(UtcToLocal(value), value);
}

}  // namespace
}  // namespace plat
