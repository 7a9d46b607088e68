/*
 * Checks splitting, searching, cutting and padding at their edges: empty text, absent separators,
 * and counts that are zero, negative or too large. The last test covers the character sets and bit
 * helpers of char_sets.h.
 */
#include "engine/util/string_pieces.h"

#include <gtest/gtest.h>

#include "engine/util/char_sets.h"

namespace nimbra {
namespace {

std::vector<std::string> Split(const std::string& text, const std::string& sep) {
  plat::TStringList list;
  // The leftover entry shows that SplitToStrings clears the list; otherwise it would lead each
  // result.
  list.Add("stale");
  SplitToStrings(text, sep, list);
  std::vector<std::string> out;
  for (int i = 0; i < list.Count(); ++i) out.push_back(list.Strings(i));
  return out;
}

TEST(StringPiecesTest, SplitToStrings) {
  using V = std::vector<std::string>;
  EXPECT_EQ(Split("a,b,,c", ","), (V{"a", "b", "", "c"}));
  EXPECT_EQ(Split("a,b,", ","), (V{"a", "b"}));
  EXPECT_EQ(Split(",a", ","), (V{"", "a"}));
  EXPECT_EQ(Split("", ","), V{});
  EXPECT_EQ(Split("a::b", "::"), (V{"a", "b"}));
  // With an empty separator the whole text is a single piece.
  EXPECT_EQ(Split("a,b", ""), (V{"a,b"}));
}

TEST(StringPiecesTest, NextStrPiece) {
  std::string text = "key=value=more", piece;
  // Only the first separator is used up; the second stays in the remaining text.
  NextStrPiece(text, "=", piece);
  EXPECT_EQ(piece, "key");
  EXPECT_EQ(text, "value=more");
  text = "plain";
  NextStrPiece(text, "=", piece);
  EXPECT_EQ(piece, "plain");
  EXPECT_EQ(text, "");
}

TEST(StringPiecesTest, Positions) {
  EXPECT_EQ(StrPos("b", "abcb"), 2);
  EXPECT_EQ(StrPos("x", "abc"), 0);
  EXPECT_EQ(StrPos("", "abc"), 0);
  EXPECT_EQ(LastPos("b", "abcb"), 4);
  // The result is where the last occurrence starts, not where it ends.
  EXPECT_EQ(LastPos("bc", "abcbc"), 4);
  EXPECT_EQ(LastPos("x", "abc"), 0);
  EXPECT_EQ(LastPos("", "abc"), 3);
}

TEST(StringPiecesTest, PiecesAndPadding) {
  EXPECT_EQ(LeftStr("abc", 2), "ab");
  EXPECT_EQ(LeftStr("abc", 5), "abc");
  EXPECT_EQ(LeftStr("abc", -1), "");
  EXPECT_EQ(RightStr("abc", 2), "bc");
  EXPECT_EQ(RightStr("abc", 10), "abc");
  EXPECT_EQ(RightStr("abc", 0), "");
  EXPECT_EQ(MidStr("abcdef", 2, 3), "bcd");
  // A Count that runs past the end is cut to what is left.
  EXPECT_EQ(MidStr("abcdef", 5, 10), "ef");
  EXPECT_EQ(MidStr("abc", 7, 1), "");
  EXPECT_EQ(MidStr("abc", 0, 2), "ab");
  EXPECT_EQ(PadLeft("7", 3, '0'), "007");
  EXPECT_EQ(PadRight("ab", 4, '.'), "ab..");
  EXPECT_EQ(PadLeft("abcd", 2, '0'), "abcd");
  EXPECT_EQ(RepeatString("ab", 3), "ababab");
  EXPECT_EQ(RepeatString("ab", 0), "");
  EXPECT_EQ(RepeatString("ab", -2), "");
  EXPECT_EQ(RepeatString("", 2147483647), "");  // at once, not 2^31 empty rounds
}

TEST(CharSetsTest, RoundTripAndBits) {
  // The explicit length 5 keeps the zero byte and the FF after it in the set.
  const TCharSet set = StrToCharSet(std::string("cab\0\xFF", 5));
  EXPECT_TRUE(set.Contains(0));
  // Characters come out in code order, whatever order they went in: "cab" returns as "abc".
  EXPECT_EQ(CharSetToStr(set), "abc\xFF");  // character 0 is never written
  EXPECT_EQ(set.Bits[0], 1);                // bit 0 of byte 0 is character 0
  // 97, 98 and 99 are bits 1, 2 and 3 of byte 12, and 2 + 4 + 8 = 0x0E.
  EXPECT_EQ(set.Bits[12], 0x0E);            // 'a' = 97 is bit 1 of byte 12
  uint32_t word = 0;
  SetBitValue(word, 31, true);
  SetBitValue(word, 0, true);
  EXPECT_EQ(word, 0x80000001u);
  EXPECT_TRUE(BitIsSet(word, 31));
  SetBitValue(word, 31, false);
  EXPECT_FALSE(BitIsSet(word, 31));
  // Bit 32 lies outside the word and must read as not set.
  EXPECT_FALSE(BitIsSet(word, 32));
}

}  // namespace
}  // namespace nimbra
