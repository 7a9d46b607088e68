// TNIMBRAFieldDefs: the writers and their size rule, Add and Insert
// (failures leave the collection as it was), the assignment rules, field
// creation, the German texts, and the datasets' field definitions.
#include "engine/components/field_defs.h"

#include <gtest/gtest.h>

#include "engine/components/testkit/article_table.h"
#include "engine/components/testkit/cursor_dataset.h"
#include "engine/util/field_type_codes.h"
#include "platform/rtl/exceptions.h"

namespace {

using namespace nimbra;
using namespace plat;

// Gives the message of a database error, or an empty string when Call returns normally; other
// exceptions pass through and fail the test.
std::string ErrorText(const std::function<void()>& Call) {
  try {
    Call();
  } catch (const EDatabaseError& e) {
    return e.what();
  }
  return "";
}

// The cases sit on the edges of the size rule: 0 and 513 around the string range of 1 to 512, 33
// above the ftBCD limit of 32, and 4 for ftInteger, which takes only 0.
TEST(NIMBRAFieldDefs, AddChecksNameAndSizeAndLeavesNothingOnFailure) {
  TNIMBRAFieldDefs defs(nullptr);
  struct Case {
    TNIMBRAFieldDefValues values;
    std::string error;
  };
  const Case cases[] = {
      {{.Name = "", .DataType = ftString, .Size = 10}, "Feldname fehlt"},
      {{.Name = "A", .DataType = ftString, .Size = 0}, "Ungültige Feldgröße"},
      {{.Name = "A", .DataType = ftString, .Size = 513}, "Ungültige Feldgröße"},
      {{.Name = "A", .DataType = ftBCD, .Size = 33}, "Ungültige Feldgröße"},
      {{.Name = "A", .DataType = ftInteger, .Size = 4}, "Ungültige Feldgröße"},
      {{.Name = "A", .DataType = ftString, .Size = 512}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // The cases share one collection, so each is measured against the count just before it; the
    // last case alone adds an item.
    const int before = defs.Count();
    EXPECT_EQ(ErrorText([&] { defs.Add(c.values); }), c.error);
    EXPECT_EQ(defs.Count(), before + (c.error.empty() ? 1 : 0));
  }
  // Size is left at 0, which ftMemo requires. Position 0 puts this item ahead of the one the loop
  // left.
  TNIMBRAFieldDef* inserted = defs.Insert(0, {.FieldNo = 7, .Name = "Erst", .DataType = ftMemo, .Description = "Notiz"});
  EXPECT_EQ(defs.Items(0), inserted);
  EXPECT_EQ(inserted->FieldNo(), 7);
  EXPECT_EQ(inserted->Description, "Notiz");
  // The item is already inserted when the size check in Fill throws, so a count of 2 afterwards
  // shows that it was removed.
  EXPECT_EQ(ErrorText([&] { defs.Insert(0, {.Name = "B", .DataType = ftGuid, .Size = 0}); }), "Ungültige Feldgröße");
  EXPECT_EQ(defs.Count(), 2);
  // Stored as Erst and searched as erst: names match without regard to case.
  EXPECT_EQ(defs.Find("erst"), inserted);
  EXPECT_EQ(ErrorText([&] { defs.Find("Fehlt"); }), "Das Feld 'Fehlt' wurde nicht gefunden");
}

TEST(NIMBRAFieldDefs, WritersResetAndCheckSizes) {
  TNIMBRAFieldDefs defs(nullptr);
  TNIMBRAFieldDef* def = defs.AddFieldDef();
  def->SetDataType(ftGuid);
  EXPECT_EQ(def->Size(), 38);
  def->SetSize(0);  // no check for 0 through the writer
  EXPECT_EQ(def->Size(), 0);
  EXPECT_EQ(ErrorText([&] { def->SetSize(600); }), "Ungültige Feldgröße");
  def->SetDataType(ftBCD);
  EXPECT_EQ(def->Size(), 4);
  def->SetRequired(true);
  EXPECT_TRUE(def->Attributes() & faRequired);
  EXPECT_EQ(ErrorText([&] { TNIMBRAFieldDef::Create(defs, {.Name = "S", .DataType = ftString, .Size = 0}); }),
            "Ungültige Feldgröße");
  // Only the item from AddFieldDef is counted, as Create checks the size before it constructs
  // anything.
  EXPECT_EQ(defs.Count(), 1);
}

TEST(NIMBRAFieldDefs, AssignmentRules) {
  TNIMBRAFieldDefs defs(nullptr);
  // Size 2 differs from the ftBCD default of 4, so the check on the copy fails if Assign writes
  // the size before the type.
  TNIMBRAFieldDef* engine = defs.Add({.FieldNo = 3, .Name = "Preis", .DataType = ftBCD, .Size = 2, .Required = true,
                                      .DefaultValue = "1", .MinValue = "0", .MaxValue = "9", .Description = "Euro",
                                      .CharCase = fcLowerCase, .Compression = 5});
  TNIMBRAFieldDef* copy = defs.AddFieldDef();
  copy->Assign(*engine);
  EXPECT_EQ(copy->Name(), "Preis");
  EXPECT_EQ(copy->FieldNo(), 3);
  EXPECT_EQ(copy->Size(), 2);
  EXPECT_TRUE(copy->Required());
  EXPECT_EQ(copy->Description, "Euro");
  EXPECT_EQ(copy->CharCase, fcLowerCase);
  EXPECT_EQ(copy->Compression, 5);

  TFieldDefs framework(nullptr);
  TFieldDef* plain = framework.AddFieldDef();
  engine->AssignTo(*plain);
  EXPECT_EQ(plain->Name(), "Preis");
  EXPECT_EQ(plain->DataType(), ftBCD);
  EXPECT_EQ(plain->Size(), 2);
  EXPECT_EQ(plain->Precision(), 0);
  EXPECT_TRUE(plain->Required());
  TNIMBRAFieldDef* back = defs.AddFieldDef();
  // TFieldDef has no description to give, so assigning from it must leave this text alone.
  back->Description = "bleibt";
  back->Assign(*plain);
  EXPECT_EQ(back->Name(), "Preis");
  EXPECT_EQ(back->Description, "bleibt");
}

TEST(NIMBRAFieldDefs, CreateFieldUsesTheDataSetsFieldClass) {
  testkit::ArticleDatabase db;
  db.CreateArticles();
  testkit::CursorDataSet ds(db.Directory(), {.TableName = "Artikel"});
  TNIMBRAFieldDefs defs(&ds);
  TNIMBRAFieldDef* code = defs.Add({.Name = "Code", .DataType = ftFixedChar, .Size = 10});
  EXPECT_NE(code->FieldClass(), nullptr);
  TField* field = code->CreateField(&ds);
  auto* text = dynamic_cast<TStringField*>(field);
  ASSERT_NE(text, nullptr);
  // Add sets no faFixed attribute, so the type ftFixedChar alone must make the field fixed-length.
  EXPECT_TRUE(text->FixedChar());
  EXPECT_EQ(field->Size(), 10);
  // ftADT with size 0 satisfies the size rule, so Add accepts it and the error comes only from
  // CreateField, where the dataset has no class for the type.
  TNIMBRAFieldDef* odd = defs.Add({.Name = "Odd", .DataType = ftADT});
  EXPECT_EQ(ErrorText([&] { odd->CreateField(&ds); }), "Typ für Feld 'Odd' ist unbekannt");
  TNIMBRAFieldDefs orphan(nullptr);
  EXPECT_EQ(orphan.Add({.Name = "X", .DataType = ftInteger})->FieldClass(), nullptr);
}

TEST(NIMBRAFieldDefs, AutoIncrementFieldsAreNeverRequired) {
  testkit::ArticleDatabase db;
  TDataTableDefinition definition = testkit::ArticleDatabase::ArticleDefinition();
  definition.FieldDefinitions[0].SubType = kSubTypeAutoInc;
  // Both columns are marked required in the table; the expectations below want the flag gone for
  // the autoincrement column and kept for the ordinary one. TranslateFieldShape copies Required
  // unchanged, so the flag is not dropped there.
  definition.FieldDefinitions[0].Required = true;
  definition.FieldDefinitions[2].Required = true;
  db.CreateTable("Zaehler", definition);
  testkit::CursorDataSet ds(db.Directory(), {.TableName = "Zaehler"});
  ds.FieldDefs().Update();
  EXPECT_EQ(ds.FieldDefs().Find("Id")->DataType(), ftAutoInc);
  EXPECT_FALSE(ds.FieldDefs().Find("Id")->Required());
  EXPECT_TRUE(ds.FieldDefs().Find("Code")->Required());
}

}  // namespace
