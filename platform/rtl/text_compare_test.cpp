#include "platform/rtl/text_compare.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace plat {
namespace {

TEST(TextCompare, CaseInsensitiveByIcuSimpleFolding) {
  struct Case {
    std::string a, b;
    int expected;
  };
  const Case cases[] = {
      {"", "", 0},
      {"", "a", -1},
      {"abc", "ABC", 0},
      {"abc", "abd", -1},
      {"ab", "ABC", -1},
      {"Äpfel", "äPFEL", 0},
      {"Öl", "öL", 0},
      {"ÄPFEL", "apfel", 1},       // "ä" folds to U+00E4, after "a"
      {"ΣΑΣ", "σας", 0},           // final sigma folds to sigma
      {"Ǆ", "ǆ", 0},               // title/upper/lower case digraph
      {"ＡＢ", "ａｂ", 0},         // full-width letters
      {"straße", "STRASSE", 1},    // simple folding keeps "ß" one letter
      {"İ", "i", 1},               // no simple folding for dotted capital I
      {"a😀", "A😀", 0},
      // Invalid bytes compare as values of their own, equal only to themselves.
      {"a\xFF", "A\xFF", 0},
      {"\xFE", "\xFF", -1},
      {"\xC3", "\xC3\xA4", 1},     // a bad byte sorts after every character
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareTextUtf8(c.a, c.b), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(CompareTextUtf8(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
  }
}

// SameText tells names apart by their first characters when it can; it
// must agree with the full comparison for every pair of first characters,
// and where a first character is not ASCII (the Kelvin sign folds to "k").
TEST(TextCompare, SameTextAgreesWithTheComparison) {
  for (int a = 1; a < 0x80; ++a) {
    for (int b = 1; b < 0x80; ++b) {
      const std::string x = std::string(1, static_cast<char>(a)) + "ame";
      const std::string y = std::string(1, static_cast<char>(b)) + "AME";
      EXPECT_EQ(SameText(x, y), CompareTextUtf8(x, y) == 0) << a << " vs " << b;
    }
  }
  const std::pair<std::string, std::string> pairs[] = {
      {"\u212Aelvin", "kelvin"}, {"KELVIN", "\u212Aelvin"}, {"", ""}, {"", "a"}, {"Äpfel", "äPFEL"}, {"Öl", "Ol"}};
  for (const auto& [x, y] : pairs) {
    EXPECT_EQ(SameText(x, y), CompareTextUtf8(x, y) == 0) << x << " vs " << y;
    EXPECT_EQ(SameText(y, x), CompareTextUtf8(y, x) == 0) << y << " vs " << x;
  }
  EXPECT_TRUE(SameText("\u212Aelvin", "kelvin"));
}

TEST(TextCompare, CaseSensitiveIsByteOrder) {
  EXPECT_EQ(CompareStrUtf8("ABC", "abc"), -1);
  EXPECT_EQ(CompareStrUtf8("ä", "z"), 1);
  EXPECT_EQ(CompareStrUtf8("abc", "abc"), 0);
  EXPECT_EQ(CompareStrUtf8("ab", "abc"), -1);
}

}  // namespace
}  // namespace plat
