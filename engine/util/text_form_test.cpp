/*
 * Checks the text form with literal expected strings, mostly under two sets of process settings,
 * to show that only the display and user-format functions follow them. The TextFormTest fixture
 * swaps the process-wide settings before each case and puts the saved ones back afterwards. The
 * plain tests after it cover the user formats, rounding, scaled integers and BCD records; of these
 * only the user-format test changes the settings, and it restores them itself.
 */
#include "engine/util/text_form.h"

#include <gtest/gtest.h>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/format_settings.h"
#include "testkit/golden.h"

namespace nimbra {
namespace {

using plat::EncodeDate;
using plat::EncodeTime;

// Returns the message of the conversion error. A parser that wrongly succeeds yields "no error",
// which then shows up as a mismatch in the comparison; other exception types are not caught here.
std::string ErrorOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const plat::EConvertError& e) {
    return e.Message;
  }
  return "no error";
}

Currency Curr(double v) { return Currency::FromDouble(v); }

// The engine text form must not follow the process settings: every case runs
// under the German defaults (decimal ",") and under English-like settings.
class TextFormTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // Stored as a copy, since the process settings are replaced just below.
    saved_ = *plat::FormatSettings();
    if (GetParam()) {
      // The English-like set starts from the German one and changes the separators and the short
      // date format; the other fields stay German.
      plat::TFormatSettings settings = plat::GermanFormatSettings();
      settings.DecimalSeparator = '.';
      settings.ThousandSeparator = ',';
      settings.ShortDateFormat = "yyyy-mm-dd";
      plat::SetFormatSettings(settings);
    } else {
      plat::SetFormatSettings(plat::GermanFormatSettings());
    }
  }
  void TearDown() override { plat::SetFormatSettings(saved_); }
  plat::TFormatSettings saved_;
};

TEST_P(TextFormTest, DatesAndTimesToText) {
  // Day 0 of TDateTime is 1899-12-30 and the fraction is the time of day, so 0.5 is noon.
  EXPECT_EQ(DateTimeToAnsiStr(true, 0.5), "1899-12-30 12:00");
  EXPECT_EQ(DateToAnsiStr(EncodeDate(2009, 3, 5)), "2009-03-05");
  // Year 99 is padded and not moved into a century.
  EXPECT_EQ(DateToAnsiStr(EncodeDate(99, 1, 2)), "0099-01-02");
  EXPECT_EQ(TimeToAnsiStr(false, 0), "12:00 AM");
  EXPECT_EQ(TimeToAnsiStr(false, 0.5), "12:00 PM");
  EXPECT_EQ(TimeToAnsiStr(true, EncodeTime(14, 5, 0, 0)), "14:05");
  EXPECT_EQ(TimeToAnsiStr(false, EncodeTime(14, 5, 0, 0)), "02:05 PM");
  EXPECT_EQ(TimeToAnsiStr(true, EncodeTime(0, 0, 7, 40)), "00:00:07.40");
  // Hour 0 is written as 12 in 12-hour form, and the marker comes after the milliseconds.
  EXPECT_EQ(TimeToAnsiStr(false, EncodeTime(0, 0, 7, 40)), "12:00:07.40 AM");
  EXPECT_EQ(TimeToAnsiStr(true, EncodeTime(10, 0, 0, 500)), "10:00");  // no seconds: no milliseconds
}

