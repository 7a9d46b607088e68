// A cursor's record and table locks, semaphores, flushes and sizes: the
// refusals of one table's own repeated requests, exclusive cursors that
// hold nothing, the exclusive flush that only advances stamps, the OS
// flush of every file, and the table's size.
#include "engine/cursor/cursor_locks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_table.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/data_cursor.h"
#include "testkit/engine_error_code.h"
#include "testkit/fault_file.h"
#include "testkit/record_table.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

using testkit::EngineErrorCode;
using testkit::Row;

// Each test starts with a shared cursor on a table of two records. Between them the tests look at
// three things: the cursor's answers, the file operations recorded by the fault plan, and the
// bytes of the files on disk.
class CursorLocksTest : public ::testing::Test {
 protected:
  CursorLocksTest() {
    engine_.Initialize("nimbra.lck");
    // The fault files go in before the database and the table are opened, so that the plan sees
    // the operations on their files.
    plan_ = testkit::InstallFaultFiles(engine_);
    db_ = std::make_unique<testkit::TestDatabase>(engine_, dir_.path());
    testkit::CreateRecordTable(db_->Directory(),
                               {.Name = "Lager",
                                .Fields = {{.Name = "Name", .Length = 10},
                                           {.Name = "Memo", .DataType = kTypeBlob, .SubType = kSubTypeMemo}}});
    Open(false);
    // The 600-character memo gives each record BLOB data, so the .blb file has content for the
    // flush and size tests.
    for (const char* name : {"Tisch", "Stuhl"}) {
      Row row(*cursor_);
      row.Set("Name", name).SetMemo("Memo", std::string(600, 'x'));
      cursor_->AppendRecord(row.data());
    }
    cursor_->FreeAllBlobs(true);
  }
  ~CursorLocksTest() override {
    cursor_.reset();
    db_.reset();
  }

  // The old cursor closes before the new one opens; otherwise an exclusive open would meet the
  // fixture's own shared cursor on the same table.
  void Open(bool Exclusive) {
    cursor_.reset();
    cursor_ = testkit::OpenTableCursor(db_->Directory(), "Lager", {.Exclusive = Exclusive});
  }
  std::vector<std::string> Files() {
    std::vector<std::string> files;
    for (const char* extension : {".dat", ".idx", ".blb"}) files.push_back(testkit::ReadFile(dir_.file(std::string("Lager") + extension)));
    return files;
  }
  TDataCursor& c() { return *cursor_; }

  // Members are destroyed from the bottom up, so the engine outlives the database and the cursor,
  // and the directory goes last, after everything that may have its files open.
  testkit::TempDir dir_;
  TDataEngine engine_;
  std::shared_ptr<testkit::FaultPlan> plan_;
  std::unique_ptr<testkit::TestDatabase> db_;
  std::unique_ptr<TDataCursor> cursor_;
};

TEST_F(CursorLocksTest, ATablesOwnRepeatedRequestsAreRefused) {
  c().SetCurrentRecord(1);
  c().LockRecord(0);
  EXPECT_TRUE(c().RecordIsLocked()) << "0 is the current record";
  // All four run while the lock on record 1 is still held. Each must fail with its own code and
  // leave that lock alone, or the UnlockRecord(1) after the loop would raise.
  const struct {
    const char* what;
    std::function<void()> call;
    uint16_t code;
  } cases[] = {
      {"locking it again", [&] { c().LockRecord(1); }, NIMBRA_RECLOCKFAILED},
      {"the table lock over a record lock", [&] { c().LockTable(); }, NIMBRA_LOCKED},
      {"unlocking a record not locked", [&] { c().UnlockRecord(2); }, NIMBRA_UNLOCKFAILED},
      {"unlocking the table not locked", [&] { c().UnlockTable(); }, NIMBRA_UNLOCKFAILED},
  };
  for (const auto& k : cases) EXPECT_EQ(EngineErrorCode(k.call), k.code) << k.what;
  c().UnlockRecord(1);
  EXPECT_FALSE(c().RecordIsLocked());
  c().LockTable();
  EXPECT_TRUE(c().TableIsLocked());
  EXPECT_EQ(EngineErrorCode([&] { c().LockTable(); }), NIMBRA_LOCKED);
  c().UnlockTable();
  // Valid numbers run from 1 to 1024, so 0 and 1025 are the nearest values outside on either side.
  EXPECT_FALSE(c().LockSemaphore(0));
  EXPECT_FALSE(c().LockSemaphore(1025));
  EXPECT_TRUE(c().LockSemaphore(3));
  EXPECT_FALSE(c().LockSemaphore(3)) << "held through this table already";
  EXPECT_TRUE(c().UnlockSemaphore(3));
  EXPECT_FALSE(c().UnlockSemaphore(3));
  EXPECT_EQ(testkit::HeldTableLocks(c().DataTable()), std::vector<std::string>{});
}

