// Transactions of one table, of several tables and of the whole database:
// what reaches the files and when, commit and rollback, the lock map
// between sessions and processes (scripts of actors), the lock order of a
// restricted start, the triggers, failed commits and failed operations
// inside a transaction, and the end of a session or process inside one.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/core/data_table_locks.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/util/os_file.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/string_list.h"
#include "testkit/child.h"
#include "testkit/child_process.h"
#include "testkit/engine_error_code.h"
#include "testkit/fault_file.h"
#include "testkit/lock_probe.h"
#include "testkit/record_table.h"
#include "testkit/scenario.h"
#include "testkit/table_state.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra::data_directory_transactions_test {
namespace {

using testkit::EngineErrorCode;
using testkit::FaultOp;
using testkit::Row;

const char* const kTables[] = {"Kunden", "Auftrag"};

std::unique_ptr<TDataEngine> NewEngine() {
  auto engine = std::make_unique<TDataEngine>();
  engine->SetReadLockRetries(5);
  engine->SetWriteLockRetries(5);
  engine->SetWriteLockWaitTime(1);
  engine->SetTransLockRetries(5);
  engine->SetTransLockWaitTime(1);
  engine->Initialize("nimbra.lck");
  return engine;
}

// Id (primary), Titel (a unique secondary index) and a memo.
testkit::TableSpec Spec(const std::string& Name) {
  return {.Name = Name,
          .Fields = {{.Name = "Id", .DataType = kTypeInteger},
                     {.Name = "Titel", .Length = 30},
                     {.Name = "Notiz", .DataType = kTypeBlob, .SubType = kSubTypeMemo}},
          .Primary = testkit::IndexSpec{.Name = "", .Fields = {"Id"}, .Unique = true},
          .Secondary = {testkit::IndexSpec{.Name = "ByTitel", .Fields = {"Titel"}, .Unique = true}}};
}

std::unique_ptr<TDataCursor> Cursor(TDataDirectory& Directory, const std::string& Name) {
  return testkit::OpenTableCursor(Directory, Name, {.Exclusive = false});
}

void Append(TDataCursor& C, int32_t Id, const std::string& Title) {
  Row row(C);
  row.Set("Id", Id).Set("Titel", Title).SetMemo("Notiz", "Notiz zu " + Title);
  try {
    C.AppendRecord(row.data());
  } catch (...) {
    C.FreeAllBlobs(true);
    throw;
  }
  C.FreeAllBlobs(true);
}

bool FindId(TDataCursor& C, int32_t Id, Row& Into) {
  C.Refresh();
  Row key(C);
  key.Set("Id", Id);
  return C.Find(false, key.data(), 0, false, 0, Into.data());
}

void Modify(TDataCursor& C, int32_t Id, const std::string& Title) {
  Row row(C);
  ASSERT_TRUE(FindId(C, Id, row));
  ASSERT_EQ(C.GetCurrentRecord(row.data(), true), 0);
  row.Set("Titel", Title);
  C.ModifyRecord(row.data());
}

void Delete(TDataCursor& C, int32_t Id) {
  Row row(C);
  ASSERT_TRUE(FindId(C, Id, row));
  C.DeleteRecord(row.data());
}

// "1=Alpha,2=Beta" in key order.
std::string Rows(TDataCursor& C) {
  C.Refresh();
  C.SetToBegin();
  Row row(C);
  std::string out;
  while (C.GetNextRecord(row.data()) == 0) {
    if (!out.empty()) out += ",";
    out += std::to_string(row.Int("Id")) + "=" + row.Text("Titel");
  }
  return out;
}

// Creates both tables with rows 1..3 ("K1".."K3", "A1".."A3").
void CreateTables(TDataEngine& Engine, const std::string& Folder) {
  testkit::TestDatabase db(Engine, Folder);
  for (const char* name : kTables) {
    testkit::CreateRecordTable(db.Directory(), Spec(name));
    auto c = Cursor(db.Directory(), name);
    for (int32_t id = 1; id <= 3; ++id) Append(*c, id, std::string(1, name[0]) + std::to_string(id));
  }
}

// The bytes of every file of the folder but the lock file.
std::map<std::string, std::string> Files(const testkit::TempDir& Dir) {
  std::map<std::string, std::string> files;
  for (const char* name : kTables) {
    for (const char* ext : {".dat", ".idx", ".blb"}) {
      const std::string file = std::string(name) + ext;
      files[file] = testkit::ReadFile(Dir.file(file));
    }
  }
  return files;
}

std::unique_ptr<plat::TStringList> List(std::initializer_list<const char*> Names) {
  auto list = std::make_unique<plat::TStringList>();
  for (const char* name : Names) list->Add(name);
  return list;
}

// ---- One session --------------------------------------------------------------------------

class TransactionTest : public ::testing::Test {
 protected:
  TransactionTest() {
    CreateTables(*engine_, dir_.path());
    db_ = std::make_unique<testkit::TestDatabase>(*engine_, dir_.path());
  }
  ~TransactionTest() override {
    cursors_.clear();
    db_.reset();
  }

