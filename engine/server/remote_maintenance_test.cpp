// Table maintenance through a remote session against a real server on the
// rights fixture ("pfleger" holds every right on "Lager"): verify, optimise,
// empty, create, rename, copy, delete, add and delete indexes, and an
// alteration whose data-lost question is answered "stop". Each result is
// read back by a local session on the served folder.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/table_alteration.h"
#include "engine/cursor/table_copy.h"
#include "engine/cursor/table_lifecycle.h"
#include "engine/transfer/table_export.h"
#include "engine/transfer/table_import.h"
#include "engine/transfer/table_stream_transfer.h"
#include "engine/wire/request_table.h"
#include "testkit/alter_settings.h"
#include "testkit/engine_error_code.h"
#include "testkit/fixture_table.h"
#include "testkit/rights_fixture.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

struct Heard {
  std::vector<std::string> lines;
  int last_progress = -1;
};

void OnProgress(void* H, uint16_t Percent) { static_cast<Heard*>(H)->last_progress = Percent; }
void OnStep(void*, const std::string&, uint16_t) {}
void OnLog(void* H, const std::string& Line) { static_cast<Heard*>(H)->lines.push_back("log " + Line); }
void OnDataLostStop(void* H, uint8_t Cause, const std::string& Context, bool& Continue, bool& StopAsking) {
  static_cast<Heard*>(H)->lines.push_back("lost " + std::to_string(Cause) + " " + Context);
  Continue = false;
  StopAsking = true;
}

// What a local session on the folder sees of a table.
struct LocalView {
  bool Exists = false;
  std::vector<std::string> Names;  // in the primary index's order
  std::vector<std::string> Indexes;
};

LocalView ReadLocally(const std::string& Folder, const std::string& Table) {
  TDataEngine engine;
  testkit::TestDatabase db(engine, Folder);
  LocalView view;
  view.Exists = db.Directory().DataTableExists(Table, false, false);
  if (!view.Exists) return view;
  TDataCursor cursor(db.Directory(), false);
  cursor.SetTableName(Table);
  cursor.OpenCursor(false, false);
  for (uint8_t pos = 0; pos <= cursor.IndexCount(); ++pos) {
    const TIndexDefinition* index = cursor.GetIndexDefinition(pos);
    if (index != nullptr) view.Indexes.push_back(index->IndexName);
  }
  std::vector<uint8_t> record(cursor.RecordSize());
  while (cursor.GetNextRecord(record.data()) == kRecordRead) view.Names.push_back(testkit::MoebelName(record));
  cursor.CloseCursor(false);
  return view;
}

// A logged-in remote session of "pfleger" with "Lager" open.
class RemoteMaintenanceTest : public ::testing::Test {
 protected:
  RemoteMaintenanceTest() {
    engine.Initialize("nimbra.lck");
    testkit::LogInRemote(session, fixture, "pfleger");
    lager = session.OpenDataDirectory("Lager", "", false, false, true);
  }

  // A cursor on Table, exclusive; open when asked.
  std::unique_ptr<TDataCursor> Cursor(const std::string& Table, bool Open) {
    auto cursor = std::make_unique<TDataCursor>(*lager, false);
    cursor->SetTableName(Table);
    cursor->SetExclusive(true);
    if (Open) cursor->OpenCursor(false, false);
    return cursor;
  }
  void Append(TDataCursor& Cursor, const std::string& Name, int32_t Count) {
    std::vector<uint8_t> record = testkit::MoebelRecord(Name, Count);
    Cursor.AppendRecord(record.data());
  }
  LocalView Local(const std::string& Table) const { return ReadLocally(fixture.LagerPath(), Table); }

  testkit::RightsFixture fixture;
  TDataEngine engine;
  TDataSession session{engine};
  TDataDirectory* lager = nullptr;
};

TEST_F(RemoteMaintenanceTest, VerifyReportsASoundTableAndOptimiseKeepsEveryRecord) {
  Heard heard;
  auto cursor = Cursor("Moebel", false);
  cursor->SetLogCallback(&heard, OnLog);
  cursor->SetSteppedProgressCallback(&heard, OnStep);
  EXPECT_TRUE(cursor->RepairTable({.VerifyOnly = true}));
  EXPECT_FALSE(heard.lines.empty());  // the server's log lines reached the cursor

  cursor->SetProgressCallback(&heard, OnProgress);
  cursor->OptimizeTable("", true, true);
  EXPECT_EQ(heard.last_progress, 100);
  const LocalView view = Local("Moebel");
  EXPECT_EQ(view.Names, (std::vector<std::string>{"Stuhl", "Tisch"}));
  EXPECT_EQ(view.Indexes, (std::vector<std::string>{"", "ByCount"}));
}

