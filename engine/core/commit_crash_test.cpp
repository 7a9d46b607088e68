// A durable commit of a transaction (two appends with memos and a change of
// an indexed field) killed before and after every event of its own (each
// write and each sync), then looked at in a fresh process state: the table
// should hold exactly what it held before the commit or exactly what the
// commit wrote, records, memos and every index's keys, with nothing for its
// check to find.
//
// Disabled: the commit writes the blocks in place and the data header last,
// with no copy of what it overwrites, so of its 12 kill points 9 leave a
// data file longer than its header counts (error 8961 at the next open) and
// one a record changed in place beside an index that still holds its old key;
// only the kills before the first write and after the data header's write
// leave the table before or after the commit. The crash loop meets such a
// table as "in doubt" and repairs it. Enable this test with the commit that
// makes the commit whole across a kill.
//
// Beside it, how often a durable commit syncs each file: once a file whose
// header changes only its stamp, twice one whose header counts what the
// commit added (its blocks reach the disk before the header that counts
// them).
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/field_types.h"
#include "testkit/crash_points.h"
#include "testkit/fault_file.h"
#include "testkit/no_disk_syncs.h"
#include "testkit/record_table.h"
#include "testkit/table_state.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

namespace fs = std::filesystem;

// Id integer (unique primary key), Kat integer and Titel string(40)
// (secondary indexes), Notiz memo; rows 1 to 3.
void CreateArtikel(const std::string& Folder) {
  TDataEngine engine;
  testkit::TestDatabase db(engine, Folder);
  testkit::CreateRecordTable(db.Directory(),
                             {.Name = "Artikel",
                              .Fields = {{.Name = "Id", .DataType = kTypeInteger},
                                         {.Name = "Kat", .DataType = kTypeInteger},
                                         {.Name = "Titel", .Length = 40},
                                         {.Name = "Notiz", .DataType = kTypeBlob, .SubType = kSubTypeMemo}},
                              .Primary = testkit::IndexSpec{.Name = "", .Fields = {"Id"}, .Unique = true},
                              .Secondary = {testkit::IndexSpec{.Name = "ByKat", .Fields = {"Kat"}},
                                            testkit::IndexSpec{.Name = "ByTitel", .Fields = {"Titel"}}}});
  auto cursor = testkit::OpenTableCursor(db.Directory(), "Artikel", {.Exclusive = false});
  for (int32_t id = 1; id <= 3; ++id) {
    testkit::Row row(*cursor);
    row.Set("Id", id).Set("Kat", id * 10).Set("Titel", "alt " + std::to_string(id)).SetMemo("Notiz", "Notiz " + std::to_string(id));
    cursor->AppendRecord(row.data());
  }
}

testkit::TableState Capture(const std::string& Folder) {
  TDataEngine engine;
  testkit::TestDatabase db(engine, Folder);
  auto cursor = testkit::OpenTableCursor(db.Directory(), "Artikel", {.Exclusive = false});
  return testkit::CaptureState(*cursor);
}

// The transaction's changes, not yet committed.
void ChangeInTransaction(TDataDirectory& Db, TDataCursor& Cursor) {
  Db.StartTransaction(false, nullptr);
  for (int32_t id = 4; id <= 5; ++id) {
    testkit::Row row(Cursor);
    row.Set("Id", id).Set("Kat", id * 10).Set("Titel", "neu " + std::to_string(id)).SetMemo("Notiz", std::string(700, 'n'));
    Cursor.AppendRecord(row.data());
  }
  testkit::Row key(Cursor);
  key.Set("Id", 2);
  testkit::Row row(Cursor);
  ASSERT_TRUE(Cursor.Find(false, key.data(), 0, false, 0, row.data()));
  ASSERT_EQ(Cursor.GetCurrentRecord(row.data(), true), 0);
  row.Set("Titel", "geaendert 2");
  Cursor.ModifyRecord(row.data());
}

// The crash-point child: the transaction on the database folder
// Arguments[0], its durable commit armed.
void CommitArtikel(TDataEngine& Engine, const std::function<void()>& Arm, const std::vector<std::string>& Arguments) {
  // No case here cuts the power: a sync would only wait for the disk.
  testkit::NoDiskSyncs no_syncs;
  testkit::TestDatabase db(Engine, Arguments[0]);
  auto cursor = testkit::OpenTableCursor(db.Directory(), "Artikel", {.Exclusive = false});
  ChangeInTransaction(db.Directory(), *cursor);
  Arm();
  db.Directory().CommitTransaction(true, true, false);
}