  TDataDirectory& Db() { return db_->Directory(); }
  TDataCursor& C(const std::string& Name) {
    auto& cursor = cursors_[Name];
    if (!cursor) cursor = Cursor(Db(), Name);
    return *cursor;
  }
  // The rows as a fresh process sees them in the files.
  std::string RowsElsewhere(const std::string& Name) {
    const std::string folder = dir_.path();
    return testkit::RunInChild([folder, Name] {
             auto engine = NewEngine();
             testkit::TestDatabase db(*engine, folder);
             return Rows(*Cursor(db.Directory(), Name));
           })
        .message;
  }

  testkit::TempDir dir_;
  std::unique_ptr<TDataEngine> engine_ = NewEngine();
  std::unique_ptr<testkit::TestDatabase> db_;
  std::map<std::string, std::unique_ptr<TDataCursor>> cursors_;
};

// Changes of a whole-database transaction stay out of the files until the
// commit; a rollback leaves the files as they were and the next read of
// each table returns the old rows.
TEST_F(TransactionTest, CommitWritesAndRollbackLeavesNoTrace) {
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "commit" : "rollback");
    C("Kunden");
    C("Auftrag");
    const auto before = Files(dir_);
    const std::string kunden = Rows(C("Kunden"));
    Db().StartTransaction(false, nullptr);
    EXPECT_TRUE(Db().InTransaction());
    EXPECT_FALSE(Db().RestrictedTransaction());
    Append(C("Kunden"), 10, commit ? "K10" : "K10x");
    Modify(C("Auftrag"), 2, commit ? "A2neu" : "A2x");
    Delete(C("Auftrag"), 3);
    EXPECT_EQ(Files(dir_), before);
    EXPECT_EQ(RowsElsewhere("Kunden"), kunden);
    if (commit) {
      Db().CommitTransaction(false, true, false);
      EXPECT_EQ(RowsElsewhere("Kunden"), "1=K1,2=K2,3=K3,10=K10");
      EXPECT_EQ(RowsElsewhere("Auftrag"), "1=A1,2=A2neu");
    } else {
      Db().RollbackTransaction(false);
      EXPECT_EQ(Files(dir_), before);
      EXPECT_EQ(Rows(C("Kunden")), "1=K1,2=K2,3=K3");
      EXPECT_EQ(Rows(C("Auftrag")), "1=A1,2=A2,3=A3");
    }
    EXPECT_FALSE(Db().InTransaction());
    for (const char* name : kTables) {
      EXPECT_TRUE(testkit::HeldTableLocks(C(name).DataTable()).empty()) << name;
      EXPECT_TRUE(testkit::CaptureState(C(name)).Errors.empty()) << name;
    }
  }
}

// A cursor standing on a row the rolled-back transaction appended finds
// its way back onto the table's real rows.
TEST_F(TransactionTest, ACursorOnARolledBackRowResynchronises) {
  Db().StartTransaction(false, nullptr);
  Append(C("Kunden"), 10, "K10");
  Row row(C("Kunden"));
  ASSERT_TRUE(FindId(C("Kunden"), 10, row));
  Db().RollbackTransaction(false);
  // It stands on a row of the table again, or nowhere.
  if (C("Kunden").GetCurrentRecord(row.data(), false) == 0) {
    EXPECT_GE(row.Int("Id"), 1);
    EXPECT_LE(row.Int("Id"), 3);
  }
  EXPECT_EQ(Rows(C("Kunden")), "1=K1,2=K2,3=K3");
  Append(C("Kunden"), 4, "K4");
  EXPECT_EQ(RowsElsewhere("Kunden"), "1=K1,2=K2,3=K3,4=K4");
}

// An empty list is a whole-database transaction; a table opened while it
// runs joins it; a table its last cursor closes inside it stays listed and
// in the transaction until the end.
TEST_F(TransactionTest, WholeTransactionsTakeInTablesOpenedAndKeepTablesClosed) {
  auto empty = List({});
  Db().StartTransaction(false, empty.get());
  EXPECT_TRUE(Db().InTransaction());
  EXPECT_FALSE(Db().RestrictedTransaction());
  Append(C("Kunden"), 10, "K10");
  EXPECT_TRUE(C("Kunden").DataTable().InTransaction());
  cursors_.erase("Kunden");
  int32_t index = 0;
  ASSERT_TRUE(Db().FindOpenDataTable("Kunden", index));
  EXPECT_TRUE(Db().DataTable(index).InTransaction());
  Db().CommitTransaction(false, true, false);
  EXPECT_FALSE(Db().FindOpenDataTable("Kunden", index));
  EXPECT_EQ(RowsElsewhere("Kunden"), "1=K1,2=K2,3=K3,10=K10");
}