TEST_F(RemoteMaintenanceTest, EmptyLeavesNoRecordAndTheCursorKnowsIt) {
  auto cursor = Cursor("Moebel", true);
  cursor->EmptyTable();
  EXPECT_EQ(cursor->RecordCount(), 0);
  cursor->CloseCursor(false);
  EXPECT_EQ(Local("Moebel").Names, std::vector<std::string>{});
}

TEST_F(RemoteMaintenanceTest, CopyRenameAndDeleteWorkOnTheServersFolder) {
  auto source = Cursor("Moebel", true);
  source->CopyTable("Lager", "Kopie", {});
  source->CloseCursor(false);
  EXPECT_EQ(Local("Kopie").Names, (std::vector<std::string>{"Stuhl", "Tisch"}));

  auto copy = Cursor("Kopie", false);
  copy->RenameTable("Zweite");
  EXPECT_FALSE(Local("Kopie").Exists);
  EXPECT_EQ(Local("Zweite").Names, (std::vector<std::string>{"Stuhl", "Tisch"}));

  auto second = Cursor("Zweite", false);
  second->DeleteTable();
  EXPECT_FALSE(Local("Zweite").Exists);
  EXPECT_TRUE(Local("Moebel").Exists);
}

TEST_F(RemoteMaintenanceTest, CreateMakesTheTableTheDefinitionDescribes) {
  TNewTableDefinition definition;
  {
    TDataEngine local_engine;
    testkit::TestDatabase db(local_engine, fixture.LagerPath());
    TDataCursor moebel(db.Directory(), false);
    moebel.SetTableName("Moebel");
    moebel.OpenCursor(false, false);
    for (uint16_t pos = 1; pos <= moebel.PhysicalFieldCount(); ++pos)
      definition.FieldDefinitions.push_back(moebel.GetFieldDefinition(pos));
    definition.NumberOfIndexes = 0;
    definition.IndexDefinitions[0] = *moebel.GetIndexDefinition(0);
    definition.Description = "Neu";
    moebel.CloseCursor(false);
  }
  auto cursor = Cursor("Neu", false);
  cursor->CreateTable(definition);
  auto opened = Cursor("Neu", true);
  Append(*opened, "Sofa", 2);
  opened->CloseCursor(false);
  const LocalView view = Local("Neu");
  EXPECT_EQ(view.Names, std::vector<std::string>{"Sofa"});
  EXPECT_EQ(view.Indexes, std::vector<std::string>{""});

  // An existing table is refused unless overwriting is asked for.
  auto again = Cursor("Neu", false);
  EXPECT_EQ(testkit::EngineErrorCode([&] { again->CreateTable(definition); }), NIMBRA_TABLEEXISTS);
}

TEST_F(RemoteMaintenanceTest, AnIndexAddedAndDeletedRemotelyIsInTheFolder) {
  auto cursor = Cursor("Moebel", true);
  TIndexDefinition by_name_desc;
  by_name_desc.IndexName = "ByNameDesc";
  by_name_desc.KeyFields[0] = 1;
  by_name_desc.KeyDescending = true;
  Heard heard;
  cursor->SetProgressCallback(&heard, OnProgress);
  cursor->AddSecondaryIndex(by_name_desc, {.SendProgress = true});
  EXPECT_EQ(cursor->RecordCount(), 2);
  cursor->CloseCursor(false);
  EXPECT_EQ(Local("Moebel").Indexes, (std::vector<std::string>{"", "ByCount", "ByNameDesc"}));

  auto again = Cursor("Moebel", true);
  again->DeleteIndex("ByCount");
  again->CloseCursor(false);
  EXPECT_EQ(Local("Moebel").Indexes, (std::vector<std::string>{"", "ByNameDesc"}));

  auto unknown = Cursor("Moebel", true);
  EXPECT_EQ(testkit::EngineErrorCode([&] { unknown->DeleteIndex("Fehlt"); }), NIMBRA_INVALIDINDEXNAME);
  unknown->DeleteAllIndexes();
  unknown->CloseCursor(false);
  EXPECT_EQ(Local("Moebel").Names.size(), 2u);
}

// The names of the records from where the cursor stands to the end.
std::vector<std::string> NamesOnward(TDataCursor& Cursor) {
  std::vector<std::string> names;
  std::vector<uint8_t> record(Cursor.RecordSize());
  while (Cursor.GetNextRecord(record.data()) == kRecordRead) names.push_back(testkit::MoebelName(record));
  return names;
}

