// Value tables of the simple schema values, run under the "C" locale and
// again under locales whose decimal separator is ",": the texts must not
// change with the process locale.
#include <clocale>
#include <cmath>
#include <locale>

#include <gtest/gtest.h>

#include "marketplace/base64.h"
#include "marketplace/finding/finding_all.h"
#include "marketplace/market_error.h"
#include "marketplace/w3c_text.h"
#include "platform/rtl/exceptions.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"

namespace market {
namespace {

using namespace market::finding;

// The C library and the C++ library keep separate locales, so each gets a mode of its own; kC
// leaves both as they are.
enum class LocaleMode { kC, kGermanC, kCommaFacet };

// Builds the comma case without any locale installed on the machine. It groups thousands as well,
// so a stream using it would write 1234567 as 1.234.567.
class CommaFacet : public std::numpunct<char> {
 protected:
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

class ValueTables : public testing::TestWithParam<LocaleMode> {
 protected:
  // Sets up the locale for one test. Each flag is set only after its change was made, because
  // TearDown runs even after a skip and must undo only what happened.
  void SetUp() override {
    switch (GetParam()) {
      case LocaleMode::kC:
        break;
      case LocaleMode::kGermanC:
        // A null result means that the locale was not changed, so there is nothing to restore on
        // this path.
        if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
          GTEST_SKIP() << "the locale de_DE.UTF-8 is not installed on this machine "
                          "(the C++ locale with a \",\" facet still covers the case)";
        }
        changedC_ = true;
        break;
      case LocaleMode::kCommaFacet:
        // The new locale takes ownership of the facet, so nothing here deletes it. A locale put
        // together like this has no name, and so making it global leaves the C library's locale
        // alone.
        old_ = std::locale::global(std::locale(std::locale::classic(), new CommaFacet));
        changedCpp_ = true;
        break;
    }
  }
  void TearDown() override {
    // Puts back the state the other tests expect, as the locale belongs to the whole process and
    // would otherwise leak into them.
    if (changedC_) std::setlocale(LC_ALL, "C");
    if (changedCpp_) std::locale::global(old_);
  }