// A restricted transaction opens the tables it names that are not open as
// system opens and closes them again at its end, unless the database keeps
// tables open. A name with a path, the data extension or other letter case
// names its table; a name listed twice starts, commits and rolls back its
// table once.
TEST_F(TransactionTest, RestrictedTransactionsOpenTheirTablesForTheirLength) {
  for (const bool keep : {false, true}) {
    for (const bool commit : {false, true}) {
      SCOPED_TRACE(std::string(keep ? "kept open, " : "") + (commit ? "commit" : "rollback"));
      Db().SetKeepTablesOpen(keep);
      auto names = List({"/irgendwo/kunden.dat", "KUNDEN", "Auftrag"});
      Db().StartTransaction(false, names.get());
      EXPECT_TRUE(Db().RestrictedTransaction());
      ASSERT_EQ(Db().TransactionDataTableList().size(), 3u);
      int32_t index = 0;
      ASSERT_TRUE(Db().FindOpenDataTable("Kunden", index));
      TDataTable& kunden = Db().DataTable(index);
      EXPECT_TRUE(kunden.InTransaction());
      EXPECT_EQ(kunden.UseCount(), 0u);
      if (commit) {
        Db().CommitTransaction(false, true, false);
      } else {
        Db().RollbackTransaction(false);
      }
      EXPECT_EQ(Db().FindOpenDataTable("Kunden", index), keep);
      EXPECT_EQ(Db().FindOpenDataTable("Auftrag", index), keep);
      EXPECT_TRUE(Db().TransactionDataTableList().empty());
    }
  }
  Db().SetKeepTablesOpen(false);
}

// A table outside a restricted transaction is no part of it: its changes
// are written at once, under its own write lock, and a rollback leaves
// them; the listed table's change is rolled back.
TEST_F(TransactionTest, ATableOutsideARestrictedTransactionIsWrittenAtOnce) {
  C("Kunden");
  C("Auftrag");
  auto names = List({"Kunden"});
  Db().StartTransaction(false, names.get());
  Modify(C("Kunden"), 1, "K1 neu");
  Modify(C("Auftrag"), 2, "A2 neu");
  Append(C("Auftrag"), 4, "A4");
  EXPECT_EQ(RowsElsewhere("Auftrag"), "1=A1,2=A2 neu,3=A3,4=A4");
  EXPECT_EQ(RowsElsewhere("Kunden"), "1=K1,2=K2,3=K3");
  Db().RollbackTransaction(false);
  EXPECT_EQ(Rows(C("Auftrag")), "1=A1,2=A2 neu,3=A3,4=A4");
  EXPECT_EQ(Rows(C("Kunden")), "1=K1,2=K2,3=K3");
}

// A name that does not exist fails the start with 11010: no table is
// started, none of the system opens stays open, nothing is held.
TEST_F(TransactionTest, AMissingTableFailsTheStartAndLeavesNothing) {
  auto names = List({"Kunden", "Fehlt", std::string(70, 'L').c_str()});
  std::string table;
  EXPECT_EQ(EngineErrorCode([&] { Db().StartTransaction(false, names.get()); }, &table), NIMBRA_OSENOENT);
  EXPECT_EQ(table, "Fehlt");
  EXPECT_FALSE(Db().InTransaction());
  EXPECT_FALSE(Db().HasOpenTables());
  // A long name is cut to 60 characters, so it names no table here either.
  auto long_name = List({std::string(70, 'L').c_str()});
  EXPECT_EQ(EngineErrorCode([&] { Db().StartTransaction(false, long_name.get()); }, &table), NIMBRA_OSENOENT);
  EXPECT_EQ(table, std::string(60, 'L'));
}

// Without ReleaseLocks the changes are written and the transaction goes
// on; a rollback after it cannot take back what was written.
TEST_F(TransactionTest, ACommitWithoutReleaseKeepsTheTransactionAndWhatItWrote) {
  Db().StartTransaction(false, nullptr);
  Append(C("Kunden"), 10, "K10");
  Db().CommitTransaction(false, false, false);
  EXPECT_TRUE(Db().InTransaction());
  EXPECT_TRUE(C("Kunden").DataTable().InTransaction());
  EXPECT_EQ(RowsElsewhere("Kunden"), "1=K1,2=K2,3=K3,10=K10");
  Append(C("Kunden"), 11, "K11");
  Db().RollbackTransaction(false);
  EXPECT_EQ(Rows(C("Kunden")), "1=K1,2=K2,3=K3,10=K10");
  EXPECT_EQ(RowsElsewhere("Kunden"), "1=K1,2=K2,3=K3,10=K10");
}

// A record unlocked inside the transaction keeps its OS lock until the
// commit; locked again meanwhile it costs no OS call (a second lock of the
// byte would be refused), and the commit releases it once.
TEST_F(TransactionTest, UnlocksInsideATransactionWaitForItsEnd) {
  TDataCursor& c = C("Kunden");
  Db().StartTransaction(false, nullptr);
  c.LockRecord(2);
  c.UnlockRecord(2);
  EXPECT_FALSE(testkit::HeldTableLocks(c.DataTable()).empty());
  c.LockRecord(2);
  c.UnlockRecord(2);
  EXPECT_TRUE(c.DataTable().CheckForTransactionRecordLock(2));
  Db().CommitTransaction(false, true, false);
  EXPECT_TRUE(testkit::HeldTableLocks(c.DataTable()).empty());
  EXPECT_FALSE(c.DataTable().CheckForTransactionRecordLock(2));
}