// The open cursor's own definitions follow what it adds and deletes on the
// server: a new index can be selected at once, a deleted one is refused
// before any request, and a build stopped at its data-lost question adds
// nothing.
TEST_F(RemoteMaintenanceTest, AnOpenCursorsIndexDefinitionsFollowTheIndexesItAddsAndDeletes) {
  auto cursor = Cursor("Moebel", true);
  Append(*cursor, "Bett", 1);
  TIndexDefinition by_count_too;
  by_count_too.IndexName = "ByCountToo";
  by_count_too.KeyFields[0] = 2;
  cursor->AddSecondaryIndex(by_count_too, {});
  EXPECT_EQ(cursor->IndexCount(), 2);
  cursor->SetIndexName("ByCountToo");
  EXPECT_EQ(cursor->IndexPos(), 2);
  cursor->SetToBegin();
  EXPECT_EQ(NamesOnward(*cursor), (std::vector<std::string>{"Stuhl", "Bett", "Tisch"}));

  TIndexDefinition unique_count;
  unique_count.IndexName = "ByCountUnique";
  unique_count.KeyFields[0] = 2;
  unique_count.KeyUnique = true;
  Append(*cursor, "Regal", 3);  // the same Count as "Tisch"
  Heard heard;
  cursor->SetDataLostCallback(&heard, OnDataLostStop);
  cursor->AddSecondaryIndex(unique_count, {.SendDataLost = true});
  EXPECT_EQ(heard.lines.size(), 1u);
  EXPECT_EQ(cursor->IndexCount(), 2);

  cursor->DeleteIndex(" bycount ");
  EXPECT_EQ(cursor->IndexCount(), 1);
  EXPECT_EQ(cursor->IndexPos(), 0);
  EXPECT_EQ(cursor->GetIndexDefinition(1)->IndexName, "ByCountToo");
  cursor->SetToBegin();
  EXPECT_EQ(NamesOnward(*cursor), (std::vector<std::string>{"Bett", "Regal", "Stuhl", "Tisch"}));
  EXPECT_EQ(testkit::EngineErrorCode([&] { cursor->SetIndexName("ByCount"); }), NIMBRA_INVALIDINDEXNAME);

  cursor->DeleteAllIndexes();
  EXPECT_EQ(cursor->IndexCount(), 0);
  EXPECT_TRUE(cursor->AutoPrimaryIndex());
  cursor->SetToBegin();
  EXPECT_EQ(NamesOnward(*cursor).size(), 4u);
  cursor->CloseCursor(false);
  EXPECT_EQ(Local("Moebel").Indexes, (std::vector<std::string>{""}));
}

// The walks over Index both ways, a key search and a range on it, as text.
std::vector<std::string> IndexWalks(TDataCursor& Cursor, const std::string& Index) {
  Cursor.SetIndexName(Index);
  Cursor.SetToBegin();
  std::vector<std::string> lines = NamesOnward(Cursor);
  Cursor.SetToEnd();
  std::vector<uint8_t> record(Cursor.RecordSize());
  std::string backward = "backward";
  while (Cursor.GetPriorRecord(record.data()) == kRecordRead) backward += " " + testkit::MoebelName(record);
  lines.push_back(backward);
  const std::vector<uint8_t> three = testkit::MoebelRecord("", 3);
  const bool found = Cursor.Find(false, three.data(), 1, true, 0, record.data());
  lines.push_back(std::string("find 3 ") + (found ? "found " : "near ") + testkit::MoebelName(record));
  const std::vector<uint8_t> high = testkit::MoebelRecord("", 5);
  const std::vector<uint8_t> low = testkit::MoebelRecord("", 1);
  Cursor.SetRange(false, high.data(), 1, low.data(), 1);
  Cursor.SetToBegin();
  std::string range = "range 5..1";
  for (const std::string& name : NamesOnward(Cursor)) range += " " + name;
  lines.push_back(range);
  Cursor.ResetRange();
  return lines;
}

