// Find, CompareFind, Locate, index switches and partial keys under a
// locale's collation, at the edges the model test does not reach.
#include "engine/cursor/key_search.h"

#include "engine/cursor/cursor_filters.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_table.h"
#include "engine/storage/error_codes.h"
#include "testkit/engine_error_code.h"
#include "testkit/index_table.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

using testkit::EngineErrorCode;
using testkit::IndexTable;
using testkit::KeyRecord;

class KeySearchTest : public ::testing::Test {
 protected:
  // Each call replaces the fixture's table, so a cursor reference taken before it must not be used
  // afterwards. Records go in in the order given, and the tests count on that: the first one
  // listed has physical number 1, the second 2.
  IndexTable& Table(const TIndexDefinition& Index, const std::vector<KeyRecord>& Records, int32_t LocaleID = 0) {
    // The new table is built while the old one still exists, and both live in the same directory,
    // so the counter gives every table a name of its own: Search1, Search2 and so on.
    table_ = std::make_unique<IndexTable>(db_.Directory(),
                                          testkit::IndexTableSpec{.Name = "Search" + std::to_string(++tables_),
                                                                  .LocaleID = LocaleID,
                                                                  .Index = Index});
    table_->Batch([&] {
      for (const KeyRecord& r : Records) table_->Insert(r);
    });
    return *table_;
  }
  std::vector<uint8_t> Key(const KeyRecord& Values) { return table_->Key(table_->Record(Values)); }
  TDataCursor& Cursor() { return table_->Cursor(); }
  // The physical number stays with a record whatever index is active, so a test can tell which
  // record was reached without regard to its place in the key order.
  int32_t At() { return Cursor().PhysicalRecordNumber(); }
  static KeyRecord I(int32_t Value) { return {.I = Value, .S = "", .T = "", .J = 0}; }
  static KeyRecord S(const std::string& Value) { return {.I = 0, .S = Value, .T = "", .J = 0}; }
  static KeyRecord T(const std::string& Value, int32_t IValue = 0) { return {.I = IValue, .S = "", .T = Value, .J = 0}; }

  // Members are destroyed in reverse order: the table goes before the database, the database
  // before the engine, and the directory last. Reordering these declarations would remove the
  // directory while files in it may still be open.
  testkit::TempDir dir_;
  TDataEngine engine_;
  testkit::TestDatabase db_{engine_, dir_.path()};
  std::unique_ptr<IndexTable> table_;
  int tables_ = 0;
};

TEST_F(KeySearchTest, SoftSeekAboveEveryKeyEndsOnTheLastRecord) {
  Table(testkit::KeyIndex("ByI", {1}, true), {I(10), I(20), I(30)});
  TDataCursor& c = Cursor();
  // 99 lies above all keys. The soft seek still reports false, as no key is equal, but it places
  // the cursor on record 3 instead of past the end.
  EXPECT_FALSE(c.Find(true, Key(I(99)).data(), 0, true, 0, nullptr));
  EXPECT_EQ(At(), 3);
  EXPECT_FALSE(c.IsEOF());
  EXPECT_FALSE(c.Find(true, Key(I(25)).data(), 0, true, 0, nullptr));
  EXPECT_EQ(At(), 3) << "the first record above 25";
  EXPECT_TRUE(c.Find(true, Key(I(20)).data(), 0, false, 0, nullptr));
  EXPECT_EQ(At(), 2);
  EXPECT_FALSE(c.Find(true, Key(I(25)).data(), 0, false, 0, nullptr));
  std::vector<uint8_t> record(c.DataTable().RecordSize());
  // With KeyProvided false the buffer is a whole record, from which the search takes the key
  // fields itself. The buffer for the copied record must therefore hold a full record, not just a
  // key.
  EXPECT_TRUE(c.Find(false, table_->Record(I(30)).data(), 0, false, 0, record.data()));
  EXPECT_EQ(TDataCursor::GetRecordID(record.data()), table_->RecordID(3)) << "the record copied out";
}