// An exclusive cursor takes no record, table, read or write lock: every
// call succeeds and nothing is held; semaphores still lock.
TEST_F(CursorLocksTest, AnExclusiveCursorHoldsNothing) {
  Open(true);
  c().SetCurrentRecord(1);
  c().LockRecord(0);
  // On a shared cursor this second call would raise NIMBRA_RECLOCKFAILED; here it passes because
  // the first one took nothing.
  c().LockRecord(0);
  c().LockTable();
  EXPECT_FALSE(c().ReadLockTable());
  EXPECT_FALSE(c().WriteLockTable());
  EXPECT_FALSE(c().RecordIsLocked());
  EXPECT_FALSE(c().TableIsLocked());
  EXPECT_EQ(testkit::HeldTableLocks(c().DataTable()), std::vector<std::string>{});
  // A shared cursor raises for unlocking a record or table that is not locked; here both calls
  // return before they reach the table.
  c().UnlockRecord(0);
  c().UnlockTable();
  c().ReadUnlockTable();
  c().WriteUnlockTable();
  EXPECT_TRUE(c().LockSemaphore(1));
  EXPECT_TRUE(c().UnlockSemaphore(1));
}

// FlushBuffers on an exclusive cursor without ForceFlush writes nothing and
// advances the stamps of the headers asked for; ForceFlush writes.
TEST_F(CursorLocksTest, AnExclusiveFlushOnlyAdvancesTheStamps) {
  Open(true);
  Row row(c());
  row.Set("Name", "Bank");
  c().AppendRecord(row.data());
  // Taken after the append, so that the comparisons below show what each flush writes: the first
  // must leave the bytes as they are, the second must change them.
  const std::vector<std::string> before = Files();
  TDataTable& table = c().DataTable();
  const int32_t data = table.LastDataUpdateStamp(), index = table.LastIndexUpdateStamp(),
                blob = table.LastBlobUpdateStamp();
  plan_->ClearRecords();
  c().FlushBuffers(false, false, true, true, true);
  EXPECT_TRUE(plan_->Records(testkit::FaultOp::Write).empty());
  EXPECT_EQ(Files(), before);
  EXPECT_GT(table.LastDataUpdateStamp(), data);
  EXPECT_GT(table.LastIndexUpdateStamp(), index);
  EXPECT_GT(table.LastBlobUpdateStamp(), blob);
  EXPECT_FALSE(c().PerformChangeDetection()) << "its own stamps";
  // The appended record was still only in the buffers; this flush carries it to the files, which
  // is why their bytes now differ.
  c().FlushBuffers(true, false, false, false, false);
  EXPECT_NE(Files(), before);
  // Two records from the fixture and the one appended here.
  EXPECT_EQ(c().TotalRecordCount(), 3);
}

TEST_F(CursorLocksTest, FlushOSBuffersSyncsEachFile) {
  plan_->ClearRecords();
  c().FlushOSBuffers();
  std::vector<std::string> synced;
  for (const testkit::IORecord& r : plan_->Records(testkit::FaultOp::Flush))
    synced.push_back(std::filesystem::path(r.FileName).filename().string());
  EXPECT_EQ(synced, (std::vector<std::string>{"Lager.dat", "Lager.idx", "Lager.blb"}));
  db_->Session().SetForceBufferFlush(true);
  plan_->ClearRecords();
  c().FlushOSBuffers();
  EXPECT_TRUE(plan_->Records(testkit::FaultOp::Flush).empty()) << "every write is synced already";
}

TEST_F(CursorLocksTest, TableSizeIsTheSumOfTheFileSizes) {
  // Brings the files on disk up to date, so that their byte counts can be compared with the sizes
  // the table reports.
  c().FlushBuffers(true, false, false, false, false);
  int64_t sum = 0;
  for (const std::string& file : Files()) sum += static_cast<int64_t>(file.size());
  EXPECT_EQ(c().TableSize(), sum);
  EXPECT_EQ(c().DataFileSize() + c().IndexFileSize() + c().BlobFileSize(), sum);
  c().CloseCursor(false);
  EXPECT_EQ(c().TableSize(), 0);
}

}  // namespace
}  // namespace nimbra
