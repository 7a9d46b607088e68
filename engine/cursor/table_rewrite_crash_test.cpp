// The rewrites killed by the fault file at their events, checked in the
// parent after the next open: optimisation (with and without backups) and
// the full-rebuild alteration leave the old table byte for byte or the
// whole new one, never a mix, never none; the index-only alteration never
// touches a record and keeps a whole copy of the old index from before the
// index file changes. And write faults (ENOSPC, EIO) at every write, and
// read faults (EIO) at every read of an optimisation and a full rebuild,
// pass the error on and leave the table byte for byte as it was.
//
// The CI variant kills before every rename (the swap's steps) and every
// delete, for one optimisation and the index rebuild also after every
// rename, before every create and every 24th write; with NIMBRA_CRASH_SOAK
// set (the soak label) before and after every event of any kind.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/core/table_swap.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/table_alteration.h"
#include "engine/storage/field_types.h"
#include "testkit/child.h"
#include "testkit/fault_file.h"
#include "testkit/fault_sweep.h"
#include "testkit/no_disk_syncs.h"
#include "testkit/record_table.h"
#include "testkit/table_state.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra::table_rewrite_crash_test {
namespace {

using testkit::ReadFile;

constexpr const char* kExtensions[] = {".dat", ".idx", ".blb"};

std::unique_ptr<TDataEngine> NewEngine() {
  auto engine = std::make_unique<TDataEngine>();
  engine->Initialize("nimbra.lck");
  return engine;
}

bool Soak() { return std::getenv("NIMBRA_CRASH_SOAK") != nullptr; }

std::string FileOrDash(const std::string& Path) {
  return std::filesystem::exists(Path) ? ReadFile(Path) : std::string("-");
}

// The table's three files, or those under the backup extensions.
std::vector<std::string> TableFiles(const std::string& Folder, bool Backups = false) {
  std::vector<std::string> files;
  for (const char* ext : Backups ? std::vector<const char*>{".dbk", ".ibk", ".bbk"}
                                 : std::vector<const char*>(std::begin(kExtensions), std::end(kExtensions))) {
    files.push_back(FileOrDash(Folder + "/Artikel" + ext));
  }
  return files;
}

void CopyFolder(const std::string& From, const std::string& To) {
  for (const auto& entry : std::filesystem::directory_iterator(To)) std::filesystem::remove_all(entry.path());
  for (const auto& entry : std::filesystem::directory_iterator(From)) {
    if (entry.path().filename() != "nimbra.lck")
      std::filesystem::copy_file(entry.path(), To + "/" + entry.path().filename().string());
  }
}

// What a live record holds, by record ID.
using Contents = std::map<int32_t, std::pair<std::string, std::string>>;

Contents ReadContents(TDataDirectory& Db) {
  auto cursor = testkit::OpenTableCursor(Db, "Artikel");
  Contents out;
  testkit::Row row(*cursor);
  cursor->SetToBegin();
  while (cursor->GetNextRecord(row.data()) == kRecordRead)
    out[TDataCursor::GetRecordID(row.data())] = {row.Text("Titel"), row.Memo("Notiz")};
  return out;
}

std::unique_ptr<TDataCursor> ClosedCursor(TDataDirectory& Db) {
  auto cursor = std::make_unique<TDataCursor>(Db, false);
  cursor->SetTableName("Artikel");
  cursor->SetExclusive(true);
  return cursor;
}

TAlterTableSettings CurrentSettings(TDataDirectory& Db) {
  auto cursor = testkit::OpenTableCursor(Db, "Artikel");
  TDataTable& table = cursor->DataTable();
  TAlterTableSettings s{.IndexPageSize = table.IndexPageSize(), .BlobBlockSize = table.BlobBlockSize()};
  for (uint16_t pos = 1; pos <= table.FieldCount(); ++pos) s.Fields.push_back(*table.GetFieldDefinitionByPos(pos));
  s.NumberOfIndexes = cursor->IndexCount();
  for (uint8_t pos = 0; pos <= s.NumberOfIndexes; ++pos) s.Indexes[pos] = *cursor->GetIndexDefinition(pos);
  s.Indexes[kTextIndexPos] = *cursor->GetIndexDefinition(kTextIndexPos);
  return s;
}

// The three rewrites, each on a database whose private directory is Private.
enum class Rewrite { Optimize, OptimizeNoBackups, AddField, AddIndex };

void RunRewrite(TDataDirectory& Db, Rewrite Kind) {
  switch (Kind) {
    case Rewrite::Optimize:
    case Rewrite::OptimizeNoBackups:
      ClosedCursor(Db)->OptimizeTable("ByTitel", Kind == Rewrite::OptimizeNoBackups, false);
      return;
    case Rewrite::AddField: {
      TAlterTableSettings s = CurrentSettings(Db);
      TFieldDefinition price = s.Fields[0];
      price.FieldName = "Preis";
      price.FieldNum = 4;
      s.Fields.push_back(price);
      ClosedCursor(Db)->AlterTable(s);
      return;
    }
    case Rewrite::AddIndex: {
      TAlterTableSettings s = CurrentSettings(Db);
      s.NumberOfIndexes = 2;
      s.Indexes[2].IndexName = "ByIdDesc";
      s.Indexes[2].KeyFields[0] = 1;
      s.Indexes[2].KeyDescendingFields[0] = true;
      ClosedCursor(Db)->AlterTable(s);
      return;
    }
  }
}

// The child of a killed rewrite. Arguments: the database folder, the
// private folder, the rewrite, the kill point (testkit::KillArguments).
std::string RewriteKilled(const std::vector<std::string>& Arguments) {
  // No case here cuts the power: a sync would only wait for the disk.
  testkit::NoDiskSyncs no_syncs;
  auto engine = NewEngine();
  auto plan = testkit::InstallFaultFiles(*engine);
  testkit::TestDatabase db(*engine, Arguments[0]);
  db.Session().SetPrivateDirectory(Arguments[1]);
  // Held open, the private database's lock file makes no events.
  db.Session().OpenDataDirectory("Private", Arguments[1], false, true, false);
  plan->KillAt(Arguments, 3);
  RunRewrite(db.Directory(), static_cast<Rewrite>(std::stoi(Arguments[2])));
  return "done";
}

class RewriteCrashTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto engine = NewEngine();
    testkit::TestDatabase db(*engine, origin_.path());
    testkit::CreateRecordTable(db.Directory(),
                               {.Name = "Artikel",
                                .Fields = {{.Name = "Id", .DataType = kTypeInteger},
                                           {.Name = "Titel", .Length = 40},
                                           {.Name = "Notiz", .DataType = kTypeBlob, .SubType = kSubTypeMemo}},
                                .Primary = testkit::IndexSpec{.Name = "", .Fields = {"Id"}, .Unique = true},
                                .Secondary = {{.Name = "ByTitel", .Fields = {"Titel"}}}});
    auto cursor = testkit::OpenTableCursor(db.Directory(), "Artikel");
    for (int32_t id = 1; id <= 12; ++id) {
      testkit::Row row(*cursor);
      row.Set("Id", id).Set("Titel", "Stuhl " + std::to_string(100 - id));
      if (id % 2 == 0) row.SetMemo("Notiz", std::string(700, static_cast<char>('a' + id)));
      cursor->AppendRecord(row.data());
    }
    for (int32_t id : {3, 7, 8}) {
      testkit::Row row(*cursor);
      row.Set("Id", id);
      ASSERT_TRUE(cursor->Find(false, row.data(), 1, false, 0, row.data()));
      cursor->DeleteRecord(row.data());
    }
    records_start_ = static_cast<int64_t>(std::filesystem::file_size(origin_.file("Artikel.dat"))) -
                     int64_t{cursor->PhysicalRecordsUsed()} * cursor->PhysicalRecordSize();
    cursor.reset();
    contents_ = ReadContents(db.Directory());
    old_files_ = TableFiles(origin_.path());
  }

  // Copies the origin to work_ and runs the rewrite there in a child that
  // kills itself at the nth event; false when the child completed.
  bool RunKilled(Rewrite Kind, testkit::FaultEvent Event, int Nth, testkit::KillWhen When) {
    CopyFolder(origin_.path(), work_.path());
    for (const auto& entry : std::filesystem::directory_iterator(private_.path())) std::filesystem::remove_all(entry);
    const testkit::ChildResult child = testkit::RunForked(
        RewriteKilled,
        testkit::KillArguments(Event, Nth, When, {work_.path(), private_.path(), std::to_string(static_cast<int>(Kind))}));
    if (child.exited) {
      EXPECT_EQ(child.message, "done");
      return false;
    }
    EXPECT_EQ(child.signal, SIGKILL) << child.message;
    return true;
  }

  // Kills at the events the variant covers, checking each time. The CI
  // variant kills before each of the swap's renames and deletes (a kill
  // right after a rename leaves the files as a kill before the next event
  // does), and with AllKinds also after every rename, before every create
  // and before a sample of the writes.
  void SweepKills(Rewrite Kind, bool AllKinds, const std::function<void()>& Check) {
    using testkit::FaultEvent;
    using testkit::KillWhen;
    struct Plan {
      FaultEvent Event;
      int Stride;
      std::vector<KillWhen> Whens;
    };
    std::vector<Plan> plans{{FaultEvent::Rename, 1, {KillWhen::Before}}, {FaultEvent::Delete, 1, {KillWhen::Before}}};
    if (AllKinds) {
      plans[0].Whens.push_back(KillWhen::After);
      plans.push_back({FaultEvent::Create, 1, {KillWhen::Before}});
      plans.push_back({FaultEvent::Write, 24, {KillWhen::Before}});
    }
    if (Soak()) plans = {{FaultEvent::Any, 1, {KillWhen::Before, KillWhen::After}}};
    int kills = 0;
    std::string figures;
    for (const Plan& plan : plans) {
      for (KillWhen when : plan.Whens) {
        const int before = kills;
        for (int nth = 1;; nth += plan.Stride) {
          SCOPED_TRACE("event kind " + std::to_string(static_cast<int>(plan.Event)) + ", " +
                       (when == KillWhen::Before ? "before " : "after ") + std::to_string(nth));
          if (!RunKilled(Kind, plan.Event, nth, when)) break;
          ++kills;
          Check();
          ASSERT_LT(nth, 5000);
        }
        figures += " " + std::to_string(static_cast<int>(plan.Event)) + (when == KillWhen::Before ? "b" : "a") + ":" +
                   std::to_string(kills - before);
      }
    }
    std::cout << "kills " << kills << " (event kind and b(efore)/a(fter): kills)" << figures << "\n";
    EXPECT_GT(kills, 3);
  }

  // After the next open's recovery: the old files byte for byte, or the
  // whole new table (checked by NewTable) with the old files as backups
  // unless SuppressBackups; no swap file either way.
  void CheckOldOrNew(bool Backups, const std::function<void(TDataCursor&)>& NewTable) {
    auto engine = NewEngine();
    testkit::TestDatabase db(*engine, work_.path());
    db.Directory().RecoverTableSwap("Artikel", false);
    for (const auto& entry : std::filesystem::directory_iterator(work_.path()))
      EXPECT_FALSE(IsSwapFileName(entry.path().filename().string())) << entry.path();
    const std::vector<std::string> files = TableFiles(work_.path());
    for (const std::string& file : files) ASSERT_NE(file, "-") << "a table file is missing";
    if (files == old_files_) return;
    if (Backups) {
      EXPECT_TRUE(TableFiles(work_.path(), true) == old_files_) << "the backups are not the old files";
    }
    auto cursor = testkit::OpenTableCursor(db.Directory(), "Artikel");
    EXPECT_EQ(testkit::CaptureState(*cursor).Errors, std::vector<std::string>{});
    NewTable(*cursor);
    cursor.reset();
    EXPECT_EQ(ReadContents(db.Directory()), contents_);
  }

  // No case here cuts the power: a sync would only wait for the disk.
  testkit::NoDiskSyncs no_syncs_;
  testkit::TempDir origin_;
  testkit::TempDir work_;
  testkit::TempDir private_;
  Contents contents_;
  std::vector<std::string> old_files_;
  int64_t records_start_ = 0;
};