// Covers both meanings of hour 12, markers in either case, outer blanks and the unpadded
// milliseconds, where "15.5" is 15 s and 5 ms.
TEST_P(TextFormTest, TextToDatesAndTimes) {
  struct Case {
    const char* text;
    double expected;
  } times[] = {
      {"12:15 am", EncodeTime(0, 15, 0, 0)},  {"12:15 PM", EncodeTime(12, 15, 0, 0)},
      {"1:15 pm", EncodeTime(13, 15, 0, 0)},  {"10:30:15.5", EncodeTime(10, 30, 15, 5)},
      {" 10:30 ", EncodeTime(10, 30, 0, 0)},  {"00:00:07.40", EncodeTime(0, 0, 7, 40)},
  };
  // Times are fractions of a day, so they are compared with a small tolerance, while whole dates
  // are compared exactly.
  for (const auto& c : times) EXPECT_DOUBLE_EQ(AnsiStrToTime(c.text), c.expected) << c.text;
  EXPECT_EQ(AnsiStrToDate("2009-3-5"), EncodeDate(2009, 3, 5));
  EXPECT_EQ(AnsiStrToDate("99-01-02"), EncodeDate(99, 1, 2));
  EXPECT_EQ(AnsiStrToDateTime("2009-03-05"), EncodeDate(2009, 3, 5));
  EXPECT_DOUBLE_EQ(AnsiStrToDateTime("10:30"), EncodeTime(10, 30, 0, 0));
  // The time half holds a blank of its own, so this also checks that the text is split at the
  // first blank only.
  EXPECT_DOUBLE_EQ(AnsiStrToDateTime("2009-03-05 01:15 PM"), EncodeDate(2009, 3, 5) + EncodeTime(13, 15, 0, 0));
  EXPECT_TRUE(AnsiStrToBoolean("true"));
  EXPECT_FALSE(AnsiStrToBoolean("FaLsE"));
  EXPECT_EQ(BooleanToAnsiStr(true), "True");
}

