#include "platform/rtl/cp1252.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "platform/rtl/utf8.h"

namespace plat {
namespace {

TEST(Cp1252, EveryByteRoundTrips) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string utf8 = Cp1252ToUtf8(all);
  EXPECT_EQ(Utf8ToCp1252(utf8), all);
  for (int b = 0; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(one)), one) << "byte " << b;
  }
}

// Each byte converts to the UTF-8 of its code point, alone and inside text
// of every mix (ASCII runs, two- and three-byte forms side by side).
TEST(Cp1252, EveryByteBecomesTheUtf8OfItsCodePoint) {
  std::string all_cp1252, all_utf8;
  for (int b = 0; b < 256; ++b) {
    std::string expected;
    AppendUtf8(expected, Cp1252ToCodePoint(static_cast<unsigned char>(b)));
    EXPECT_EQ(Cp1252ToUtf8(std::string(1, static_cast<char>(b))), expected) << "byte " << b;
    all_cp1252 += static_cast<char>(b);
    all_utf8 += expected;
    all_cp1252 += 'x';
    all_utf8 += 'x';
  }
  EXPECT_EQ(Cp1252ToUtf8(all_cp1252), all_utf8);
  EXPECT_EQ(Cp1252ToUtf8(""), "");
}

// Converting into a string replaces whatever it held, short and long texts
// alike.
TEST(Cp1252, ConvertingIntoAStringReplacesItsText) {
  std::string euros;
  for (int i = 0; i < 300; ++i) euros += "€";
  const std::pair<std::string, std::string> cases[] = {
      {"Gr\xf6\xdf" "e \x80", "Größe €"}, {"", ""}, {std::string(300, '\x80'), euros}, {"xxxxxxx", "xxxxxxx"}};
  std::string out = "Text, der vorher da war und länger ist als der neue";
  for (const auto& [in, expected] : cases) {
    Cp1252ToUtf8(in, out);
    EXPECT_EQ(out, expected);
  }
}

TEST(Cp1252, KnownCharacters) {
  struct Case {
    std::string cp1252;
    std::string utf8;
  };
  const Case cases[] = {
      {"\x80", "€"},
      {"Preis 5\x80", "Preis 5€"},
      {"\xC4pfel \xFC\xDF", "Äpfel üß"},
      {"\x84Zitat\x93", "„Zitat“"},
      {"\x8A\x9A\x8E\x9E\x9F", "ŠšŽžŸ"},
      {"\x99 \x96 \x97 \x85", "™ – — …"},
      // The undefined bytes stand for the C1 controls of the same value.
      {"\x81\x8D\x8F\x90\x9D", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"},
      {"\xA0\xFF", "\xC2\xA0ÿ"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Cp1252ToUtf8(c.cp1252), c.utf8) << c.utf8;
    EXPECT_EQ(Utf8ToCp1252(c.utf8), c.cp1252) << c.utf8;
  }
}

TEST(Cp1252, UnmappableAndInvalidUtf8BecomeQuestionMarks) {
  struct Case {
    std::string utf8;
    std::string cp1252;
  };
  const Case cases[] = {
      // Characters cp1252 cannot hold: one "?" each.
      {"Ω", "?"},
      {"日本", "??"},
      {"a😀b", "a?b"},
      {"\xC2\x80", "?"},  // U+0080 is a C1 control cp1252 has no byte for
      // Invalid UTF-8: one "?" for each bad byte.
      {"\x80", "?"},
      {"a\xBF\xBF", "a??"},
      {"\xC3", "?"},                  // truncated at the end
      {"\xE2\x82" "A", "??A"},        // truncated before another character
      {"\xC0\x80", "??"},             // overlong NUL
      {"\xE0\x80\xAF", "???"},        // overlong "/"
      {"\xED\xA0\x80", "???"},        // surrogate U+D800
      {"\xF4\x90\x80\x80", "????"},   // above U+10FFFF
      {"\xF8\x88\x80\x80\x80", "?????"},
      {"\xFE\xFF", "??"},
      {"\xC3\xA4\xC3", "\xE4?"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Utf8ToCp1252(c.utf8), c.cp1252) << testing::PrintToString(c.utf8);
  }
}

TEST(Cp1252, SingleCharacterLookups) {
  EXPECT_EQ(Cp1252ToCodePoint(0x80), U'€');
  EXPECT_EQ(Cp1252ToCodePoint(0x41), U'A');
  EXPECT_EQ(CodePointToCp1252(U'€'), 0x80);
  EXPECT_EQ(CodePointToCp1252(0x9D), 0x9D);
  EXPECT_EQ(CodePointToCp1252(U'Ω'), std::nullopt);
  EXPECT_EQ(CodePointToCp1252(0x110000), std::nullopt);
}

}  // namespace
}  // namespace plat
