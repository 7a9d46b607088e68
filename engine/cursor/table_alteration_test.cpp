// The alteration's method choice, the definitions-only and the in-place
// index rebuild, and what a rejected record does with and without a
// data-lost callback.
#include "engine/cursor/table_alteration.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_table.h"
#include "engine/storage/error_codes.h"
#include "engine/core/data_session.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/table_rewrite.h"
#include "engine/expr/value_convert.h"
#include "engine/storage/field_types.h"
#include "testkit/alter_settings.h"
#include "testkit/engine_error_code.h"
#include "testkit/record_table.h"
#include "testkit/table_state.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

using testkit::ReadFile;

// The answers a test's data-lost callback gives, and the questions it got.
struct DataLostAnswers {
  // Given back for each question: true drops the value or record and lets the alteration go on,
  // false stops it.
  bool Continue = true;
  // When true, the first answer stands for the rest of the run and the callback is not called
  // again, so Asked stays at 1.
  bool StopAsking = false;
  int Asked = 0;
  // Cause and context in the order asked. The context is the index name for a key violation and
  // the old field's name for a dropped or unconvertible field.
  std::vector<std::pair<uint8_t, std::string>> Questions{};

  // Static, so it fits a plain function pointer. ClientData must be the DataLostAnswers registered
  // with it, which has to outlive the run. The reference parameters hide the members of the same
  // name, hence the writes through self.
  static void Callback(void* ClientData, uint8_t Cause, const std::string& Context, bool& Continue, bool& StopAsking) {
    auto* self = static_cast<DataLostAnswers*>(ClientData);
    ++self->Asked;
    self->Questions.emplace_back(Cause, Context);
    Continue = self->Continue;
    StopAsking = self->StopAsking;
  }
};

// Gives each test a fresh table "Artikel" with 12 records, a unique primary key on Id and a
// non-unique secondary index ByTitel. No cursor is left open on it, since an alteration needs the
// table closed and exclusive. Tests read the structure with Current, change it, run Alter, then
// compare file bytes or the captured state.
class TableAlterationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The private directory is a different folder from the table's, so a test can look there for
    // leftovers of a new table without meeting the table's own files.
    db_.Session().SetPrivateDirectory(private_.path());
    testkit::TableSpec spec{.Name = "Artikel",
                            .Fields = {{.Name = "Id", .DataType = kTypeInteger},
                                       {.Name = "Titel", .Length = 40},
                                       {.Name = "Menge", .DataType = kTypeInteger}},
                            .Primary = testkit::IndexSpec{.Name = "", .Fields = {"Id"}, .Unique = true},
                            .Secondary = {{.Name = "ByTitel", .Fields = {"Titel"}}}};
    testkit::CreateRecordTable(db_.Directory(), spec);
    auto cursor = testkit::OpenTableCursor(db_.Directory(), "Artikel");
    // Menge repeats every third record: 1 2 0 1 2 0 ...
    for (int32_t id = 1; id <= 12; ++id) {
      testkit::Row row(*cursor);
      // Titel runs against Id: id 1 gets "Stuhl 99", id 12 gets "Stuhl 88". With two digits
      // throughout, text order equals number order, so the highest Titel belongs to the first
      // record.
      row.Set("Id", id).Set("Titel", "Stuhl " + std::to_string(100 - id)).Set("Menge", id % 3);
      cursor->AppendRecord(row.data());
    }
    // The table must be closed before a test can alter it.
    cursor->CloseCursor(false);
  }

  std::string Path(const std::string& Extension) const { return dir_.file("Artikel" + Extension); }

  // The bytes of the data and index files in one string, for checks that a run left both
  // untouched. The table has no BLOB field, so these two files carry its records and keys.
  std::string Files() const {
    return ReadFile(Path(".dat")) + ReadFile(Path(".idx"));
  }

  // The table's structure as it stands, for a test to change.
  TAlterTableSettings Current() {
    // This cursor lives only until the return. Were it still open, the exclusive access the
    // following alteration asks for would clash with it.
    auto cursor = testkit::OpenTableCursor(db_.Directory(), "Artikel");
    return testkit::AlterSettingsOf(*cursor);
  }

  // An ascending index over one field. Field is a stored field number, not an index into Fields: 2
  // is Titel, 3 is Menge in the table SetUp makes.
  static TIndexDefinition Index(const std::string& Name, uint16_t Field, bool Unique) {
    TIndexDefinition d;
    d.IndexName = Name;
    d.KeyFields[0] = Field;
    d.KeyUnique = Unique;
    return d;
  }

  // A cursor in the state the alteration's guards demand: table name set, exclusive, not yet open.
  std::unique_ptr<TDataCursor> ClosedCursor() {
    auto cursor = std::make_unique<TDataCursor>(db_.Directory(), false);
    cursor->SetTableName("Artikel");
    cursor->SetExclusive(true);
    return cursor;
  }

  // Runs one alteration on a cursor of its own and returns the method chosen. With Answers nil no
  // callback is registered, so a rejected record raises its error. An exception leaves before
  // Method is read, so failing runs are wrapped in EngineErrorCode instead of being compared by
  // method.
  TAlterMethod Alter(const TAlterTableSettings& Settings, DataLostAnswers* Answers = nullptr) {
    auto cursor = ClosedCursor();
    if (Answers != nullptr) cursor->SetDataLostCallback(Answers, &DataLostAnswers::Callback);
    TTableAlteration alteration(*cursor, Settings);
    alteration.Run();
    return alteration.Method();
  }

  // Opens the table anew, so the state is that of the files and not of buffers the altering cursor
  // held.
  testkit::TableState State() {
    auto cursor = testkit::OpenTableCursor(db_.Directory(), "Artikel");
    return testkit::CaptureState(*cursor);
  }

  // The order matters: db_ is built from engine_ and dir_, and members are destroyed in reverse,
  // so the folders outlive the engine and the database that use them.
  testkit::TempDir dir_;
  testkit::TempDir private_;
  TDataEngine engine_;
  testkit::TestDatabase db_{engine_, dir_.path()};
};