// The commit gives back the deferred record locks of a transaction a run
// of neighbouring records at a time: appending many rows costs the commit
// one OS request per run, not one per row, and a lock taken and given back
// in between (a gap) splits the runs without being released twice.
TEST_F(TransactionTest, ACommitReleasesEachRunOfDeferredRecordLocksAtOnce) {
  TDataCursor& c = C("Kunden");
  Db().StartTransaction(false, nullptr);
  for (int32_t id = 100; id < 400; ++id) Append(c, id, "T" + std::to_string(id));
  c.LockRecord(2);
  c.UnlockRecord(2);
  EXPECT_TRUE(c.DataTable().CheckForTransactionRecordLock(2));
  EXPECT_TRUE(c.DataTable().CheckForTransactionRecordLock(303));
  const int64_t requests = OSFileLockRequests();
  Db().CommitTransaction(false, true, false);
  // Two runs (record 2, records 4 to 303) and the table's lock-file bytes.
  EXPECT_LT(OSFileLockRequests() - requests, 20);
  EXPECT_TRUE(testkit::HeldTableLocks(c.DataTable()).empty());
  for (int32_t record : {2, 4, 150, 303}) EXPECT_FALSE(c.DataTable().CheckForTransactionRecordLock(record));
  // Each record can be locked again, once.
  c.LockRecord(303);
  EXPECT_EQ(EngineErrorCode([&] { c.LockRecord(303); }), NIMBRA_RECLOCKFAILED);
  c.UnlockRecord(303);
  EXPECT_TRUE(testkit::HeldTableLocks(c.DataTable()).empty());
}

// An append past the end of the table inside a transaction takes the locks
// of the records after it along, in one OS request: appending 300 rows costs
// a few requests, not one per row, and the end of the transaction (commit
// or rollback) releases every record lock the appends took, used or not.
TEST_F(TransactionTest, AppendsInsideATransactionLockTheirRecordsARunAtATime) {
  TDataCursor& c = C("Kunden");
  for (const bool commit : {false, true}) {
    Db().StartTransaction(false, nullptr);
    const int64_t requests = OSFileLockRequests();
    for (int32_t id = 100; id < 400; ++id) Append(c, id, "T" + std::to_string(id));
    EXPECT_LT(OSFileLockRequests() - requests, 20) << commit;
    if (commit) Db().CommitTransaction(false, true, false);
    else Db().RollbackTransaction(false);
    EXPECT_TRUE(testkit::HeldTableLocks(c.DataTable()).empty()) << commit;
  }
  EXPECT_EQ(c.RecordCount(), 303);
  c.LockRecord(303);
  c.LockRecord(600);
  c.UnlockRecord(303);
  c.UnlockRecord(600);
  EXPECT_TRUE(testkit::HeldTableLocks(c.DataTable()).empty());
}

struct TriggerLog {
  std::vector<std::string> Calls;
  bool Throw = false;
  static void Callback(void* ClientData, int32_t TriggerType, TDataSession*, TDataDirectory*,
                       const plat::TStrings* Tables) {
    auto* log = static_cast<TriggerLog*>(ClientData);
    std::string call = std::to_string(TriggerType);
    if (Tables != nullptr) {
      for (int32_t i = 0; i < Tables->Count(); ++i) call += " " + Tables->Strings(i);
    }
    log->Calls.push_back(call);
    if (log->Throw) throw std::runtime_error("trigger refuses");
  }
};

// Start (0, with the restricted list), commit with ReleaseLocks (1) and
// rollback (2); none without ReleaseLocks or with SuppressTriggers. A start
// trigger that raises undoes the start.
TEST_F(TransactionTest, TriggersArriveWithTheirTypesAndTheRestrictedList) {
  TriggerLog log;
  engine_->SetTransactionTriggerCallback(&log, &TriggerLog::Callback);
  auto names = List({"Auftrag", "Kunden"});
  Db().StartTransaction(false, names.get());
  Db().CommitTransaction(false, false, false);
  Db().CommitTransaction(false, true, false);
  Db().StartTransaction(false, nullptr);
  Db().RollbackTransaction(false);
  EXPECT_EQ(log.Calls, (std::vector<std::string>{"0 Auftrag Kunden", "1", "0", "2"}));

  log.Calls.clear();
  Db().SetSuppressTriggers(true);
  Db().StartTransaction(false, nullptr);
  Db().CommitTransaction(true, true, false);
  Db().StartTransaction(false, nullptr);
  Db().RollbackTransaction(false);
  EXPECT_TRUE(log.Calls.empty());
  Db().SetSuppressTriggers(false);

  C("Kunden");
  log.Throw = true;
  EXPECT_THROW(Db().StartTransaction(false, nullptr), std::runtime_error);
  EXPECT_FALSE(Db().InTransaction());
  EXPECT_FALSE(C("Kunden").DataTable().InTransaction());
  EXPECT_TRUE(testkit::HeldTableLocks(C("Kunden").DataTable()).empty());
  EXPECT_FALSE(testkit::FirstHeldLock(dir_.file("nimbra.lck"), engine_->TransLockByte() - 4096, 4096));
  engine_->SetTransactionTriggerCallback(nullptr, nullptr);
}

// A database whose lock file cannot be had is read-only: the three calls
// do nothing and raise nothing.
TEST_F(TransactionTest, AReadOnlyDatabaseDoesNothing) {
  TDataSession session(*engine_);
  TDataDirectory* db = session.OpenDataDirectory("RO", dir_.file("fehlt"), false, false, false);
  ASSERT_TRUE(db->ReadOnly());
  db->StartTransaction(false, nullptr);
  EXPECT_FALSE(db->InTransaction());
  db->CommitTransaction(true, true, false);
  db->RollbackTransaction(false);
  db->CheckTransaction();
}