TEST_F(KeySearchTest, NonUniqueFindOnTheFieldsFindsTheFirstEqualRecord) {
  Table(testkit::KeyIndex("ByT", {3}, false), {T("Tisch"), T("Bank"), T("Tisch"), T("Tisch")});
  // Records 1, 3 and 4 all hold Tisch. Keys of a non-unique index end in the RecordID, so a search
  // on the text alone has to stop at the lowest of the three, record 1.
  EXPECT_TRUE(Cursor().Find(true, Key(T("Tisch")).data(), 0, false, 0, nullptr));
  EXPECT_EQ(At(), 1);
  EXPECT_FALSE(Cursor().Find(true, Key(T("Stuhl")).data(), 0, false, 0, nullptr));
}

TEST_F(KeySearchTest, APartialLengthComparesTheFirstCharacters) {
  // In key order the names are Stuhl, Ti, Tiara, Tisch, Truhe, which differs from the order of
  // insertion, so a hit on record 2 or 3 can only come from the index.
  Table(testkit::KeyIndex("ByS", {2}, true), {S("Tisch"), S("Ti"), S("Tiara"), S("Stuhl"), S("Truhe")});
  TDataCursor& c = Cursor();
  // Only the first two characters count: the zzz is ignored, and the rest of the key is filled
  // with the lowest values. Ti itself, the shortest match, therefore comes before Tiara and Tisch.
  EXPECT_TRUE(c.Find(true, Key(S("Tizzz")).data(), 0, false, 2, nullptr));
  EXPECT_EQ(At(), 2) << "Ti, the first starting with Ti";
  EXPECT_TRUE(c.Find(true, Key(S("Tia")).data(), 0, false, 3, nullptr));
  EXPECT_EQ(At(), 3);
  EXPECT_FALSE(c.Find(true, Key(S("Tx")).data(), 0, false, 2, nullptr));
}

TEST_F(KeySearchTest, CompareFindOnTheFirstFieldBeyondTheLastKeyIsTrue) {
  Table(testkit::KeyIndex("ByTI", {3, 1}, true), {T("Bank", 1), T("Stuhl", 2), T("Tisch", 3)});
  TDataCursor& c = Cursor();
  // Compared on T only, Zylinder is above the last key, Tisch. CompareFind answers true here
  // although nothing is equal, and leaves the cursor on the last record, not at the end.
  EXPECT_TRUE(c.CompareFind(Key(T("Zylinder", 0)).data(), 1));
  EXPECT_EQ(At(), 3);
  EXPECT_FALSE(c.IsEOF());
  EXPECT_TRUE(c.CompareFind(Key(T("Stuhl", 99)).data(), 1)) << "equal on the first field";
  EXPECT_EQ(At(), 2);
  EXPECT_FALSE(c.CompareFind(Key(T("Regal", 0)).data(), 1)) << "Stuhl follows, above it";
  // A field count of 0 compares the whole key. (Stuhl, 99) falls between (Stuhl, 2) and (Tisch,
  // 3), so the same key that matched on one field above now fails.
  EXPECT_FALSE(c.CompareFind(Key(T("Stuhl", 99)).data(), 0)) << "whole key: not there";
}

TEST_F(KeySearchTest, IndexAvailableForFieldsFollowsTheDefinitionRules) {
  IndexTable& table = Table(testkit::KeyIndex("ByI", {1}, true), {T("Tisch", 1)});
  TDataCursor& c = Cursor();
  // The index descends on T and ascends on I. Added after ByI, it takes position 2, and UpperT
  // below takes position 3; the expected values in the table rely on this order of adding.
  TIndexDefinition by_t_i = testkit::KeyIndex("ByTI", {3, 1}, false, {true, false});
  c.AddSecondaryIndex(by_t_i, {});
  TIndexDefinition upper_t = testkit::KeyIndex("UpperT", {3}, false);
  upper_t.KeyCaseInsensitive = true;
  c.AddSecondaryIndex(upper_t, {});
  struct Case {
    std::vector<uint16_t> Fields;
    bool CaseInsensitive;
    bool MatchDescending;
    int Expected;  // -1: none
  };
  const Case cases[] = {
      {{1}, false, false, 1},      // the user index on I (position 1)
      {{3}, false, false, 2},      // a leading part of ByTI, descending ignored
      {{3}, false, true, -1},      // descending must match: none is ascending on T
      {{3}, true, false, 3},       // a string field: the case flag must match
      {{3, 1}, false, false, 2},   //
      {{1, 3}, false, false, -1},  // the order of the fields counts
      {{0xFFFF}, false, false, 0}, // the automatic primary index
  };
  for (const Case& k : cases) {
    std::array<uint16_t, kMaxKeyFields> fields{};
    std::copy(k.Fields.begin(), k.Fields.end(), fields.begin());
    // No index has position 77. If the call returned true without setting the position, the
    // comparison below would see 77 and fail, rather than pass on a leftover 0.
    uint8_t pos = 77;
    const bool found = c.IndexAvailableForFields(static_cast<uint16_t>(k.Fields.size()), fields, k.CaseInsensitive,
                                                 k.MatchDescending, pos);
    EXPECT_EQ(found ? pos : -1, k.Expected) << k.Fields.size() << " fields from " << k.Fields[0];
  }
  (void)table;
}