TEST_F(TableAlterationTest, ADescriptionOrVersionChangeWritesTheDataHeaderAlone) {
  const std::string index = ReadFile(Path(".idx"));
  const testkit::TableState before = State();
  TAlterTableSettings s = Current();
  s.Description = "Stuehle";
  s.UserMajorVersion = 3;
  EXPECT_EQ(Alter(s), TAlterMethod::DefinitionsOnly);
  // Byte equality, not just equal keys: this method has no reason to write the index file when
  // only the description and version differ.
  EXPECT_EQ(ReadFile(Path(".idx")), index);
  // The captured state does not cover the description or the version, so it must be equal here;
  // both are read back separately below.
  EXPECT_EQ(State(), before);
  auto cursor = testkit::OpenTableCursor(db_.Directory(), "Artikel");
  EXPECT_EQ(cursor->Description(), "Stuehle");
  EXPECT_EQ(cursor->UserMajorVersion(), 3);
  // No index backup may appear, because the copy is made only for an index rebuild in place.
  EXPECT_FALSE(std::ifstream(Path(".ibk")).good());
}

TEST_F(TableAlterationTest, RenamingAFieldAndAnIndexRewritesOnlyTheirDefinitions) {
  const testkit::TableState before = State();
  TAlterTableSettings s = Current();
  // Fields counts from 0, so this is Titel. In Indexes slot 0 is the primary index, which makes
  // slot 1 the first secondary one, ByTitel.
  s.Fields[1].FieldName = "Bezeichnung";
  s.Indexes[1].IndexName = "ByName";
  EXPECT_EQ(Alter(s), TAlterMethod::DefinitionsOnly);
  // ByTitel's keys stay valid after the renames because key fields are held by number, not by
  // name.
  EXPECT_EQ(State(), before);
  auto cursor = testkit::OpenTableCursor(db_.Directory(), "Artikel");
  EXPECT_TRUE(cursor->FieldExists("Bezeichnung"));
  EXPECT_TRUE(cursor->IndexExists("ByName"));
}

TEST_F(TableAlterationTest, AddingAnIndexKeepsEveryRecordAndRecordNumber) {
  const testkit::TableState before = State();
  TAlterTableSettings s = Current();
  // NumberOfIndexes counts the secondary indexes only. With 2 of them, slots 1 and 2 are in use
  // besides the primary in slot 0.
  s.NumberOfIndexes = 2;
  s.Indexes[2] = Index("ByMenge", 3, false);
  EXPECT_EQ(Alter(s), TAlterMethod::IndexRebuild);
  const testkit::TableState after = State();
  EXPECT_EQ(after.Errors, std::vector<std::string>{});
  EXPECT_EQ(after.Records, before.Records);
  // Counts come in slot order: primary, ByTitel, the new ByMenge, then a last entry that is 0 for
  // this table.
  EXPECT_EQ(after.KeyCounts, (std::vector<int64_t>{12, 12, 12, 0}));
  // The old index file is kept under the index backup extension.
  EXPECT_TRUE(std::ifstream(Path(".ibk")).good());
  auto cursor = testkit::OpenTableCursor(db_.Directory(), "Artikel");
  cursor->SetIndexName("ByMenge");
  cursor->SetToBegin();
  testkit::Row row(*cursor);
  ASSERT_EQ(cursor->GetNextRecord(row.data()), kRecordRead);
  // Ascending order starts with the smallest Menge. Ids 3, 6, 9 and 12 share the 0, so the test
  // checks the value and not which record comes first.
  EXPECT_EQ(row.Int("Menge"), 0);
}

TEST_F(TableAlterationTest, DroppingAndChangingIndexesRebuildsOnlyThem) {
  TAlterTableSettings s = Current();
  s.NumberOfIndexes = 2;
  s.Indexes[2] = Index("ByMenge", 3, false);
  // First run: gives the table a second secondary index to drop. It also leaves an index backup
  // behind, as SuppressBackups is false here.
  Alter(s);
  const testkit::TableState before = State();
  // ByTitel becomes descending; ByMenge goes; the backup is not kept.
  s = Current();
  // Lowering the count is what drops ByMenge; the definition in slot 2 is not cleared.
  s.NumberOfIndexes = 1;
  // Descending order is stated twice, per key field and for the index as a whole, and the two are
  // set together.
  s.Indexes[1].KeyDescendingFields[0] = true;
  s.Indexes[1].KeyDescending = true;
  s.SuppressBackups = true;
  // Removes the backup the first run kept. Otherwise the check below would find that old file and
  // say nothing about SuppressBackups.
  std::remove(Path(".ibk").c_str());
  EXPECT_EQ(Alter(s), TAlterMethod::IndexRebuild);
  const testkit::TableState after = State();
  EXPECT_EQ(after.Errors, std::vector<std::string>{});
  EXPECT_EQ(after.Records, before.Records);
  // One entry fewer than before the run: primary, ByTitel and the closing 0. ByMenge's slot is
  // gone.
  EXPECT_EQ(after.KeyCounts, (std::vector<int64_t>{12, 12, 0}));
  EXPECT_FALSE(std::ifstream(Path(".ibk")).good());
  auto cursor = testkit::OpenTableCursor(db_.Directory(), "Artikel");
  cursor->SetIndexName("ByTitel");
  cursor->SetToBegin();
  testkit::Row row(*cursor);
  ASSERT_EQ(cursor->GetNextRecord(row.data()), kRecordRead);
  EXPECT_EQ(row.Text("Titel"), "Stuhl 99");  // descending: the highest first
}