 private:
  bool changedC_ = false;
  bool changedCpp_ = false;
  std::locale old_;
};

TEST_P(ValueTables, Boolean) {
  TeBayF_boolean b;
  // Reading is lenient: case and surrounding blanks do not matter, and text that is neither "true"
  // nor "1" counts as false without an error, even "yes" or an empty text.
  struct Case {
    const char* text;
    bool value;
  } cases[] = {{"true", true},   {"TRUE", true},   {"True", true},  {"1", true},
               {"  true ", true}, {"0", false},    {"false", false}, {"yes", false},
               {"", false},      {"11", false}};
  for (const auto& c : cases) {
    // The explicit string_view matters: a bare const char* would convert to bool ahead of it, and
    // any text would then become true.
    b.SetValue(std::string_view(c.text));
    EXPECT_EQ(b.Value(), c.value) << "'" << c.text << "'";
  }
  b.SetValue(true);
  EXPECT_EQ(b.GetW3CStringValue(), "true");
  b.SetValue(false);
  EXPECT_EQ(b.GetW3CStringValue(), "false");
}

TEST_P(ValueTables, Integers) {
  TeBayF_int i;
  TeBayF_long l;
  // The table has the largest 32-bit value and the one after it, and forms that must be refused,
  // such as a thousands separator, a fraction and a hexadecimal prefix.
  struct Case {
    const char* text;
    bool ok;
    int64_t value;
  } ints[] = {{"42", true, 42},         {"-7", true, -7},           {"+5", true, 5},
              {" 12 ", true, 12},       {"2147483647", true, 2147483647},
              {"2147483648", false, 0}, {"abc", false, 0},          {"1.5", false, 0},
              {"", false, 0},           {"1,000", false, 0},        {"0x10", false, 0}};
  for (const auto& c : ints) {
    // Setting bad text raises nothing; the text is converted only when Value() is called, which is
    // where the exception is expected.
    i.SetValue(std::string_view(c.text));
    if (c.ok) {
      EXPECT_EQ(i.Value(), c.value) << c.text;
    } else {
      EXPECT_THROW(i.Value(), plat::EConvertError) << c.text;
    }
  }
  i.SetValue(-123);
  EXPECT_EQ(i.GetW3CStringValue(), "-123");
  // The largest 64-bit value is read; the text one higher, set next, must raise instead of
  // wrapping to a negative number.
  l.SetValue(std::string_view("9223372036854775807"));
  EXPECT_EQ(l.Value(), INT64_MAX);
  l.SetValue(std::string_view("9223372036854775808"));
  EXPECT_THROW(l.Value(), plat::EConvertError);
  // Too large for 32 bits, so a cut on the way to the text would show.
  l.SetValue(int64_t{-9000000000});
  EXPECT_EQ(l.GetW3CStringValue(), "-9000000000");
}

TEST_P(ValueTables, FloatTexts) {
  // The rows sit on both sides of the switch to exponent form: the 15 digits of 123456789012345
  // are written out, while 1e15 would need 16 and becomes 1E15. At the small end 0.00001 is still
  // plain.
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {5, "5.0"},
      {2.5, "2.5"},
      {-0.5, "-0.5"},
      {0, "0.0"},
      {1e20, "1E20"},
      {1.5e-7, "1.5E-7"},
      {0.00001, "0.00001"},
      {123456789012345, "123456789012345.0"},
      {1e15, "1E15"},
      {1.0 / 3, "0.333333333333333"},
      {std::nan(""), "NaN"},
      {-HUGE_VAL, "-INF"},
      {HUGE_VAL, "INF"},
  };
  TeBayF_double d;
  TeBayF_decimal dec;
  for (const auto& c : cases) {
    d.SetValue(c.value);
    EXPECT_EQ(d.GetW3CStringValue(), c.text);
    // The decimal type must give the same text as the double for each row.
    dec.SetValue(c.value);
    EXPECT_EQ(dec.GetW3CStringValue(), c.text);
    // Our own text reads back as the same value.
    if (std::isnan(c.value)) {
      // NaN is not equal to itself, so an ordinary comparison would fail even for a correct
      // result.
      EXPECT_TRUE(std::isnan(d.Value()));
    } else if (c.value != 1.0 / 3) {
      // One third is left out because 15 digits are too few to give the same double back; the
      // other rows survive the round trip exactly.
      EXPECT_EQ(d.Value(), c.value) << c.text;
    }
  }
  // A single is widened before it is formatted.
  TeBayF_float f;
  // The single nearest to 0.1 is slightly above it, and 15 digits make that visible. Read back as
  // a single, the text still gives the same value.
  f.SetValue(0.1f);
  EXPECT_EQ(f.GetW3CStringValue(), "0.100000001490116");
  EXPECT_EQ(f.Value(), 0.1f);
  // 1E40 fits a double but lies above the largest single, about 3.4E38, so the narrower type has
  // to refuse it.
  f.SetValue(std::string_view("1E40"));
  EXPECT_THROW(f.Value(), plat::EConvertError);

