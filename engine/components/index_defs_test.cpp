// TNIMBRAIndexDefs: finding an index for fields, the option rules, the
// assignment rules, display names and the German texts.
#include "engine/components/index_defs.h"

#include <gtest/gtest.h>

#include "platform/rtl/exceptions.h"

namespace {

using namespace nimbra;
using namespace plat;

// Returns an empty text when nothing is raised, so a missing error shows up as a failed
// comparison. Exceptions of other types pass through to the test framework.
std::string ErrorText(const std::function<void()>& Call) {
  try {
    Call();
  } catch (const EDatabaseError& e) {
    return e.what();
  }
  return "";
}

TEST(NIMBRAIndexDefs, GetIndexForFields) {
  TNIMBRAIndexDefs defs(nullptr);
  // The order matters. The expression index on "Name" and the index on "Names" come before
  // "NameDatum" and must both be passed over; "Klein" comes before "Stadt", so the exact match has
  // to win against an earlier prefix match.
  defs.Add({.Name = "Ausdruck", .Fields = "Name", .Options = IndexOption(ixExpression)});
  defs.Add({.Name = "Namen", .Fields = "Names"});
  defs.Add({.Name = "NameDatum", .Fields = "Name;Date"});
  defs.Add({.Name = "Klein", .Fields = "Stadt;PLZ", .Options = IndexOption(ixCaseInsensitive)});
  defs.Add({.Name = "Stadt", .Fields = "Stadt"});
  struct Case {
    const char* fields;
    bool case_insensitive;
    const char* found;  // nullptr: none
  };
  const Case cases[] = {
      {"Name", false, "NameDatum"},   // not the expression index, not "Names"
      {"name;date", false, "NameDatum"},
      {"Stadt", false, "Stadt"},      // the exact match first
      {"Stadt", true, "Klein"},       // only case-insensitive indexes
      {"Name", true, nullptr},
      {"Nam", false, nullptr},
  };
  // "Nam" finds nothing because "Name;Date" goes on with "e" where a ";" would be needed. "Name"
  // with case_insensitive finds nothing because NameDatum lacks ixCaseInsensitive.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fields);
    TNIMBRAIndexDef* d = defs.GetIndexForFields(c.fields, c.case_insensitive);
    if (c.found == nullptr)
      EXPECT_EQ(d, nullptr);
    else
      EXPECT_EQ(d ? d->Name() : "", c.found);
  }
  EXPECT_EQ(ErrorText([&] { defs.FindIndexForFields("Nam"); }), "Kein Index für die Felder 'Nam' vorhanden");
  EXPECT_EQ(ErrorText([&] { defs.Find("Fehlt"); }), "Index 'Fehlt' wurde nicht gefunden");
  // "namen" differs from the existing "Namen" only in case and still counts as a duplicate. The
  // count of 5 below shows that the refused call added nothing.
  EXPECT_EQ(ErrorText([&] { defs.Add({.Name = "namen"}); }), "Doppelter Indexname 'namen'");
  EXPECT_EQ(defs.Count(), 5);
}

TEST(NIMBRAIndexDefs, OptionRules) {
  TNIMBRAIndexDefs defs(nullptr);
  TNIMBRAIndexDef* d = defs.Add({.Name = "A", .Fields = "X;Y"});
  // No descending fields were given, so setting the option must fill in the complete list.
  d->SetOptions(IndexOption(ixDescending));
  EXPECT_EQ(d->DescFields(), "X;Y");
  TNIMBRAIndexDef* e = defs.Add({.Name = "B", .Fields = "Z", .Options = IndexOption(ixExpression)});
  EXPECT_EQ(e->Fields(), "");
  EXPECT_EQ(e->FieldExpression(), "Z");
  // Writes the text the index already holds. It must still remove ixExpression, after which
  // Fields() shows the text again.
  e->SetFields("Z");
  EXPECT_FALSE(HasOption(e->Options(), ixExpression));
  EXPECT_EQ(e->Fields(), "Z");
  // Only DescFields is given; ixDescending must come from it and survive the options that Add sets
  // afterwards.
  TNIMBRAIndexDef* f = defs.Add({.Name = "C", .Fields = "P;Q", .DescFields = "Q"});
  EXPECT_TRUE(HasOption(f->Options(), ixDescending));
  EXPECT_EQ(f->DescFields(), "Q");
  TNIMBRAIndexDef* primary = defs.Add({.Name = "", .Fields = "Id", .Options = IndexOption(ixPrimary)});
  EXPECT_EQ(primary->DisplayName(), "<Primary>");
  EXPECT_EQ(f->DisplayName(), "C");
}

TEST(NIMBRAIndexDefs, AssignmentRules) {
  TNIMBRAIndexDefs defs(nullptr);
  // Compression and NoKeyStatistics differ from their defaults, so the checks can tell a copied
  // value from an untouched one.
  TNIMBRAIndexDef* engine = defs.Add({.Name = "A", .Fields = "X", .Options = IndexOption(ixUnique),
                                      .Compression = icFull, .NoKeyStatistics = true});
  TNIMBRAIndexDef* copy = defs.AddIndexDef();
  copy->Assign(*engine);
  EXPECT_EQ(copy->Fields(), "X");
  EXPECT_EQ(copy->Compression, icFull);
  EXPECT_TRUE(copy->NoKeyStatistics);
  TIndexDefs framework(nullptr);
  TIndexDef* plain = framework.AddIndexDef();
  engine->AssignTo(*plain);
  EXPECT_EQ(plain->Name(), "A");
  EXPECT_EQ(plain->Options(), IndexOption(ixUnique));
  // The copy still holds icFull and true from the first assignment. A framework definition has
  // neither value, so both must be reset and not kept.
  copy->Assign(*plain);
  EXPECT_EQ(copy->Compression, icNone);
  EXPECT_FALSE(copy->NoKeyStatistics);
}

}  // namespace
