// Copying a cursor's table: structure, indexes and records with their IDs,
// hashes, auto-increment values and memos; hidden and computed fields; the
// target databases (a folder, "Memory", a server database through the
// session's callbacks); progress.
#include "engine/cursor/table_copy.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/database_rights.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/field_expressions.h"
#include "engine/cursor/table_lifecycle.h"
#include "engine/storage/field_types.h"
#include "engine/storage/le_bytes.h"
#include "testkit/engine_error_code.h"
#include "testkit/new_table.h"
#include "testkit/record_table.h"
#include "testkit/table_state.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

using testkit::Row;

// Nr auto-increment, Titel string(30) indexed, Geheim string(10) hidden
// (between the two) with an index of its own, Notiz memo.
testkit::TableSpec WareSpec() {
  // By position Nr is 1, Geheim 2, Titel 3 and Notiz 4; with Geheim hidden a copy has Titel at 2
  // and Notiz at 3, the numbers the tests below expect in key fields.
  return {.Name = "Ware",
          .Fields = {{.Name = "Nr", .DataType = kTypeInteger, .SubType = kSubTypeAutoInc},
                     {.Name = "Geheim", .Length = 10},
                     {.Name = "Titel", .Length = 30},
                     {.Name = "Notiz", .DataType = kTypeBlob, .SubType = kSubTypeMemo}},
          .Primary = testkit::IndexSpec{.Name = "", .Fields = {"Nr"}, .Unique = true},
          .Secondary = {{.Name = "ByGeheim", .Fields = {"Geheim"}}, {.Name = "ByTitel", .Fields = {"Titel"}}},
          .TextIndexFields = {"Notiz"}};
}

// One stored record as the copy compares it.
struct Stored {
  int32_t RecordID;
  TMD5Digest Hash;
  int32_t Nr;
  std::string Titel;
  std::string Notiz;
  // Member-wise equality lets a single EXPECT_EQ compare whole lists of records, IDs and hashes
  // included.
  bool operator==(const Stored&) const = default;
};

class TableCopyTest : public ::testing::Test {
 protected:
  // The source table with 30 records, every third (by Nr) deleted; Hidden marks
  // Geheim hidden.
  void CreateSource(bool Hidden) {
    TNewTableDefinition definition = testkit::NewTableDefinition(WareSpec());
    definition.FieldDefinitions[1].Hidden = Hidden;
    definition.TextIndexStopWords = std::vector<std::string>{"UND"};
    definition.Description = "Waren";
    CreateEmptySource(std::move(definition));
    for (int i = 1; i <= 30; ++i) {
      Row row(*source_);
      // Titles run against the numbers: Nr 1 gets Ware 99, Nr 30 gets Ware 70. All have two
      // digits, so their string order is their numeric order and ByTitel walks the table
      // backwards.
      row.Set("Geheim", "g" + std::to_string(i)).Set("Titel", "Ware " + std::to_string(100 - i));
      // Every fourth record gets no memo; the others get 100 bytes per number, so Nr 30 has 3000,
      // filled with a letter that changes from record to record.
      if (i % 4 != 0) row.SetMemo("Notiz", std::string(static_cast<size_t>(i) * 100, static_cast<char>('a' + i % 26)));
      source_->AppendRecord(row.data());
    }
    source_->SetIndexPos(0);
    std::vector<uint8_t> record(source_->RecordSize());
    source_->SetToBegin();
    while (source_->GetNextRecord(record.data()) == kRecordRead) {
      // Deleting while walking relies on the cursor going on to the next record afterwards; the
      // count below confirms that 10 of the 30 are gone.
      if (Row(*source_, record.data()).Int("Nr") % 3 == 0) source_->DeleteRecord(record.data());
    }
    ASSERT_EQ(source_->RecordCount(), 20);
  }
  // The table Ware, empty, open in source_.
  void CreateEmptySource(TNewTableDefinition Definition) {
    Definition.LeaveOpen = true;
    source_ = std::make_unique<TDataCursor>(db_.Directory(), false);
    source_->SetTableName("Ware");
    source_->SetExclusive(true);
    source_->CreateTable(Definition);
  }
  std::unique_ptr<TDataCursor> Open(TDataDirectory& Directory, const std::string& Name) {
    return testkit::OpenTableCursor(Directory, Name);
  }
  std::vector<Stored> Records(TDataCursor& Cursor) {
    std::vector<Stored> all;
    // The primary index gives source and copy the same order whatever was selected before; the
    // cursor is left on it.
    Cursor.SetIndexPos(0);
    Cursor.SetToBegin();
    std::vector<uint8_t> bytes(Cursor.RecordSize());
    while (Cursor.GetNextRecord(bytes.data()) == kRecordRead) {
      Row row(Cursor, bytes.data());
      // A null memo becomes "-", which keeps it apart from an empty one.
      all.push_back({TDataCursor::GetRecordID(bytes.data()), TDataCursor::GetRecordHash(bytes.data()),
                     row.Int("Nr"), row.Text("Titel"), row.IsNull("Notiz") ? "-" : row.Memo("Notiz")});
    }
    return all;
  }