TEST_F(TableAlterationTest, AUniqueIndexOverDuplicatesWithContinueRemovesTheLaterOnes) {
  TAlterTableSettings s = Current();
  s.NumberOfIndexes = 2;
  s.Indexes[2] = Index("ByMenge", 3, true);
  s.SendDataLost = true;
  DataLostAnswers answers;
  EXPECT_EQ(Alter(s, &answers), TAlterMethod::IndexRebuild);
  // Records are probed in physical order. Ids 1, 2 and 3 bring Menge 1, 2 and 0 and are accepted;
  // ids 4 to 12 each repeat one of these, which gives 9 questions.
  EXPECT_EQ(answers.Asked, 9);
  EXPECT_EQ(answers.Questions.front(), (std::pair<uint8_t, std::string>{dlKeyViolation, "ByMenge"}));
  const testkit::TableState after = State();
  // Every index, the ones not rebuilt included, lost the records' keys.
  EXPECT_EQ(after.Errors, std::vector<std::string>{});
  EXPECT_EQ(after.RecordCount, 3);
  EXPECT_EQ(after.KeyCounts, (std::vector<int64_t>{3, 3, 3, 0}));
  EXPECT_EQ(after.Records.size(), 3u);
  // The earliest record of each Menge survives, so the first entry is still 1.
  EXPECT_EQ(after.Records.begin()->first, 1);
}

TEST_F(TableAlterationTest, StopAskingKeepsTheFirstAnswer) {
  TAlterTableSettings s = Current();
  s.NumberOfIndexes = 2;
  s.Indexes[2] = Index("ByMenge", 3, true);
  s.SendDataLost = true;
  // Continue keeps its default of true, so the one answer given means: drop this record and the
  // later ones without asking.
  DataLostAnswers answers{.StopAsking = true};
  Alter(s, &answers);
  EXPECT_EQ(answers.Asked, 1);
  // The other 8 duplicates went unasked, and the result is the same as with 9 questions.
  EXPECT_EQ(State().RecordCount, 3);
}

// A stop answer and a missing callback both leave the index file as it
// was and every record in place; only the missing callback raises.
TEST_F(TableAlterationTest, AStopOrNoCallbackUndoesTheIndexChange) {
  const std::string data = ReadFile(Path(".dat"));
  const std::string index = ReadFile(Path(".idx"));
  const testkit::TableState before = State();
  TAlterTableSettings s = Current();
  s.NumberOfIndexes = 2;
  s.Indexes[2] = Index("ByMenge", 3, true);
  // The titles are all different, so this unique index rejects nothing. It is here so that the
  // stop has to undo a changed index as well as an added one.
  s.Indexes[1] = Index("ByTitel", 2, true);  // changed too: rebuilt before the stop
  s.SendDataLost = true;
  DataLostAnswers answers{.Continue = false};
  EXPECT_EQ(Alter(s, &answers), TAlterMethod::IndexRebuild);
  // The first duplicate is id 4, whose Menge 1 is already held by id 1. The stop comes there,
  // before any record is removed.
  EXPECT_EQ(answers.Asked, 1);
  EXPECT_EQ(ReadFile(Path(".idx")), index);
  EXPECT_EQ(ReadFile(Path(".dat")), data);
  // The copy is put back as the index file and does not stay under the backup extension.
  EXPECT_FALSE(std::ifstream(Path(".ibk")).good());

  // SendDataLost is still true here but no callback is registered: the duplicate raises its error,
  // since no record is dropped unasked.
  EXPECT_EQ(testkit::EngineErrorCode([&] { Alter(s); }), NIMBRA_KEYVIOL);
  // The reverse case: a callback is registered but SendDataLost is false. It must not be called,
  // and the run ends as if there were none.
  s.SendDataLost = false;
  DataLostAnswers unused;
  EXPECT_EQ(testkit::EngineErrorCode([&] { Alter(s, &unused); }), NIMBRA_KEYVIOL);
  EXPECT_EQ(unused.Asked, 0);
  EXPECT_EQ(ReadFile(Path(".idx")), index);
  EXPECT_EQ(ReadFile(Path(".dat")), data);
  EXPECT_EQ(State(), before);
}

// A callback that raises stops both methods as a stop answer would, and
// its error passes on.
TEST_F(TableAlterationTest, ARaisingCallbackStopsAndItsErrorPassesOn) {
  const std::string files = Files();
  // Without captures the lambda converts to the plain function pointer the cursor takes; its
  // client data is therefore nil.
  const auto raising = [](void*, uint8_t, const std::string&, bool&, bool&) {
    throw std::runtime_error("Abbruch");
  };
  for (bool full : {false, true}) {
    TAlterTableSettings s = Current();
    s.NumberOfIndexes = 2;
    s.Indexes[2] = Index("ByMenge", 3, true);
    // The second pass also changes a field. Every record has a Menge, so making it required
    // refuses none, and the question still comes from the unique ByMenge.
    if (full) s.Fields[2].Required = true;
    s.SendDataLost = true;
    // Alter is not used because the cursor must outlive the exception: the test checks that the
    // alteration left it closed.
    auto cursor = ClosedCursor();
    cursor->SetDataLostCallback(nullptr, raising);
    EXPECT_THROW(cursor->AlterTable(s), std::runtime_error);
    EXPECT_FALSE(cursor->IsOpen());
    // Compared in both passes with the bytes read before the loop, so the second pass also shows
    // that the first left nothing behind.
    EXPECT_EQ(Files(), files);
    EXPECT_FALSE(std::ifstream(Path(".ibk")).good());
  }
}