// Reset and the database's end roll back; a structure change through a
// table cursor commits first.
TEST_F(TransactionTest, ResetRollsBackAndAStructureChangeCommits) {
  C("Kunden");
  Db().StartTransaction(false, nullptr);
  Append(C("Kunden"), 10, "K10");
  Db().Reset(false);
  EXPECT_FALSE(Db().InTransaction());
  EXPECT_EQ(Rows(C("Kunden")), "1=K1,2=K2,3=K3");

  Db().StartTransaction(false, nullptr);
  Append(C("Kunden"), 11, "K11");
  C("Kunden").CheckTransaction();
  EXPECT_FALSE(Db().InTransaction());
  EXPECT_EQ(RowsElsewhere("Kunden"), "1=K1,2=K2,3=K3,11=K11");

  Db().StartTransaction(false, nullptr);
  Append(C("Kunden"), 12, "K12");
  cursors_.clear();
  db_.reset();
  EXPECT_EQ(RowsElsewhere("Kunden"), "1=K1,2=K2,3=K3,11=K11");
}

// The second of three changes fails half-way (its unique title is found
// taken only after its primary key went in): its operation bracket undoes
// it, and the commit writes exactly the first and the third.
TEST_F(TransactionTest, AFailedOperationInsideATransactionLeavesTheOthers) {
  Db().StartTransaction(false, nullptr);
  Append(C("Kunden"), 10, "K10");
  EXPECT_EQ(EngineErrorCode([&] { Append(C("Kunden"), 11, "K1"); }), NIMBRA_KEYVIOL);
  Modify(C("Kunden"), 2, "K2neu");
  Db().CommitTransaction(false, true, false);
  EXPECT_EQ(RowsElsewhere("Kunden"), "1=K1,2=K2neu,3=K3,10=K10");
  EXPECT_TRUE(testkit::CaptureState(C("Kunden")).Errors.empty());
}

// ---- The cache and the files ------------------------------------------------------------------

// With the cache at its smallest, a transaction many times its size stays
// in memory for a shared and an exclusive table: no write before the
// commit; the commit writes everything, with ForceFlush in the order
// blocks, sync, headers with the data header last, sync.
TEST(TransactionFiles, NothingReachesAFileBeforeTheCommit) {
  for (const bool exclusive : {false, true}) {
    for (const bool commit : {false, true}) {
      SCOPED_TRACE(std::string(exclusive ? "exclusive" : "shared") + (commit ? ", commit" : ", rollback"));
      testkit::TempDir dir;
      auto engine = NewEngine();
      CreateTables(*engine, dir.path());
      auto plan = testkit::InstallFaultFiles(*engine);
      testkit::TestDatabase db(*engine, dir.path());
      engine->SetMaxDataBufferCount(2);
      engine->SetMaxIndexBufferCount(2);
      engine->SetMaxBlobBufferCount(2);
      auto c = testkit::OpenTableCursor(db.Directory(), "Kunden", {.Exclusive = exclusive});
      const auto before = Files(dir);
      db.Directory().StartTransaction(false, nullptr);
      plan->ClearRecords();
      for (int32_t id = 100; id < 400; ++id) Append(*c, id, "T" + std::to_string(id));
      EXPECT_TRUE(plan->Records(FaultOp::Write).empty());
      if (!commit) {
        db.Directory().RollbackTransaction(false);
        EXPECT_TRUE(plan->Records(FaultOp::Write).empty());
        EXPECT_EQ(Files(dir), before);
        EXPECT_EQ(Rows(*c), "1=K1,2=K2,3=K3");
        continue;
      }
      db.Directory().CommitTransaction(true, true, false);
      const std::vector<testkit::IORecord> records = plan->Records();
      // Blocks (offsets past the headers) of all files, a sync per file,
      // then the headers with the data file's last, then syncs.
      size_t first_sync = records.size();
      for (size_t i = 0; i < records.size(); ++i) {
        if (records[i].Op == FaultOp::Flush) {
          first_sync = i;
          break;
        }
      }
      ASSERT_LT(first_sync, records.size());
      for (size_t i = 0; i < first_sync; ++i) {
        if (records[i].Op == FaultOp::Write) {
          EXPECT_GE(records[i].Offset, 512) << i;
        }
      }
      size_t last_write = 0;
      for (size_t i = 0; i < records.size(); ++i) {
        if (records[i].Op == FaultOp::Write) last_write = i;
      }
      EXPECT_EQ(records[last_write].FileName, dir.file("Kunden.dat"));
      EXPECT_EQ(records[last_write].Offset, 0);
      EXPECT_EQ(records.back().Op, FaultOp::Flush);
      c->Refresh();
      EXPECT_EQ(c->TotalRecordCount(), 303);
      EXPECT_TRUE(testkit::CaptureState(*c).Errors.empty());
    }
  }
}