  // Members are destroyed from the last to the first: the cursor goes before the database, the
  // database before the engine, and the folders last.
  testkit::TempDir dir_;
  testkit::TempDir other_;
  TDataEngine engine_;
  testkit::TestDatabase db_{engine_, dir_.path()};
  std::unique_ptr<TDataCursor> source_;
};

TEST_F(TableCopyTest, ACopyHoldsTheStructureIndexesAndRecordsAsTheyWere) {
  CreateSource(false);
  source_->CopyTable(other_.path(), "Kopie", {});
  TDataDirectory* target_db = db_.Session().OpenDataDirectory("", other_.path(), false, true, false);
  {
    // The inner block closes the copy's cursor before its directory is closed.
    auto copy = Open(*target_db, "Kopie");
    EXPECT_EQ(Records(*copy), Records(*source_));
    EXPECT_EQ(copy->RecordCount(), source_->RecordCount());
    // 30 records were appended to the source and 10 deleted; equality with the live count of 20
    // shows that no deleted record was carried over.
    EXPECT_EQ(copy->PhysicalRecordsUsed(), source_->RecordCount());
    EXPECT_EQ(copy->Description(), "Waren");
    EXPECT_EQ(copy->LastAutoIncID(), source_->LastAutoIncID());
    EXPECT_EQ(copy->DataTable().GetLastRecordID(), source_->DataTable().GetLastRecordID());
    // Slot 0, the primary index, is not counted, so ByGeheim and ByTitel make 2.
    EXPECT_EQ(copy->IndexCount(), 2);
    EXPECT_TRUE(copy->GetIndexKeyUnique(0));
    copy->SetIndexName("ByTitel");
    std::vector<uint8_t> first(copy->RecordSize());
    copy->SetToBegin();
    ASSERT_EQ(copy->GetNextRecord(first.data()), kRecordRead);
    EXPECT_EQ(Row(*copy, first.data()).Text("Titel"), "Ware 71");  // Nr 29: Nr 30 was deleted
    ASSERT_EQ(copy->TextStopWords().Count(), 1);
    EXPECT_EQ(copy->TextStopWords().Strings(0), "UND");
    // The copy goes on numbering where the source stopped.
    Row row(*copy);
    row.Set("Titel", "neu");
    copy->AppendRecord(row.data());
    // Nr 30 was deleted, yet the counter came over as 30, so the next number is 31 and not 30.
    EXPECT_EQ(copy->LastAutoIncID(), 31);
  }
  db_.Session().CloseDataDirectory(target_db, false);
}

