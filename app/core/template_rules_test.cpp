// The template list's cell texts and its folder filter statement.
#include "app/core/template_rules.h"

#include <gtest/gtest.h>

namespace hammerlook {
namespace {

// Each case runs one raw text through TemplateCellText, which needs no database or grid.
TEST(TemplateCellText, ShowsTheDisplayRules) {
  struct Case {
    const char* field;
    std::optional<std::string> raw;
    const char* shown;
  };
  // Several lists are tested at their edge, with the last valid ordinal next to the first one
  // beyond: ItemType 3 and 4, BidRange 9 and 10, EndDate 14 and 15. A NULL SellerType reads as
  // ordinal 0 and shows "Alle", while a NULL text column shows nothing.
  const Case cases[] = {
      {"MinPrice", "-1", ""},          {"MaxPrice", "-1", ""},
      {"MinPrice", "12,5", "12,5"},    {"MaxPrice", std::nullopt, ""},
      {"MaxDistance", "0", ""},        {"MaxDistance", "25", "25"},
      {"ItemLocation", "0", ""},       {"ItemLocation", "1", "Standort"},
      {"ItemLocation", "2", "Verfügbarkeit"}, {"ItemLocation", "3", ""},
      {"ItemCondition", "0", "Alle"},  {"ItemCondition", "1", "Neu"},
      {"ItemCondition", "2", "Genbraucht"}, {"ItemCondition", "-1", ""},
      {"ItemType", "3", "Nur Shop-Artikel"}, {"ItemType", "4", ""},
      {"SellerType", "2", "Gewerblich"}, {"SellerType", std::nullopt, "Alle"},
      {"BidRange", "9", ">30"},        {"BidRange", "10", ""},
      {"EndDate", "14", "5 Tage"},     {"EndDate", "15", ""},
      {"EndDate", "x", ""},            {"InDescription", "Wahr", "Ja"},
      {"PayPal", "Falsch", "Nein"},    {"LocalPickUpOnly", std::nullopt, "Nein"},
      {"SellerTopRated", "", "Nein"},  {"Query", "Käfer", "Käfer"},
      {"Seller", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TemplateCellText(c.field, c.raw), c.shown) << c.field << "=" << c.raw.value_or("<null>");
  }
}

// The first two kinds do not use folder ids, so they rely on the empty default argument.
TEST(TemplatesFilterStatement, BuildsTheStatementOfEachNode) {
  EXPECT_EQ(TemplatesFilterStatement(TemplateFolderKind::All), "SELECT * FROM Templates");
  EXPECT_EQ(TemplatesFilterStatement(TemplateFolderKind::WithoutFolder),
            "SELECT * FROM Templates WHERE (TemplatesCatId IS NULL) OR (TemplatesCatId = '-1')");
  EXPECT_EQ(TemplatesFilterStatement(TemplateFolderKind::Folder, {"A", "B", "C"}),
            "SELECT * FROM Templates WHERE TemplatesCatId IN ('A','B','C')");
}

// The id holds four quotes. Each is doubled, so everything from x to the last 1 stays inside one
// literal.
TEST(TemplatesFilterStatement, DoublesAQuoteInsideAnId) {
  EXPECT_EQ(TemplatesFilterStatement(TemplateFolderKind::Folder, {"x') OR ('1'='1"}),
            "SELECT * FROM Templates WHERE TemplatesCatId IN ('x'') OR (''1''=''1')");
  // Two quotes become four, and the enclosing pair makes six.
  EXPECT_EQ(SqlQuoted("''"), "''''''");
}

}  // namespace
}  // namespace hammerlook
