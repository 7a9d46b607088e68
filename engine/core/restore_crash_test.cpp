// A two-table restore killed by the fault file before and after each of its
// events, checked after the next open: each table wholly old or wholly
// restored, never mixed. The CI variant kills at every fourth event (both
// sides of each event over the two passes); with NIMBRA_CRASH_SOAK set
// (the soak label) at every event.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/table_swap.h"
#include "engine/cursor/data_cursor.h"
#include "platform/rtl/string_list.h"
#include "testkit/child.h"
#include "testkit/crash_points.h"
#include "testkit/fault_file.h"
#include "testkit/fixture_table.h"
#include "testkit/no_disk_syncs.h"
#include "testkit/record_table.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

using testkit::ReadFile;
using testkit::WriteFile;

std::unique_ptr<TDataEngine> NewEngine() {
  auto engine = std::make_unique<TDataEngine>();
  engine->Initialize("nimbra.lck");
  return engine;
}

bool Restore(TDataDirectory& Db, const std::string& File) {
  plat::TStringList list;
  list.Add("Moebel");
  list.Add("Plain");
  return Db.Restore(File, list, false, false);
}

int Stride() { return std::getenv("NIMBRA_CRASH_SOAK") != nullptr ? 1 : 4; }

}  // namespace
}  // namespace nimbra

namespace nimbra {
namespace {

// ---- Restore crash points -------------------------------------------------------------------

// The three files of a table, "" for one that is missing.
std::string TableFiles(const std::string& Dir, const std::string& Table) {
  std::string all;
  for (const char* ext : {".dat", ".idx", ".blb"}) {
    const std::string path = Dir + "/" + Table + ext;
    all += std::filesystem::exists(path) ? ReadFile(path) : std::string("-");
    all += '|';
  }
  return all;
}

bool StagedDataExists(const std::string& Dir, const std::string& Table) {
  for (const auto& entry : std::filesystem::directory_iterator(Dir)) {
    if (entry.path().filename().string().rfind(Table + ".dat.staged-", 0) == 0) return true;
  }
  return false;
}

// The child of a killed restore. Arguments: the database folder, the
// backup file, the kill point (testkit::KillArguments).
std::string RestoreKilled(const std::vector<std::string>& Arguments) {
  testkit::NoDiskSyncs no_syncs;
  auto engine = NewEngine();
  auto plan = testkit::InstallFaultFiles(*engine);
  testkit::TestDatabase db(*engine, Arguments[0]);
  plan->ClearRecords();
  plan->KillAt(Arguments, 2);
  const bool done = Restore(db.Directory(), Arguments[1]);
  return std::string(done ? "done" : "failed") + " after " + std::to_string(plan->EventCount()) + " events";
}

// A two-table restore killed before and after each of its events (every
// write, sync, create, rename and delete): after the next open each table
// is wholly old or wholly restored, both are restored when staging was
// complete, no swap file is left, and a second restore completes the job.
TEST(RestoreCrash, EveryKillLeavesEachTableWholeAndASecondRestoreFinishes) {
  testkit::NoDiskSyncs no_syncs;
  testkit::TempDir source, old_copy, target, files;
  testkit::WriteFixtureTable(source.path());
  {
    auto engine = NewEngine();
    testkit::TestDatabase database(*engine, source.path());
    TDataDirectory& db = database.Directory();
    testkit::CreateRecordTable(db, {.Name = "Plain", .Fields = {{.Name = "Text", .Length = 100}}});
    auto cursor = testkit::OpenTableCursor(db, "Plain", {.Exclusive = false});
    for (int i = 0; i < 40; ++i) {
      testkit::Row row(*cursor);
      row.Set("Text", "Zeile " + std::to_string(i));
      cursor->AppendRecord(row.data());
    }
    cursor.reset();
    plat::TStringList both;
    both.Add("Moebel");
    both.Add("Plain");
    ASSERT_TRUE(db.Backup(files.file("zwei.nbk"), "", 0, both, false, false));
    // The live tables of the target differ from the backup.
    auto more = testkit::OpenTableCursor(db, "Plain", {.Exclusive = false});
    testkit::Row row(*more);
    row.Set("Text", "neu");
    more->AppendRecord(row.data());
    more.reset();
    WriteFile(source.file("Moebel.dat"), ReadFile(source.file("Moebel.dat")));
  }
  testkit::CopyFolderOver(source.path(), old_copy.path());
  {
    auto engine = NewEngine();
    testkit::TestDatabase db(*engine, source.path());
    ASSERT_TRUE(Restore(db.Directory(), files.file("zwei.nbk")));
  }
  const std::string new_moebel = TableFiles(source.path(), "Moebel");
  const std::string new_plain = TableFiles(source.path(), "Plain");
  const std::string old_plain = TableFiles(old_copy.path(), "Plain");
  ASSERT_NE(new_plain, old_plain);

  int kills = 0;
  const int stride = Stride();
  for (const testkit::KillWhen when : {testkit::KillWhen::Before, testkit::KillWhen::After}) {
    const int first = when == testkit::KillWhen::Before ? 1 : 1 + stride / 2;
    for (int nth = first;; nth += stride) {
      SCOPED_TRACE(std::string(when == testkit::KillWhen::Before ? "before" : "after") + " event " +
                   std::to_string(nth));
      testkit::CopyFolderOver(old_copy.path(), target.path());
      const std::string folder = target.path();
      const std::string backup = files.file("zwei.nbk");
      const testkit::ChildResult child =
          testkit::RunForked(RestoreKilled, testkit::KillArguments(testkit::FaultEvent::Any, nth, when, {folder, backup}));
      if (child.exited) {
        EXPECT_EQ(child.message.rfind("done", 0), 0u) << child.message;
        EXPECT_GT(nth, 40) << child.message;
        break;
      }
      ++kills;
      const bool staged = StagedDataExists(folder, "Moebel") && StagedDataExists(folder, "Plain");
      {
        auto engine = NewEngine();
        testkit::TestDatabase db(*engine, folder);
        for (const char* table : {"Moebel", "Plain"}) {
          TDataTable* t = db.Directory().OpenDataTable(table, table, false, false, false, false, false, TTableOpenChecks::Headers);
          db.Directory().CloseDataTable(t, false, false, false, false);
        }
      }
      const std::string moebel = TableFiles(folder, "Moebel");
      const std::string plain = TableFiles(folder, "Plain");
      EXPECT_TRUE(plain == old_plain || plain == new_plain);
      EXPECT_TRUE(moebel == new_moebel || moebel == TableFiles(old_copy.path(), "Moebel"));
      if (staged) {
        EXPECT_TRUE(plain == new_plain);
        EXPECT_TRUE(moebel == new_moebel);
      }
      for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        EXPECT_FALSE(IsSwapFileName(entry.path().filename().string())) << entry.path();
      }
      auto engine = NewEngine();
      testkit::TestDatabase again(*engine, folder);
      ASSERT_TRUE(Restore(again.Directory(), backup));
      EXPECT_TRUE(TableFiles(folder, "Plain") == new_plain);
      EXPECT_TRUE(TableFiles(folder, "Moebel") == new_moebel);
      ASSERT_LT(nth, 500);
    }
  }
  EXPECT_GT(kills, 80 / stride);
}

}  // namespace
}  // namespace nimbra