// More memos than a cursor may hold open BLOBs at once.
TEST_F(TableCopyTest, ACopyOfManyMemosHoldsNoBlobOpen) {
  TNewTableDefinition definition = testkit::NewTableDefinition(
      {.Name = "Notizen",
       .Fields = {{.Name = "Nr", .DataType = kTypeInteger}, {.Name = "Notiz", .DataType = kTypeBlob, .SubType = kSubTypeMemo}}});
  definition.LeaveOpen = true;
  auto source = std::make_unique<TDataCursor>(db_.Directory(), false);
  source->SetTableName("Notizen");
  source->SetExclusive(true);
  source->CreateTable(definition);
  for (int i = 1; i <= 300; ++i) {
    Row row(*source);
    row.Set("Nr", i).SetMemo("Notiz", "Notiz " + std::to_string(i));
    source->AppendRecord(row.data());
    // Filling is bound by the same limit of open BLOBs, so the source lets go of each memo once
    // its record is appended.
    source->FreeAllBlobs(true);
  }
  source->CopyTable("", "Kopie", {});
  auto copy = Open(db_.Directory(), "Kopie");
  EXPECT_EQ(copy->RecordCount(), 300);
  std::vector<uint8_t> bytes(copy->RecordSize());
  copy->SetToBegin();
  while (copy->GetNextRecord(bytes.data()) == kRecordRead) {
    Row row(*copy, bytes.data());
    // Text and number are made from the same i, so a memo attached to the wrong record would show
    // here; the count above rules out an empty walk.
    EXPECT_EQ(row.Memo("Notiz"), "Notiz " + std::to_string(row.Int("Nr")));
  }
}

// A cursor with a range copies the records of its range; the cursor keeps
// its index.
TEST_F(TableCopyTest, ACursorWithARangeCopiesItsRange) {
  CreateSource(false);
  source_->SetIndexName("ByTitel");
  Row begin(*source_);
  begin.Set("Titel", "Ware 80");
  Row end(*source_);
  end.Set("Titel", "Ware 89");
  // With a range in effect CopyRecords keeps the selected index and walks it, instead of switching
  // to physical order.
  source_->SetRange(false, begin.data(), 1, end.data(), 1);
  source_->CopyTable("", "Kopie", {});
  EXPECT_EQ(source_->IndexName(), "ByTitel");
  auto copy = Open(db_.Directory(), "Kopie");
  // Titel 80 .. 89 are Nr 20 .. 11, without the deleted 12, 15 and 18.
  EXPECT_EQ(copy->RecordCount(), 7);
  // Closed before the next copy replaces the same table, which is done through an exclusive
  // cursor.
  copy.reset();
  source_->ResetRange();
  // Now there is neither range nor filter, so the copy runs in physical order; this time the index
  // name below shows that the cursor's index was put back.
  source_->CopyTable("", "Kopie", {});
  EXPECT_EQ(source_->IndexName(), "ByTitel");
  EXPECT_EQ(Open(db_.Directory(), "Kopie")->RecordCount(), 20);
}

TEST_F(TableCopyTest, WithoutIndexesOrDataTheCopyIsBare) {
  CreateSource(false);
  source_->CopyTable("", "OhneIndex", {.CopyIndexes = false});
  source_->CopyTable("", "Leer", {.CopyData = false});
  auto bare = Open(db_.Directory(), "OhneIndex");
  EXPECT_EQ(bare->IndexCount(), 0);
  EXPECT_TRUE(bare->AutoPrimaryIndex());
  EXPECT_EQ(bare->RecordCount(), source_->RecordCount());
  auto empty = Open(db_.Directory(), "Leer");
  EXPECT_EQ(empty->RecordCount(), 0);
  // The structure is created in full before the data are considered, so both secondary indexes are
  // there without a record.
  EXPECT_EQ(empty->IndexCount(), 2);
}

