/*
 * Checks the default table, the independence of snapshots already taken, and swapping under
 * concurrent readers. The fixture copies the settings before a test body runs and puts them back
 * afterwards, so the tests can run in any order.
 */
#include "platform/rtl/format_settings.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace plat {
namespace {

// Restores the process settings a test changed.
class FormatSettingsTest : public testing::Test {
 protected:
  ~FormatSettingsTest() override { SetFormatSettings(saved_); }
  const TFormatSettings saved_ = *FormatSettings();
};

TEST_F(FormatSettingsTest, DefaultIsTheGermanTable) {
  // The temporary pointer ends with this statement; the reference stays valid because the process
  // keeps the table while nothing replaces it.
  const TFormatSettings& s = *FormatSettings();
  EXPECT_EQ(s, GermanFormatSettings());
  EXPECT_EQ(s.DecimalSeparator, ',');
  EXPECT_EQ(s.ThousandSeparator, '.');
  EXPECT_EQ(s.DateSeparator, '.');
  EXPECT_EQ(s.ShortDateFormat, "dd.mm.yyyy");
  EXPECT_EQ(s.LongTimeFormat, "hh:nn:ss");
  EXPECT_EQ(s.CurrencyString, "\xE2\x82\xAC");  // the euro sign in UTF-8
  EXPECT_EQ(s.LongMonthNames[2], "M\xC3\xA4rz");
  EXPECT_EQ(s.ShortMonthNames[9], "Okt");
  EXPECT_EQ(s.LongDayNames[0], "Sonntag");
  EXPECT_EQ(s.ShortDayNames[6], "Sa");
  EXPECT_EQ(s.TwoDigitYearCenturyWindow, 50);
}

TEST_F(FormatSettingsTest, SetReplacesTheProcessSettingsButNotTakenSnapshots) {
  const auto before = FormatSettings();
  TFormatSettings english = GermanFormatSettings();
  english.DecimalSeparator = '.';
  english.ThousandSeparator = ',';
  SetFormatSettings(english);
  EXPECT_EQ(FormatSettings()->DecimalSeparator, '.');
  EXPECT_EQ(before->DecimalSeparator, ',');
}

// Both tables have differing separators, German "," and "." against "." and ",". A reader that
// mixed fields of the two would see equal ones.
TEST_F(FormatSettingsTest, SwapsWhileOtherThreadsRead) {
  TFormatSettings dot = GermanFormatSettings();
  dot.DecimalSeparator = '.';
  dot.ThousandSeparator = ',';
  std::atomic<bool> torn{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&torn] {
      for (int i = 0; i < 2000; ++i) {
        // Both fields must come from one snapshot, since two FormatSettings calls could fall on
        // either side of a swap.
        const auto s = FormatSettings();
        if (s->DecimalSeparator == s->ThousandSeparator) torn = true;
      }
    });
  }
  for (int i = 0; i < 500; ++i) SetFormatSettings(i % 2 ? dot : GermanFormatSettings());
  for (std::thread& reader : readers) reader.join();
  EXPECT_FALSE(torn);
}

}  // namespace
}  // namespace plat
