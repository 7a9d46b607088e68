/*
 * Checks the SQL literal helpers with small tables and the character classes over the whole byte
 * range.
 */
#include "engine/util/sql_text.h"

#include <gtest/gtest.h>

namespace nimbra {
namespace {

// The opening quote is written before the first character is seen, so text that starts with a
// control character begins with an empty literal. Text that ends with one gets no closing quote,
// as in 'x'+#9.
TEST(QuotedSQLStrTest, Cases) {
  struct Case {
    std::string text, expected;
  } cases[] = {
      {"", "''"},
      {"O'Brien", "'O''Brien'"},
      {"a\r\nb", "'a'+#13+#10+'b'"},
      {"\rx", "''+#13+'x'"},
      {"x\t", "'x'+#9"},
      {"\t'", "''+#9+''''"},
      {std::string("a\0b", 3), "'a'+#0+'b'"},
  };
  for (const auto& c : cases) EXPECT_EQ(QuotedSQLStr(c.text), c.expected) << c.text;
}

TEST(UndoubleQuotesTest, Cases) {
  EXPECT_EQ(UndoubleQuotes('\'', "'O''Brien'"), "'O'Brien'");
  // The outer quotes get no special treatment: four quotes are two pairs, and each pair loses one.
  EXPECT_EQ(UndoubleQuotes('\'', "''''"), "''");
  EXPECT_EQ(UndoubleQuotes('\'', "a\"\"b"), "a\"\"b");
  EXPECT_EQ(UndoubleQuotes('"', "\"a\"\"b\""), "\"a\"b\"");
  EXPECT_EQ(UndoubleQuotes(0, "a''b\"\"c"), "a'b\"c");
  // Pairs are taken from the end, so the last two quotes become one and the first is left alone.
  EXPECT_EQ(UndoubleQuotes('\'', "'''"), "''");
  EXPECT_EQ(UndoubleQuotes('\'', ""), "");
}

TEST(RemoveLineBreaksTest, RemovesBoth) { EXPECT_EQ(RemoveLineBreaks("a\r\nb\nc\r"), "abc"); }

TEST(CharClassTest, Table) {
  // Counting in int reaches all 256 values; the cast also covers bytes that are negative where
  // char is signed.
  for (int c = 0; c < 256; ++c) {
    const char ch = static_cast<char>(c);
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    EXPECT_EQ(IsIdentStartChar(ch), letter || c == '_' || (c >= 128 && c <= 254)) << c;
    EXPECT_EQ(IsDigit(ch), c >= '0' && c <= '9') << c;
    EXPECT_EQ(IsIdentChar(ch), IsIdentStartChar(ch) || IsDigit(ch)) << c;
    EXPECT_EQ(IsIdentSpecialChar(ch), c == '!' || c == '$' || c == '@') << c;
  }
  for (char c : std::string("*+,-./:;<=>\\`")) EXPECT_TRUE(IsSymbolChar(c)) << c;
  // The explicit length 9 keeps the final zero byte in the test.
  for (char c : std::string("()'\"_a0 \0", 9)) EXPECT_FALSE(IsSymbolChar(c)) << c;
}

}  // namespace
}  // namespace nimbra