// The hidden field Geheim stands between Nr and Titel: every visible value
// lands in its field, the index over Geheim is left out, and the record
// hash matches the copy's own layout.
TEST_F(TableCopyTest, HiddenFieldsAndTheirIndexesAreLeftOut) {
  CreateSource(true);
  source_->CopyTable("", "Kopie", {});
  auto copy = Open(db_.Directory(), "Kopie");
  ASSERT_EQ(copy->FieldCount(), 3);
  EXPECT_EQ(copy->GetFieldDefinitionByPos(2).FieldName, "Titel");
  EXPECT_FALSE(copy->FieldExists("Geheim"));
  ASSERT_EQ(copy->IndexCount(), 1);
  EXPECT_EQ(copy->GetIndexDefinition(1)->IndexName, "ByTitel");
  // Titel was field 3 in the source and is 2 here, and Notiz went from 4 to 3; the index itself
  // moved up from slot 2 to slot 1.
  EXPECT_EQ(copy->GetIndexDefinition(1)->KeyFields[0], 2);
  EXPECT_EQ(copy->GetIndexDefinition(kTextIndexPos)->KeyFields[0], 3);
  std::vector<Stored> want = Records(*source_);
  std::vector<Stored> got = Records(*copy);
  ASSERT_EQ(got.size(), want.size());
  std::vector<uint8_t> bytes(copy->RecordSize());
  // Records left the cursor on the primary index, so this second walk meets the records in the
  // same order as got.
  copy->SetToBegin();
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].RecordID, want[i].RecordID);
    EXPECT_EQ(got[i].Titel, want[i].Titel);
    EXPECT_EQ(got[i].Notiz, want[i].Notiz);
    ASSERT_EQ(copy->GetNextRecord(bytes.data()), kRecordRead);
    // The hash is checked against the copy's own calculation and not against the source: without
    // Geheim the layouts differ and CopyRecords has it computed anew.
    EXPECT_EQ(TDataCursor::GetRecordHash(bytes.data()), copy->CalcRecordHash(bytes.data()));
  }
}

// A primary key on a hidden field cannot be copied: the copy has the
// automatic primary index, and its secondary indexes stay secondary.
TEST_F(TableCopyTest, APrimaryKeyOnAHiddenFieldLeavesTheAutomaticOne) {
  testkit::TableSpec spec = WareSpec();
  spec.Name = "Geheim";
  spec.Primary = testkit::IndexSpec{.Name = "", .Fields = {"Geheim"}, .Unique = true};
  spec.Secondary = {{.Name = "ByTitel", .Fields = {"Titel"}}};
  TNewTableDefinition definition = testkit::NewTableDefinition(spec);
  definition.FieldDefinitions[1].Hidden = true;
  definition.LeaveOpen = true;
  auto source = std::make_unique<TDataCursor>(db_.Directory(), false);
  source->SetTableName("Geheim");
  source->SetExclusive(true);
  source->CreateTable(definition);
  Row row(*source);
  row.Set("Geheim", "g").Set("Titel", "Tisch");
  source->AppendRecord(row.data());
  source->CopyTable("", "Kopie", {});
  auto copy = Open(db_.Directory(), "Kopie");
  EXPECT_TRUE(copy->AutoPrimaryIndex());
  // ByTitel stays in slot 1: a primary index that was left out is not replaced by moving a
  // secondary one up.
  ASSERT_EQ(copy->IndexCount(), 1);
  EXPECT_EQ(copy->GetIndexDefinition(1)->IndexName, "ByTitel");
  EXPECT_FALSE(copy->GetIndexKeyUnique(1));
  EXPECT_EQ(copy->RecordCount(), 1);
}

// Verdoppelt = Nr * 2, computed on the source cursor.
struct Doubled : TFieldExpression {
  void Evaluate(TFieldValues& Values, LCID, std::vector<uint8_t>& Result, bool& IsNull) override {
    std::vector<uint8_t> nr;
    Values.Value(1, nr, IsNull);
    // Four bytes, as the field's DataSize declares; for a null Nr they stay zero and the IsNull
    // set by Value is passed on.
    Result.assign(4, 0);
    if (!IsNull) PutLEInt32(Result.data(), GetLEInt32(nr.data()) * 2);
  }
};

