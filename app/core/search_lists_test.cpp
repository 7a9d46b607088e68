// The fixed lists of the search form and their lookups.
#include "app/core/search_lists.h"

#include <gtest/gtest.h>

#include <string>

namespace hammerlook {
namespace {

// Pins the positions as well as the ids, since the lookups return positions and inserting a site
// in the middle would shift those after it.
TEST(SearchLists, SitesInOrderWithTheirIds) {
  ASSERT_EQ(Sites().size(), 19u);
  EXPECT_STREQ(Sites()[0].global_id, "EBAY-DE");
  const std::string de = SiteText(Sites()[0]);
  // Compares only from the "(" on, so the test does not depend on the domain's spelling.
  EXPECT_EQ(de.substr(de.find('(')), "(Deutschland)");
  EXPECT_NE(SiteText(Sites()[2]), SiteText(Sites()[3]));  // the two Belgian sites differ by their domain
  EXPECT_STREQ(Sites()[2].global_id, "EBAY-NLBE");
  EXPECT_STREQ(Sites()[3].global_id, "EBAY-FRBE");
  EXPECT_STREQ(Sites()[18].global_id, "EBAY-PL");
  struct Case {
    const char* id;
    int index;
  };
  // Covers a match, the same id in lower case, and two misses that fall back to 0.
  const Case cases[] = {{"EBAY-ENCA", 4}, {"ebay-enca", 4}, {"", 0}, {"EBAY-XX", 0}, {"EBAY-PH", 17}};
  for (const Case& c : cases) EXPECT_EQ(SiteIndexOf(c.id), c.index) << c.id;
  EXPECT_NE(SiteText(Sites()[4]).find("(Kanada)"), std::string::npos);
}

TEST(SearchLists, CountriesAndTheirCodes) {
  ASSERT_EQ(Countries().size(), 245u);
  EXPECT_STREQ(Countries()[0], "Deutschland (DE)");
  EXPECT_STREQ(Countries()[244], "Zypern (CY)");
  // The entry occurs twice in the list; the upper position has to win.
  EXPECT_EQ(CountryIndexOf("Deutschland (DE)"), 0);
  EXPECT_EQ(CountryIndexOf("Nirgendwo (NW)"), -1);
  // A stored U+0081 selects the entry written with "ü".
  const int ci = CountryIndexOf("Elfenbeink\xC2\x81ste (CI)");
  ASSERT_GE(ci, 0);
  EXPECT_STREQ(Countries()[static_cast<size_t>(ci)], "Elfenbeinküste (CI)");
  // The literal is split after \x81 because the "d" that follows is itself a hexadecimal digit and
  // would be read as part of the escape.
  EXPECT_EQ(CountryIndexOf("Französische S\xC2\x81" "dgebiete (TF)"), CountryIndexOf("Französische Südgebiete (TF)"));
  struct Case {
    const char* text;
    const char* code;
  };
  // "x(" has nothing after the parenthesis and must give an empty code without reading past the
  // end.
  const Case cases[] = {{"Deutschland (DE)", "DE"}, {"", ""}, {"Elfenbeinküste (CI)", "CI"}, {"x(", ""}};
  for (const Case& c : cases) EXPECT_EQ(CountryCode(c.text), c.code) << c.text;
}

TEST(SearchLists, FixedBoxes) {
  EXPECT_EQ(BidRangeEntries().size(), 10u);
  EXPECT_EQ(EndDateEntries().size(), 16u);
  // Checks the text at the constant's position, which the length check at compile time cannot do.
  EXPECT_STREQ(EndDateEntries()[kEndDateTimeRange], "Zeitbereich");
  EXPECT_STREQ(ItemTypeEntries()[3], "Nur Shop-Artikel");
  EXPECT_STREQ(SellerTypeEntries()[2], "Gewerblich");
  EXPECT_STREQ(ItemConditionEntries()[2], "Gebraucht");
}

}  // namespace
}  // namespace hammerlook