// An index with a descending key field, added through the remote session,
// orders walks, searches and ranges of a remote cursor as it does a local
// cursor's on the served folder.
TEST_F(RemoteMaintenanceTest, AnIndexWithADescendingKeyFieldOrdersARemoteCursorAsALocalOne) {
  auto cursor = Cursor("Moebel", true);
  Append(*cursor, "Bett", 1);
  Append(*cursor, "Regal", 5);
  TIndexDefinition by_count_desc;
  by_count_desc.IndexName = "ByCountDesc";
  by_count_desc.KeyFields[0] = 2;
  by_count_desc.KeyDescendingFields[0] = true;
  cursor->AddSecondaryIndex(by_count_desc, {});
  const std::vector<std::string> remote = IndexWalks(*cursor, "ByCountDesc");
  cursor->CloseCursor(false);
  EXPECT_EQ(remote[0], "Regal");
  EXPECT_EQ(remote.back(), "range 5..1 Regal Tisch Bett");

  TDataEngine local_engine;
  testkit::TestDatabase db(local_engine, fixture.LagerPath());
  TDataCursor local(db.Directory(), false);
  local.SetTableName("Moebel");
  local.OpenCursor(false, false);
  EXPECT_EQ(IndexWalks(local, "ByCountDesc"), remote);
  local.CloseCursor(false);
}

// A unique index over duplicate counts asks the data-lost question; "stop"
// leaves the table without the index and with every record.
TEST_F(RemoteMaintenanceTest, AnIndexCreationStoppedAtItsDataLostQuestionLosesNothing) {
  auto cursor = Cursor("Moebel", true);
  Append(*cursor, "Regal", 3);  // the same Count as "Tisch"
  TIndexDefinition unique_count;
  unique_count.IndexName = "ByCountUnique";
  unique_count.KeyFields[0] = 2;
  unique_count.KeyUnique = true;
  Heard heard;
  cursor->SetDataLostCallback(&heard, OnDataLostStop);
  cursor->AddSecondaryIndex(unique_count, {.SendDataLost = true});
  ASSERT_EQ(heard.lines.size(), 1u);  // the context is the key violation's message
  EXPECT_EQ(heard.lines[0].rfind("lost " + std::to_string(dlKeyViolation) + " ", 0), 0u) << heard.lines[0];
  EXPECT_NE(heard.lines[0].find("ByCountUnique"), std::string::npos) << heard.lines[0];
  cursor->CloseCursor(false);
  const LocalView view = Local("Moebel");
  EXPECT_EQ(view.Names, (std::vector<std::string>{"Regal", "Stuhl", "Tisch"}));
  EXPECT_EQ(view.Indexes, (std::vector<std::string>{"", "ByCount"}));
}

// The alteration adds a unique index over duplicate counts; the data-lost
// question reaches the cursor and its "stop" leaves the table as it was.
TEST_F(RemoteMaintenanceTest, AnAlterationStoppedAtItsDataLostQuestionLosesNothing) {
  {
    auto cursor = Cursor("Moebel", true);
    Append(*cursor, "Regal", 3);  // the same Count as "Tisch"
    cursor->CloseCursor(false);
  }
  TAlterTableSettings settings;
  {
    TDataEngine local_engine;
    testkit::TestDatabase db(local_engine, fixture.LagerPath());
    TDataCursor moebel(db.Directory(), false);
    moebel.SetTableName("Moebel");
    moebel.OpenCursor(false, false);
    settings = testkit::AlterSettingsOf(moebel);
    moebel.CloseCursor(false);
  }
  settings.TextStopWords = nullptr;
  settings.NumberOfIndexes = 2;
  settings.Indexes[2].IndexName = "ByCountUnique";
  settings.Indexes[2].KeyFields[0] = 2;
  settings.Indexes[2].KeyUnique = true;
  settings.SendDataLost = true;
  Heard heard;
  auto cursor = Cursor("Moebel", false);
  cursor->SetDataLostCallback(&heard, OnDataLostStop);
  cursor->AlterTable(settings);
  ASSERT_EQ(heard.lines.size(), 1u);
  EXPECT_EQ(heard.lines[0], "lost " + std::to_string(dlKeyViolation) + " ByCountUnique");
  const LocalView view = Local("Moebel");
  EXPECT_EQ(view.Names, (std::vector<std::string>{"Regal", "Stuhl", "Tisch"}));
  EXPECT_EQ(view.Indexes, (std::vector<std::string>{"", "ByCount"}));
}