TEST_F(TableCopyTest, AComputedFieldBecomesAStoredFieldWithItsValues) {
  CreateSource(false);
  std::vector<TFieldDefinition> fields = source_->FieldDefinitions();
  TFieldDefinition doubled;
  doubled.FieldNum = 5;
  doubled.FieldName = "Verdoppelt";
  doubled.DataType = kTypeInteger;
  doubled.DataSize = 4;
  doubled.ExpressionField = true;
  fields.push_back(doubled);
  // SameRecordLayout returns false for a result set, so the record hashes are computed anew, which
  // the loop below checks.
  source_->SetResultSet(true);
  source_->SetFieldMapping(fields);
  // Field 5 comes in with the mapping, so the mapping is set first.
  source_->SetFieldExpression(5, std::make_shared<Doubled>());
  source_->CopyTable("", "Kopie", {});
  auto copy = Open(db_.Directory(), "Kopie");
  ASSERT_EQ(copy->FieldCount(), 5);
  EXPECT_FALSE(copy->GetFieldDefinitionByPos(5).ExpressionField);
  std::vector<uint8_t> bytes(copy->RecordSize());
  copy->SetToBegin();
  int records = 0;
  while (copy->GetNextRecord(bytes.data()) == kRecordRead) {
    Row row(*copy, bytes.data());
    EXPECT_EQ(row.Int("Verdoppelt"), row.Int("Nr") * 2);
    EXPECT_EQ(TDataCursor::GetRecordHash(bytes.data()), copy->CalcRecordHash(bytes.data()));
    ++records;
  }
  // Without this a copy with no records would pass the loop unnoticed.
  EXPECT_EQ(records, source_->RecordCount());
}

TEST_F(TableCopyTest, ACopyIntoMemoryAndOverAnExistingTable) {
  CreateSource(false);
  source_->CopyTable("Memory", "Ware", {});
  source_->CopyTable("Memory", "Ware", {.CopyData = false});  // replaces the first copy
  TDataDirectory* memory = db_.Session().OpenDataDirectory("Memory", "", false, true, false);
  {
    auto copy = Open(*memory, "Ware");
    // Zero records show that the second copy replaced the first, which had brought 20.
    EXPECT_EQ(copy->RecordCount(), 0);
  }
  // Surrounding backslashes are accepted: the name resolves to the same Memory database, whose
  // table is then read through the directory opened above.
  source_->CopyTable("\\Memory\\", "Ware", {});
  {
    auto copy = Open(*memory, "Ware");
    EXPECT_EQ(Records(*copy), Records(*source_));
  }
  db_.Session().CloseDataDirectory(memory, false);
}

// Data is the address given to SetProgressCallback along with the function, here the vector of
// reports.
void Progress(void* Data, uint16_t Percent) { static_cast<std::vector<uint16_t>*>(Data)->push_back(Percent); }

TEST_F(TableCopyTest, ProgressGrowsInTheSessionsStepsAndEndsAtOneHundred) {
  CreateSource(false);
  std::vector<uint16_t> reports;
  source_->SetProgressCallback(&reports, Progress);
  db_.Session().SetProgress(10);  // every 10 percent
  // 20 records make 5 percent each, so with a step of 10 a report is due after every second
  // record: 10, 20 and so on up to 100.
  source_->CopyTable("", "Kopie", {.SendProgress = true});
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back(), 100);
  // Each report but the closing 100 is a full step past the one before.
  for (size_t i = 1; i + 1 < reports.size(); ++i) EXPECT_GE(reports[i] - reports[i - 1], 10) << i;
  reports.clear();
  // The callback is still set; leaving SendProgress off is enough to silence it.
  source_->CopyTable("", "Kopie", {});
  EXPECT_TRUE(reports.empty());
}

