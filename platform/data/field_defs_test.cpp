/*
 * Tests the definition lists through an in-memory dataset: refreshing, error texts, index search,
 * batched notifications and the creation of fields. Errors are compared as whole messages by way
 * of MessageOf, and the counts afterwards show that a refused Add leaves nothing behind.
 */
#include "platform/data/field_defs.h"

#include <gtest/gtest.h>

#include "platform/data/field.h"
#include "platform/data/mem_dataset.h"
#include "platform/rtl/exceptions.h"

namespace plat {
namespace {

// Counts how often the dataset is really asked for its field definitions, then lets the base class
// do the work.
class CountingDataSet : public TMemDataSet {
 public:
  int init_calls = 0;

 protected:
  void InternalInitFieldDefs() override {
    ++init_calls;
    TMemDataSet::InternalInitFieldDefs();
  }
};

// Returns a fixed text when nothing is thrown, so a missing error shows up as a failed comparison.
// Exceptions that are not an EDatabaseError pass through.
std::string MessageOf(const std::function<void()>& op) {
  try {
    op();
  } catch (const EDatabaseError& e) {
    return e.Message;
  }
  return "(no error)";
}

TEST(FieldDefs, UpdateCallsTheDatasetHookOnce) {
  CountingDataSet ds;
  ds.FieldDefs().Add("Nr", ftInteger);
  // Add does not mark the list as up to date, so the first Update reaches the hook; the second
  // finds Updated set and skips it.
  ds.FieldDefs().Update();
  ds.FieldDefs().Update();
  EXPECT_EQ(ds.init_calls, 1);
  EXPECT_FALSE(ds.Active());
  EXPECT_EQ(ds.FieldDefs().Items(0)->FieldNo(), 1);
}

TEST(FieldDefs, MissesAndBadNamesGiveTheQuotedTexts) {
  TMemDataSet ds;
  ds.SetName("TblTest");
  ds.FieldDefs().Add("Name", ftString, 10);
  ds.IndexDefs().Add("ByName", "Name", IndexOption(ixCaseInsensitive));
  EXPECT_EQ(MessageOf([&] { ds.FieldDefs().Find("Nix"); }), "TblTest: Das Feld 'Nix' wurde nicht gefunden");
  EXPECT_EQ(MessageOf([&] { ds.FieldDefs().Add("", ftInteger); }), "TblTest: Feldname fehlt");
  EXPECT_EQ(MessageOf([&] { ds.FieldDefs().Add("Neg", ftString, -1); }), "TblTest: Ungültige Feldgröße");
  EXPECT_EQ(MessageOf([&] { ds.IndexDefs().Find("Nix"); }), "TblTest: Index 'Nix' wurde nicht gefunden");
  EXPECT_EQ(MessageOf([&] { ds.IndexDefs().Add("byname", "Name", 0); }), "TblTest: Doppelter Indexname 'byname'");
  EXPECT_EQ(MessageOf([&] { ds.IndexDefs().FindIndexForFields("Nr"); }),
            "TblTest: Kein Index für die Felder 'Nr' vorhanden");
  // The negative size fails after the definition has joined the list, so a count of 1 proves that
  // Add removed it again.
  EXPECT_EQ(ds.FieldDefs().Count(), 1);
  EXPECT_EQ(ds.IndexDefs().Count(), 1);
  EXPECT_EQ(ds.FieldDefs().Find("NAME")->Name(), "Name");
}

// A size that is negative or whose record layout would not fit an int is
// refused; the dataset stays closed and nothing is laid out.
TEST(FieldDefs, SizesThatCannotBeLaidOutAreRefused) {
  struct Case {
    TFieldType type;
    int size;
  };
  for (const Case& c : {Case{ftString, 1 << 30}, Case{ftBytes, 1 << 30}, Case{ftString, 200000000}}) {
    SCOPED_TRACE(c.size);
    TMemDataSet ds;
    // Add only refuses negative sizes; these are caught when Open lays out the record. For
    // ftString, 1 << 30 characters at four bytes each make 2^32 bytes, past the range of an int.
    ds.FieldDefs().Add("A", c.type, c.size);
    EXPECT_EQ(MessageOf([&] { ds.Open(); }), "Ungültige Feldgröße");
    EXPECT_FALSE(ds.Active());
  }
  TMemDataSet ds;
  ds.FieldDefs().Add("A", ftString, 8192);
  ds.Open();
  ds.Append();
  // 9000 characters are cut to the defined 8192 without an error.
  ds.FieldByName("A").SetAsString(std::string(9000, 'x'));
  ds.Post();
  EXPECT_EQ(ds.FieldByName("A").AsString().size(), 8192u);
  TStringField field(nullptr, ftString);
  EXPECT_THROW(field.SetSize(-1), EDatabaseError);
  // The refused size leaves the field's initial 20 untouched.
  EXPECT_EQ(field.Size(), 20);
}

TEST(IndexDefs, GetIndexForFieldsPrefersExactThenPrefixAtAFieldBoundary) {
  TMemDataSet ds;
  TIndexDefs& ix = ds.IndexDefs();
  ix.Add("ByNames", "Names", 0);
  ix.Add("ByNameDate", "Name;Date", 0);
  ix.Add("Expr", "Name", IndexOption(ixExpression));
  ix.Add("ByCi", "name;Date", IndexOption(ixCaseInsensitive));
  // "Names" fails at the field boundary and the expression index is skipped, which leaves
  // "Name;Date" as a prefix match.
  EXPECT_EQ(ix.GetIndexForFields("Name", false)->Name(), "ByNameDate");
  EXPECT_EQ(ix.GetIndexForFields("name", true)->Name(), "ByCi");
  EXPECT_EQ(ix.GetIndexForFields("Names", false)->Name(), "ByNames");
  EXPECT_EQ(ix.GetIndexForFields("Nam", false), nullptr);
  // Added last on purpose: an exact match must beat the prefix match that stands before it.
  ix.Add("ByName", "NAME", 0);
  EXPECT_EQ(ix.FindIndexForFields("Name")->Name(), "ByName");
  TIndexDef* d = ix.Find("ByName");
  d->SetDescFields("Name");
  EXPECT_TRUE(HasOption(d->Options(), ixDescending));
}

TEST(FieldDefs, CollectionUpdatesAreBatched) {
  TMemDataSet ds;
  int updates = 0;
  ds.FieldDefs().OnUpdate = [&](TDefCollection&) { ++updates; };
  ds.FieldDefs().BeginUpdate();
  ds.FieldDefs().Add("A", ftInteger);
  ds.FieldDefs().Add("B", ftInteger);
  // Each Add opens and closes its own update block inside the outer one, so nothing is reported
  // before the outer EndUpdate.
  EXPECT_EQ(updates, 0);
  ds.FieldDefs().EndUpdate();
  EXPECT_EQ(updates, 1);
  // The size is already 0, yet the setter reports a change because it does not compare values.
  ds.FieldDefs().Items(0)->SetSize(0);
  EXPECT_EQ(updates, 2);
}

TEST(FieldDefs, CreateFieldTakesNameSizeAndAttributes) {
  TMemDataSet ds;
  TFieldDef* def = ds.FieldDefs().Add("Code", ftFixedChar, 6, true);
  // The old attributes are kept in the mask, otherwise the Required flag set by Add would be lost.
  def->SetAttributes(def->Attributes() | faReadonly);
  TField* f = def->CreateField(&ds);
  EXPECT_EQ(f->FieldName(), "Code");
  EXPECT_EQ(f->Size(), 6);
  EXPECT_TRUE(f->Required());
  EXPECT_TRUE(f->ReadOnly());
  EXPECT_TRUE(dynamic_cast<TStringField*>(f)->FixedChar());
  EXPECT_EQ(ds.FieldCount(), 1);
  ds.Open();
  EXPECT_FALSE(ds.DefaultFields()) << "a field made before Open is persistent";
}

}  // namespace
}  // namespace plat