TEST_F(TableAlterationTest, GuardsAndBadDefinitionsChangeNothing) {
  const std::string data = ReadFile(Path(".dat"));
  const std::string index = ReadFile(Path(".idx"));
  TAlterTableSettings s = Current();
  s.NumberOfIndexes = 2;
  // An index name may not begin with a digit.
  s.Indexes[2] = Index("2Menge", 3, false);
  EXPECT_EQ(testkit::EngineErrorCode([&] { Alter(s); }), NIMBRA_INVALIDINDEXNAME);
  // The fields are numbered 1 to 3, so number 9 names no field and the key definition is refused.
  s.Indexes[2] = Index("ByMenge", 9, false);
  EXPECT_EQ(testkit::EngineErrorCode([&] { Alter(s); }), NIMBRA_INVALIDIDXDESC);

  // A valid definition again, so that the errors below can only come from the state of the cursor.
  s.Indexes[2] = Index("ByMenge", 3, false);
  auto open = testkit::OpenTableCursor(db_.Directory(), "Artikel");
  EXPECT_EQ(testkit::EngineErrorCode([&] { TTableAlteration(*open, s).Run(); }), NIMBRA_TABLEOPEN);
  // Closed first, so the next guard is met by a table that no cursor has open and only the lack of
  // exclusive access is left to refuse.
  open->CloseCursor(false);
  auto shared = ClosedCursor();
  shared->SetExclusive(false);
  EXPECT_EQ(testkit::EngineErrorCode([&] { TTableAlteration(*shared, s).Run(); }), NIMBRA_NEEDEXCLACCESS);
  EXPECT_EQ(ReadFile(Path(".dat")), data);
  EXPECT_EQ(ReadFile(Path(".idx")), index);
}

TEST_F(TableAlterationTest, SetIndexDefinitionReloadsTheCurrentIndexAndRenumberingFollowsPositions) {
  auto cursor = testkit::OpenTableCursor(db_.Directory(), "Artikel");
  cursor->SetIndexName("ByTitel");
  TIndexDefinition d = *cursor->GetIndexDefinition(1);
  d.IndexName = "ByTitle";
  // UpdateIndexDefinition replaces the stored definition. The current index's name is read from
  // there, so it changes without selecting the index again.
  cursor->UpdateIndexDefinition(1, d);
  EXPECT_EQ(cursor->IndexName(), "ByTitle");
  d.KeyCaseInsensitive = true;
  // SetIndexDefinition also reloads what the cursor holds about the current index, which the case
  // flag read next depends on.
  cursor->SetIndexDefinition(1, d);
  EXPECT_TRUE(cursor->KeyCaseInsensitive());

  // Numbers 10, 20, 30 (as an alteration leaves them) become 1, 2, 3, and
  // the keys follow. The cursor reads in physical order meanwhile (an
  // alteration's new table is read so).
  cursor->SetIndexPos(kNoIndexPos);
  TDataTable& table = cursor->DataTable();
  // Positions count from 1. Only the numbers change, so position 2 is still Titel but now carries
  // number 20.
  for (uint16_t pos = 1; pos <= 3; ++pos) {
    TFieldDefinition f = *table.GetFieldDefinitionByPos(pos);
    f.FieldNum = static_cast<uint16_t>(pos * 10);
    table.UpdateFieldDefinitionByPos(pos, f);
  }
  d = *cursor->GetIndexDefinition(1);
  // The key has to name Titel by its new number, 20, for the renumbering to find it. The second
  // entry is the record ID's reserved number, which belongs to no field and must come through
  // unchanged.
  d.KeyFields[0] = 20;
  d.KeyFields[1] = kRecordIDFieldNum;
  cursor->UpdateIndexDefinition(1, d);
  cursor->RenumberFieldsAndKeys();
  EXPECT_EQ(table.GetFieldDefinitionByPos(3)->FieldNum, 3);
  // 20 was the number of the field at position 2, so the key field becomes 2.
  EXPECT_EQ(cursor->GetIndexDefinition(1)->KeyFields[0], 2);
  EXPECT_EQ(cursor->GetIndexDefinition(1)->KeyFields[1], kRecordIDFieldNum);
}


// ---- Full rebuild ----------------------------------------------------------------------------

// Reordered fields keep their numbers, so positions and numbers differ in
// the rebuild; a required field's check read the field at its position
// under the other field's number (past its value buffer).
TEST_F(TableAlterationTest, ReorderedFieldsWithARequiredOneKeepEveryValue) {
  TAlterTableSettings s = Current();
  std::swap(s.Fields[0], s.Fields[1]);  // Titel (number 2) first, Id (number 1) second
  s.Fields[1].Required = true;           // Id: its check read 41 bytes into Id's value buffer
  EXPECT_EQ(Alter(s), TAlterMethod::FullRebuild);
  auto cursor = testkit::OpenTableCursor(db_.Directory(), "Artikel");
  // The new order took effect in the stored structure. The rows are then read by name, which shows
  // the values followed their fields and not the old positions.
  EXPECT_EQ(cursor->GetPhysicalFieldDefinitionByPos(1).FieldName, "Titel");
  testkit::Row row(*cursor);
  cursor->SetToBegin();
  int rows = 0;
  while (cursor->GetNextRecord(row.data()) == kRecordRead) {
    // The other two values can be worked out from Id: for id 5, Menge is 2 and Titel is "Stuhl
    // 95". A value copied into the wrong field would not match.
    const int32_t id = row.Int("Id");
    EXPECT_EQ(row.Int("Menge"), id % 3);
    EXPECT_EQ(row.Text("Titel"), "Stuhl " + std::to_string(100 - id));
    ++rows;
  }
  EXPECT_EQ(rows, 12);
}