namespace nimbra {
namespace {

// The child of a killed backup of "Moebel". Arguments: the database
// folder, the backup file, the kill point (testkit::KillArguments).
std::string BackupKilled(const std::vector<std::string>& Arguments) {
  testkit::NoDiskSyncs no_syncs;
  plat::TStringList tables;
  tables.Add("Moebel");
  auto engine = NewEngine();
  auto plan = testkit::InstallFaultFiles(*engine);
  testkit::TestDatabase db(*engine, Arguments[0]);
  plan->KillAt(Arguments, 2);
  return db.Directory().Backup(Arguments[1], "neu", 6, tables, false, false) ? "done" : "failed";
}

// A backup over an existing one killed before or after each of its events
// leaves the old file as it was; the next backup replaces the leftover.
TEST(BackupCrash, EveryKillLeavesThePreviousBackup) {
  testkit::NoDiskSyncs no_syncs;
  testkit::TempDir source, files;
  testkit::WriteFixtureTable(source.path());
  const std::string file = files.file("Woche.nbk");
  plat::TStringList tables;
  tables.Add("Moebel");
  {
    auto engine = NewEngine();
    testkit::TestDatabase db(*engine, source.path());
    ASSERT_TRUE(db.Directory().Backup(file, "alt", 0, tables, false, false));
  }
  const std::string old = ReadFile(file);
  int kills = 0;
  const int stride = Stride();
  for (const testkit::KillWhen when : {testkit::KillWhen::Before, testkit::KillWhen::After}) {
    for (int nth = when == testkit::KillWhen::Before ? 1 : 1 + stride / 2;; nth += stride) {
      SCOPED_TRACE("event " + std::to_string(nth));
      const testkit::ChildResult child = testkit::RunForked(
          BackupKilled, testkit::KillArguments(testkit::FaultEvent::Any, nth, when, {source.path(), file}));
      if (child.exited) {
        EXPECT_EQ(child.message, "done");
        break;
      }
      ++kills;
      EXPECT_TRUE(ReadFile(file) == old);
      ASSERT_LT(nth, 500);
    }
    WriteFile(file, old);
  }
  EXPECT_GT(kills, 8 / stride);
  auto engine = NewEngine();
  testkit::TestDatabase db(*engine, source.path());
  ASSERT_TRUE(db.Directory().Backup(file, "neu", 0, tables, false, false));
  EXPECT_FALSE(std::filesystem::exists(file + ".partial"));
}

}  // namespace
}  // namespace nimbra