TEST_F(RewriteCrashTest, OptimizeLeavesTheOldOrTheNewTableWithItsBackups) {
  SweepKills(Rewrite::Optimize, true, [&] {
    CheckOldOrNew(true, [&](TDataCursor& Cursor) { EXPECT_EQ(Cursor.PhysicalRecordsUsed(), Cursor.RecordCount()); });
  });
}

TEST_F(RewriteCrashTest, OptimizeWithoutBackupsLeavesTheOldOrTheNewTable) {
  SweepKills(Rewrite::OptimizeNoBackups, false, [&] {
    CheckOldOrNew(false, [&](TDataCursor& Cursor) { EXPECT_EQ(Cursor.PhysicalRecordsUsed(), Cursor.RecordCount()); });
  });
}

TEST_F(RewriteCrashTest, AFullRebuildLeavesTheOldOrTheNewTable) {
  SweepKills(Rewrite::AddField, false, [&] {
    CheckOldOrNew(true, [&](TDataCursor& Cursor) {
      EXPECT_EQ(Cursor.PhysicalFieldCount(), 4);
      EXPECT_TRUE(Cursor.FieldExists("Preis"));
    });
  });
}

// The data file's records never change, and once the index file differs
// from the old one a whole copy of the old one stands beside it.
TEST_F(RewriteCrashTest, AnIndexRebuildKeepsEveryRecordAndAWholeCopyOfTheOldIndex) {
  const std::string old_records = old_files_[0].substr(static_cast<size_t>(records_start_));
  SweepKills(Rewrite::AddIndex, true, [&] {
    const std::string data = ReadFile(work_.file("Artikel.dat"));
    EXPECT_EQ(data.substr(static_cast<size_t>(records_start_)), old_records);
    const std::string copy = FileOrDash(work_.file("Artikel.ibk"));
    if (copy != "-") {
      EXPECT_TRUE(copy == old_files_[1]) << "the index copy is not the old index";
    }
    if (ReadFile(work_.file("Artikel.idx")) != old_files_[1]) {
      EXPECT_NE(copy, "-") << "the index changed without a copy";
    }
  });
}

