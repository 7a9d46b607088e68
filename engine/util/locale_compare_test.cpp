/*
 * Checks the compare, case-mapping and character-order routines, first under the byte rules of
 * locale 0, then under ICU locales and an LCID outside the catalog. Fixed cases pin single
 * results, and a parameterized test at the end checks the laws of an ordering on generated
 * strings. Accented literals pass through Cp so that the routines see one byte per character, and
 * most ICU string cases go through Cmp. Expected values are exact, since a changed result would
 * mean a changed index order.
 */
#include "engine/util/locale_compare.h"

#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/util/locale_catalog.h"
#include "platform/rtl/cp1252.h"
#include "testkit/golden.h"

namespace nimbra {
namespace {

constexpr LCID kGerman = 0x0407;
constexpr LCID kTurkish = 0x041F;
constexpr LCID kEnglishUS = 0x0409;

// A UTF-8 source literal holds "ä" as two bytes; the routines under test expect the single byte
// 0xE4.
std::string Cp(std::string_view utf8) { return plat::Utf8ToCp1252(utf8); }

// Goes through c_str(), so a zero byte inside either string ends the compare there. The defaults
// compare whole strings with case significant.
int Cmp(LCID id, const std::string& a, const std::string& b, uint16_t max = 0, bool ic = false) {
  return CompareLocaleStrings(id, a.c_str(), b.c_str(), max, ic);
}

// Position c of the result holds the mapping of byte c, so the string lines up with a 16-per-row
// table: for locale 0 with upper set, position 0x61 holds 0x41.
std::string MapAll(LCID id, bool upper) {
  std::string all;
  for (int c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
  for (auto& ch : all)
    ch = static_cast<char>(upper ? UpperCaseByte(id, static_cast<unsigned char>(ch))
                                 : LowerCaseByte(id, static_cast<unsigned char>(ch)));
  return all;
}

TEST(LocaleIdTest, BuildsAndSplitsIdentifiers) {
  // The sort identifier fills the upper 16 bits: 1 << 16 | 0x0407 is 0x10407, the phone-book LCID.
  EXPECT_EQ(MakeLocaleID(0x0407, 1), 0x10407u);
  // The sub-language starts at bit 10: 1 << 10 is 0x0400, and 7 in the low bits makes 0x0407.
  EXPECT_EQ(MakeLanguageID(7, 1), 0x0407);
  EXPECT_EQ(PrimaryLanguageID(0x0407), 7);
  EXPECT_EQ(SubLanguageID(0x0407), 1);
  // 0xFC07 has all six sub-language bits set, so this is the largest value the field can give.
  EXPECT_EQ(SubLanguageID(0xFC07), 63);
}

TEST(LocaleIdTest, ValidityFollowsTheCatalog) {
  EXPECT_TRUE(IsValidLocaleID(0));
  EXPECT_TRUE(IsValidLocaleID(kGerman));
  EXPECT_TRUE(IsValidLocaleID(kGermanPhoneBookLCID));
  EXPECT_TRUE(IsValidLocaleID(kTurkish));
  EXPECT_FALSE(IsValidLocaleID(0x12345));
  EXPECT_FALSE(IsValidLocaleID(0xFFFFFFFF));
}

TEST(Locale0CaseTest, GoldenTables) {
  // Most letters move by 0x20, but 9A, 9C and 9E move by 0x10 and FF goes to 9F. DF and F7 stay,
  // as neither has a one-byte capital.
  EXPECT_GOLDEN_BYTES(MapAll(0, true),
                      "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F "
                      "10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F "
                      "20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F "
                      "30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F "
                      "40 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F "
                      "50 51 52 53 54 55 56 57 58 59 5A 5B 5C 5D 5E 5F "
                      "60 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F "
                      "50 51 52 53 54 55 56 57 58 59 5A 7B 7C 7D 7E 7F "
                      "80 81 82 83 84 85 86 87 88 89 8A 8B 8C 8D 8E 8F "
                      "90 91 92 93 94 95 96 97 98 99 8A 9B 8C 9D 8E 9F "
                      "A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF "
                      "B0 B1 B2 B3 B4 B5 B6 B7 B8 B9 BA BB BC BD BE BF "
                      "C0 C1 C2 C3 C4 C5 C6 C7 C8 C9 CA CB CC CD CE CF "
                      "D0 D1 D2 D3 D4 D5 D6 D7 D8 D9 DA DB DC DD DE DF "
                      "C0 C1 C2 C3 C4 C5 C6 C7 C8 C9 CA CB CC CD CE CF "
                      "D0 D1 D2 D3 D4 D5 D6 F7 D8 D9 DA DB DC DD DE 9F");
  // The reverse of the table above: 8A, 8C and 8E go up by 0x10 and 9F becomes FF. D7, the
  // multiplication sign, must not turn into F7, the division sign.
  EXPECT_GOLDEN_BYTES(MapAll(0, false),
                      "00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F "
                      "10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F "
                      "20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F "
                      "30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F "
                      "40 61 62 63 64 65 66 67 68 69 6A 6B 6C 6D 6E 6F "
                      "70 71 72 73 74 75 76 77 78 79 7A 5B 5C 5D 5E 5F "
                      "60 61 62 63 64 65 66 67 68 69 6A 6B 6C 6D 6E 6F "
                      "70 71 72 73 74 75 76 77 78 79 7A 7B 7C 7D 7E 7F "
                      "80 81 82 83 84 85 86 87 88 89 9A 8B 9C 8D 9E 8F "
                      "90 91 92 93 94 95 96 97 98 99 9A 9B 9C 9D 9E FF "
                      "A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD AE AF "
                      "B0 B1 B2 B3 B4 B5 B6 B7 B8 B9 BA BB BC BD BE BF "
                      "E0 E1 E2 E3 E4 E5 E6 E7 E8 E9 EA EB EC ED EE EF "
                      "F0 F1 F2 F3 F4 F5 F6 D7 F8 F9 FA FB FC FD FE DF "
                      "E0 E1 E2 E3 E4 E5 E6 E7 E8 E9 EA EB EC ED EE EF "
                      "F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF");
}

TEST(Locale0CaseTest, MapsInPlace) {
  std::string s = Cp("straße Ärger œuvre ÿ");
  // The mapping writes into the string's own buffer. The length cannot change because each byte
  // maps to one byte, which is also why ß stays instead of becoming "SS".
  UpperCaseLocale(0, s.data());
  EXPECT_EQ(s, Cp("STRAßE ÄRGER ŒUVRE Ÿ"));
  LowerCaseLocale(0, s.data());
  EXPECT_EQ(s, Cp("straße ärger œuvre ÿ"));
}

TEST(CompareBytesTest, Cases) {
  const char a[] = "abc", b[] = "abd";
  EXPECT_EQ(CompareBytes(nullptr, b, 3, false), 1);
  // The nil test comes before the count, so even an empty compare gives 1 here, while two real
  // pointers with count 0 give 0.
  EXPECT_EQ(CompareBytes(nullptr, b, 0, false), 1);
  EXPECT_EQ(CompareBytes(a, b, 0, false), 0);
  EXPECT_EQ(CompareBytes(a, b, 2, false), 0);
  EXPECT_EQ(CompareBytes(a, b, 3, false), -1);
  EXPECT_EQ(CompareBytes(a, b, 3, true), 1);
  // Read as signed chars, 0xFF would be -1 and sort below 0x01.
  const unsigned char hi[] = {0xFF}, lo[] = {0x01};
  EXPECT_EQ(CompareBytes(hi, lo, 1, false), 1);  // unsigned
}

TEST(Locale0CompareTest, EdgeCases) {
  // Without folding, "ABC" sorts before "abc" because 0x41 is below 0x61. With a limit of 3,
  // "abcd" and "abcz" are equal, but "ab" still sorts before "abc" because its terminator is
  // compared with 'c'. Folding turns 0xE4 into 0xC4 and 0xFF into 0x9F; 0xDF has no fold and is
  // larger than 'S', hence the 1 against "SS".
  struct Case {
    const char *a, *b;
    uint16_t max;
    bool ignore_case;
    int expected;
  } cases[] = {
      {"abc", "ABC", 0, true, 0},     {"ABC", "abc", 0, false, -1},
      {"abcd", "abcz", 3, false, 0},  {"ab", "abc", 3, false, -1},
      {"ab", "ab", 10, false, 0},     {"abc", "ab", 0, false, 1},
      {"", "", 0, false, 0},          {"", "a", 0, false, -1},
      {"x", "y", 0, false, -1},       {"ab", "ab\0z", 0, false, 0},
      {"\xE4", "\xC4", 0, true, 0},   {"\xFF", "\x9F", 0, true, 0},
      {"\xDF", "SS", 0, true, 1},     {"ABCd", "abcD", 3, true, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CompareLocaleStrings(0, c.a, c.b, c.max, c.ignore_case), c.expected)
        << c.a << " vs " << c.b << " max " << c.max << " ic " << c.ignore_case;
  EXPECT_EQ(CompareLocaleStrings(0, nullptr, "a", 0, false), 1);
  EXPECT_EQ(CompareLocaleChars(0, 'a', 'B'), 1);
  // The byte counts as 128, above 'a' at 97, even where plain char is signed.
  EXPECT_EQ(CompareLocaleChars(0, '\x80', 'a'), 1);
}

TEST(CompareTextIgnoreCaseTest, FoldsThenOrdersBytes) {
  EXPECT_EQ(CompareTextIgnoreCase("Memory", "MEMORY"), 0);
  EXPECT_EQ(CompareTextIgnoreCase(Cp("ärger"), Cp("ÄRGER")), 0);
  EXPECT_EQ(CompareTextIgnoreCase("abc", "abcd"), -1);
  EXPECT_EQ(CompareTextIgnoreCase("b", "A"), 1);
  // Sizes are compared before the text, so texts of different length never reach the folding
  // compare.
  EXPECT_TRUE(SameTextIgnoreCase(".DAT", ".dat"));
  EXPECT_FALSE(SameTextIgnoreCase(".DAT", ".dax"));
}

TEST(IcuCompareTest, GermanAccentsCaseAndPunctuation) {
  // An accent is a secondary difference, and the collator looks only at the primary strength and
  // the case level. A result of 0 therefore does not mean that the bytes are the same.
  EXPECT_EQ(Cmp(kGerman, "a", Cp("á")), 0);
  // The case level puts lower case first, the opposite of locale 0, where 'A' (0x41) comes before
  // 'a' (0x61).
  EXPECT_EQ(Cmp(kGerman, "a", "A"), -1);
  EXPECT_EQ(Cmp(kGerman, "a", "A", 0, true), 0);
  // Punctuation carries a primary weight of its own, so the hyphen makes a difference even when
  // case is ignored.
  EXPECT_NE(Cmp(kGerman, "ab", "a-b"), 0);
  EXPECT_NE(Cmp(kGerman, "ab", "a-b", 0, true), 0);
  // Ä has the primary weight of A and so precedes B; by bytes 0xC4 would follow 0x42.
  EXPECT_EQ(Cmp(kGerman, Cp("Äpfel"), "Birnen"), -1);
  EXPECT_EQ(Cmp(kGerman, "abcd", "abcz", 3), 0);
  EXPECT_EQ(CompareLocaleChars(kGerman, 'a', '\xE1'), 0);
  EXPECT_EQ(CompareLocaleChars(kGerman, 'a', 'A'), -1);
  EXPECT_EQ(CompareLocaleChars(kGerman, 'b', 'A'), 1);
}

TEST(IcuCompareTest, PhoneBookOrder) {
  // Phone-book order expands ü to "ue", so both names have the same primary weights. Plain German
  // order treats ü as an accented u, and the names part at "l" against "e".
  EXPECT_EQ(Cmp(kGermanPhoneBookLCID, Cp("Müller"), "Mueller"), 0);
  EXPECT_NE(Cmp(kGerman, Cp("Müller"), "Mueller"), 0);
}

TEST(IcuCompareTest, UnknownLocale) {
  // String compares report the bad LCID as -2, even for equal strings, so a caller must test for
  // it before reading a negative result as "less". Character compares have no such code and return
  // the byte order.
  EXPECT_EQ(Cmp(0x12345, "a", "b"), -2);
  EXPECT_EQ(Cmp(0x12345, "a", "a", 0, true), -2);
  EXPECT_EQ(CompareLocaleChars(0x12345, 'a', 'b'), -1);
  std::string s = "abc";
  UpperCaseLocale(0x12345, s.data());
  EXPECT_EQ(s, "abc");
  const uint8_t* map = LocaleCharMap(0x12345);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(map[i], i);
}

// Wide texts collate by the same rules as engine text, also for characters
// cp1252 lacks; locale 0 orders the code units.
TEST(IcuCompareTest, WideTextCollatesLikeEngineText) {
  // 'a' sorts before 'B' in German but after it by code unit, 0x61 against 0x42. U+0100 is an A
  // with a macron, which sorts with A. The views of size 4 contain a zero unit after "AB" and must
  // end there.
  struct Case {
    LCID Locale;
    std::u16string_view Left, Right;
    int Expected;
  } cases[] = {
      {kGerman, u"\u00c4pfel", u"Birnen", -1},
      {kGerman, u"a", u"B", -1},
      {kGerman, u"a", u"A", -1},
      {kGerman, u"A", u"AB", -1},
      {kGerman, u"\u0100", u"B", -1},
      {kGermanPhoneBookLCID, u"M\u00fcller", u"Mueller", 0},
      {0, u"a", u"B", 1},
      {0, u"A", u"AB", -1},
      {0, std::u16string_view(u"AB\0x", 4), u"AB", 0},
      {kGerman, std::u16string_view(u"AB\0x", 4), u"AB", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareLocaleWideText(c.Locale, c.Left, c.Right), c.Expected) << c.Locale;
    EXPECT_EQ(CompareLocaleWideText(c.Locale, c.Right, c.Left), -c.Expected) << c.Locale << " (swapped)";
  }
  // Kept out of the table because -2 is an error code: swapping the texts gives -2 again, not 2.
  EXPECT_EQ(CompareLocaleWideText(0x12345, u"a", u"b"), -2);
}

TEST(IcuCaseTest, TurkishDottedIStaysAndOthersMap) {
  std::string s = "iI";
  UpperCaseLocale(kTurkish, s.data());
  EXPECT_EQ(s, "iI");
  LowerCaseLocale(kTurkish, s.data());
  EXPECT_EQ(s, "iI");
  s = Cp("aäß");
  UpperCaseLocale(kGerman, s.data());
  EXPECT_EQ(s, Cp("AÄß"));  // ß upper-cases to "SS", not one byte
  s = "iI";
  UpperCaseLocale(kEnglishUS, s.data());
  EXPECT_EQ(s, "II");
}

TEST(IcuCharMapTest, OrdersBytesByLocale) {
  const uint8_t* map = LocaleCharMap(kGerman);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(map[i], i);
  // Sorting a copy of the upper part must give 32 to 255 exactly once each, which shows that no
  // byte is lost or doubled.
  std::vector<uint8_t> rest(map + 32, map + 256);
  std::sort(rest.begin(), rest.end());
  for (int i = 0; i < 224; ++i) ASSERT_EQ(rest[i], i + 32);  // a permutation
  // Checking neighbours is enough for a sorted table. Equal results are allowed because bytes such
  // as 'a' and 0xE1 compare as 0 and are then placed by byte value.
  for (int i = 33; i < 256; ++i)
    ASSERT_LE(CompareLocaleChars(kGerman, static_cast<char>(map[i - 1]), static_cast<char>(map[i])),
              0);
  auto pos = [&](char c) { return std::find(map, map + 256, static_cast<uint8_t>(c)) - map; };
  EXPECT_LT(pos('a'), pos('A'));
  EXPECT_LT(pos('A'), pos('b'));
}

TEST(IcuCharMapTest, ParallelFirstRequestsAgree) {
  // No other test here asks for this locale, so the threads can meet while its data is still being
  // built.
  constexpr LCID kFrench = 0x040C;
  std::vector<std::thread> threads;
  std::vector<const uint8_t*> maps(4);
  std::vector<int> compares(4);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Each thread writes only its own element, and the results are read after the joins, so the
      // vectors need no lock.
      maps[t] = LocaleCharMap(kFrench);
      compares[t] = CompareLocaleStrings(kFrench, "a", "B", 0, false);
    });
  for (auto& th : threads) th.join();
  for (int t = 1; t < 4; ++t) {
    // Compares the pointers, not the contents: all threads must get the one shared table.
    EXPECT_EQ(maps[t], maps[0]);
    EXPECT_EQ(compares[t], -1);
  }
}

// B-trees need a total order: antisymmetric, transitive, and a compare cut at
// MaxLength equal to comparing the cut strings.
class CompareOrderProperties : public testing::TestWithParam<std::pair<LCID, bool>> {};

TEST_P(CompareOrderProperties, HoldOnRandomStrings) {
  const auto [id, ignore_case] = GetParam();
  // The fixed seed repeats the same strings on every run, so a failure can be reproduced.
  std::mt19937 rng(1234);
  const std::string alphabet = Cp("aAáÁbB-_ 0zZäÄöüßeE.,\x81\x9F\xFF");
  auto random_string = [&] {
    // Lengths run from 0 to 5, so empty strings and prefixes of other strings can occur.
    std::string s(rng() % 6, ' ');
    for (auto& c : s) c = alphabet[rng() % alphabet.size()];
    return s;
  };
  std::vector<std::string> strings;
  for (int i = 0; i < 60; ++i) strings.push_back(random_string());
  for (const auto& a : strings)
    for (const auto& b : strings) {
      // Each string also meets itself, where only 0 passes. An error result of -2 in both
      // directions would fail too, as -2 is not the negative of -2.
      const int ab = Cmp(id, a, b, 0, ignore_case), ba = Cmp(id, b, a, 0, ignore_case);
      ASSERT_EQ(ab, -ba) << a << " / " << b;
      // The limit counts characters before collation, so under phone-book order ü uses up one of
      // them although it collates like two letters.
      for (uint16_t max : {1, 2, 3}) {
        const std::string ca = a.substr(0, max), cb = b.substr(0, max);
        ASSERT_EQ(Cmp(id, a, b, max, ignore_case), Cmp(id, ca, cb, 0, ignore_case))
            << a << " / " << b << " max " << max;
      }
    }
  for (const auto& a : strings) {
    for (const auto& b : strings) {
      for (const auto& c : strings) {
        const int ab = Cmp(id, a, b, 0, ignore_case), bc = Cmp(id, b, c, 0, ignore_case);
        // Other outcomes need no branch, because the loops visit the 60 strings in every order and
        // reach the reversed triple as well.
        if (ab <= 0 && bc <= 0) {
          ASSERT_LE(Cmp(id, a, c, 0, ignore_case), 0) << a << b << c;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Locales, CompareOrderProperties,
                         testing::Values(std::pair<LCID, bool>{0, false},
                                         std::pair<LCID, bool>{0, true},
                                         std::pair<LCID, bool>{kGerman, false},
                                         std::pair<LCID, bool>{kGerman, true},
                                         std::pair<LCID, bool>{kGermanPhoneBookLCID, false},
                                         std::pair<LCID, bool>{kTurkish, true}));

}  // namespace
}  // namespace nimbra
