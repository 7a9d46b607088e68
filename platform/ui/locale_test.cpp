/*
 * Checks the German locale's formatting and parsing against fixed texts. The first test swaps the
 * process-wide format table while a locale exists and puts the German one back, since the table
 * outlives the test.
 */
#include "platform/ui/locale.h"

#include <gtest/gtest.h>

namespace plat {
namespace {

TEST(GermanLocale, IsACopyThatAProcessSwapCannotChange) {
  GermanLocale locale;
  TFormatSettings english = GermanFormatSettings();
  english.DecimalSeparator = '.';
  english.DateSeparator = '/';
  SetFormatSettings(english);
  EXPECT_EQ(locale.DecimalSeparator(), ',');
  EXPECT_EQ(locale.ThousandSeparator(), '.');
  EXPECT_EQ(locale.DateToText(EncodeDate(2026, 3, 4)), "04.03.2026");
  SetFormatSettings(GermanFormatSettings());
  EXPECT_EQ(locale.ShortDayName(1), "So");
  EXPECT_EQ(locale.ShortDayName(2), "Mo");
  EXPECT_EQ(locale.LongMonthName(3), "März");
}

TEST(GermanLocale, DateTimeTextRoundTripsAndParsingIsStrict) {
  GermanLocale locale;
  TDateTime moment = EncodeDate(2026, 12, 31) + EncodeTime(23, 5, 9, 0);
  EXPECT_EQ(locale.DateTimeToText(moment), "31.12.2026 23:05:09");
  EXPECT_DOUBLE_EQ(*locale.TextToDateTime("31.12.2026 23:05:09"), moment);
  EXPECT_DOUBLE_EQ(*locale.TextToDateTime(" 1.2.2026 "), EncodeDate(2026, 2, 1));
  EXPECT_DOUBLE_EQ(*locale.TextToDateTime("01.02.2026 7:30"),
                   EncodeDate(2026, 2, 1) + EncodeTime(7, 30, 0, 0));
  // "01.01.2026x" has no blank to split at and fails as a date; " extra" is left over behind the
  // seconds.
  for (const char* bad : {"", "31.02.2026", "2026-01-01", "01.01.2026 25:00:00", "01.01.2026x",
                          "01.01.2026 10:00:00 extra"}) {
    EXPECT_FALSE(locale.TextToDateTime(bad).has_value()) << bad;
  }
  // TextToDate takes the whole text, so even a valid time behind the date refuses it.
  EXPECT_FALSE(locale.TextToDate("01.01.2026 10:00").has_value());
}

}  // namespace
}  // namespace plat