// Each text fails for its own reason: wrong separator, empty input, a day or year out of range,
// untrimmed blanks, or a number form that is not accepted. When one half of a date-time is bad,
// the message still quotes both halves.
TEST_P(TextFormTest, BadTextNamesTheWholeText) {
  struct Case {
    std::function<void()> parse;
    std::string message;
  } cases[] = {
      {[] { AnsiStrToDate("2009/03/05"); }, "'2009/03/05' is not a valid date"},
      {[] { AnsiStrToDate(""); }, "'' is not a valid date"},
      {[] { AnsiStrToDate("2009-02-30"); }, "'2009-02-30' is not a valid date"},
      {[] { AnsiStrToDate("10000-01-01"); }, "'10000-01-01' is not a valid date"},
      {[] { AnsiStrToTime("24:00"); }, "'24:00' is not a valid time"},
      {[] { AnsiStrToTime("12:60"); }, "'12:60' is not a valid time"},
      {[] { AnsiStrToTime("  "); }, "'  ' is not a valid time"},
      {[] { AnsiStrToDateTime("2009-03-05 25:00"); }, "'2009-03-05 25:00' is not a valid date and time"},
      {[] { AnsiStrToBoolean("yes"); }, "'yes' is not a valid boolean"},
      {[] { AnsiStrToBoolean(" true"); }, "' true' is not a valid boolean"},
      {[] { AnsiStrToFloat("1e400"); }, "'1e400' is not a valid floating point value"},
      {[] { AnsiStrToFloat("nan"); }, "'nan' is not a valid floating point value"},
      {[] { AnsiStrToFloat("inf"); }, "'inf' is not a valid floating point value"},
      {[] { AnsiStrToFloat("0x10"); }, "'0x10' is not a valid floating point value"},
      {[] { AnsiStrToFloat("1,5"); }, "'1,5' is not a valid floating point value"},
      {[] { AnsiStrToCurr("$10"); }, "'$10' is not a valid floating point value"},
      {[] { TextToInt("0x10"); }, "'0x10' is not a valid integer value"},
      {[] { TextToInt("99999999999"); }, "'99999999999' is not a valid integer value"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrorOf(c.parse), c.message);
}

TEST_P(TextFormTest, NumbersUseThePoint) {
  EXPECT_EQ(FloatToAnsiStr(1.5), "1.5");
  EXPECT_EQ(AnsiStrToFloat("1.5"), 1.5L);
  EXPECT_EQ(AnsiStrToFloat("-2.5e3"), -2500.0L);
  EXPECT_EQ(CurrToAnsiStr(Curr(-12.34)), "-12.34");
  EXPECT_EQ(AnsiStrToCurr("12.3456"), Curr(12.3456));
  // The only line in this test whose expected text depends on the parameter.
  EXPECT_EQ(FloatToText(1.5), GetParam() ? "1.5" : "1,5");  // display follows the settings
  EXPECT_EQ(IntToText(-42), "-42");
  // The smallest int64 has no positive counterpart, so a conversion that negates first would go
  // wrong here.
  EXPECT_EQ(Int64ToText(INT64_MIN), "-9223372036854775808");
}

// Integer checks sit directly at the type limits, such as 65535 against 65536, where a wrong
// comparison would show.
TEST_P(TextFormTest, ValidityChecks) {
  EXPECT_FALSE(IsValidWord("65536"));
  EXPECT_FALSE(IsValidWord("-1"));
  EXPECT_TRUE(IsValidWord("65535"));
  EXPECT_TRUE(IsValidSmallInt("-32768"));
  EXPECT_FALSE(IsValidSmallInt("32768"));
  EXPECT_FALSE(IsValidInteger("2147483648"));
  EXPECT_TRUE(IsValidLargeInt("-9223372036854775808"));
  EXPECT_FALSE(IsValidLargeInt("9223372036854775808"));
  EXPECT_TRUE(IsValidAnsiBoolean("FALSE"));
  EXPECT_TRUE(IsValidAnsiFloat("1.5"));
  EXPECT_FALSE(IsValidAnsiFloat("1e400"));
  EXPECT_TRUE(IsValidAnsiCurr("-1.25"));
  EXPECT_TRUE(IsValidAnsiDate("2009-03-05"));
  EXPECT_FALSE(IsValidAnsiDate("2009-02-30"));
  EXPECT_TRUE(IsValidAnsiDateTime("2009-03-05 10:30"));
  EXPECT_TRUE(IsValidAnsiTime("10:30:15.250"));
  // A time needs at least one ':', so a lone hour is refused.
  EXPECT_FALSE(IsValidAnsiTime("10"));
}

// Bool() supplies false and true, so each TEST_P runs once with the German settings and once with
// the point settings.
INSTANTIATE_TEST_SUITE_P(GermanAndPoint, TextFormTest, testing::Bool());

TEST(TextFormUserFormatTest, ChecksUseTheProcessSettings) {
  // There is no fixture here, so the settings are saved and put back by hand. The checks between
  // are EXPECTs, which go on after a failure, so the last line is still reached.
  const plat::TFormatSettings saved = *plat::FormatSettings();
  plat::SetFormatSettings(plat::GermanFormatSettings());
  EXPECT_TRUE(IsValidDate("05.03.2009"));
  // The engine's own date form is not valid here, because IsValidDate follows the German short
  // date format.
  EXPECT_FALSE(IsValidDate("2009-03-05"));
  EXPECT_TRUE(IsValidTime("10:30:15"));
  EXPECT_TRUE(IsValidDateTime("05.03.2009 10:30:15"));
  EXPECT_FALSE(IsValidTime("25:00:00"));
  plat::SetFormatSettings(saved);
}

TEST(RoundingTest, Examples) {
  // 2.375 is exact in binary, so this is a true half; 2.38 is not, hence the tolerance.
  EXPECT_NEAR(static_cast<double>(RoundFloat(2.375L, 2)), 2.38, 1e-12);
  EXPECT_EQ(RoundFloat(-2.5L, 0), -3.0L);
  EXPECT_EQ(RoundFloat(2.5L, 0), 3.0L);
  EXPECT_NEAR(static_cast<double>(TruncateFloat(2.349L, 2)), 2.34, 1e-12);
  EXPECT_EQ(TruncateFloat(-2.9L, 0), -2.0L);
  EXPECT_EQ(RoundFloat(0, 5), 0);
  EXPECT_NEAR(static_cast<double>(RoundFloat(1.23456789L, 25)), 1.23456789, 1e-12);  // capped at 20
  EXPECT_EQ(RoundCurrency(Curr(1.235), 2), Curr(1.24));
  EXPECT_EQ(RoundCurrency(Curr(-1.235), 2), Curr(-1.24));
  EXPECT_EQ(RoundCurrency(Curr(-2.5), 0), Curr(-3));
  // Nine decimals are capped at four, which is all a currency holds, so the value stays as it is.
  EXPECT_EQ(RoundCurrency(Curr(1.2345), 9), Curr(1.2345));
  EXPECT_EQ(TruncateCurrency(Curr(-1.2399), 2), Curr(-1.23));
  EXPECT_EQ(TruncateCurrency(Curr(1.9999), 0), Curr(1));
  const Currency max = Currency::FromRaw(INT64_MAX);
  // The intermediate product is far beyond 64 bits, yet the largest value must come back
  // unchanged.
  EXPECT_EQ(TruncateCurrency(max, 4), max);
  // Rounding 922337203685477.5807 to whole units gives 922337203685478, which is above the largest
  // currency value.
  EXPECT_THROW(RoundCurrency(max, 0), plat::EOverflow);
}

TEST(ScaledInt64ToCurrTest, Examples) {
  EXPECT_EQ(ScaledInt64ToCurr(123452), Curr(123.45));
  EXPECT_EQ(ScaledInt64ToCurr(-72), Curr(-0.07));
  // The only digit is taken as the scale, and the empty rest counts as 0.
  EXPECT_EQ(ScaledInt64ToCurr(0), Curr(0));
  EXPECT_EQ(ScaledInt64ToCurr(50), Curr(5));
  // 19 digits: every digit counts, beyond the 15 of the float format.
  EXPECT_EQ(ScaledInt64ToCurr(1234567890123456784), Currency::FromRaw(123456789012345678));
  EXPECT_EQ(ScaledInt64ToCurr(-1234567890123456784), Currency::FromRaw(-123456789012345678));
  // The last digit 0 means no decimals, and the rest, 922337203685477580, is about a thousand
  // times the largest currency value.
  EXPECT_THROW(ScaledInt64ToCurr(9223372036854775800), plat::EConvertError);  // beyond currency
}

TEST(BcdValueTest, GoldenAtScales) {
  auto bytes = [](uint8_t scale, double value) {
    TBcd bcd;
    // Fills the digits with junk first, so the golden comparison fails if any old byte survives
    // the call.
    bcd.Fraction.fill(0xEE);
    CurrToBCDValue(scale, bcd, Curr(value));
    const auto raw = plat::BcdToBytes(bcd);
    return std::string(raw.begin(), raw.end());
  };
  // Rounding happens before packing: 12.5 at scale 0 is stored as 13, and the next case stores
  // -12.345 at scale 2 as -12.35.
  EXPECT_GOLDEN_BYTES(bytes(0, 12.5), "20 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 13 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
  EXPECT_GOLDEN_BYTES(bytes(2, -12.345), "20 82 00 00 00 00 00 00 00 00 00 00 00 00 00 00 12 35 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
  EXPECT_GOLDEN_BYTES(bytes(4, 12.5), "20 04 00 00 00 00 00 00 00 00 00 00 00 00 00 12 50 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
  TBcd bcd;
  // -7.0625 uses all four decimals, so the round trip would reveal a lost digit or sign.
  CurrToBCDValue(4, bcd, Curr(-7.0625));
  EXPECT_EQ(BCDValueToCurr(bcd), Curr(-7.0625));
  EXPECT_EQ(BCDValueToCurr(TBcd{}), Curr(0));
  TBcd bad;
  bad.Precision = 2;
  // 0xAB holds no decimal digit in either half, which makes the record malformed.
  bad.Fraction[0] = 0xAB;
  EXPECT_THROW(BCDValueToCurr(bad), plat::EConvertError);
  TBcd huge;
  // A 30-digit number starting with 99 is beyond the currency range; the caller must see
  // EConvertError here as well.
  huge.Precision = 30;
  huge.Fraction[0] = 0x99;
  EXPECT_THROW(BCDValueToCurr(huge), plat::EConvertError);
}

}  // namespace
}  // namespace nimbra
