/*
 * Tests creation, formatting and parsing of GUIDs against each other and against fixed text.
 * Random GUIDs can be checked only for shape, round trip and difference, so a second test pins the
 * digit order with known field values, and a third feeds the parser malformed text.
 */
#include "platform/rtl/guid.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/rtl/exceptions.h"

namespace plat {
namespace {

bool IsUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

TEST(Guid, CreatedGuidsHaveVersionFourShapeAndDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const TGUID g = CreateGUID();
    const std::string text = GUIDToString(g);
    // ASSERT leaves the test on a wrong length, so the fixed positions below exist.
    ASSERT_EQ(text.size(), 38u);
    for (std::size_t p = 0; p < text.size(); ++p) {
      if (p == 0) {
        EXPECT_EQ(text[p], '{');
      } else if (p == 37) {
        EXPECT_EQ(text[p], '}');
      } else if (p == 9 || p == 14 || p == 19 || p == 24) {
        EXPECT_EQ(text[p], '-') << text;
      } else {
        EXPECT_TRUE(IsUpperHex(text[p])) << text;
      }
    }
    // Position 15 is the first digit of D3, after the brace, 8 digits, a hyphen, 4 digits and a
    // hyphen; position 20 is the first digit of D4[0].
    EXPECT_EQ(text[15], '4') << text;                        // version
    EXPECT_NE(std::string("89AB").find(text[20]), std::string::npos) << text;  // variant
    EXPECT_EQ(StringToGUID(text), g);
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(Guid, TextFormAndParse) {
  TGUID g;
  g.D1 = 0x0123ABCD;
  // The zeros in D2 and D4[1] show that short values are padded to full width.
  g.D2 = 0x00EF;
  g.D3 = 0x4A01;
  g.D4 = {0x8F, 0x00, 0x10, 0x32, 0x54, 0x76, 0x98, 0xBA};
  EXPECT_EQ(GUIDToString(g), "{0123ABCD-00EF-4A01-8F00-1032547698BA}");
  EXPECT_EQ(StringToGUID("{0123ABCD-00EF-4A01-8F00-1032547698BA}"), g);
  EXPECT_EQ(StringToGUID("{0123abcd-00ef-4a01-8f00-1032547698ba}"), g);
  EXPECT_EQ(GUIDToString(TGUID{}), "{00000000-0000-0000-0000-000000000000}");
}

TEST(Guid, BadTextRaisesConvertErrorNamingIt) {
  // The entry with the moved separator still has 38 characters, so the position check must catch
  // it, not the length check.
  const char* bad[] = {
      "",
      "0123ABCD-00EF-4A01-8F00-1032547698BA",      // no braces
      "{0123ABCD-00EF-4A01-8F00-1032547698BA",     // 37 characters
      "{0123ABCD-00EF-4A01-8F00-1032547698BA}x",   // 39 characters
      "{0123ABCD-00EF-4A01-8F00-1032547698BG}",    // not a hex digit
      "{0123ABCD+00EF-4A01-8F00-1032547698BA}",    // wrong separator
      "{0123ABCD-00EF-4A018-F00-1032547698BA}",    // separator moved
      "(0123ABCD-00EF-4A01-8F00-1032547698BA)",
      "{ 123ABCD-00EF-4A01-8F00-1032547698BA}",
  };
  for (const char* text : bad) {
    try {
      StringToGUID(text);
      // Reached if the parser did not throw; without it, accepted text would pass unnoticed.
      ADD_FAILURE() << "accepted " << text;
    } catch (const EConvertError& e) {
      EXPECT_NE(e.Message.find(std::string("\"") + text + "\""), std::string::npos) << e.Message;
    }
  }
}

}  // namespace
}  // namespace plat