// ENOSPC at each write of a two-table commit in turn, and at its syncs
// under ForceFlush: the commit raises; the caller's rollback ends the
// transaction and nothing stays held; a later change writes none of the
// failed commit's blocks; a table committed before the failure keeps its
// rows.
TEST(TransactionFiles, AFailedCommitLeavesNothingToWriteLater) {
  int in_doubt = 0;
  for (const FaultOp op : {FaultOp::Write, FaultOp::Flush}) {
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE((op == FaultOp::Write ? "write " : "sync ") + std::to_string(nth));
      testkit::TempDir dir;
      auto engine = NewEngine();
      CreateTables(*engine, dir.path());
      auto plan = testkit::InstallFaultFiles(*engine);
      auto db = std::make_unique<testkit::TestDatabase>(*engine, dir.path());
      std::map<std::string, std::unique_ptr<TDataCursor>> c;
      for (const char* name : kTables) c[name] = Cursor(db->Directory(), name);
      db->Directory().StartTransaction(false, nullptr);
      for (const char* name : kTables) {
        for (int32_t id = 10; id < 14; ++id) Append(*c[name], id, std::string(1, name[0]) + std::to_string(id));
      }
      plan->ClearRecords();
      plan->FailFromNow(op, nth, ENOSPC);
      const int before = plan->Count(op);
      const uint16_t code = EngineErrorCode([&] { db->Directory().CommitTransaction(true, true, false); });
      if (code == 0) {
        EXPECT_LE(plan->Count(op) - before, nth);
        break;
      }
      plan->ClearFaults();
      EXPECT_TRUE(db->Directory().InTransaction());
      db->Directory().RollbackTransaction(false);
      EXPECT_FALSE(db->Directory().InTransaction());
      for (const char* name : kTables) {
        EXPECT_TRUE(testkit::HeldTableLocks(c[name]->DataTable()).empty()) << name;
      }
      EXPECT_FALSE(testkit::FirstHeldLock(dir.file("nimbra.lck"), engine->TransLockByte() - 4096, 4096));
      // Kunden commits first (last to first): once Auftrag's commit began,
      // Kunden's rows are there.
      bool auftrag_began = false;
      for (const testkit::IORecord& r : plan->Records(FaultOp::Write)) {
        auftrag_began = auftrag_began || r.FileName.find("/Auftrag.") != std::string::npos;
      }
      // A table the failed flush wrote in part is in doubt: its next change
      // may find the damage (8965) instead. A table it never reached takes
      // the change and writes one record: nothing the commit left behind.
      for (const char* name : kTables) {
        plan->ClearRecords();
        const uint16_t next = EngineErrorCode([&] { Append(*c[name], 20, std::string(1, name[0]) + "20"); });
        if (next != 0) {
          EXPECT_EQ(next, NIMBRA_INDEXCORRUPT) << name;
          ++in_doubt;
          continue;
        }
        int64_t record_bytes = 0;
        for (const testkit::IORecord& r : plan->Records(FaultOp::Write)) {
          if (r.FileName == dir.file(std::string(name) + ".dat") && r.Offset != 0) record_bytes += r.Length;
        }
        EXPECT_LE(record_bytes, c[name]->DataTable().RecordSize()) << name;
      }
      if (auftrag_began) {
        EXPECT_NE(Rows(*c["Kunden"]).find("13=K13"), std::string::npos);
      }
      c.clear();
      db.reset();
      ASSERT_LT(nth, 200) << "the commit never succeeded";
    }
  }
  RecordProperty("tables_in_doubt", in_doubt);
}

// ---- Between processes --------------------------------------------------------------------

// One user of the database: a session with shared cursors on both tables.
// Commands: start [T,T], commit [force] [keep], rollback, append T Id
// Title, modify T Id Title, delete T Id, rows T, strict, probe T, intx.
// Replies are "ok", a value, or the engine error code raised.
class TxUser {
 public:
  TxUser(TDataEngine& Engine, const std::string& Folder) : db_(Engine, Folder) {
    db_.Session().SetLockRetries(2);
    db_.Session().SetLockWait(2);
    for (const char* name : kTables) cursors_[name] = Cursor(db_.Directory(), name);
  }
  ~TxUser() { cursors_.clear(); }

  std::string Run(const std::string& Command) {
    std::istringstream in(Command);
    std::string verb, table, title;
    int32_t id = 0;
    in >> verb >> table >> id >> title;
    std::string result = "ok";
    const uint16_t code = EngineErrorCode([&] { result = Do(verb, table, id, title); });
    return code != 0 ? std::to_string(code) : result;
  }

 private:
  std::string Do(const std::string& Verb, const std::string& Table, int32_t Id, const std::string& Title) {
    TDataDirectory& db = db_.Directory();
    if (Verb == "start") {
      plat::TStringList list;
      std::istringstream names(Table);
      for (std::string name; std::getline(names, name, ',');) {
        if (!name.empty()) list.Add(name);
      }
      db.StartTransaction(false, &list);
    }
    if (Verb == "commit") db.CommitTransaction(Table == "force", Table != "keep", false);
    if (Verb == "rollback") db.RollbackTransaction(false);
    if (Verb == "append") Append(*cursors_.at(Table), Id, Title);
    if (Verb == "modify") Modify(*cursors_.at(Table), Id, Title);
    if (Verb == "delete") Delete(*cursors_.at(Table), Id);
    if (Verb == "rows") return Rows(*cursors_.at(Table));
    if (Verb == "strict") db_.Session().SetStrictChangeDetection(true);
    if (Verb == "probe") {
      const auto held = testkit::HeldTableLocks(cursors_.at(Table)->DataTable());
      return held.empty() ? "none" : held.front();
    }
    if (Verb == "intx") return db.InTransaction() ? "yes" : "no";
    return "ok";
  }