  // Includes a decimal comma, which must fail even while the locale uses one, and the lower-case
  // "inf" and "nan", since only the schema's own spelling is read.
  for (const char* bad : {"1,5", "abc", "", "1.5.5", "inf", "nan", "1E"}) {
    d.SetValue(std::string_view(bad));
    EXPECT_THROW(d.Value(), plat::EConvertError) << bad;
  }
  d.SetValue(std::string_view("1.5E3"));
  EXPECT_EQ(d.Value(), 1500);
}

TEST_P(ValueTables, DateTimes) {
  // Builds the expected value from its parts, always meant as UTC.
  const auto at = [](int y, int mo, int d, int h, int mi, int s, int ms) {
    return plat::EncodeDateTime({{y, mo, d}, {h, mi, s, ms}});
  };
  // Offsets are applied on reading, so 00:30 at +01:00 on 1 January falls on the last day of the
  // year before. Hour 24 moves to the next day. The rows with 0 are unreadable: an impossible
  // date, a blank for the T, no seconds, a point without digits, a one-digit offset hour.
  struct Case {
    const char* text;
    plat::TDateTime value;
  } cases[] = {
      {"2024-03-05T14:07:09.123Z", at(2024, 3, 5, 14, 7, 9, 123)},
      {"2024-03-05T14:07:09Z", at(2024, 3, 5, 14, 7, 9, 0)},
      {"2024-03-05T14:07:09.5Z", at(2024, 3, 5, 14, 7, 9, 500)},
      {"2024-03-05T14:07:09.123456Z", at(2024, 3, 5, 14, 7, 9, 123)},
      {"2024-03-05T16:07:09.123+02:00", at(2024, 3, 5, 14, 7, 9, 123)},
      {"2024-03-05T00:30:00-01:00", at(2024, 3, 5, 1, 30, 0, 0)},
      {"2024-01-01T00:30:00+01:00", at(2023, 12, 31, 23, 30, 0, 0)},
      {"2024-03-05T14:07:09", at(2024, 3, 5, 14, 7, 9, 0)},
      {"2024-03-05T24:00:00Z", at(2024, 3, 6, 0, 0, 0, 0)},
      {"2024-02-30T00:00:00Z", 0},
      {"2024-03-05 14:07:09Z", 0},
      {"2024-03-05T14:07Z", 0},
      {"2024-03-05T14:07:09.Z", 0},
      {"2024-03-05T14:07:09+2:00", 0},
      {"2024-03-05T25:00:00Z", 0},
      {"garbage", 0},
      {"", 0},
  };
  TeBayF_dateTime dt;
  for (const auto& c : cases) {
    dt.SetValue(std::string_view(c.text));
    EXPECT_EQ(dt.AsGMTDateTime(), c.value) << c.text;
  }
  dt.SetAsGMTDateTime(at(2024, 3, 5, 14, 7, 9, 123));
  EXPECT_EQ(dt.GetW3CStringValue(), "2024-03-05T14:07:09.123Z");
  // NaN is no date-time, and the result is empty text instead of an exception.
  EXPECT_EQ(DateTimeToW3C(std::nan("")), "");
}

TEST_P(ValueTables, Durations) {
  TeBayF_duration d;
  // The parts stand in the order sign, years, months, days, hours, minutes, seconds, milliseconds,
  // with 1 as the sign of a negative duration. The designators are read in either case, and "PT"
  // with nothing after it is a duration of zero.
  struct Case {
    const char* text;
    TDurationParts parts;
  } cases[] = {
      {"-P1Y2M3DT4H5M6.5S", {1, 1, 2, 3, 4, 5, 6, 500}},
      {"P3D", {0, 0, 0, 3, 0, 0, 0, 0}},
      {"PT", {}},
      {"PT6.789S", {0, 0, 0, 0, 0, 0, 6, 788}},
      {"p1dt2h", {0, 0, 0, 1, 2, 0, 0, 0}},
      {"PT65535S", {0, 0, 0, 0, 0, 0, 65535, 0}},
  };
  for (const auto& c : cases) {
    d.SetValue(std::string_view(c.text));
    EXPECT_EQ(d.Decode(), c.parts) << c.text;
  }
  // None of these begins with P, so the form itself is not recognized and the error is the schema
  // layer's own, with a fixed text.
  for (const char* bad : {"1Y", "", "T5S"}) {
    d.SetValue(std::string_view(bad));
    try {
      d.Decode();
      // Reached only when Decode did not raise, which is then reported as the failure.
      ADD_FAILURE() << bad;
    } catch (const EXWSDLError& e) {
      EXPECT_STREQ(e.what(), "Unknown W3C Duration Format");
    }
  }
  // Here the form is right but a number is not: 65536 is one above the largest part accepted in
  // the table, and 1.5.5 has two points. These raise the conversion error, a different type from
  // the one above.
  for (const char* bad : {"P70000D", "PT65536S", "PT1.5.5S"}) {
    d.SetValue(std::string_view(bad));
    EXPECT_THROW(d.Decode(), plat::EConvertError) << bad;
  }
  // Zero parts are left out when writing, except the seconds, which are always there: one day and
  // two hours give P1DT2H0S. Milliseconds appear only when not zero and are padded to three
  // digits, so 7 becomes .007.
  struct Out {
    TDurationParts parts;
    const char* text;
  } outs[] = {
      {{0, 0, 0, 1, 2, 0, 0, 0}, "P1DT2H0S"},
      {{}, "PT0S"},
      {{0, 0, 0, 0, 0, 0, 1, 500}, "PT1.500S"},
      {{1, 1, 2, 3, 4, 5, 6, 7}, "-P1Y2M3DT4H5M6.007S"},
  };
  for (const auto& o : outs) {
    TeBayF_duration fresh;  // null before
    fresh.Encode(o.parts);
    EXPECT_EQ(fresh.GetW3CStringValue(), o.text);
  }
  TeBayF_duration null;
  // A duration that was never set raises on decoding and does not pass for one of zero length.
  EXPECT_THROW(null.Decode(), EXWSDLError);
}

TEST_P(ValueTables, Base64) {
  // The lengths run through each case of padding: one byte gives two signs, two bytes give one,
  // three give none. The last row passes its length explicitly, since a plain literal would end at
  // the zero byte.
  struct Case {
    std::string bytes;
    const char* text;
  } cases[] = {{"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},
               {"foo", "Zm9v"},   {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"}, {std::string("\0\xFF", 2), "AP8="}};
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeBase64(c.bytes), c.text);
    EXPECT_EQ(DecodeBase64(c.text), c.bytes);
  }
  // 60 bytes make 20 groups of three and so 80 characters; the break comes after 64 of them, and
  // the remaining 16 need no other.
  const std::string long_bytes(60, 'x');  // 80 characters: one line break
  const std::string text = EncodeBase64(long_bytes);
  EXPECT_EQ(text.find("\r\n"), 64u);
  EXPECT_EQ(text.find("\r\n", 66), std::string::npos);
  EXPECT_NE(text.substr(text.size() - 2), "\r\n");

  TeBayF_base64Binary b;
  b.SetValue(text);
  EXPECT_EQ(b.Bytes(), long_bytes);
  std::string joined = text;
  // Takes out the line break, leaving the same text on one line. Both forms must decode alike, and
  // writing puts the break back in.
  joined.erase(64, 2);
  TeBayF_base64Binary b2;
  b2.SetValue(joined);
  EXPECT_EQ(b2.Bytes(), long_bytes);
  EXPECT_EQ(b2.GetW3CStringValue(), text);

  // Each text breaks one rule: a foreign character, missing padding, leftover bits that are not
  // zero (the h in "Zh=="), data after the padding, or too much padding.
  for (const char* bad : {"Zm9v!", "Zg", "Zh==", "Zg==Zg==", "Z===", "@@@@"}) {
    TeBayF_base64Binary v;
    // A good value is set first, so the check shows that bad text clears the object and does not
    // leave the old bytes in place.
    v.SetValue(std::string_view("Zm9v"));
    v.SetValue(std::string_view(bad));
    EXPECT_TRUE(v.IsNull()) << bad;
  }
  testkit::TempDir dir;
  // A file without content leaves the object null, and asking a null object for its text raises an
  // error that names the class.
  testkit::WriteFile(dir.file("empty.bin"), "");
  TeBayF_base64Binary fromFile;
  fromFile.LoadBinaryFromFile(dir.file("empty.bin"));
  EXPECT_TRUE(fromFile.IsNull());
  try {
    fromFile.GetW3CStringValue();
    ADD_FAILURE();
  } catch (const EXWSDLError& e) {
    EXPECT_STREQ(e.what(), "TeBayF_base64Binary is Null");
  }
}

INSTANTIATE_TEST_SUITE_P(Locales, ValueTables,
                         testing::Values(LocaleMode::kC, LocaleMode::kGermanC, LocaleMode::kCommaFacet),
                         [](const auto& info) {
                           // The names become part of the test names, where only letters, digits
                           // and underscores may stand; hence de_DE without its encoding.
                           switch (info.param) {
                             case LocaleMode::kC: return "C";
                             case LocaleMode::kGermanC: return "de_DE";
                             default: return "CommaFacet";
                           }
                         });

TEST(DateTimeZones, LocalValuesUseTheOffsetOfTheirOwnInstant) {
  // Fixes the zone for this test, so the result does not depend on the machine.
  testkit::ScopedTimeZone berlin("Europe/Berlin");
  const auto at = [](int y, int mo, int d, int h) { return plat::EncodeDateTime({{y, mo, d}, {h, 0, 0, 0}}); };
  TeBayF_dateTime dt;
  dt.SetValue(std::string_view("2024-01-15T12:00:00.000Z"));
  // Berlin is one hour ahead in January and two in July, so noon UTC gives 13 and 14. Using
  // today's offset for both would fail one of them, whatever the season.
  EXPECT_EQ(dt.AsLocalDateTime(), at(2024, 1, 15, 13));
  dt.SetValue(std::string_view("2024-07-15T12:00:00.000Z"));
  EXPECT_EQ(dt.AsLocalDateTime(), at(2024, 7, 15, 14));
  // The way back must take off the same two hours, again chosen by the date of the value.
  dt.SetAsLocalDateTime(at(2024, 7, 15, 14));
  EXPECT_EQ(dt.GetW3CStringValue(), "2024-07-15T12:00:00.000Z");
  dt.SetAsLocalDateTime(at(2024, 1, 15, 13));
  EXPECT_EQ(dt.GetW3CStringValue(), "2024-01-15T12:00:00.000Z");
}

TEST(DurationArithmetic, AddsAndMeasures) {
  const auto at = [](int y, int mo, int d, int h, int mi) {
    return plat::EncodeDateTime({{y, mo, d}, {h, mi, 0, 0}});
  };
  TeBayF_duration d;
  d.SetValue(std::string_view("P1M"));
  // February has no 31st, so the day is cut to the last of the month, the 29th in the leap year
  // 2024.
  EXPECT_EQ(d.AddToDateTime(at(2024, 1, 31, 10, 0)), at(2024, 2, 29, 10, 0));
  d.SetValue(std::string_view("-P1DT2H"));
  // One day back is 1 March 01:00, and two hours more cross midnight into 29 February.
  EXPECT_EQ(d.AddToDateTime(at(2024, 3, 2, 1, 0)), at(2024, 2, 29, 23, 0));
  d.SetValue(std::string_view("P1Y"));
  // The same cut for years: 2025 has no 29 February.
  EXPECT_EQ(d.AddToDateTime(at(2024, 2, 29, 0, 0)), at(2025, 2, 28, 0, 0));

  TeBayF_duration forward, backward;
  // Measures the first argument minus the second, so a later first argument gives a positive
  // duration.
  forward.FromDateTimeDiff(at(2024, 3, 4, 5, 6), at(2024, 3, 1, 0, 0));
  EXPECT_EQ(forward.GetW3CStringValue(), "P3DT5H6M0S");
  backward.FromDateTimeDiff(at(2024, 3, 1, 0, 0), at(2024, 3, 4, 5, 6));
  EXPECT_EQ(backward.GetW3CStringValue(), "-P3DT5H6M0S");
  TDurationParts parts = backward.Decode();
  EXPECT_EQ(parts.Sign, 1);
  // With the sign cleared the two directions must be equal, which shows that swapping the
  // arguments changes nothing but the sign.
  parts.Sign = 0;
  EXPECT_EQ(parts, forward.Decode());
}

}  // namespace
}  // namespace market
