// The import's conversion of one text into a field's stored bytes, by the
// caller's pictures and decimal separator.
#include "engine/transfer/field_value_text.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/util/field_text.h"
#include "engine/util/field_type_codes.h"
#include "platform/rtl/bcd.h"
#include "platform/rtl/datetime.h"
#include "testkit/fake_clock.h"
#include "testkit/golden.h"

namespace nimbra {
namespace {

using plat::EncodeDate;
using plat::EncodeTime;

// Builds a definition from the four properties the conversion looks at. The number and name are
// the same for each field, since neither affects the result.
TFieldDefinition Field(uint8_t Type, uint16_t Size, uint8_t SubType = 0, uint8_t Decimals = 0) {
  TFieldDefinition Field;
  Field.FieldNum = 1;
  Field.FieldName = "F";
  Field.DataType = Type;
  Field.SubType = SubType;
  Field.DataSize = Size;
  Field.DataDecimals = Decimals;
  return Field;
}

// The expected bytes come from the engine's own store routine, so the date and time rows test how
// the text is read, not the layout of the stored value.
std::vector<uint8_t> Stored(uint8_t Type, plat::TDateTime Value) {
  std::vector<uint8_t> Bytes(Type == kTypeTimeStamp ? 8 : 4, 0);
  StoreDateTimeValue(Bytes.data(), Type, Value);
  return Bytes;
}

// The expected bytes are the double exactly as it lies in memory, so a Float row passes only on a
// bit-for-bit match.
std::vector<uint8_t> Float(double Value) {
  std::vector<uint8_t> Bytes(8);
  std::memcpy(Bytes.data(), &Value, 8);
  return Bytes;
}

// Gets the expected bytes from the engine's converter, with a point as separator. The row for
// "-12,5" therefore shows that a comma leads to the same bytes as "-12.5" does with a point. The
// extra byte keeps a zero behind the text while it is converted in place, and is dropped
// afterwards.
std::vector<uint8_t> Bcd(std::string_view Text, uint8_t Scale) {
  std::vector<uint8_t> Bytes(plat::kBcdSize + 1, 0);
  std::memcpy(Bytes.data(), Text.data(), Text.size());
  EXPECT_TRUE(StrToNumberBuffer(Bytes.data(), Bytes.size(), kTypeBCD, Scale, '.'));
  Bytes.resize(plat::kBcdSize);
  return Bytes;
}

// Text padded with zero bytes to the field's size.
std::vector<uint8_t> Padded(std::string_view Text, size_t Size) {
  // Text must not be longer than Size, as the copy is not bounded by it.
  std::vector<uint8_t> Bytes(Size, 0);
  std::memcpy(Bytes.data(), Text.data(), Text.size());
  return Bytes;
}

// Comparing hex strings makes a failed expectation print both values in readable form.
std::string Hex(const uint8_t* Bytes, size_t Size) {
  return testkit::BytesToHex(std::string(reinterpret_cast<const char*>(Bytes), Size));
}

struct TCase {
  const char* Name;
  TFieldDefinition Field;
  TTextFormats Formats;
  std::string Text;
  std::vector<uint8_t> Expected;  // empty: refused
};

const TTextFormats kDefault{};
// Members left out of these initializers keep the defaults of TTextFormats, so kAmerican still
// reads a decimal point. Here "mm" stands for the month in the date picture but for minutes after
// "hh", where the default picture writes "nn".
const TTextFormats kGerman{.DateFormat = "dd.mm.yy", .TimeFormat = "hh:mm", .DecSeparator = ','};
const TTextFormats kAmerican{.DateFormat = "mm/dd/yyyy", .TimeFormat = "hh:mm AM/PM"};
const TTextFormats kOneLetter{.DateFormat = "d-m-yyyy", .TimeFormat = "h.mm.ss a/p"};

// Pairs accepted texts with near misses that must be refused. With a window of 1976 to 2075, the
// year 24 becomes 2024, while 80 becomes 1980 because 2080 lies outside it. On the 12-hour clock
// 12:15 AM is stored as 0:15, 1:15 pm as 13:15, and 12:15 PM stays 12:15. The small integer row
// fails because 40000 is above 32767.
std::vector<TCase> Cases() {
  const auto Date = Field(kTypeDate, 4), Time = Field(kTypeTime, 4), Stamp = Field(kTypeTimeStamp, 8);
  const auto Real = Field(kTypeFloat, 8), Money = Field(kTypeBCD, plat::kBcdSize, 0, 2);
  // Sizes are in bytes: 11 holds ten characters and a zero, which the "string full" row uses up,
  // and 12 holds six wide units. The expected wide text needs an explicit length of 4, because its
  // zero bytes would otherwise end the literal early.
  const auto Text = Field(kTypeString, 11), Wide = Field(kTypeString, 12, kSubTypeWideChar);
  return {
      {"date", Date, kDefault, "2024-03-05", Stored(kTypeDate, EncodeDate(2024, 3, 5))},
      {"date one digit", Date, kDefault, "2024-3-5", Stored(kTypeDate, EncodeDate(2024, 3, 5))},
      {"date 30 February", Date, kDefault, "2024-02-30", {}},
      {"date missing day", Date, kDefault, "2024-03", {}},
      {"date letters", Date, kDefault, "x-1-1", {}},
      {"date two-digit year", Date, kGerman, "05.03.24", Stored(kTypeDate, EncodeDate(2024, 3, 5))},
      {"date two-digit year last century", Date, kGerman, "05.03.80", Stored(kTypeDate, EncodeDate(1980, 3, 5))},
      {"date four digits by yy", Date, kGerman, "5.3.2024", Stored(kTypeDate, EncodeDate(2024, 3, 5))},
      {"date month first", Date, kAmerican, "03/05/2024", Stored(kTypeDate, EncodeDate(2024, 3, 5))},
      {"date month 13", Date, kAmerican, "13/05/2024", {}},
      {"date other separator", Date, kAmerican, "03-05-2024", {}},
      {"time", Time, kDefault, "10:30:15.250", Stored(kTypeTime, EncodeTime(10, 30, 15, 250))},
      {"time hour 24", Time, kDefault, "24:00:00.000", {}},
      {"time short", Time, kDefault, "10:30", {}},
      {"time minutes only", Time, kGerman, "10:30", Stored(kTypeTime, EncodeTime(10, 30, 0, 0))},
      {"time 12 AM", Time, kAmerican, "12:15 AM", Stored(kTypeTime, EncodeTime(0, 15, 0, 0))},
      {"time pm lower case", Time, kAmerican, "1:15 pm", Stored(kTypeTime, EncodeTime(13, 15, 0, 0))},
      {"time 12 PM", Time, kAmerican, "12:15 PM", Stored(kTypeTime, EncodeTime(12, 15, 0, 0))},
      {"time 12-hour without marker", Time, kAmerican, "9:05", Stored(kTypeTime, EncodeTime(9, 5, 0, 0))},
      {"time one-letter p", Time, kOneLetter, "1.15.30 p", Stored(kTypeTime, EncodeTime(13, 15, 30, 0))},
      {"time one-letter a", Time, kOneLetter, "1.15.30 a", Stored(kTypeTime, EncodeTime(1, 15, 30, 0))},
      {"time stamp", Stamp, kDefault, "2024-03-05 12:34:56.789",
       Stored(kTypeTimeStamp, EncodeDate(2024, 3, 5) + EncodeTime(12, 34, 56, 789))},
      {"time stamp 12-hour", Stamp, kAmerican, "03/05/2024 1:15 PM",
       Stored(kTypeTimeStamp, EncodeDate(2024, 3, 5) + EncodeTime(13, 15, 0, 0))},
      {"time stamp without time", Stamp, kDefault, "2024-03-05", {}},
      {"time stamp bad time", Stamp, kDefault, "2024-03-05 12:60:00.000", {}},
      {"float", Real, kDefault, "-12.25", Float(-12.25)},
      {"float comma where point", Real, kDefault, "1,5", {}},
      {"float by comma", Real, kGerman, "1,5", Float(1.5)},
      {"float point where comma", Real, kGerman, "1.5", {}},
      {"float letters", Real, kDefault, "abc", {}},
      {"bcd", Money, kDefault, "12.34", Bcd("12.34", 2)},
      {"bcd by comma", Money, kGerman, "-12,5", Bcd("-12.5", 2)},
      {"bcd point where comma", Money, kGerman, "12.34", {}},
      {"string", Text, kDefault, "abc", Padded("abc", 11)},
      {"string full", Text, kDefault, "abcdefghij", Padded("abcdefghij", 11)},
      {"wide string", Wide, kDefault, "a\xE4", Padded(std::string("a\0\xE4\0", 4), 12)},
      {"integer", Field(kTypeInteger, 4), kDefault, "42", {42, 0, 0, 0}},
      {"integer letters", Field(kTypeInteger, 4), kDefault, "zwei", {}},
      {"small integer out of range", Field(kTypeSmallInt, 2), kDefault, "40000", {}},
      {"boolean", Field(kTypeBoolean, 2), kDefault, "True", {1, 0}},
      {"boolean other word", Field(kTypeBoolean, 2), kDefault, "ja", {}},
  };
}

// The fixed clock keeps the two-digit-year rows from depending on the day the tests run. As a
// fixture member it is in place before the test body calls Cases() or builds a reader.
class FieldValueTextTest : public testing::Test {
 protected:
  testkit::FakeClock clock_;  // 2026-01-15: the two-digit-year window is 1976..2075
};

TEST_F(FieldValueTextTest, TextsConvertByTheCallersPicturesOrAreRefused) {
  for (const TCase& C : Cases()) {
    // Pictures are parsed in the constructor, so each row needs a reader built with its own
    // formats.
    TFieldTextReader Reader(C.Formats);
    const bool Ok = Reader.Read(C.Field, C.Text);
    // EXPECT rather than ASSERT, so one failing row does not hide the rows after it; the name
    // tells which row it was.
    EXPECT_EQ(Ok, !C.Expected.empty()) << C.Name;
    if (Ok && !C.Expected.empty()) {
      // Only the field's own bytes are compared, as the reader's buffer is larger, at least 1024
      // bytes.
      EXPECT_EQ(Hex(Reader.Value(), C.Field.DataSize), Hex(C.Expected.data(), C.Expected.size())) << C.Name;
    }
  }
}

// One buffer serves every value of an import: what a longer text or a wider
// stored form left in it never shows in the bytes of the next value.
TEST_F(FieldValueTextTest, AValueShowsNoBytesOfTheValueBefore) {
  // The first two leave long runs of non-zero bytes, the wide one 1024 of them. The numbers have
  // stored forms wider than their text: "3" is one character but fills eight bytes, so clearing by
  // text length alone would not be enough. Neither number contains a separator, so both can be
  // read under each set of formats.
  const struct {
    TFieldDefinition Field;
    std::string Text;
  } Befores[] = {{Field(kTypeString, 601), std::string(512, 'x')},
                 {Field(kTypeString, 1026, kSubTypeWideChar), std::string(512, 'x')},
                 {Field(kTypeBCD, plat::kBcdSize, 0, 4), "-9999"},
                 {Field(kTypeFloat, 8), "3"}};
  for (const TCase& C : Cases()) {
    for (const auto& Before : Befores) {
      // A new reader for each pair, so the only leftovers in its buffer are those of this one
      // earlier value.
      TFieldTextReader Reader(C.Formats);
      // If the earlier value were refused, the pair would prove nothing, so the test stops here.
      ASSERT_TRUE(Reader.Read(Before.Field, Before.Text));
      const bool Ok = Reader.Read(C.Field, C.Text);
      EXPECT_EQ(Ok, !C.Expected.empty()) << C.Name;
      if (Ok && !C.Expected.empty()) {
        // Were the buffer not cleared, "abc" read after 512 x's would show 78 instead of 00 in
        // bytes 3 to 10 of its 11-byte field.
        EXPECT_EQ(Hex(Reader.Value(), C.Field.DataSize), Hex(C.Expected.data(), C.Expected.size())) << C.Name;
      }
    }
  }
}

}  // namespace
}  // namespace nimbra