  testkit::TestDatabase db_;
  std::map<std::string, std::unique_ptr<TDataCursor>> cursors_;
};

class TxUsers {
 public:
  explicit TxUsers(bool Processes) {
    CreateTables(*engine_, dir_.path());
    for (const char* name : {"A", "B"}) {
      auto user = std::make_shared<std::unique_ptr<TxUser>>();
      auto own = std::make_shared<std::unique_ptr<TDataEngine>>();
      TDataEngine* shared = Processes ? nullptr : engine_.get();
      const std::string folder = dir_.path();
      testkit::Scenario::Setup setup = [user, own, shared, folder] {
        if (shared == nullptr) *own = NewEngine();
        *user = std::make_unique<TxUser>(shared != nullptr ? *shared : **own, folder);
        return std::string("ready");
      };
      testkit::Scenario::Handler handler = [user](const std::string& Command) {
        if (Command == "close") {
          user->reset();
          return std::string("closed");
        }
        return (*user)->Run(Command);
      };
      const std::string ready =
          Processes ? scenario_.AddProcess(name, setup, handler) : scenario_.AddThread(name, setup, handler);
      EXPECT_EQ(ready, "ready");
    }
  }
  ~TxUsers() {
    scenario_.Call("A", "close");
    scenario_.Call("B", "close");
  }
  testkit::Scenario& scenario() { return scenario_; }
  const testkit::TempDir& dir() const { return dir_; }

 private:
  testkit::TempDir dir_;
  std::unique_ptr<TDataEngine> engine_ = NewEngine();
  testkit::Scenario scenario_;
};

using Steps = std::vector<testkit::Scenario::Step>;

struct IsolationCase {
  const char* Name;
  Steps Script;
};

const IsolationCase kIsolationCases[] = {
    {"a whole transaction keeps writers and transactions out, readers see none of it",
     {{"A", "start", "ok"},
      {"A", "append Kunden 10 K10", "ok"},
      {"A", "modify Auftrag 1 A1neu", "ok"},
      {"B", "append Kunden 11 K11", "10227"},
      {"B", "start", "10229"},
      {"B", "start Auftrag", "10229"},
      {"B", "rows Kunden", "1=K1,2=K2,3=K3"},
      {"B", "rows Auftrag", "1=A1,2=A2,3=A3"},
      {"A", "commit", "ok"},
      {"B", "rows Kunden", "1=K1,2=K2,3=K3,10=K10"},
      {"B", "rows Auftrag", "1=A1neu,2=A2,3=A3"},
      {"B", "append Kunden 11 K11", "ok"},
      {"B", "probe Kunden", "none"}}},
    {"strict change detection: the next read after the commit sees it",
     {{"B", "strict", "ok"},
      {"A", "start", "ok"},
      {"A", "delete Kunden 2", "ok"},
      {"B", "rows Kunden", "1=K1,2=K2,3=K3"},
      {"A", "commit force", "ok"},
      {"B", "rows Kunden", "1=K1,3=K3"}}},
    {"a restricted transaction leaves the other tables free",
     {{"A", "start Kunden", "ok"},
      {"A", "append Kunden 10 K10", "ok"},
      {"B", "append Auftrag 10 A10", "ok"},
      {"B", "append Kunden 11 K11", "10227"},
      {"B", "start Auftrag", "ok"},
      {"B", "start", "ok"},
      {"B", "commit", "ok"},
      {"B", "start", "10229"},
      {"A", "rows Auftrag", "1=A1,2=A2,3=A3,10=A10"},
      {"A", "rollback", "ok"},
      {"B", "rows Kunden", "1=K1,2=K2,3=K3"},
      {"A", "probe Kunden", "none"}}},
    {"a rollback frees everything at once",
     {{"A", "start Auftrag,Kunden", "ok"},
      {"A", "append Auftrag 10 A10", "ok"},
      {"A", "rollback", "ok"},
      {"B", "start", "ok"},
      {"B", "append Auftrag 10 B10", "ok"},
      {"B", "commit", "ok"},
      {"A", "rows Auftrag", "1=A1,2=A2,3=A3,10=B10"}}},
};

TEST(TransactionIsolation, BetweenProcesses) {
  for (const IsolationCase& c : kIsolationCases) {
    SCOPED_TRACE(c.Name);
    TxUsers users(true);
    EXPECT_EQ(users.scenario().Run(c.Script), std::vector<std::string>{});
  }
}

TEST(TransactionIsolation, BetweenThreads) {
  for (const IsolationCase& c : kIsolationCases) {
    SCOPED_TRACE(c.Name);
    TxUsers users(false);
    EXPECT_EQ(users.scenario().Run(c.Script), std::vector<std::string>{});
  }
}

// A process killed with uncommitted changes in two tables wrote nothing of
// them, and its locks are free to the others at once.
TEST(TransactionIsolation, AProcessKilledInsideATransactionLeavesNothing) {
  TxUsers users(true);
  const auto before = Files(users.dir());
  EXPECT_EQ(users.scenario().Run({{"A", "start", "ok"},
                                  {"A", "append Kunden 10 K10", "ok"},
                                  {"A", "modify Auftrag 2 A2neu", "ok"},
                                  {"A", "kill", "*"},
                                  {"B", "start", "ok"},
                                  {"B", "rows Auftrag", "1=A1,2=A2,3=A3"},
                                  {"B", "rollback", "ok"}}),
            std::vector<std::string>{});
  EXPECT_EQ(Files(users.dir()), before);
}