TEST_F(KeySearchTest, LocateSearchesThroughAnIndexAndKeepsTheCursorsOrder) {
  IndexTable& table = Table(testkit::KeyIndex("ByI", {1}, true),
                            {T("Tisch", 30), T("Bank", 10), T("Stuhl", 20), T("Stuhl", 40)});
  TDataCursor& c = Cursor();
  c.AddSecondaryIndex(testkit::KeyIndex("ByT", {3}, false), {});
  c.SetIndexPos(1);
  std::array<uint16_t, kMaxKeyFields> fields{3};
  std::vector<uint8_t> found(c.DataTable().RecordSize());
  ASSERT_TRUE(c.Locate(1, fields, table.Record(T("Stuhl")).data(), false, 0, found.data()));
  EXPECT_EQ(At(), 3) << "the first Stuhl in ByT's order";
  EXPECT_EQ(c.IndexPos(), 1);
  c.MoveBy(1);
  EXPECT_EQ(At(), 1) << "ByI's order: 20, then 30";
  // Only St is compared, so Stu finds both Stuhl records, and record 3 comes first because its
  // RecordID is the lower one.
  EXPECT_TRUE(c.Locate(1, fields, table.Record(T("Stu")).data(), false, 2, nullptr));
  EXPECT_EQ(At(), 3);
  EXPECT_FALSE(c.Locate(1, fields, table.Record(T("Sofa")).data(), false, 0, nullptr));
}

// Fields without an index: a temporary filter finds the first record in the
// cursor's order; when nothing matches the cursor stays where it was; no
// filter is left behind either way.
TEST_F(KeySearchTest, LocateWithoutAnIndexFindsThroughATemporaryFilter) {
  IndexTable& table = Table(testkit::KeyIndex("ByI", {1}, true),
                            {T("Tisch", 30), T("Bank", 10), T("stuhl", 20), T("Stuhl", 40)});
  TDataCursor& c = Cursor();
  // In this order the records run 2 (I 10), 3 (I 20), 1 (I 30), 4 (I 40). The first match below
  // means first in this sequence, not in the order of insertion.
  c.SetIndexPos(1);
  const std::array<uint16_t, kMaxKeyFields> by_text{3};
  std::vector<uint8_t> found(c.DataTable().RecordSize());
  // Record 3 comes earlier but holds stuhl in lower case, so the case-sensitive search has to pass
  // it and go on to record 4.
  ASSERT_TRUE(c.Locate(1, by_text, table.Record(T("Stuhl")).data(), false, 0, found.data()));
  EXPECT_EQ(At(), 4);
  EXPECT_EQ(TDataCursor::GetRecordNo(found.data()), 4);
  ASSERT_TRUE(c.Locate(1, by_text, table.Record(T("STUHL")).data(), true, 0, nullptr));
  EXPECT_EQ(At(), 3) << "case ignored: the first in ByI's order is I 20";
  ASSERT_TRUE(c.Locate(1, by_text, table.Record(T("Tix")).data(), false, 2, nullptr));
  EXPECT_EQ(At(), 1);
  EXPECT_FALSE(c.Locate(1, by_text, table.Record(T("Sofa")).data(), false, 0, nullptr));
  EXPECT_EQ(At(), 1) << "the cursor stays";
  // An abandoned filter would show here, or in the record count below, since one that admits only
  // Sofa would leave none of the 4 records visible.
  EXPECT_EQ(c.Filters().FilterCount(), 0);
  EXPECT_EQ(c.RecordCount(), 4);
}

