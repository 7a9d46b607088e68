/*
 * Checks the calendar functions against hand-worked tables and, for ISO weeks and weekdays,
 * against a second calculation built on std::chrono. Each table test walks its rows and prints the
 * input of a row that fails. The ISO comparison runs day by day through two centuries, so a slip
 * at an unusual year boundary shows even when no table row names it. The tests share no state and
 * can run in any order.
 */
#include "engine/util/calendar.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "platform/rtl/exceptions.h"

namespace nimbra {
namespace {

using plat::EncodeDate;
using plat::EncodeTime;

TDateTime At(int y, int m, int d, int hh = 0, int mm = 0) {
  return plat::ComposeDateTime(EncodeDate(y, m, d), EncodeTime(hh, mm, 0, 0));
}

TEST(Calendar, DifferencesCountWholeUnitsTowardZero) {
  struct Case {
    TDateTime a, b;
    // Part units are dropped: from 10:59 to 12:58 is 119 minutes and so 1 hour, not 2. One minute
    // short of 14 days counts as 13 days and 1 week.
    int64_t seconds, minutes, hours, days, weeks;
  } cases[] = {
      {At(2011, 9, 30, 12, 58), At(2011, 9, 30, 10, 59), 7140, 119, 1, 0, 0},
      {At(2011, 9, 30, 10, 59), At(2011, 9, 30, 12, 58), -7140, -119, -1, 0, 0},
      {At(2011, 10, 1, 1, 0), At(2011, 9, 30, 23, 0), 7200, 120, 2, 0, 0},
      {At(2011, 10, 15), At(2011, 10, 1), 1209600, 20160, 336, 14, 2},
      {At(2011, 10, 14, 23, 59), At(2011, 10, 1), 1209540, 20159, 335, 13, 1},
      {At(1899, 12, 29, 6, 0), At(1899, 12, 30), -64800, -1080, -18, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SecondsDiff(c.a, c.b), c.seconds) << c.a;
    EXPECT_EQ(MinutesDiff(c.a, c.b), c.minutes) << c.a;
    EXPECT_EQ(HoursDiff(c.a, c.b), c.hours) << c.a;
    EXPECT_EQ(DaysDiff(c.a, c.b), c.days) << c.a;
    EXPECT_EQ(WeeksDiff(c.a, c.b), c.weeks) << c.a;
  }
}

TEST(Calendar, BadDateTimesRaiseTheConversionError) {
  const TDateTime bad[] = {std::nan(""), std::numeric_limits<double>::infinity(), 1e300, -1e9};
  for (TDateTime value : bad) {
    // The two difference checks put the bad value first and then second, since either argument
    // must raise.
    EXPECT_THROW(SecondsDiff(value, 0), plat::EConvertError) << value;
    EXPECT_THROW(WeeksDiff(0, value), plat::EConvertError) << value;
    EXPECT_THROW(IsoWeekOfYear(value), plat::EConvertError) << value;
    EXPECT_THROW(IsWeekdayOfMonth(kLastWeekdayOfMonth, 1, value), plat::EConvertError) << value;
    EXPECT_THROW(DayOfTheYear(value), plat::EConvertError) << value;
  }
  EXPECT_THROW(StartOfIsoWeekOne(0), plat::EConvertError);
  EXPECT_THROW(StartOfIsoWeekOne(10000), plat::EConvertError);
}

TEST(Calendar, WeekdayOfMonth) {
  struct Case {
    // A day is the last of its weekday when the date seven days later falls in another month: 23
    // September 2011 fails because the 30th is still in September.
    uint8_t which;
    int weekday;
    TDateTime date;
    bool expected;
  } cases[] = {
      {36, 6, At(2011, 9, 30), true},  // the last Friday of September 2011
      {36, 6, At(2011, 9, 23), false},
      {32, 1, At(2011, 9, 4), true},  // its first Sunday
      {32, 1, At(2011, 9, 11), false},
      {33, 1, At(2011, 9, 11), true},
      {35, 1, At(2011, 9, 25), true},  // the fourth Sunday is also the last
      {36, 1, At(2011, 9, 25), true},
      {35, 5, At(2011, 9, 22), true},  // Thursdays: 1, 8, 15, 22, 29
      {36, 5, At(2011, 9, 29), true},
      {36, 3, At(2011, 12, 27), true},  // December rolls into January
      {36, 2, At(2012, 2, 27), true},   // leap February: the 29th is a Wednesday
      {36, 4, At(2012, 2, 29), true},
      {31, 6, At(2011, 9, 30), false},  // not a selector
      {37, 6, At(2011, 9, 30), false},
      {36, 0, At(2011, 9, 30), false},  // not a weekday
      {36, 8, At(2011, 9, 30), false},
  };
  for (const Case& c : cases) {
    // A stream prints a uint8_t as a character, so the selector is cast to int to appear as a
    // number.
    EXPECT_EQ(IsWeekdayOfMonth(c.which, c.weekday, c.date), c.expected)
        << int(c.which) << " " << c.weekday << " " << c.date;
  }
}

TEST(Calendar, IsoWeeksOfKnownDates) {
  EXPECT_EQ(IsoWeekOfYear(At(2014, 12, 29)), 1);  // Monday, week 1 of 2015
  EXPECT_EQ(IsoWeekOfYear(At(2016, 1, 1)), 53);   // Friday, week 53 of 2015
  EXPECT_EQ(StartOfIsoWeekOne(2015), At(2014, 12, 29));
  EXPECT_EQ(StartOfIsoWeekOne(2016), At(2016, 1, 4));
  EXPECT_EQ(IsoWeekOfYear(At(1, 1, 1, 12, 0)), 1);
  EXPECT_EQ(IsoWeekOfYear(At(9999, 12, 31, 23, 59)), 52);
  // 4 January lies in week 1 of its own year whatever its weekday; the 18:30 must not change the
  // answer.
  for (int year = 1900; year <= 2100; ++year) {
    EXPECT_EQ(IsoWeekOfYear(At(year, 1, 4, 18, 30)), 1) << year;
  }
  EXPECT_EQ(DayOfTheYear(At(2012, 12, 31, 23, 59)), 366);
  EXPECT_EQ(DayOfTheYear(At(2011, 1, 1)), 1);
}

// Every day from 1900 to 2100 against the rule stated independently: a week
// belongs to the year of its Thursday.
TEST(Calendar, IsoWeekAndDayMatchTheThursdayRule) {
  using namespace std::chrono;
  const sys_days first = year{1900} / January / 1;
  const sys_days last = year{2100} / December / 31;
  const int unix_epoch_day = plat::kUnixDateDelta;
  for (sys_days day = first; day <= last; day += days{1}) {
    const weekday wd{day};
    const int iso_day = static_cast<int>(wd.iso_encoding());
    // Back to Monday, then on to Thursday. Friday 2016-01-01 has iso_day 5, so Monday is
    // 2015-12-28 and Thursday 2015-12-31; that is 364 days after 1 January 2015, and 364 / 7 + 1
    // gives week 53.
    const sys_days thursday = day - days{iso_day - 1} + days{3};
    const year iso_year = year_month_day{thursday}.year();
    const int iso_week = (thursday - sys_days{iso_year / January / 1}).count() / 7 + 1;
    // The 0.75 puts the time at 18:00, so rounding to the nearest day instead of cutting would
    // land on the next date and fail.
    const TDateTime value = day.time_since_epoch().count() + unix_epoch_day + 0.75;
    // ASSERT stops at the first wrong day; EXPECT could report some 73,000 of them.
    ASSERT_EQ(IsoDayOfWeek(value), iso_day) << day.time_since_epoch().count();
    ASSERT_EQ(IsoWeekOfYear(value), iso_week) << day.time_since_epoch().count();
  }
}

TEST(Calendar, MillisecondSplit) {
  struct Case {
    // The int64_t limits end in 807 and 808 because the minimum has no positive counterpart; a
    // split that negated its input first would overflow there.
    int64_t value;
    int64_t years, days, hours, minutes, seconds;
    int32_t msecs;
  } cases[] = {
      {31626061001, 1, 1, 1, 1, 1, 1},
      {-31626061001, -1, -1, -1, -1, -1, -1},
      {0, 0, 0, 0, 0, 0, 0},
      {999, 0, 0, 0, 0, 0, 999},
      {31535999999, 0, 364, 23, 59, 59, 999},
      {std::numeric_limits<int64_t>::max(), 292471208, 247, 7, 12, 55, 807},
      {std::numeric_limits<int64_t>::min(), -292471208, -247, -7, -12, -55, -808},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MSecsYears(c.value), c.years) << c.value;
    EXPECT_EQ(MSecsDays(c.value), c.days) << c.value;
    EXPECT_EQ(MSecsHours(c.value), c.hours) << c.value;
    EXPECT_EQ(MSecsMinutes(c.value), c.minutes) << c.value;
    EXPECT_EQ(MSecsSeconds(c.value), c.seconds) << c.value;
    EXPECT_EQ(MSecsMSecs(c.value), c.msecs) << c.value;
  }
}

}  // namespace
}  // namespace nimbra
