// The misspelling generator: the documented example, duplicates, the
// character limit and texts outside ASCII.
#include "app/core/typo_variants.h"

#include <gtest/gtest.h>

#include "platform/rtl/utf8.h"

namespace hammerlook {
namespace {

TEST(TypoVariants, RadGivesTheDocumentedList) {
  EXPECT_EQ(BuildTypoVariants("Rad", false),
            "(ad,ard,rrad,rd,rda,raad,ra,radd,tad,ead,rsd,raf,ras,rrd,aad,raa,rdd,rat)");
  EXPECT_EQ(BuildTypoVariants("", false), "()");
  EXPECT_EQ(BuildTypoVariants("   ", false), "()");
}

TEST(TypoVariants, EachVariantOnceAndTheOriginalOnlyWhenAsked) {
  const std::string v = BuildTypoVariants("hallo", false);
  EXPECT_EQ(v.find("(allo,ahllo,hhallo,hllo,hlalo,haallo,halo,"), 0u);
  EXPECT_EQ(v.find(",halo,"), v.rfind(",halo,"));
  EXPECT_NE(v.find("(allo,"), std::string::npos);
  EXPECT_EQ(BuildTypoVariants("ab", true).substr(0, 4), "(ab,");
}

TEST(TypoVariants, UmlautsAreLoweredAndLookedUpAsCharacters) {
  const std::string v = BuildTypoVariants("Äpfel", false);
  EXPECT_NE(v.find("(pfel,"), std::string::npos);  // ä dropped as one character
  EXPECT_NE(v.find("öpfel"), std::string::npos);   // left neighbour of ä
  EXPECT_EQ(v.find("Ä"), std::string::npos);
}

TEST(TypoVariants, BlanksBecomePlusAndAreNeverChanged) {
  const std::string v = BuildTypoVariants("a b", false);
  EXPECT_EQ(v.find(' '), std::string::npos);
  EXPECT_NE(v.find("(+b,"), std::string::npos);  // "a" dropped keeps the blank
}

TEST(TypoVariants, LongTextsStayWithinTheLimitAndShorterVariantsStillFit) {
  struct Case {
    std::string text;
  };
  std::string emoji;
  for (int i = 0; i < 100; ++i) emoji += "\xF0\x9F\x99\x82";
  const Case cases[] = {{"fahrradschloss mit zahlenkombination"}, {std::string(10000, 'x')}, {emoji},
                        {std::string(200, 'q')}};
  for (const Case& c : cases) {
    const std::string v = BuildTypoVariants(c.text, false);
    EXPECT_LT(plat::Utf8Length(v), kTypoVariantsLimit + 2) << c.text.substr(0, 20);
    EXPECT_EQ(v.front(), '(');
    EXPECT_EQ(v.back(), ')');
    EXPECT_NE(v.substr(v.size() - 2), ",)");
  }
  // Near the limit a doubled (longer) variant is skipped and the next
  // shorter one still joins, so the list fills up to the limit.
  const std::string v = BuildTypoVariants("abcdefghij", false);
  EXPECT_GE(v.size(), kTypoVariantsLimit - 10);
  EXPECT_LT(v.size(), kTypoVariantsLimit + 1);
}

}  // namespace
}  // namespace hammerlook