TEST_F(KeySearchTest, SwitchingTheIndexKeepsTheCurrentRecord) {
  Table(testkit::KeyIndex("ByI", {1}, true), {T("Tisch", 30), T("Bank", 10), T("Stuhl", 20)});
  TDataCursor& c = Cursor();
  c.AddSecondaryIndex(testkit::KeyIndex("ByT", {3}, false), {});
  c.SetIndexName("ByI");
  ASSERT_TRUE(c.Find(true, Key(T("", 30)).data(), 0, false, 0, nullptr));
  // The name is given in another case than the index was created with, and is still found.
  c.SetIndexName("byt");
  EXPECT_EQ(c.IndexPos(), 2);
  EXPECT_EQ(At(), 1);
  // Leaving the indexes altogether must also keep the record, and so must the return to ByI that
  // follows.
  c.SetIndexPos(kNoIndexPos);
  EXPECT_EQ(At(), 1);
  c.SetIndexName("BYI");
  EXPECT_EQ(c.IndexPos(), 1);
  EXPECT_EQ(At(), 1);
  c.SetIndexName("");  // the (automatic) primary index
  EXPECT_EQ(c.IndexPos(), 0);
  // A failed switch has to leave the active index as it was, which the next check confirms for
  // position 0.
  EXPECT_EQ(EngineErrorCode([&] { c.SetIndexName("Nothing"); }), NIMBRA_INVALIDINDEXNAME);
  EXPECT_EQ(c.IndexPos(), 0);
}

// Under German collation 'Lamz' and 'Lamþ' sort after 'Lamÿ': a partial
// key padded with FF bytes would stop before them; the locale's highest
// character reaches them, in both directions.
TEST_F(KeySearchTest, PartialKeysPadWithTheLocalesLowestAndHighestCharacter) {
  // Lak and Lan are the neighbours just below and above the names starting with Lam. Padding that
  // reached too far would let one of them into the range and raise the count above 5.
  const std::vector<std::string> names = {"Lam", "Lama", "Lamz", "Lam\xFF", "Lam\xFE", "Lan", "Lak"};
  std::vector<KeyRecord> records;
  for (size_t i = 0; i < names.size(); ++i) records.push_back(T(names[i], static_cast<int32_t>(i)));
  for (const bool descending : {false, true}) {
    SCOPED_TRACE(descending ? "descending" : "ascending");
    Table(testkit::KeyIndex("ByT", {3}, true, {descending}), records, 0x0407);
    TDataCursor& c = Cursor();
    std::vector<uint8_t> low = Key(T("Lam"));
    std::vector<uint8_t> high = low;
    // The first 4 bytes are kept: the field's flag byte and the three characters of Lam. Padding
    // from 3 would overwrite the m, and from 5 would leave one byte of the full key's own filling
    // in place.
    c.PadKeyLow(low.data(), 4);
    c.PadKeyHigh(high.data(), 4);
    c.SetRange(true, low.data(), 1, high.data(), 1);
    EXPECT_EQ(c.RecordCount(), 5) << "Lam, Lama, Lamz, Lamÿ, Lamþ";
    std::vector<std::string> seen;
    c.SetToBegin();
    for (c.GotoFirst(); !c.IsEOF(); c.MoveBy(1)) {
      c.RefreshCurrentRecord(0);
      seen.push_back(reinterpret_cast<const char*>(c.CurrentRecordBuffer() + 333));
      // There are only 7 records, so more than 10 steps means the walk does not end. The break
      // turns an endless loop into a failed size check.
      if (seen.size() > 10) break;
    }
    EXPECT_EQ(seen.size(), 5u);
    EXPECT_NE(std::find(seen.begin(), seen.end(), "Lamz"), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), "Lam\xFE"), seen.end());
    // The range is lifted so that the Find below works on the whole index, with Lak and Lan in it
    // again.
    c.ResetRange();
    // A partial Find lands on the first key starting with Lam in the
    // index's order: Lam ascending, Lamþ (the last in German order)
    // descending.
    EXPECT_TRUE(c.Find(true, Key(T("Lam")).data(), 0, false, 3, nullptr));
    c.RefreshCurrentRecord(0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.CurrentRecordBuffer() + 333)), descending ? "Lam\xFE" : "Lam");
  }
}

}  // namespace
}  // namespace nimbra
