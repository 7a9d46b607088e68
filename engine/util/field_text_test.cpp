/*
 * Checks the picture parsers and the in-place buffer conversions against fixed values, exact
 * stored bytes and round trips. A typical case fills a buffer with text, converts it in place,
 * then inspects either the leading bytes or the text left there. The fixture holds a fake clock,
 * so two-digit years give the same result on any day. Failure cases check the value left behind as
 * well as the false result.
 */
#include "engine/util/field_text.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "engine/util/date_picture.h"
#include "engine/util/field_type_codes.h"
#include "engine/util/text_form.h"
#include "platform/rtl/exceptions.h"
#include "testkit/fake_clock.h"
#include "testkit/golden.h"

namespace nimbra {
namespace {

using plat::EncodeDate;
using plat::EncodeTime;

// The 0xCC fill keeps bytes after the terminator from looking like a terminator or a zero value.
// Text as long as the buffer, or longer, is cut and gets no terminator.
std::vector<uint8_t> TextBuffer(std::string_view text, size_t size = 64) {
  std::vector<uint8_t> buffer(size, 0xCC);
  std::memcpy(buffer.data(), text.data(), std::min(text.size(), size));
  if (text.size() < size) buffer[text.size()] = 0;
  return buffer;
}

std::string Text(const std::vector<uint8_t>& buffer) {
  return std::string(reinterpret_cast<const char*>(buffer.data()), strnlen(reinterpret_cast<const char*>(buffer.data()), buffer.size()));
}

// Gives the first n bytes; n must not exceed the buffer's size.
std::string Hex(const std::vector<uint8_t>& buffer, size_t n) {
  return testkit::BytesToHex(std::string(buffer.begin(), buffer.begin() + n));
}

class FieldTextTest : public testing::Test {
 protected:
  testkit::FakeClock clock_;  // 2026-01-15: the two-digit-year window is 1976..2075
};

// Covers what the date parser tolerates: missing leading zeros, a short year under "yyyy",
// upper-case pictures and blanks around separators in the picture.
TEST_F(FieldTextTest, DatesByPicture) {
  EXPECT_EQ(StrToDateByFormat("05/03/2009", "dd/mm/yyyy"), EncodeDate(2009, 3, 5));
  EXPECT_EQ(StrToDateByFormat("5/3/09", "dd/mm/yyyy"), EncodeDate(2009, 3, 5));
  EXPECT_EQ(StrToDateByFormat("5/3/80", "dd/mm/yyyy"), EncodeDate(1980, 3, 5));
  // 75 is the last year of the window and becomes 2075, while 80 above falls back to 1980.
  EXPECT_EQ(StrToDateByFormat("5/3/75", "d/m/yy"), EncodeDate(2075, 3, 5));
  EXPECT_EQ(StrToDateByFormat("3-5-2009", "MM-DD-YYYY"), EncodeDate(2009, 3, 5));
  EXPECT_EQ(StrToDateByFormat("2009.03.05", "yyyy . mm . dd"), EncodeDate(2009, 3, 5));
  // A part is a decimal number as the integer conversion reads it.
  EXPECT_EQ(StrToDateByFormat("2009- 3-+5", "yyyy-mm-dd"), EncodeDate(2009, 3, 5));
  EXPECT_EQ(StrToDateByFormat("0000002009-0000000003-05", "yyyy-mm-dd"), EncodeDate(2009, 3, 5));
  // The digits after the point are a whole number of milliseconds, not a decimal fraction: "0250"
  // is 250 ms, where a fraction would give 25.
  EXPECT_DOUBLE_EQ(StrToTimeByFormat("10:30:15.0250", "hh:mm:ss.zzz"), EncodeTime(10, 30, 15, 250));
  // The last entry's month is 4294967299, which is 2^32 + 3; a conversion that wrapped at 32 bits
  // would take it for March.
  for (const char* bad : {"2009-03", "", "2009-02-30", "x-1-1", "2009-13-01", "2009-03-5x", "2009-3a-05",
                          "2009--3-05", "2009-4294967299-05"}) {
    try {
      StrToDateByFormat(bad, "yyyy-mm-dd");
      ADD_FAILURE() << bad;
    } catch (const plat::EConvertError& e) {
      // The message must quote the whole input, not just the part that failed.
      EXPECT_EQ(e.Message, "'" + std::string(bad) + "' is not a valid date");
    }
  }
}

TEST_F(FieldTextTest, TimesByPicture) {
  EXPECT_DOUBLE_EQ(StrToTimeByFormat("10:30:15.250", "hh:mm:ss.zzz"), EncodeTime(10, 30, 15, 250));
  // On the 12-hour clock 12 AM is hour 0 and 12 PM stays 12, while 1 PM becomes 13. The marker is
  // accepted in either case.
  EXPECT_DOUBLE_EQ(StrToTimeByFormat("12:15 AM", "hh:mm AM/PM"), EncodeTime(0, 15, 0, 0));
  EXPECT_DOUBLE_EQ(StrToTimeByFormat("1:15 PM", "hh:mm AM/PM"), EncodeTime(13, 15, 0, 0));
  EXPECT_DOUBLE_EQ(StrToTimeByFormat("12:15 pm", "hh:mm am/pm"), EncodeTime(12, 15, 0, 0));
  // Minutes may be written "nn" as well as "mm" in a time picture.
  EXPECT_DOUBLE_EQ(StrToTimeByFormat("10:30:15", "hh:nn:ss"), EncodeTime(10, 30, 15, 0));
  // Text with fewer parts than the picture is refused; the missing seconds are not taken as 0.
  EXPECT_THROW(StrToTimeByFormat("10:30", "hh:mm:ss"), plat::EConvertError);
  EXPECT_THROW(StrToTimeByFormat("25:00", "hh:mm"), plat::EConvertError);
  EXPECT_DOUBLE_EQ(StrToDateTimeByFormat("05/03/2009 10:30", "dd/mm/yyyy", "hh:mm"),
                   EncodeDate(2009, 3, 5) + EncodeTime(10, 30, 0, 0));
  EXPECT_THROW(StrToDateTimeByFormat("05/03/2009", "dd/mm/yyyy", "hh:mm"), plat::EConvertError);
  // An empty time picture does not mean that the time is ignored: the text still has one, so it is
  // refused.
  EXPECT_THROW(StrToDateTimeByFormat("05/03/2009 10:30", "dd/mm/yyyy", ""), plat::EConvertError);
}

// Import in the engine's form, export by picture and import by the same picture must give back
// identical stored bytes. The pictures vary in order, separators, year length and 12-hour markers.
TEST_F(FieldTextTest, ExportReadsBackWithItsPictures) {
  struct Pictures {
    const char *date, *time;
  } pictures[] = {
      {"dd/mm/yyyy", "hh:mm:ss.zzz"}, {"yyyy-mm-dd", "hh:nn:ss"},  {"d.m.yyyy", "h:mm:ss"},
      {"mm/dd/yy", "hh:mm:ss AM/PM"}, {"d-m-yy", "h.mm.ss a/p"}, {"yyyy/mm/dd", "hh:mm:ss.z"},
  };
  for (const auto& p : pictures) {
    // Milliseconds survive only a picture that writes them.
    const bool with_ms = std::string_view(p.time).find('z') != std::string_view::npos;
    // The ".45" is 45 ms. A picture without "z" would lose it, and the comparison of stored bytes
    // would then fail, so those cases start from whole seconds.
    const std::string time = with_ms ? "13:07:09.45" : "13:07:09";
    for (uint8_t type : {kTypeDate, kTypeTime, kTypeTimeStamp}) {
      auto buffer = TextBuffer(type == kTypeDate ? "2009-03-05" : type == kTypeTime ? time : "2009-03-05 " + time);
      ASSERT_TRUE(StrToEngineDateTimeBuffer(buffer.data(), buffer.size(), type));
      const auto stored = buffer;
      ASSERT_TRUE(DateTimeBufferToStr(buffer.data(), buffer.size(), type, p.date, p.time)) << p.date << p.time;
      const std::string exported = Text(buffer);
      ASSERT_TRUE(StrToDateTimeBuffer(buffer.data(), buffer.size(), type, p.date, p.time))
          << exported << " with " << p.date << " / " << p.time;
      // Only the stored form is compared. Behind its 4 or 8 bytes lie leftovers of whichever text
      // was there before, and those differ between the two buffers.
      EXPECT_EQ(Hex(buffer, type == kTypeTimeStamp ? 8 : 4), Hex(stored, type == kTypeTimeStamp ? 8 : 4))
          << exported;
    }
  }
}

TEST_F(FieldTextTest, StoredFormsAndFailureValues) {
  auto buffer = TextBuffer("2009-03-05");
  ASSERT_TRUE(StrToEngineDateTimeBuffer(buffer.data(), buffer.size(), kTypeDate));
  EXPECT_EQ(Hex(buffer, 4), "1F 31 0B 00");  // day 733,471
  // The ".5" counts as 5 ms, not half a second, hence 1000 + 5.
  buffer = TextBuffer("00:00:01.5");
  ASSERT_TRUE(StrToEngineDateTimeBuffer(buffer.data(), buffer.size(), kTypeTime));
  EXPECT_EQ(Hex(buffer, 4), "ED 03 00 00");  // 1,005 ms

  buffer = TextBuffer("05/03/2009");  // no blank: not a time stamp
  EXPECT_FALSE(StrToDateTimeBuffer(buffer.data(), buffer.size(), kTypeTimeStamp, "dd/mm/yyyy", "hh:mm"));
  double ms;
  std::memcpy(&ms, buffer.data(), 8);
  // A failed timestamp holds day 693,594 at midnight as milliseconds, whereas a failed date,
  // below, holds the bare day number.
  EXPECT_EQ(ms, 693594.0 * 86400000.0);
  buffer = TextBuffer("junk");
  EXPECT_FALSE(StrToDateTimeBuffer(buffer.data(), buffer.size(), kTypeDate, "dd/mm/yyyy", "hh:mm"));
  EXPECT_EQ(Hex(buffer, 4), "5A 95 0A 00");  // 693,594

  buffer = TextBuffer("untouched");
  // Types outside a routine's group succeed without touching the text, for the date-time and the
  // number routines alike.
  EXPECT_TRUE(StrToDateTimeBuffer(buffer.data(), buffer.size(), kTypeString, "dd/mm/yyyy", "hh:mm"));
  EXPECT_TRUE(NumberBufferToStr(buffer.data(), buffer.size(), kTypeInteger, ','));
  EXPECT_EQ(Text(buffer), "untouched");
}

TEST_F(FieldTextTest, NumbersWithSeparator) {
  auto buffer = TextBuffer("1,5");
  ASSERT_TRUE(StrToNumberBuffer(buffer.data(), buffer.size(), kTypeFloat, 0, ','));
  double stored;
  std::memcpy(&stored, buffer.data(), 8);
  EXPECT_EQ(stored, 1.5);
  ASSERT_TRUE(NumberBufferToStr(buffer.data(), buffer.size(), kTypeFloat, ','));
  EXPECT_EQ(Text(buffer), "1,5");

  for (char sep : {',', '.'}) {
    // With four decimals, "0.0001" is the smallest step the record can show. The others check that
    // unused decimals are not written: "-12.34" must not come back as "-12.3400".
    for (const char* text : {"-12.34", "0.0001", "123456.5"}) {
      std::string local = text;
      for (auto& c : local)
        if (c == '.') c = sep;
      buffer = TextBuffer(local);
      ASSERT_TRUE(StrToNumberBuffer(buffer.data(), buffer.size(), kTypeBCD, 4, sep)) << local;
      ASSERT_TRUE(NumberBufferToStr(buffer.data(), buffer.size(), kTypeBCD, sep));
      EXPECT_EQ(Text(buffer), local);
    }
  }

  // Accepting this would turn a grouped thousand into a small number, so the import fails and
  // stores 0.
  buffer = TextBuffer("1.234");
  EXPECT_FALSE(StrToNumberBuffer(buffer.data(), buffer.size(), kTypeFloat, 0, ','));
  std::memcpy(&stored, buffer.data(), 8);
  EXPECT_EQ(stored, 0.0);
  buffer = TextBuffer("abc");
  EXPECT_FALSE(StrToNumberBuffer(buffer.data(), buffer.size(), kTypeBCD, 2, ','));
  // The failure value must be a readable BCD record, not merely cleared bytes, so it is decoded
  // before being compared.
  EXPECT_EQ(BCDValueToCurr(plat::BcdFromBytes(std::span<const uint8_t>(buffer.data(), 34))), plat::Currency());
  EXPECT_THROW(StrToFloatWithSep("1.234", ','), plat::EConvertError);
  EXPECT_THROW(StrToCurrWithSep("1.234", ','), plat::EConvertError);
  EXPECT_EQ(StrToCurrWithSep("1,234", ','), plat::Currency::FromDouble(1.234));
  EXPECT_EQ(FloatToStrWithSep(',', 2.25L), "2,25");
  EXPECT_EQ(CurrToStrWithSep(',', plat::Currency::FromDouble(-3.5)), "-3,5");
}

TEST_F(FieldTextTest, NeverReadsOrWritesPastTheBuffer) {
  // No terminator within the buffer: the text ends at the buffer's end.
  std::vector<uint8_t> buffer(10, '1');
  // All ten digits count as text although nothing ends them, and the 8-byte result then replaces
  // the first eight.
  EXPECT_TRUE(StrToNumberBuffer(buffer.data(), buffer.size(), kTypeFloat, 0, '.'));
  double stored;
  std::memcpy(&stored, buffer.data(), 8);
  EXPECT_EQ(stored, 1111111111.0);
  // Too small for the text: empty text, false.
  std::vector<uint8_t> small(9, 0);
  const double big = -1.2345678901234e-200;
  std::memcpy(small.data(), &big, 8);
  EXPECT_FALSE(NumberBufferToStr(small.data(), small.size(), kTypeFloat, '.'));
  EXPECT_EQ(small[0], 0);
  // A date needs 4 bytes, so even the failure value does not fit and the three bytes must stay as
  // they were.
  std::vector<uint8_t> tiny(3, 'x');
  EXPECT_FALSE(StrToDateTimeBuffer(tiny.data(), tiny.size(), kTypeDate, "dd/mm/yyyy", ""));
  EXPECT_EQ(tiny, std::vector<uint8_t>(3, 'x'));
  // A garbage time stamp exports as the empty text.
  std::vector<uint8_t> garbage(32, 0xFF);
  EXPECT_FALSE(DateTimeBufferToStr(garbage.data(), garbage.size(), kTypeTimeStamp, "dd/mm/yyyy", "hh:mm"));
  EXPECT_EQ(garbage[0], 0);
}

}  // namespace
}  // namespace nimbra
