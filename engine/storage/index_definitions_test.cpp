/*
 * Checks the in-memory rules for index definitions: which adds are refused, how deletion shifts
 * slots, which damage the header check catches and what repair makes of it. The tests start from
 * the sound table built by Fixture, break one or more of its values directly in Header or Slots,
 * and then compare codes, log lines and the resulting slots. No index file is involved, so a
 * damaged state is set by assignment and not read from disk. Stored key sizes are written by hand,
 * because the checks compare them with the sizes computed from the key fields.
 */
#include "engine/storage/index_definitions.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/storage/field_types.h"
#include "engine/util/field_type_codes.h"

namespace nimbra {
namespace {

using testing::ElementsAre;

TFieldDefinition Field(uint16_t Num, const char* Name, uint8_t Type, uint16_t Length = 0, uint8_t SubType = 0) {
  TFieldDefinition f;
  f.FieldNum = Num;
  f.FieldName = Name;
  f.DataType = Type;
  f.SubType = SubType;
  f.Length = Length;
  f.DataSize = CalcFieldDataSize(Type, SubType, Length);
  return f;
}

// Lives at namespace scope because TIndexDefinitions keeps a reference to the field vector and not
// a copy, so the vector must outlive the objects Fixture returns. Field 3 is the BLOB that may not
// be a key field; numbers above 5 are fields the table lacks.
const std::vector<TFieldDefinition> kFields = {Field(1, "Name", kTypeString, 20), Field(2, "Count", kTypeInteger),
                                               Field(3, "Memo", kTypeBlob, 0, kSubTypeMemo),
                                               Field(4, "Price", kTypeFloat), Field(5, "Code", kTypeSmallInt)};

// Fills KeyFields from the front without gaps and counts along, but does not set KeySize. A test
// that needs a sound header afterwards has to store the size itself.
TIndexDefinition Index(const char* Name, std::initializer_list<uint16_t> Fields, bool Unique = false) {
  TIndexDefinition d;
  d.IndexName = Name;
  d.KeyUnique = Unique;
  for (uint16_t f : Fields) d.KeyFields[d.KeyFieldCount++] = f;
  return d;
}

// The fixture table's definitions: primary on Name, secondary on Count.
TIndexDefinitions Fixture() {
  TIndexDefinitions defs(kFields, 1024);
  defs.Header.VersionNum = 6;
  // Makes pages 1 to 3 the ones in use, so a pointer to page 4 is already past the end.
  defs.Header.NextEndingPage = 4;
  TIndexDefinition primary = Index("", {1}, true);
  // Must equal the computed size or CheckHeader fails: 21 for the 20-character string plus 1. The
  // index is unique, so no 4 is added.
  primary.KeySize = 22;
  primary.KeyCompressionType = icFull;
  EXPECT_EQ(defs.AddPrimaryIndex(primary), 0);
  TIndexDefinition count = Index("ByCount", {2});
  // The integer's 4 bytes plus 1 make 5, and the non-unique index adds 4 for the RecordID suffix,
  // which gives 9.
  count.KeySize = 9;
  EXPECT_EQ(defs.AddSecondaryIndex(count), 0);
  defs.Header.RootPages[0] = 1;
  defs.Header.RootPages[1] = 2;
  return defs;
}

// Returns the log lines of one run. Sound receives RepairHeader's result, which tells whether
// anything was found: it is false even after a run that fixed each finding.
std::vector<std::string> Repair(TIndexDefinitions& Defs, bool VerifyOnly, bool* Sound = nullptr) {
  std::vector<std::string> lines;
  const bool ok = Defs.RepairHeader(VerifyOnly, [&](const std::string& L) { lines.push_back(L); });
  if (Sound != nullptr) *Sound = ok;
  return lines;
}

TEST(IndexDefinitions, FixtureIsSoundAndUsable) {
  TIndexDefinitions defs = Fixture();
  EXPECT_EQ(defs.CheckHeader(), 0);
  EXPECT_TRUE(Repair(defs, true).empty());
  EXPECT_TRUE(defs.SlotUsable(0));
  EXPECT_TRUE(defs.SlotUsable(1));
  EXPECT_FALSE(defs.SlotUsable(2));
  // The full-text slot keys a fixed layout, also without fields.
  defs.Slots[kTextIndexPos].IndexName = "Sys Text";
  defs.Slots[kTextIndexPos].KeySize = 68;
  EXPECT_TRUE(defs.SlotUsable(kTextIndexPos));
  defs.Slots[kTextIndexPos].KeyFields[0] = 77;
  defs.Slots[kTextIndexPos].KeyFieldCount = 1;
  EXPECT_FALSE(defs.SlotUsable(kTextIndexPos));
  EXPECT_TRUE(defs.IndexExists("bycount"));
  // The lookup ignores case but does not trim a leading blank. Adding is stricter about
  // collisions: there a trailing blank does not make a name new.
  EXPECT_FALSE(defs.IndexExists(" ByCount"));
}

TEST(IndexDefinitions, AddingRefusals) {
  struct Case {
    const char* Name;
    TIndexDefinition Definition;
    uint16_t Code;
  } cases[] = {
      {"name missing", Index("", {2}), 10010},
      {"name starts with a digit", Index("1st", {2}), 10022},
      {"name starts with a blank", Index(" X", {2}), 10022},
      {"name taken, case and blanks ignored", Index("bycount ", {2}), 10027},
      {"BLOB key field", Index("ByMemo", {3}), 12292},
  };
  for (const Case& c : cases) {
    TIndexDefinitions defs = Fixture();
    EXPECT_EQ(defs.AddSecondaryIndex(c.Definition), c.Code) << c.Name;
    // A refused add must leave the definitions as they were, so the count still covers just
    // ByCount.
    EXPECT_EQ(defs.Header.IndexCount, 1) << c.Name;
  }
  TIndexDefinitions defs = Fixture();
  EXPECT_EQ(defs.AddPrimaryIndex(Index("", {2}, true)), 9993);
  // ByCount holds slot 1 and I2 to I30 take slots 2 to 30, which reaches the limit of 30. The next
  // add is refused although its name and field are fine.
  for (int i = 2; i <= 30; ++i) ASSERT_EQ(defs.AddSecondaryIndex(Index(("I" + std::to_string(i)).c_str(), {2})), 0);
  EXPECT_EQ(defs.AddSecondaryIndex(Index("Extra", {2})), 9487);
  EXPECT_EQ(defs.Header.IndexCount, 30);
}

TEST(IndexDefinitions, Deleting) {
  TIndexDefinitions defs = Fixture();
  for (int i = 2; i <= 30; ++i) {
    ASSERT_EQ(defs.AddSecondaryIndex(Index(("I" + std::to_string(i)).c_str(), {2})), 0);
    // Gives each index a root page equal to its slot number, so that after the deletion a root
    // shows which index it came from: I2 moves to slot 1 and keeps root 2.
    defs.Header.RootPages[i] = i;
  }
  defs.DeleteIndex(1, true);
  EXPECT_EQ(defs.Header.IndexCount, 29);
  EXPECT_EQ(defs.Slots[1].IndexName, "I2");
  EXPECT_EQ(defs.Header.RootPages[1], 2);
  EXPECT_EQ(defs.Slots[29].IndexName, "I30");
  EXPECT_EQ(defs.Slots[30], TIndexDefinition{});
  EXPECT_EQ(defs.Header.RootPages[30], 0);

  // Slot 0 is not left empty: deleting a user's primary index puts the automatic one on the
  // RecordID in its place, with key size 5.
  defs.DeleteIndex(0, false);
  EXPECT_TRUE(defs.AutoPrimaryIndex());
  EXPECT_EQ(defs.Slots[0].KeySize, 5);
  EXPECT_EQ(defs.Header.RootPages[0], 0);
}

// Each case damages a single value of a sound fixture. CheckHeader gives 8961 for each of these
// problems, so the code alone cannot tell which rule failed, and a second fault in the fixture
// would hide a rule that no longer works.
TEST(IndexDefinitions, HeaderCheckCodes) {
  struct Case {
    const char* Name;
    void (*Damage)(TIndexDefinitions&);
  } cases[] = {
      {"free page past the end", [](TIndexDefinitions& d) { d.Header.NextFreePage = 4; }},
      {"index count above 30", [](TIndexDefinitions& d) { d.Header.IndexCount = 31; }},
      {"primary with a name", [](TIndexDefinitions& d) { d.Slots[0].IndexName = "P"; }},
      {"secondary name with a digit", [](TIndexDefinitions& d) { d.Slots[1].IndexName = "9x"; }},
      {"key field after the end", [](TIndexDefinitions& d) { d.Slots[1].KeyFields[2] = 4; }},
      {"unknown key field", [](TIndexDefinitions& d) { d.Slots[1].KeyFields[0] = 9; }},
      {"BLOB key field", [](TIndexDefinitions& d) { d.Slots[1].KeyFields[0] = 3; }},
      {"field count 0", [](TIndexDefinitions& d) { d.Slots[1].KeyFieldCount = 0; }},
      {"stored key size not the fields'", [](TIndexDefinitions& d) { d.Slots[1].KeySize = 5; }},
      {"root page past the end", [](TIndexDefinitions& d) { d.Header.RootPages[1] = 7; }},
      {"text index misnamed", [](TIndexDefinitions& d) { d.Slots[31].IndexName = "Text"; }},
  };
  for (const Case& c : cases) {
    TIndexDefinitions defs = Fixture();
    c.Damage(defs);
    EXPECT_EQ(defs.CheckHeader(), 8961) << c.Name;
  }
}

TEST(IndexDefinitions, SlotsThatWouldOverrunKeyBuffersAreNotUsed) {
  struct Case {
    const char* Name;
    void (*Damage)(TIndexDefinition&);
  } cases[] = {
      {"key size above 4106", [](TIndexDefinition& d) { d.KeySize = 4107; }},
      {"key size below its fields", [](TIndexDefinition& d) { d.KeySize = 3; }},
      {"field count above 128", [](TIndexDefinition& d) { d.KeyFieldCount = 200; }},
      {"field the table lacks", [](TIndexDefinition& d) { d.KeyFields[0] = 77; }},
  };
  for (const Case& c : cases) {
    TIndexDefinitions defs = Fixture();
    c.Damage(defs.Slots[1]);
    EXPECT_FALSE(defs.SlotUsable(1)) << c.Name;
    EXPECT_EQ(defs.CheckHeader(), 8961) << c.Name;
    // Repair still deals with the slot: corrected to a usable one, or removed.
    bool sound = true;
    EXPECT_FALSE(Repair(defs, false, &sound).empty()) << c.Name;
    EXPECT_FALSE(sound) << c.Name;
    EXPECT_EQ(defs.CheckHeader(), 0) << c.Name;
    // Both outcomes are sound. A wrong size or count can be computed anew from field 2, but an
    // index whose sole key field is unknown has a computed size of 0 and is removed, leaving
    // IndexCount 0.
    EXPECT_TRUE(defs.Header.IndexCount == 0 || defs.SlotUsable(1)) << c.Name;
  }
}

TEST(IndexDefinitions, RepairMovesFieldsUpAfterAZero) {
  TIndexDefinitions defs = Fixture();
  TIndexDefinition& d = defs.Slots[1];
  d.KeyFields[0] = 0;
  d.KeyFields[1] = 5;
  d.KeyFieldCount = 2;
  // The verify run must change nothing, since the repair run below starts from the same damage. It
  // also explains the differing sizes: with the zero still in front the computed size is 0, while
  // the repair has already moved field 5 up and then reports the stored 9, which is not 7.
  EXPECT_THAT(Repair(defs, true), ElementsAre("Invalid field number 0 in index ByCount",
                                              "Invalid key size of 0 for index ByCount",
                                              "Invalid key field count of 2 for index ByCount"));
  bool sound = true;
  EXPECT_THAT(Repair(defs, false, &sound),
              ElementsAre("Invalid field number 0 in index ByCount, error fixed and field removed from index",
                          "Invalid key size of 9 for index ByCount, error fixed",
                          "Invalid key field count of 2 for index ByCount, error fixed"));
  EXPECT_FALSE(sound);
  EXPECT_EQ(d.KeyFields[0], 5);
  EXPECT_EQ(d.KeyFields[1], 0);
  // The small integer takes 2 bytes plus 1, and the 4 is added because the index is not unique.
  EXPECT_EQ(d.KeySize, 3 + 4);
  EXPECT_EQ(d.KeyFieldCount, 1);
  EXPECT_EQ(defs.CheckHeader(), 0);
}

TEST(IndexDefinitions, RepairRemovesMarkedSlotsLastToFirst) {
  TIndexDefinitions defs = Fixture();
  ASSERT_EQ(defs.AddSecondaryIndex(Index("ByPrice", {4})), 0);
  ASSERT_EQ(defs.AddSecondaryIndex(Index("ByCode", {5})), 0);
  defs.Slots[3].KeySize = 7;
  defs.Slots[2].KeySize = 13;
  // Slots 1 and 3 key only fields the table lacks: their key size is 0.
  defs.Slots[1].KeyFields[0] = 99;
  defs.Slots[3].KeyFields[0] = 98;
  // Slots 1 and 3 get removed and ByPrice in slot 2 must survive. Removal has to run from the last
  // slot to the first: taking slot 1 out first would shift ByCode from slot 3 to slot 2, and the
  // mark for slot 3 would no longer point at it.
  const auto lines = Repair(defs, false);
  EXPECT_THAT(lines, testing::Contains("Invalid key size of 0 for index ByCount, error fixed and index removed"));
  EXPECT_THAT(lines, testing::Contains("Invalid key size of 0 for index ByCode, error fixed and index removed"));
  EXPECT_EQ(defs.Header.IndexCount, 1);
  EXPECT_EQ(defs.Slots[1].IndexName, "ByPrice");
  EXPECT_EQ(defs.Slots[2], TIndexDefinition{});
  EXPECT_EQ(defs.Header.VersionNum, 6);
}

TEST(IndexDefinitions, RepairOfNamesAndPointers) {
  TIndexDefinitions defs = Fixture();
  ASSERT_EQ(defs.AddSecondaryIndex(Index("Second", {4})), 0);
  defs.Slots[2].KeySize = 13;
  // Assigned directly because AddSecondaryIndex would refuse the name as taken by ByCount. Slot 1
  // is renamed on the next line, so no duplicate is left and the repair reports only the leading
  // digit.
  defs.Slots[2].IndexName = "bycount";
  defs.Slots[1].IndexName = "1x";
  defs.Header.NextFreePage = -3;
  defs.Header.DataRootPages[2] = 99;
  EXPECT_THAT(Repair(defs, false), ElementsAre("Invalid free index page pointer, error fixed",
                                               "Invalid index name for index 1x, error fixed",
                                               "Invalid data root page pointer for index bycount, error fixed"));
  EXPECT_EQ(defs.Slots[1].IndexName, "_1x");
  EXPECT_EQ(defs.Header.NextFreePage, 0);
  EXPECT_EQ(defs.Header.DataRootPages[2], 0);
}

}  // namespace
}  // namespace nimbra