TEST_F(TableAlterationTest, ATypeChangeConvertsWhatFitsAndNeverWraps) {
  {
    auto cursor = testkit::OpenTableCursor(db_.Directory(), "Artikel");
    testkit::Row row(*cursor);
    // 40000 is beyond a 16-bit integer's 32767. Wrapped, it would be stored as -25536; the test
    // wants it lost and asked about instead.
    row.Set("Id", 13).Set("Titel", "Tisch").Set("Menge", 40000);
    cursor->AppendRecord(row.data());
  }
  const testkit::TableState before = State();
  const std::string data = ReadFile(Path(".dat"));
  TAlterTableSettings s = Current();
  s.Fields[2].DataType = kTypeSmallInt;
  s.SendDataLost = true;
  // Without a converter a value whose type changes does not convert, and the 12 small values would
  // be asked about too.
  s.ConvertValue = &ConvertFieldData;
  DataLostAnswers answers;
  EXPECT_EQ(Alter(s, &answers), TAlterMethod::FullRebuild);
  // Exactly one question, for id 13. The values 0 to 2 of the other records fit and are converted
  // without asking.
  EXPECT_EQ(answers.Questions, (std::vector<std::pair<uint8_t, std::string>>{{dlFieldConversion, "Menge"}}));
  auto cursor = testkit::OpenTableCursor(db_.Directory(), "Artikel");
  const testkit::TableState after = testkit::CaptureState(*cursor);
  EXPECT_EQ(after.Errors, std::vector<std::string>{});
  // A value that does not convert costs the field, not the record: id 13 is kept with Menge null.
  EXPECT_EQ(after.RecordCount, before.RecordCount);
  EXPECT_EQ(cursor->GetPhysicalFieldDefinitionByPos(3).DataType, kTypeSmallInt);
  testkit::Row row(*cursor);
  cursor->SetToBegin();
  while (cursor->GetNextRecord(row.data()) == kRecordRead) {
    const int32_t id = row.Int("Id");
    // Records were appended in Id order, so record ID and Id agree from 1 to 13. The copy must
    // hand the record IDs on instead of giving out new ones.
    EXPECT_EQ(TDataCursor::GetRecordID(row.data()), id);
    if (id == 13) {
      EXPECT_TRUE(row.IsNull("Menge"));
    } else {
      EXPECT_EQ(row.Int("Menge"), id % 3);
    }
  }
  cursor->CloseCursor(false);
  // The old data file is kept as the backup, byte for byte, and the old index file beside it.
  EXPECT_EQ(ReadFile(Path(".dbk")), data);
  EXPECT_EQ(testkit::ReadFile(dir_.file("Artikel.ibk")).empty(), false);
}

// A field's bytes go across as they stand only where both tables store its
// value alike; anything else (a new scale, case mapping, a BLOB) is put
// through the field's conversion.
TEST(TableRewriteStoredBytes, OnlyAValueStoredAlikeInBothTablesIsCopiedAsItStands) {
  TFieldDefinition bcd;
  bcd.FieldNum = 2;
  bcd.DataType = kTypeBCD;
  bcd.DataSize = 34;
  bcd.DataDecimals = 2;
  bcd.Offset = 10;
  // Copies bcd and applies one change, so each case below differs from it in a single property and
  // a failure points to that property.
  const auto changed = [&](auto Change) {
    TFieldDefinition to = bcd;
    Change(to);
    return to;
  };
  const TFieldDefinition blob = changed([](TFieldDefinition& F) {
    F.DataType = kTypeBlob;
    F.DataSize = 10;
  });
  // Source and target definition, the target's record size and the expected answer. The source
  // record is 64 bytes in each case; what names the case when it fails.
  struct Case {
    const char* what;
    TFieldDefinition from;
    TFieldDefinition to;
    size_t to_record_size;
    bool copied;
  };
  // The last case turns on the end of the field: offset 10 plus size 34 is 44, and a target record
  // of exactly 44 bytes is still too short. The BLOB case is refused although both definitions are
  // equal.
  const std::vector<Case> cases = {
      {"the same field", bcd, bcd, 64, true},
      {"other decimals", bcd, changed([](TFieldDefinition& F) { F.DataDecimals = 4; }), 64, false},
      {"another type", bcd, changed([](TFieldDefinition& F) { F.DataType = kTypeFloat; }), 64, false},
      {"another subtype", bcd, changed([](TFieldDefinition& F) { F.SubType = 1; }), 64, false},
      {"another size", bcd, changed([](TFieldDefinition& F) { F.DataSize = 30; }), 64, false},
      {"a case mapping", bcd, changed([](TFieldDefinition& F) { F.CharCase = 1; }), 64, false},
      {"computed", bcd, changed([](TFieldDefinition& F) { F.ExpressionField = true; }), 64, false},
      {"a BLOB in both", blob, blob, 64, false},
      {"past the record's end", bcd, bcd, 44, false},
  };
  for (const Case& c : cases) EXPECT_EQ(CopiesStoredBytes(c.from, 64, c.to, c.to_record_size), c.copied) << c.what;
}

