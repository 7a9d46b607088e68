/*
 * Checks the number conversions in both directions, mostly through tables of text and expected
 * value. Floats are covered by the general format, by ordinary and bad input, by hexadecimal
 * constants at the rounding edges, and by random texts compared with std::from_chars. Currency is
 * checked through its raw integer, which avoids any floating-point comparison. Failure cases
 * preload the result with a marker value and expect it unchanged, then, where the throwing variant
 * is tried too, expect EConvertError.
 */
#include "platform/rtl/number_text.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "platform/rtl/exceptions.h"

namespace plat {
namespace {

TEST(NumberText, FloatGeneralFormat) {
  struct Case {
    Extended value;
    const char* text;
  };
  // Plain literals such as 0.1 are doubles widened to Extended, and rounding to 15 digits hides
  // their error. For 0.1f the float's error is large enough to show in the printed digits.
  const Case cases[] = {
      {1.5, "1.5"},
      {0.1, "0.1"},
      {100, "100"},
      {1E20, "1E20"},
      {1.5E-7, "1.5E-7"},
      {123456789012345680.0, "1.23456789012346E17"},
      {0.1f, "0.100000001490116"},
      {0.00001, "0.00001"},
      {0.0000099, "9.9E-6"},
      {1E15, "1E15"},
      {999999999999999.0, "999999999999999"},
      {999999999999999.9, "1E15"},  // rounding to 15 digits reaches the threshold
      {-2.5, "-2.5"},
      {-0.0, "0"},
      {0, "0"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {0.1 + 0.2, "0.3"},
      {-1.25E-300, "-1.25E-300"},
      {1.7976931348623157E308, "1.79769313486232E308"},
      {std::numeric_limits<Extended>::quiet_NaN(), "NAN"},
      {std::numeric_limits<Extended>::infinity(), "INF"},
      {-std::numeric_limits<Extended>::infinity(), "-INF"},
  };
  for (const Case& c : cases) EXPECT_EQ(FloatToText(c.value, '.'), c.text);
  EXPECT_EQ(FloatToText(1.5, ','), "1,5");
  EXPECT_EQ(FloatToText(-1.5E-7, ','), "-1,5E-7");
}

TEST(NumberText, FloatParsing) {
  struct Case {
    const char* text;
    char separator;
    Extended value;
  };
  // Expected values that binary cannot hold exactly carry the L suffix: the parser rounds to
  // Extended, and a plain 0.1 rounded to double would compare unequal. Values like 1.5 are exact
  // in both types and need none.
  const Case cases[] = {
      {"1.5", '.', 1.5},         {"1,5", ',', 1.5},      {" -2.5 ", '.', -2.5},
      {"+3", '.', 3},            {".5", '.', 0.5},       {"5.", '.', 5},
      {"1E20", '.', 1E20L},      {"1.5e-7", '.', 1.5E-7L}, {"1,5E+3", ',', 1500},
      {"0.1", '.', 0.1L},        {"1.23456789012346E17", '.', 1.23456789012346E17L},
  };
  for (const Case& c : cases) EXPECT_EQ(TextToFloat(c.text, c.separator), c.value) << c.text;

  // "inf" and "nan" would be accepted by from_chars, but ParseDecimal wants a mantissa digit
  // first. "0x10" stops after the 0 and fails on the rest, "1,5" has the wrong separator here, and
  // "1e99999" is well formed but out of range.
  const char* bad[] = {"",     " ",    "abc",  "1.2.3", "1,5", "1E",  "E5",  "--1", "+-1",
                       "1 2",  "0x10", "inf",  "nan",   "1e99999", "1.5x", "$5"};
  for (const char* text : bad) {
    Extended unchanged = 7;
    EXPECT_FALSE(TryTextToFloat(text, '.', unchanged)) << text;
    EXPECT_EQ(unchanged, 7);
    try {
      TextToFloat(text, '.');
      // Reached only when TextToFloat returned instead of throwing.
      ADD_FAILURE() << text;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message, "'" + std::string(text) + "' is not a valid floating point value");
    }
  }
}

// Texts at the edges of the conversion (many digits, exponents, ties,
// values beyond the double's range, either separator) convert to these
// values bit for bit.
TEST(NumberText, FloatParsingIsExactAtTheEdges) {
  struct Case {
    const char* text;
    char separator;
    Extended value;
  };
  // Hexadecimal constants spell out the significand bits, so the expected side involves no decimal
  // rounding. Several rows sit on either side of TryExactDecimal's limits: 1e27 and 1e28, or 19
  // and 20 digits. "3689348814741910325e1" is 2^65 + 18, where neighbouring values lie 4 apart; 18
  // / 4 = 4.5 is a tie and goes to the even 4, giving 2^65 + 16. The row ending in 327e1 is 2^65 +
  // 38, and 9.5 goes to 10, giving 2^65 + 40.
  const Case cases[] = {
      {"0", '.', 0x0p+0L},
      {"-0", '.', -0x0p+0L},
      {"0.0", '.', 0x0p+0L},
      {"-0,000", ',', -0x0p+0L},
      {"1", '.', 0x8p-3L},
      {"-1", '.', -0x8p-3L},
      {"12.34", '.', 0xc.570a3d70a3d70a4p+0L},
      {"12,34", ',', 0xc.570a3d70a3d70a4p+0L},
      {"0.1", '.', 0xc.ccccccccccccccdp-7L},
      {"0.2", '.', 0xc.ccccccccccccccdp-6L},
      {"0.3", '.', 0x9.99999999999999ap-5L},
      {"  3.14159 ", '.', 0xc.90fcf80dc33721dp-2L},
      {"+2.5", '.', 0xap-2L},
      {".5", '.', 0x8p-4L},
      {"5.", '.', 0xap-1L},
      {"123.45", '.', 0xf.6e6666666666666p+3L},
      {"999.99", '.', 0xf.9ff5c28f5c28f5cp+6L},
      {"0.01", '.', 0xa.3d70a3d70a3d70ap-10L},
      {"0.000001", '.', 0x8.637bd05af6c69b6p-23L},
      {"1e-27", '.', 0x9.e74d1b791e07e48p-93L},
      {"1e27", '.', 0xc.ecb8f27f4200f3ap+86L},
      {"1e28", '.', 0x8.13f3978f8940984p+90L},
      {"1e-28", '.', 0xf.d87b5f28300ca0ep-97L},
      {"9007199254740993", '.', 0x8.0000000000004p+50L},
      {"9007199254740992.5", '.', 0x8.0000000000002p+50L},
      {"18446744073709551615", '.', 0xf.fffffffffffffffp+60L},
      {"18446744073709551616", '.', 0x8p+61L},
      {"9999999999999999999", '.', 0x8.ac7230489e7ffffp+60L},
      {"99999999999999999999", '.', 0xa.d78ebc5ac62p+63L},
      {"1234567890123456789", '.', 0x8.91087a3ef4c08a8p+57L},
      {"1234567890.123456789", '.', 0x9.32c05a43f35ba6ep+27L},
      {"12345678901234567890123456789", '.', 0x9.f906cc91afb26c6p+90L},
      {"0.1234567890123456789012345", '.', 0xf.cd6e9ba37b2f8e2p-7L},
      {"000000000000000000000000001.5", '.', 0xcp-3L},
      {"1.50000000000000000000000000", '.', 0xcp-3L},
      {"3.000000000000000000000000000001", '.', 0xcp-2L},
      {"2.2250738585072014e-308", '.', 0x8.000000000000046p-1025L},
      {"2.2250738585072011e-308", '.', 0xf.ffffffffffff6d5p-1026L},
      {"4.9406564584124654e-324", '.', 0xf.fffffffffffff64p-1078L},
      {"1e-400", '.', 0x9.5fe7e07c91efafap-1332L},
      {"1.7976931348623157e308", '.', 0xf.ffffffffffff7acp+1020L},
      {"1.7976931348623159e308", '.', 0xf.fffffffffffffb1p+1020L},
      {"1e4000", '.', 0xd.1ba8323fe558c61p+13284L},
      {"0.5000000000000000277555756156289135105907917022705078125", '.', 0x8.0000000000002p-4L},
      {"1.00000000000000000005421010862427522170037264004349708557128906250", '.', 0x8p-3L},
      {"1.0000000000000000000542101086242752217", '.', 0x8p-3L},
      {"4611686018427387905", '.', 0x8.000000000000002p+59L},
      {"4611686018427387904.5", '.', 0x8.000000000000001p+59L},
      {"9223372036854775807.5", '.', 0xf.fffffffffffffffp+59L},
      {"1.5e+3", '.', 0xb.b8p+7L},
      {"1,5E-3", ',', 0xc.49ba5e353f7ced9p-13L},
      {"-7.25E10", '.', -0x8.70ab1a8p+33L},
      {"123456789012345678e-10", '.', 0xb.c614ee6b74f02bap+20L},
      {"0.0000000000000000000000000001", '.', 0xf.d87b5f28300ca0ep-97L},
      {"100000000000000000000000000", '.', 0xa.56fa5b99019a5c8p+83L},
      {"1000000000000000000000000000", '.', 0xc.ecb8f27f4200f3ap+86L},
      {"8.589973e9", '.', 0x8.0002582p+30L},
      {"0.1e1", '.', 0x8p-3L},
      {"7e-27", '.', 0x8.aa637809fa46e7fp-90L},
      {"7e27", '.', 0xb.4f21d42f59c0d53p+89L},
      {"1844674407370955161.5", '.', 0xc.cccccccccccccccp+57L},
      {"3689348814741910325e1", '.', 0x8.000000000000004p+62L},
      {"3689348814741910327e1", '.', 0x8.00000000000000ap+62L},
      {"3689348814741910325.0E1", '.', 0x8.000000000000004p+62L},
      {"2277e28", '.', 0x8.fb2eb461f5f9715p+101L},
      {"44110200328628e-28", '.', 0x9.eec7a944858c4ccp-51L},
      {"4411020032862.8e-27", '.', 0x9.eec7a944858c4ccp-51L},
  };
  for (const Case& c : cases) {
    Extended value = 7;
    ASSERT_TRUE(TryTextToFloat(c.text, c.separator, value)) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
    // Zero and negative zero compare equal, so the sign needs its own check.
    EXPECT_EQ(std::signbit(value), std::signbit(c.value)) << c.text;
  }
  // 1e-4940 lies below the smallest normal 80-bit value, about 3.4E-4932, and is expected to fail
  // rather than give a subnormal or zero. In the other rows the text's separator is not the one
  // passed.
  for (const auto& [text, separator] : {std::pair{"1e-4940", '.'}, {"1,5", '.'}, {"1.5", ','}, {"12.", ','}}) {
    Extended unchanged = 7;
    EXPECT_FALSE(TryTextToFloat(text, separator, unchanged)) << text;
    EXPECT_EQ(unchanged, 7);
  }
}

// Random decimal texts, with and without exponents, convert as the
// standard library's conversion of the same text does.
TEST(NumberText, FloatParsingAgreesWithTheStandardConversion) {
  // The fixed seed makes each run test the same texts, so a failure can be repeated.
  std::mt19937_64 random(58);
  std::string text;
  for (int i = 0; i < 20000; ++i) {
    text.clear();
    if (random() % 2) text += '-';
    // 1 to 24 digits, so texts fall on both sides of the 19-digit limit of the exact path.
    const int digits = 1 + static_cast<int>(random() % 24);
    // May equal digits, a position the loop never reaches; the text then has no point. Zero puts
    // the point first, as in ".5".
    const int point = static_cast<int>(random() % (digits + 1));
    for (int d = 0; d < digits; ++d) {
      if (d == point) text += '.';
      text += static_cast<char>('0' + random() % 10);
    }
    // About a third of the texts get an exponent from -40 to 40, which reaches past the exact
    // path's range of -27 to 27 both ways.
    if (random() % 3 == 0) text += "e" + std::to_string(static_cast<int>(random() % 81) - 40);
    Extended expected = 0;
    // from_chars reads the raw text, sign and point included, so the expected value does not
    // depend on ParseDecimal.
    const auto parsed = std::from_chars(text.data(), text.data() + text.size(), expected);
    ASSERT_EQ(parsed.ec, std::errc()) << text;
    Extended value = 7;
    ASSERT_TRUE(TryTextToFloat(text, '.', value)) << text;
    EXPECT_EQ(value, expected) << text;
    EXPECT_EQ(std::signbit(value), std::signbit(expected)) << text;
  }
}

TEST(NumberText, FloatTextRoundTripsAtFifteenDigits) {
  // Values of at most 15 significant digits come back exactly.
  for (Extended value : {1.5L, 0.1L, 1E20L, 1.5E-7L, 123.456L, -9.87654321098765E-3L}) {
    // The comma is used both ways, since the parser takes only the separator it is given. 1E20 and
    // 1.5E-7 pass through the scientific form, the others through the fixed one.
    EXPECT_EQ(TextToFloat(FloatToText(value, ','), ','), value) << FloatToText(value, '.');
  }
}

TEST(NumberText, CurrencyText) {
  struct Case {
    int64_t raw;
    const char* text;
  };
  // The raw value counts ten-thousandths, so 15000 is 1.5 and -1 is -0.0001. The int64_t minimum
  // has no positive counterpart, which makes it the test for the unsigned magnitude in CurrToText.
  const Case cases[] = {
      {0, "0"},           {15000, "1.5"},       {-1, "-0.0001"},  {12345678, "1234.5678"},
      {10000000, "1000"}, {-250000, "-25"},
      {std::numeric_limits<int64_t>::max(), "922337203685477.5807"},
      {std::numeric_limits<int64_t>::min(), "-922337203685477.5808"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CurrToText(Currency::FromRaw(c.raw), '.'), c.text);
    EXPECT_EQ(TextToCurr(c.text, '.').Raw(), c.raw) << c.text;
  }
  EXPECT_EQ(CurrToText(Currency::FromRaw(15000), ','), "1,5");

  // Ties go to the even raw value: "1,00005" is 10000.5 and gives 10000, "1,00015" is 10001.5 and
  // gives 10002. "-922337203685477,58085" lies half a unit below the minimum, yet the tie rounds
  // back to it and stays in range.
  const std::pair<const char*, int64_t> parsed[] = {
      {"1,00005", 10000},  {"1,00015", 10002}, {"-1,00015", -10002}, {"1,000150001", 10002},
      {"1,5E2", 1500000},  {"12E-5", 1},       {"0,00005", 0},       {" 7 ", 70000},
      {"000000000000000000000001", 10000}, {"-922337203685477,58085", INT64_MIN},
  };
  for (const auto& [text, raw] : parsed) EXPECT_EQ(TextToCurr(text, ',').Raw(), raw) << text;

  // "-922337203685477,58086" is 0.6 of a unit below the minimum, rounds away from it and is
  // refused. "1.5" fails because the separator here is a comma.
  for (const char* bad : {"", "1.5", "x", "922337203685478", "-922337203685477,58086", "1E100"}) {
    Currency unchanged = Currency::FromRaw(3);
    EXPECT_FALSE(TryTextToCurr(bad, ',', unchanged)) << bad;
    EXPECT_EQ(unchanged.Raw(), 3);
    EXPECT_THROW(TextToCurr(bad, ','), EConvertError) << bad;
  }
}

TEST(NumberText, IntegerText) {
  EXPECT_EQ(IntToText(0), "0");
  EXPECT_EQ(IntToText(-42), "-42");
  EXPECT_EQ(IntToText(std::numeric_limits<int64_t>::min()), "-9223372036854775808");

  EXPECT_EQ(TextToInt("123"), 123);
  // The lower int32_t limit is still accepted, with blanks around it.
  EXPECT_EQ(TextToInt(" -2147483648 "), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(TextToInt("+7"), 7);
  EXPECT_EQ(TextToInt64("9223372036854775807"), std::numeric_limits<int64_t>::max());

  // "2147483648" is one above the int32_t maximum. "1.0", "1e3" and "12a" begin with a valid
  // number and fail on what is left over; in "- 1" the blank separates the sign from its digit.
  for (const char* bad : {"", "2147483648", "$10", "0x10", "1.0", "1e3", "12a", "+-1", "- 1"}) {
    int32_t unchanged = 5;
    EXPECT_FALSE(TryTextToInt(bad, unchanged)) << bad;
    EXPECT_EQ(unchanged, 5);
    try {
      TextToInt(bad);
      ADD_FAILURE() << bad;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message, "'" + std::string(bad) + "' is not a valid integer value");
    }
  }
  // One above the int64_t maximum: here from_chars itself reports the overflow, not the range
  // check in TryTextToInt.
  EXPECT_THROW(TextToInt64("9223372036854775808"), EConvertError);
}

}  // namespace
}  // namespace plat