// The copy appends each record under its own savepoint: a failure rolls
// back the record it met, and the target keeps the records
// before it with indexes built from exactly their keys.
TEST_F(TableCopyTest, ACopyThatFailsOnTheWayLeavesASoundTargetWithTheFirstRecords) {
  CreateEmptySource(testkit::NewTableDefinition(WareSpec()));
  for (int i = 1; i <= 600; ++i) {
    Row row(*source_);
    row.Set("Geheim", "g" + std::to_string(i)).Set("Titel", "Ware " + std::to_string(1000 - i));
    row.SetMemo("Notiz", "Notiz " + std::to_string(i));
    source_->AppendRecord(row.data());
    source_->FreeAllBlobs(true);
  }
  source_->SetProgressCallback(nullptr, [](void*, uint16_t Percent) {
    // Thrown from inside the copy loop, right after an append, so the error meets a target that
    // already holds records and collected keys.
    if (Percent >= 50) throw std::runtime_error("stopped");
  });
  db_.Session().SetProgress(100);  // every percent
  EXPECT_THROW(source_->CopyTable("", "Kopie", {.SendProgress = true}), std::runtime_error);
  source_->SetProgressCallback(nullptr, nullptr);
  auto copy = Open(db_.Directory(), "Kopie");
  EXPECT_EQ(testkit::CaptureState(*copy).Errors, std::vector<std::string>{});
  const std::vector<Stored> copied = Records(*copy);
  const std::vector<Stored> all = Records(*source_);
  // The progress call for 50 % comes after the 300th record: every record
  // appended before the failure stays.
  ASSERT_EQ(copied.size(), 300u);
  // No source record was deleted, so physical order equals Nr order and the copied records are the
  // first 300 under the primary index as well.
  EXPECT_EQ(copied, std::vector<Stored>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(copied.size())));
}

// ---- The server session -----------------------------------------------------------------------

struct ServerCalls {
  std::string Folder;
  // A bit set: right number n is the bit 1 << n.
  int32_t Rights = 0;
  std::vector<std::string> Log{};
};

void GetPath(void* Data, const std::string& Name, std::string& Path) {
  auto* calls = static_cast<ServerCalls*>(Data);
  calls->Log.push_back("path " + Name);
  Path = calls->Folder;
}

void GetRights(void* Data, const std::string& Name, int32_t& Rights) {
  auto* calls = static_cast<ServerCalls*>(Data);
  calls->Log.push_back("rights " + Name);
  Rights = calls->Rights;
}

void CheckRights(void* Data, TDataDirectory* Directory, uint8_t Right) {
  auto* calls = static_cast<ServerCalls*>(Data);
  // The log takes the number before the test, so a refused right is recorded too.
  calls->Log.push_back("check " + std::to_string(Right));
  if ((Directory->ServerRights() & (1 << Right)) == 0) throw std::runtime_error("no right to create");
}

TEST_F(TableCopyTest, AServerSessionResolvesTheDatabaseAndChecksTheCreateRight) {
  CreateSource(false);
  // Switched on after the source was created; from here the target name is resolved through the
  // callbacks instead of being taken as a folder.
  engine_.SetIsServer(true);
  ServerCalls calls{.Folder = other_.path()};
  TDataSession& session = db_.Session();
  session.SetGetPathCallback(&calls, GetPath);
  session.SetGetRightsCallback(&calls, GetRights);
  session.SetCheckRightsCallback(&calls, CheckRights);

  calls.Rights = 1 << drRead;
  EXPECT_THROW(source_->CopyTable("\\Ziel\\", "Kopie", {}), std::runtime_error);
  // The surrounding backslashes are gone before the first callback, and the order is fixed: path,
  // rights, then the check, 4 being drCreate.
  EXPECT_EQ(calls.Log, (std::vector<std::string>{"path Ziel", "rights Ziel", "check 4"}));
  // The refusal comes before CreateTable, so no file appears in the target folder.
  EXPECT_FALSE(std::filesystem::exists(other_.file("Kopie.dat")));

  calls.Log.clear();
  calls.Rights = (1 << drRead) | (1 << drCreate);
  source_->CopyTable("Ziel", "Kopie", {});
  EXPECT_EQ(calls.Log, (std::vector<std::string>{"path Ziel", "rights Ziel", "check 4"}));
  // Back outside server mode the folder can be opened by its path, without the callbacks.
  engine_.SetIsServer(false);
  TDataDirectory* target_db = session.OpenDataDirectory("", other_.path(), false, true, false);
  EXPECT_EQ(Open(*target_db, "Kopie")->RecordCount(), source_->RecordCount());
  session.CloseDataDirectory(target_db, false);
}

}  // namespace
}  // namespace nimbra