TEST_F(TableAlterationTest, ADroppedFieldAsksOncePerRecordUntilStopAsking) {
  TAlterTableSettings s = Current();
  s.Fields.erase(s.Fields.begin() + 1);
  // ByTitel has to go with its field: its key names field number 2, which the new structure no
  // longer has.
  s.NumberOfIndexes = 0;
  s.SendDataLost = true;
  s.SuppressBackups = true;
  DataLostAnswers answers;
  EXPECT_EQ(Alter(s, &answers), TAlterMethod::FullRebuild);
  // The question is asked for each of the 12 records, not once for the field.
  EXPECT_EQ(answers.Asked, 12);
  EXPECT_EQ(answers.Questions.back(), (std::pair<uint8_t, std::string>{dlFieldDeletion, "Titel"}));
  {
    auto cursor = testkit::OpenTableCursor(db_.Directory(), "Artikel");
    // Renumbered by position: Menge is field 2 now, and the primary key
    // still leads to Id.
    EXPECT_EQ(cursor->GetPhysicalFieldDefinitionByPos(2).FieldNum, 2);
    // Id was and stays number 1, as the dropped field stood behind it.
    EXPECT_EQ(cursor->GetIndexDefinition(0)->KeyFields[0], 1);
    EXPECT_EQ(testkit::CaptureState(*cursor).Errors, std::vector<std::string>{});
    EXPECT_EQ(cursor->RecordCount(), 12);
  }
  // The same again with StopAsking in the first answer: one question.
  s = Current();
  // The table now holds only Id and Menge, so the same position drops Menge this time.
  s.Fields.erase(s.Fields.begin() + 1);
  s.SendDataLost = true;
  DataLostAnswers once{.StopAsking = true};
  Alter(s, &once);
  EXPECT_EQ(once.Asked, 1);
}

// A stop answer, and a record a new unique index refuses without a
// callback, both leave the table byte for byte as it was and nothing of
// the new table behind.
TEST_F(TableAlterationTest, AStoppedOrRefusedFullRebuildLeavesTheTableAsItWas) {
  const std::string files = Files();
  TAlterTableSettings s = Current();
  s.Fields[2].DataType = kTypeSmallInt;
  // The values 0 to 2 all fit the smaller type, so the conversion asks nothing and the first
  // question is the one about ByMenge.
  s.ConvertValue = &ConvertFieldData;
  s.NumberOfIndexes = 2;
  s.Indexes[2] = Index("ByMenge", 3, true);
  s.SendDataLost = true;
  DataLostAnswers stop{.Continue = false};
  Alter(s, &stop);
  EXPECT_EQ(stop.Questions.front(), (std::pair<uint8_t, std::string>{dlKeyViolation, "ByMenge"}));
  EXPECT_EQ(Files(), files);
  // The same settings without a callback: the duplicate's error is raised once the new table is
  // deleted.
  EXPECT_EQ(testkit::EngineErrorCode([&] { Alter(s); }), NIMBRA_KEYVIOL);
  EXPECT_EQ(Files(), files);
  // The old table is never swapped out in either run, so there is no data backup.
  EXPECT_FALSE(std::ifstream(Path(".dbk")).good());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(private_.path()), {}), 1);  // its lock file
  // With Continue the later duplicates are left out.
  DataLostAnswers go_on;
  Alter(s, &go_on);
  EXPECT_EQ(State().RecordCount, 3);
  EXPECT_EQ(State().Errors, std::vector<std::string>{});
}

// Refused by a unique index, the copy runs again checking each record: the
// field questions its first run asked are answered as they were, not asked
// again; the key questions follow.
TEST_F(TableAlterationTest, AFullRebuildOverDuplicatesAsksEachQuestionOnce) {
  TAlterTableSettings s = Current();
  s.Fields.erase(s.Fields.begin() + 1);
  s.NumberOfIndexes = 1;
  // Takes ByTitel's slot, whose key would name the dropped field.
  s.Indexes[1] = Index("ByMenge", 3, true);
  s.SendDataLost = true;
  DataLostAnswers answers;
  EXPECT_EQ(Alter(s, &answers), TAlterMethod::FullRebuild);
  std::vector<std::pair<uint8_t, std::string>> expected(12, {dlFieldDeletion, "Titel"});
  // Grows the list from 12 to 21, adding 9 key questions. The sorted copy asks about Titel for all
  // 12 records before the unique index refuses it. The second copy takes those answers again and
  // asks only about ids 4 to 12, so the two kinds do not alternate.
  expected.resize(21, {dlKeyViolation, "ByMenge"});
  EXPECT_EQ(answers.Questions, expected);
  EXPECT_EQ(State().RecordCount, 3);
  EXPECT_EQ(State().Errors, std::vector<std::string>{});
}

TEST_F(TableAlterationTest, ANewPasswordReEncryptsEveryRecord) {
  TAlterTableSettings s = Current();
  s.Encrypted = true;
  s.Password = "geheim";
  EXPECT_EQ(Alter(s), TAlterMethod::FullRebuild);
  // The titles were stored as plain text before, so finding no "Stuhl" in the data file shows the
  // records were rewritten encrypted.
  EXPECT_EQ(ReadFile(Path(".dat")).find("Stuhl"), std::string::npos);
  // The run needed the password to write and read the new table, but must not leave it with the
  // session. That is why the open below is refused until the password is added.
  EXPECT_FALSE(db_.Session().CheckForPassword("geheim"));
  EXPECT_EQ(testkit::EngineErrorCode([&] { testkit::OpenTableCursor(db_.Directory(), "Artikel"); }),
            NIMBRA_NOTSUFFTABLERIGHTS);
  db_.Session().AddPassword("geheim");
  auto cursor = testkit::OpenTableCursor(db_.Directory(), "Artikel");
  EXPECT_EQ(testkit::CaptureState(*cursor).Errors, std::vector<std::string>{});
  testkit::Row row(*cursor);
  cursor->SetToBegin();
  ASSERT_EQ(cursor->GetNextRecord(row.data()), kRecordRead);
  EXPECT_EQ(row.Text("Titel"), "Stuhl 99");
}