// The export writes its text file in the served folder; an import of it
// into the emptied table brings every record back.
TEST_F(RemoteMaintenanceTest, AnExportedFileImportsBackIntoTheEmptiedTable) {
  auto cursor = Cursor("Moebel", true);
  TExportOptions out{.ExportToFile = "moebel.txt", .Delimiter = ';'};
  out.Columns = {cursor->GetFieldDefinition(1), cursor->GetFieldDefinition(2)};
  out.WriteHeaders = true;
  out.SendProgress = true;
  Heard heard;
  cursor->SetProgressCallback(&heard, OnProgress);
  ExportTable(*cursor, out);
  std::ifstream file(fixture.LagerPath() + "/moebel.txt");
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_NE(text.str().find("Tisch"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("Stuhl"), std::string::npos) << text.str();

  cursor->EmptyTable();
  TImportOptions in{.FileToImport = "moebel.txt", .Delimiter = ';'};
  in.Columns = {cursor->GetFieldDefinition(1), cursor->GetFieldDefinition(2)};
  in.ReadHeaders = true;
  EXPECT_EQ(ImportTable(*cursor, in), 2);
  EXPECT_EQ(cursor->RecordCount(), 2);
  cursor->CloseCursor(false);
  EXPECT_EQ(Local("Moebel").Names, (std::vector<std::string>{"Stuhl", "Tisch"}));

  // A file outside the database's folder is refused.
  auto again = Cursor("Moebel", true);
  out.ExportToFile = "../draussen.txt";
  EXPECT_EQ(testkit::EngineErrorCode([&] { ExportTable(*again, out); }), NIMBRA_REMOTENOTAUTH);
}

// A stream saved from one table loads into another: the records arrive.
TEST_F(RemoteMaintenanceTest, AStreamSavedRemotelyLoadsIntoACopy) {
  auto source = Cursor("Moebel", true);
  source->CopyTable("Lager", "Leer", {.CopyData = false});
  Heard heard;
  source->SetProgressCallback(&heard, OnProgress);
  const std::vector<uint8_t> stream = SaveToStream(*source, TStreamMode::AllRecords, true);
  EXPECT_FALSE(stream.empty());
  source->CloseCursor(false);
  ASSERT_EQ(Local("Leer").Names, std::vector<std::string>{});

  auto target = Cursor("Leer", true);
  LoadFromStream(*target, stream.data(), stream.size(), {.Mode = TStreamMode::AllRecords});
  EXPECT_EQ(target->RecordCount(), 2);
  target->CloseCursor(false);
  EXPECT_EQ(Local("Leer").Names, (std::vector<std::string>{"Stuhl", "Tisch"}));
}

struct FailedChanges {
  std::vector<std::string> Seen{};
  uint8_t Answer = 0;
};

uint8_t HearFailedChange(void* Heard, TStreamChangeError& Change) {
  auto* heard = static_cast<FailedChanges*>(Heard);
  heard->Seen.push_back(std::to_string(Change.OperationType) + " " + testkit::MoebelName(Change.RecordBuffer));
  return heard->Answer;
}

// A change set whose first change inserts "Stuhl" again: with a change
// handler the server asks it (callback 8) and goes on or fails as it
// answers; without one the load fails with the server's error.
TEST_F(RemoteMaintenanceTest, AChangeOfALoadTheServerCannotStoreGoesToTheLoadsChangeHandler) {
  auto cursor = Cursor("Moebel", true);
  std::vector<uint8_t> changes = SaveToStream(*cursor, TStreamMode::WithRecordHeader, false);
  // The records start after the header and the three field descriptions:
  // record number 0 and status "changed" make the first one an insert.
  size_t first = 26;
  for (int field = 0; field < 3; ++field) first += 5 + changes.at(first + 4);
  std::fill_n(changes.begin() + static_cast<long>(first), 4, 0);
  changes.at(first + 24) = 2;
  struct Case {
    bool Handler;
    uint8_t Answer;
    uint16_t Code;
  };
  for (const Case& k : {Case{true, 3, 0}, Case{true, 0, NIMBRA_KEYVIOL}, Case{false, 0, NIMBRA_KEYVIOL}}) {
    SCOPED_TRACE(std::to_string(k.Handler) + " " + std::to_string(k.Answer));
    FailedChanges heard{.Answer = k.Answer};
    TStreamLoadOptions options{.Mode = TStreamMode::ChangedRecords};
    if (k.Handler) {
      options.ChangeClientData = &heard;
      options.ChangeHandler = HearFailedChange;
    }
    EXPECT_EQ(testkit::EngineErrorCode([&] { LoadFromStream(*cursor, changes.data(), changes.size(), options); }),
              k.Code);
    EXPECT_EQ(heard.Seen, k.Handler ? std::vector<std::string>{"0 Stuhl"} : std::vector<std::string>{});
  }
  cursor->CloseCursor(false);
  EXPECT_EQ(Local("Moebel").Names, (std::vector<std::string>{"Stuhl", "Tisch"}));
}

}  // namespace
}  // namespace nimbra