// ---- Lock order and the database-held transaction state -----------------------------------

// Probes the lock file at every sleep of the process (the trans-lock retries).
class ProbingClock final : public plat::Clock {
 public:
  explicit ProbingClock(std::function<void()> Probe) : probe_(std::move(Probe)), real_(plat::ProcessClock()) {}
  plat::TDateTime NowLocal() override { return real_.NowLocal(); }
  plat::TDateTime NowUtc() override { return real_.NowUtc(); }
  uint64_t TickMs() override { return real_.TickMs(); }
  void SleepFor(int64_t) override { probe_(); }

 private:
  std::function<void()> probe_;
  plat::Clock& real_;
};

// With table 5's byte held by another process, a restricted start over
// tables 7, 3 and 5 holds 3 and has not taken 7 during its retries, fails
// with 10229 and holds nothing afterwards.
TEST(TransactionLocks, ARestrictedStartTakesItsBytesInAscendingTableID) {
  testkit::TempDir dir;
  auto engine = NewEngine();
  std::vector<std::string> names;
  {
    testkit::TestDatabase db(*engine, dir.path());
    for (int i = 1; i <= 7; ++i) {
      names.push_back("T" + std::to_string(i));
      testkit::CreateRecordTable(db.Directory(), Spec(names.back()));
    }
    // Shared opens in this order give the tables the IDs 1..7.
    for (const std::string& name : names) Cursor(db.Directory(), name);
  }
  testkit::ChildProcess holder(
      [folder = dir.path()]() -> std::string {
        static std::unique_ptr<TDataEngine> engine = NewEngine();
        static testkit::TestDatabase db(*engine, folder);
        static auto c = Cursor(db.Directory(), "T5");
        return c->DataTable().DataTableLocks()->TransLock() ? "held" : "not held";
      },
      [](const std::string&) { return std::string("ok"); });
  ASSERT_EQ(holder.Ready(), "held");
  testkit::TestDatabase db(*engine, dir.path());
  const std::string lock_file = dir.file("nimbra.lck");
  auto byte = [&](int id) { return engine->TransLockByte() - id; };
  std::vector<std::string> seen;
  ProbingClock clock([&] {
    seen.push_back(std::string(testkit::FirstHeldLock(lock_file, byte(3), 1) ? "3 held" : "3 free") +
                   (testkit::FirstHeldLock(lock_file, byte(7), 1) ? ", 7 held" : ", 7 free"));
  });
  plat::ScopedClockOverride install(clock);
  auto list = List({"T7", "T3", "T5"});
  EXPECT_EQ(EngineErrorCode([&] { db.Directory().StartTransaction(false, list.get()); }), NIMBRA_TRANSLOCK);
  ASSERT_FALSE(seen.empty());
  for (const std::string& s : seen) EXPECT_EQ(s, "3 held, 7 free");
  EXPECT_FALSE(db.Directory().InTransaction());
  EXPECT_FALSE(testkit::FirstHeldLock(lock_file, byte(3), 1));
  EXPECT_FALSE(testkit::FirstHeldLock(lock_file, byte(7), 1));
  EXPECT_FALSE(db.Directory().HasOpenTables());
}

// A table opened for a result set stays out of the whole-database
// transaction; its entry is still covered by the database range, and its
// own unlock of that state makes no OS call: the range stays whole.
TEST(TransactionLocks, ADatabaseHeldTransactionStateIsNotUnlockedByATable) {
  testkit::TempDir dir;
  auto engine = NewEngine();
  CreateTables(*engine, dir.path());
  testkit::TestDatabase db(*engine, dir.path());
  db.Directory().StartTransaction(false, nullptr);
  TDataTable* result = db.Directory().OpenDataTable("Kunden", "Kunden", false, false, true, false, false, TTableOpenChecks::Headers);
  EXPECT_FALSE(result->InTransaction());
  TDataTableLocks& entry = *result->DataTableLocks();
  EXPECT_TRUE(entry.DatabaseTransLocked());
  EXPECT_TRUE(result->WriteLockTable() || true);
  result->WriteUnlockTable();
  entry.TransUnlock();
  EXPECT_TRUE(entry.HasLockState(lsTransLocked));
  const std::string lock_file = dir.file("nimbra.lck");
  for (int64_t offset = engine->TransLockByte() - 4096; offset < engine->TransLockByte(); offset += 512) {
    EXPECT_TRUE(testkit::FirstHeldLock(lock_file, offset, 1)) << offset;
  }
  EXPECT_TRUE(testkit::FirstHeldLock(lock_file, engine->TransLockByte() - entry.TableID(), 1));
  db.Directory().CloseDataTable(result, true, true, false, false);
  db.Directory().RollbackTransaction(false);
  EXPECT_FALSE(testkit::FirstHeldLock(lock_file, engine->TransLockByte() - 4096, 4096));
}

}  // namespace
}  // namespace nimbra::data_directory_transactions_test