TEST(CommitCrash, DISABLED_EveryKillLeavesTheTableBeforeOrAfterTheCommit) {
  testkit::NoDiskSyncs no_syncs;
  testkit::TempDir start, committed, db;
  CreateArtikel(start.path());
  testkit::CopyFolderOver(start.path(), committed.path());
  {
    TDataEngine engine;
    CommitArtikel(engine, [] {}, {committed.path()});
  }
  const testkit::TableState before = Capture(start.path());
  const testkit::TableState after = Capture(committed.path());
  ASSERT_TRUE(before.Errors.empty());
  ASSERT_TRUE(after.Errors.empty());
  ASSERT_EQ(after.RecordCount, before.RecordCount + 2);

  for (const testkit::KillWhen when : {testkit::KillWhen::Before, testkit::KillWhen::After}) {
    std::map<std::string, int> seen;
    const int kills = testkit::RunCrashPoints({
        .Event = testkit::FaultEvent::Any,
        .When = when,
        .Setup = [&] { testkit::CopyFolderOver(start.path(), db.path()); },
        .Operation = CommitArtikel,
        .Arguments = {db.path()},
        .AfterKill =
            [&](int) {
              const testkit::TableState found = Capture(db.path());
              if (found == before) {
                ++seen["before"];
              } else if (found == after) {
                ++seen["after"];
              } else {
                ADD_FAILURE() << "neither before nor after the commit: " << ::testing::PrintToString(found);
              }
            },
    });
    EXPECT_GT(kills, 0);
    EXPECT_GT(seen["before"], 0);
    // A kill after the last event (the data file's sync) finds the commit.
    if (when == testkit::KillWhen::After) {
      EXPECT_GT(seen["after"], 0);
    }
  }
}

// The syncs of one durable commit, by file extension.
std::map<std::string, int> SyncsByFile(const testkit::FaultPlan& Plan) {
  std::map<std::string, int> syncs;
  for (const testkit::IORecord& r : Plan.Records(testkit::FaultOp::Flush)) ++syncs[fs::path(r.FileName).extension().string()];
  return syncs;
}

TEST(CommitSyncs, EachFileOnceUnlessItsHeaderCountsWhatTheCommitAdded) {
  struct Case {
    const char* Name;
    std::function<void(TDataCursor&)> Change;
    std::map<std::string, int> Syncs;
  };
  const auto find = [](TDataCursor& Cursor, int32_t Id, testkit::Row& Row) {
    testkit::Row key(Cursor);
    key.Set("Id", Id);
    ASSERT_TRUE(Cursor.Find(false, key.data(), 0, false, 0, Row.data()));
    ASSERT_EQ(Cursor.GetCurrentRecord(Row.data(), true), 0);
  };
  const Case cases[] = {
      {"an appended row with a memo",
       [](TDataCursor& Cursor) {
         testkit::Row row(Cursor);
         row.Set("Id", 9).Set("Kat", 90).Set("Titel", "neu").SetMemo("Notiz", "kurz");
         Cursor.AppendRecord(row.data());
       },
       {{".dat", 2}, {".idx", 1}, {".blb", 2}}},
      {"a changed indexed field in place",
       [&](TDataCursor& Cursor) {
         testkit::Row row(Cursor);
         find(Cursor, 2, row);
         row.Set("Kat", 21);
         Cursor.ModifyRecord(row.data());
       },
       {{".dat", 1}, {".idx", 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    testkit::TempDir dir;
    CreateArtikel(dir.path());
    TDataEngine engine;
    const auto plan = testkit::InstallFaultFiles(engine);
    testkit::TestDatabase db(engine, dir.path());
    auto cursor = testkit::OpenTableCursor(db.Directory(), "Artikel", {.Exclusive = false});
    db.Directory().StartTransaction(false, nullptr);
    c.Change(*cursor);
    plan->ClearRecords();
    db.Directory().CommitTransaction(true, true, false);
    EXPECT_EQ(SyncsByFile(*plan), c.Syncs);
  }
}

}  // namespace
}  // namespace nimbra