// ---- Write and read faults ------------------------------------------------------------------

class RewriteFaultTest : public RewriteCrashTest, public ::testing::WithParamInterface<std::pair<Rewrite, int>> {
 protected:
  // Each failing transfer passes the error on and leaves the table as it
  // was and nothing of the rewrite behind.
  void SweepFaults(Rewrite Kind, testkit::FaultOp Op, int Error) {
    auto engine = NewEngine();
    auto plan = testkit::InstallFaultFiles(*engine);
    testkit::TestDatabase db(*engine, work_.path());
    db.Session().SetPrivateDirectory(private_.path());
    // Held open, the private database writes no lock file during the runs.
    TDataDirectory* held = db.Session().OpenDataDirectory("Private", private_.path(), false, true, false);
    const int transfers = testkit::RunFaultSweep({
        .Plan = *plan,
        .Op = Op,
        .Errno = Error,
        .Setup = [&] { CopyFolder(origin_.path(), work_.path()); },
        .Operation = [&] { RunRewrite(db.Directory(), Kind); },
        .AfterFailure = [&](int, uint16_t Code) { CheckUnchanged(db.Directory(), Kind, Code); },
    });
    EXPECT_GT(transfers, 3);
    db.Session().CloseDataDirectory(held, true);
  }

  void CheckUnchanged(TDataDirectory& Db, Rewrite Kind, uint16_t Code) {
    EXPECT_NE(Code, 0);
    const std::vector<std::string> now = TableFiles(work_.path());
    if (Kind == Rewrite::AddIndex) {
      // The old index is back and every record as it was; a flush
      // that failed half-way leaves new update stamps in the headers.
      EXPECT_EQ(now[0].substr(static_cast<size_t>(records_start_)),
                old_files_[0].substr(static_cast<size_t>(records_start_)));
      auto cursor = testkit::OpenTableCursor(Db, "Artikel");
      EXPECT_EQ(cursor->IndexCount(), 1);
      EXPECT_EQ(testkit::CaptureState(*cursor).Errors, std::vector<std::string>{});
      cursor.reset();
      EXPECT_EQ(ReadContents(Db), contents_);
    } else {
      for (size_t i = 0; i < now.size(); ++i) EXPECT_TRUE(now[i] == old_files_[i]) << kExtensions[i] << " changed";
    }
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(work_.path())) {
      const std::string name = entry.path().filename().string();
      if (name != "nimbra.lck" && name.rfind("Artikel.", 0) != 0) left.push_back(name);
      if (name.find(".partial") != std::string::npos || IsSwapFileName(name)) left.push_back(name);
    }
    for (const auto& entry : std::filesystem::directory_iterator(private_.path())) {
      if (entry.path().filename() != "nimbra.lck") left.push_back(entry.path().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{});
  }
};