// The counterpart of the fixture's ClosedCursor for the tests below, which build their own table:
// exclusive and not yet open.
std::unique_ptr<TDataCursor> ClosedNotizen(testkit::TestDatabase& Db) {
  auto cursor = std::make_unique<TDataCursor>(Db.Directory(), false);
  cursor->SetTableName("Notizen");
  cursor->SetExclusive(true);
  return cursor;
}

// The fields and the indexes of "Notizen" as they stand.
TAlterTableSettings NotizenStructure(TDataCursor& Cursor) {
  Cursor.OpenCursor(false, false);
  TAlterTableSettings s{.IndexPageSize = Cursor.IndexPageSize(), .BlobBlockSize = Cursor.BlobBlockSize()};
  for (uint16_t pos = 1; pos <= Cursor.PhysicalFieldCount(); ++pos) s.Fields.push_back(Cursor.GetPhysicalFieldDefinitionByPos(pos));
  s.Indexes[0] = *Cursor.GetIndexDefinition(0);
  s.Indexes[kTextIndexPos] = *Cursor.GetIndexDefinition(kTextIndexPos);
  Cursor.CloseCursor(false);
  return s;
}

TEST(TableAlterationMemoTest, AMemoNarrowsToTheStringsSizeAndAStringWidensIntoAMemo) {
  testkit::TempDir dir;
  TDataEngine engine;
  testkit::TestDatabase db{engine, dir.path()};
  db.Session().SetPrivateDirectory(dir.path());
  testkit::TableSpec spec{.Name = "Notizen",
                          .Fields = {{.Name = "Text", .DataType = kTypeBlob, .SubType = kSubTypeMemo},
                                     {.Name = "Kurz", .Length = 8}}};
  testkit::CreateRecordTable(db.Directory(), spec);
  const std::string long_text(700, 'x');
  {
    auto cursor = testkit::OpenTableCursor(db.Directory(), "Notizen");
    for (const std::string& text : {std::string("kurz"), long_text}) {
      testkit::Row row(*cursor);
      row.SetMemo("Text", text).Set("Kurz", "abc");
      cursor->AppendRecord(row.data());
    }
  }
  auto cursor = ClosedNotizen(db);
  TAlterTableSettings s = NotizenStructure(*cursor);
  // Type and subtype change places while names and numbers stay: Text becomes a string and Kurz a
  // memo. Each field's data still comes from the field of the same number. No converter is set, so
  // both directions must work without one.
  std::swap(s.Fields[0].DataType, s.Fields[1].DataType);
  std::swap(s.Fields[0].SubType, s.Fields[1].SubType);
  // Swapping the types does not move the lengths, so they are set by hand: 512 for the new string,
  // 0 for the memo.
  s.Fields[0].Length = 512;
  s.Fields[1].Length = 0;
  cursor->AlterTable(s);
  auto after = testkit::OpenTableCursor(db.Directory(), "Notizen");
  testkit::Row row(*after);
  after->SetToBegin();
  ASSERT_EQ(after->GetNextRecord(row.data()), kRecordRead);
  EXPECT_EQ(row.Text("Text"), "kurz");
  EXPECT_EQ(row.Memo("Kurz"), "abc");
  ASSERT_EQ(after->GetNextRecord(row.data()), kRecordRead);
  // Of the 700 characters the first 512 are kept. There is no callback, and the shortening does
  // not stop the run.
  EXPECT_EQ(row.Text("Text"), std::string(512, 'x'));
}

// A full rebuild builds the new table's indexes from their sorted keys:
// their pages are those a forced index rebuild of the same records writes,
// and records, memos and keys are those of the old table.
TEST(TableAlterationMemoTest, AFullRebuildWritesTheIndexesASortedBuildWrites) {
  testkit::TempDir dir;
  TDataEngine engine;
  testkit::TestDatabase db{engine, dir.path()};
  db.Session().SetPrivateDirectory(dir.path());
  testkit::CreateRecordTable(db.Directory(),
                             {.Name = "Notizen",
                              .Fields = {{.Name = "Id", .DataType = kTypeInteger},
                                         {.Name = "Kurz", .Length = 24},
                                         {.Name = "Text", .DataType = kTypeBlob, .SubType = kSubTypeMemo}},
                              .Primary = testkit::IndexSpec{.Name = "", .Fields = {"Id"}, .Unique = true},
                              .Secondary = {{.Name = "ByKurz", .Fields = {"Kurz"}}},
                              .IndexPageSize = 1024});
  {
    // Keys of both indexes in an order unlike the physical one.
    auto cursor = testkit::OpenTableCursor(db.Directory(), "Notizen");
    for (int32_t i = 0; i < 900; ++i) {
      // 1009 is prime and does not divide 7919, so i from 0 to 899 gives 900 different ids, as the
      // unique key needs, in scattered order: 0, 856, 703, 550 and so on.
      const int32_t id = (i * 7919) % 1009;
      testkit::Row row(*cursor);
      // Only 101 different texts for 900 records, so each key of ByKurz occurs 8 or 9 times and
      // the order among equal keys is tested too.
      row.Set("Id", id).Set("Kurz", "Stuhl " + std::to_string((i * 37) % 101));
      row.SetMemo("Text", "Notiz " + std::to_string(id));
      cursor->AppendRecord(row.data());
      // Releases the memo's handle after each append; 900 of them would go past the cursor's limit
      // of open BLOBs.
      cursor->FreeAllBlobs(true);
    }
  }
  testkit::TableState before;
  TAlterTableSettings s;
  {
    auto open = testkit::OpenTableCursor(db.Directory(), "Notizen");
    before = testkit::CaptureState(*open);
    s = testkit::AlterSettingsOf(*open);
  }
  // Doubling the page size forces the full rebuild without touching a field, so records, memos and
  // key counts must come out equal.
  s.IndexPageSize = 2048;
  s.SuppressBackups = true;
  auto cursor = ClosedNotizen(db);
  TTableAlteration alteration(*cursor, s);
  alteration.Run();
  ASSERT_EQ(alteration.Method(), TAlterMethod::FullRebuild);
  EXPECT_EQ(testkit::CaptureState(*testkit::OpenTableCursor(db.Directory(), "Notizen")), before);
  // The cursor is closed when the lambda returns, which leaves the table free for the exclusive
  // repair that follows.
  const auto pages = [&] {
    auto open = testkit::OpenTableCursor(db.Directory(), "Notizen");
    return open->DumpIndex(0) + open->DumpIndex(1);
  };
  const std::string altered = pages();
  // Rebuilds both indexes over the same records. Equal dumps before and after show that the
  // alteration laid out the pages in the same way.
  cursor->RepairTable({.SendProgress = false, .SendLog = false, .ForceIndexRebuild = true});
  EXPECT_EQ(pages(), altered);
}

