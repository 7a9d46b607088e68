#include "platform/rtl/number_text.h"

#include <limits>

#include <gtest/gtest.h>

#include "platform/rtl/exceptions.h"

namespace plat {
namespace {

TEST(NumberText, FloatGeneralFormat) {
  struct Case {
    Extended value;
    const char* text;
  };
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
  const Case cases[] = {
      {"1.5", '.', 1.5},         {"1,5", ',', 1.5},      {" -2.5 ", '.', -2.5},
      {"+3", '.', 3},            {".5", '.', 0.5},       {"5.", '.', 5},
      {"1E20", '.', 1E20L},      {"1.5e-7", '.', 1.5E-7L}, {"1,5E+3", ',', 1500},
      {"0.1", '.', 0.1L},        {"1.23456789012346E17", '.', 1.23456789012346E17L},
  };
  for (const Case& c : cases) EXPECT_EQ(TextToFloat(c.text, c.separator), c.value) << c.text;

  const char* bad[] = {"",     " ",    "abc",  "1.2.3", "1,5", "1E",  "E5",  "--1", "+-1",
                       "1 2",  "0x10", "inf",  "nan",   "1e99999", "1.5x", "$5"};
  for (const char* text : bad) {
    Extended unchanged = 7;
    EXPECT_FALSE(TryTextToFloat(text, '.', unchanged)) << text;
    EXPECT_EQ(unchanged, 7);
    try {
      TextToFloat(text, '.');
      ADD_FAILURE() << text;
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message, "'" + std::string(text) + "' is not a valid floating point value");
    }
  }
}

TEST(NumberText, FloatTextRoundTripsAtFifteenDigits) {
  // Values of at most 15 significant digits come back exactly.
  for (Extended value : {1.5L, 0.1L, 1E20L, 1.5E-7L, 123.456L, -9.87654321098765E-3L}) {
    EXPECT_EQ(TextToFloat(FloatToText(value, ','), ','), value) << FloatToText(value, '.');
  }
}

TEST(NumberText, CurrencyText) {
  struct Case {
    int64_t raw;
    const char* text;
  };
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

  const std::pair<const char*, int64_t> parsed[] = {
      {"1,00005", 10000},  {"1,00015", 10002}, {"-1,00015", -10002}, {"1,000150001", 10002},
      {"1,5E2", 1500000},  {"12E-5", 1},       {"0,00005", 0},       {" 7 ", 70000},
      {"000000000000000000000001", 10000}, {"-922337203685477,58085", INT64_MIN},
  };
  for (const auto& [text, raw] : parsed) EXPECT_EQ(TextToCurr(text, ',').Raw(), raw) << text;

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
  EXPECT_EQ(TextToInt(" -2147483648 "), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(TextToInt("+7"), 7);
  EXPECT_EQ(TextToInt64("9223372036854775807"), std::numeric_limits<int64_t>::max());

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
  EXPECT_THROW(TextToInt64("9223372036854775808"), EConvertError);
}

}  // namespace
}  // namespace plat