TEST_P(RewriteFaultTest, AFailedWriteLeavesTheTableAndNothingElse) {
  const auto [kind, error] = GetParam();
  SweepFaults(kind, testkit::FaultOp::Write, error);
}

// The new table's records are appended under one savepoint each, and its
// files are written only when it is closed: a failed read of the old table
// lands between appends whose writes are still in the cache.
TEST_F(RewriteFaultTest, AFailedReadInTheMiddleOfTheCopyLeavesTheTableAndNothingElse) {
  for (Rewrite kind : {Rewrite::Optimize, Rewrite::AddField}) {
    SCOPED_TRACE(static_cast<int>(kind));
    SweepFaults(kind, testkit::FaultOp::Read, EIO);
  }
}

std::string FaultCaseName(const ::testing::TestParamInfo<std::pair<Rewrite, int>>& Info) {
  static const char* const kNames[] = {"Optimize", "OptimizeNoBackups", "FullRebuild", "IndexRebuild"};
  return std::string(kNames[static_cast<int>(Info.param.first)]) + (Info.param.second == ENOSPC ? "ENOSPC" : "EIO");
}

INSTANTIATE_TEST_SUITE_P(Rewrites, RewriteFaultTest,
                         ::testing::Values(std::pair{Rewrite::Optimize, ENOSPC}, std::pair{Rewrite::Optimize, EIO},
                                           std::pair{Rewrite::AddField, ENOSPC}, std::pair{Rewrite::AddIndex, EIO}),
                         FaultCaseName);

}  // namespace
}  // namespace nimbra::table_rewrite_crash_test