// Each copied memo is written through a BLOB of the new table's record:
// its handle goes with the record (a cursor holds at most 256 open BLOBs,
// 9494 beyond).
TEST(TableAlterationMemoTest, MoreMemosThanOpenBlobsSurviveAFullRebuild) {
  testkit::TempDir dir;
  TDataEngine engine;
  testkit::TestDatabase db{engine, dir.path()};
  db.Session().SetPrivateDirectory(dir.path());
  testkit::CreateRecordTable(db.Directory(), {.Name = "Notizen",
                                              .Fields = {{.Name = "Text", .DataType = kTypeBlob, .SubType = kSubTypeMemo},
                                                         {.Name = "Kurz", .Length = 8}}});
  {
    auto cursor = testkit::OpenTableCursor(db.Directory(), "Notizen");
    // 300 records exceed the 256 BLOBs a cursor may hold open, so a copy that kept its handles
    // would fail before the end.
    for (int32_t i = 0; i < 300; ++i) {
      testkit::Row row(*cursor);
      row.SetMemo("Text", "Notiz " + std::to_string(i)).Set("Kurz", std::to_string(i));
      cursor->AppendRecord(row.data());
      // The setup has to keep to the same limit as the alteration under test.
      cursor->FreeAllBlobs(true);
    }
  }
  auto cursor = ClosedNotizen(db);
  TAlterTableSettings s = NotizenStructure(*cursor);
  // Changes Kurz alone. A new size is a new stored form, which calls for the full rebuild, and its
  // values go through the converter set next.
  s.Fields[1].Length = 16;
  s.ConvertValue = &ConvertFieldData;
  cursor->AlterTable(s);
  auto after = testkit::OpenTableCursor(db.Directory(), "Notizen");
  testkit::Row row(*after);
  int32_t records = 0;
  after->SetToBegin();
  for (; after->GetNextRecord(row.data()) == kRecordRead; ++records) {
    // Kurz holds the number its memo was written with, so a memo that landed on the wrong record
    // would show.
    EXPECT_EQ(row.Memo("Text"), "Notiz " + row.Text("Kurz"));
  }
  EXPECT_EQ(records, 300);
}

// A memo behind a dropped field keeps its old number until the new table
// is renumbered, so number and position differ while its records are
// appended: the memo must be found by its position, not lost with the
// record.
TEST(TableAlterationMemoTest, AMemoBehindADroppedFieldSurvives) {
  testkit::TempDir dir;
  TDataEngine engine;
  testkit::TestDatabase db{engine, dir.path()};
  db.Session().SetPrivateDirectory(dir.path());
  testkit::CreateRecordTable(db.Directory(), {.Name = "Notizen",
                                              .Fields = {{.Name = "Kurz", .Length = 8},
                                                         {.Name = "Menge", .DataType = kTypeInteger},
                                                         {.Name = "Text", .DataType = kTypeBlob, .SubType = kSubTypeMemo}}});
  {
    auto cursor = testkit::OpenTableCursor(db.Directory(), "Notizen");
    for (int32_t i = 0; i < 3; ++i) {
      testkit::Row row(*cursor);
      row.Set("Kurz", std::to_string(i)).Set("Menge", i).SetMemo("Text", "Notiz " + std::to_string(i));
      cursor->AppendRecord(row.data());
      cursor->FreeAllBlobs(true);
    }
  }
  auto cursor = ClosedNotizen(db);
  TAlterTableSettings s = NotizenStructure(*cursor);
  // Drops Menge. Text keeps number 3 but now stands at position 2. Without a callback the lost
  // Menge values do not stop the run.
  s.Fields.erase(s.Fields.begin() + 1);
  cursor->AlterTable(s);
  auto after = testkit::OpenTableCursor(db.Directory(), "Notizen");
  testkit::Row row(*after);
  int32_t records = 0;
  after->SetToBegin();
  for (; after->GetNextRecord(row.data()) == kRecordRead; ++records) {
    EXPECT_EQ(row.Memo("Text"), "Notiz " + row.Text("Kurz"));
  }
  // The loop checks only the records it finds, so the count is needed to show that none was left
  // out.
  EXPECT_EQ(records, 3);
}

}  // namespace
}  // namespace nimbra
