// The record driver on real files: the free-record chain, IDs, hashes and
// counts of appends, changes and deletes; a change whose flush fails leaves
// nothing behind that the next change or a reopen would trip over.
#include "testkit/bound_cursor.h"
#include "testkit/record_driver.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_table.h"
#include "engine/core/data_table_locks.h"
#include "engine/core/error_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/blob_block.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_lock_ranges.h"
#include "engine/storage/index_file.h"
#include "engine/storage/le_bytes.h"
#include "engine/storage/md5.h"
#include "platform/rtl/datetime.h"
#include "testkit/engine_error_code.h"
#include "testkit/fake_clock.h"
#include "testkit/blob_fixture.h"
#include "testkit/fault_file.h"
#include "testkit/fixture_table.h"
#include "testkit/lock_probe.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace testkit {
namespace {

using namespace nimbra;

constexpr int64_t kRecordsStart = 2816;
constexpr int64_t kRecordLength = 64;

RecordDriver::Record Named(const std::string& Name) {
  RecordDriver::Record record(kRecordLength, 0);
  record[25] = 1;
  std::memcpy(&record[26], Name.data(), Name.size());
  return record;
}

std::string NameOf(const RecordDriver::Record& Record) { return reinterpret_cast<const char*>(&Record[26]); }
int32_t IDOf(const RecordDriver::Record& Record) { return GetLEInt32(&Record[5]); }

// A table with the fixture's layout; the engine makes fault-injecting files.
class RecordDriverTest : public ::testing::Test {
 protected:
  RecordDriverTest() {
    clock_.SetNowLocal(plat::EncodeDate(2026, 1, 1));
    engine_.Initialize("nimbra.lck");
    faults_ = InstallFaultFiles(engine_);
    database_ = std::make_unique<TestDatabase>(engine_, dir_.path());
    table_ = std::make_unique<TDataTable>(database_->Directory(), "Moebel");
    CreateFixtureLayout(*table_);
    cursor_ = std::make_unique<testkit::BoundCursor>(*table_, testkit::BindOptions{.Unpositioned = true});
    driver_ = std::make_unique<RecordDriver>(*cursor_);
  }
  ~RecordDriverTest() override {
    driver_.reset();
    cursor_.reset();
    table_.reset();
  }

  // Closes the table and opens it anew (with header checks) on a fresh
  // table object, exclusively or shared.
  void Reopen(bool Exclusive = true) {
    driver_.reset();
    cursor_.reset();
    table_.reset();
    table_ = std::make_unique<TDataTable>(database_->Directory(), "Moebel");
    table_->SetExclusive(Exclusive);
    table_->OpenTable(false, true);
    cursor_ = std::make_unique<testkit::BoundCursor>(*table_, testkit::BindOptions{.Unpositioned = true});
    driver_ = std::make_unique<RecordDriver>(*cursor_);
  }

  TDataFile& Data() { return table_->DataFile(); }

  FakeClock clock_;
  TempDir dir_;
  TDataEngine engine_;
  std::shared_ptr<FaultPlan> faults_;
  std::unique_ptr<TestDatabase> database_;
  std::unique_ptr<TDataTable> table_;
  std::unique_ptr<TDataCursor> cursor_;
  std::unique_ptr<RecordDriver> driver_;
};

TEST_F(RecordDriverTest, AppendsReuseTheFreeChainAndCountsFollow) {
  for (const char* name : {"Tisch", "Stuhl", "Bank", "Hocker"}) driver_->Append(Named(name));
  driver_->Delete(2);
  driver_->Delete(4);
  EXPECT_EQ(Data().RecordCount(), 2);
  EXPECT_EQ(Data().NextFreeRecordNumber(), 4);
  // Record 4 links the previous head, record 2, which ends the chain.
  EXPECT_EQ(driver_->Read(4)[0], kRecordDeleted);
  EXPECT_EQ(GetLEInt32(&driver_->Read(4)[1]), 2);
  EXPECT_EQ(GetLEInt32(&driver_->Read(2)[1]), 0);

  // New records take the chain's head first; IDs keep counting.
  EXPECT_EQ(driver_->Append(Named("Schrank")), 4);
  EXPECT_EQ(driver_->Append(Named("Regal")), 2);
  EXPECT_EQ(driver_->Append(Named("Truhe")), 5);
  EXPECT_EQ(Data().RecordCount(), 5);
  EXPECT_EQ(Data().NextFreeRecordNumber(), 6);
  EXPECT_EQ(Data().LastRecordID(), 7);

  Reopen();
  const std::vector<std::pair<std::string, int32_t>> expected = {
      {"Tisch", 1}, {"Regal", 6}, {"Bank", 3}, {"Schrank", 5}, {"Truhe", 7}};
  for (size_t n = 0; n < expected.size(); ++n) {
    const RecordDriver::Record record = driver_->Read(static_cast<int32_t>(n + 1));
    EXPECT_EQ(record[0], 0);
    EXPECT_EQ(GetLEInt32(&record[1]), 0) << "the number is not stored";
    EXPECT_EQ(NameOf(record), expected[n].first);
    EXPECT_EQ(IDOf(record), expected[n].second);
  }
  EXPECT_EQ(Data().RecordCount(), 5);
}

TEST_F(RecordDriverTest, ModifyKeepsTheIDAndTakesANewHash) {
  driver_->Append(Named("Tisch"));
  const RecordDriver::Record before = driver_->Read(1);
  driver_->Modify(1, Named("Esstisch"));
  const RecordDriver::Record after = driver_->Read(1);
  EXPECT_EQ(NameOf(after), "Esstisch");
  EXPECT_EQ(IDOf(after), IDOf(before));
  EXPECT_NE(std::memcmp(&after[9], &before[9], 16), 0);
  TMD5Digest stored;
  std::memcpy(&stored, &after[9], 16);
  EXPECT_EQ(stored, cursor_->CalcRecordHash(after.data()));
  EXPECT_EQ(Data().RecordCount(), 1);
  EXPECT_EQ(Data().LastRecordID(), 1);
}

TEST_F(RecordDriverTest, RefusesRecordsThatAreNotLiveAndOversizedBuffers) {
  driver_->Append(Named("Tisch"));
  driver_->Delete(1);
  EXPECT_THROW(driver_->Delete(1), std::invalid_argument);
  EXPECT_THROW(driver_->Modify(1, Named("Stuhl")), std::invalid_argument);
  EXPECT_THROW(driver_->Modify(2, Named("Stuhl")), std::invalid_argument);
  EXPECT_THROW(driver_->Append(RecordDriver::Record(kRecordLength + 1, 0)), std::invalid_argument);
  EXPECT_EQ(Data().RecordCount(), 0);
}

// ENOSPC on the data header's write: 9218, and the change is undone in the
// cache. The record's block had reached the file; the next append takes the
// same number again, so the counters and the file length agree afterwards
// and every acknowledged record reads back after reopening.
TEST_F(RecordDriverTest, FailedAppendLeavesCountersAndFileLengthInAgreement) {
  driver_->Append(Named("Tisch"));
  driver_->Append(Named("Stuhl"));
  const std::string data_path = dir_.file("Moebel.dat");
  auto data_header_writes = [&] {
    int count = 0;
    for (const IORecord& r : faults_->Records(FaultOp::Write)) count += r.FileName == data_path && r.Offset == 0;
    return count;
  };
  // The second write of the next change is the data header: its block
  // comes first.
  faults_->Fail(FaultOp::Write, static_cast<int>(faults_->Records(FaultOp::Write).size()) + 2, ENOSPC);
  const int headers_before = data_header_writes();
  EXPECT_EQ(EngineErrorCode([&] { driver_->Append(Named("Bank")); }), NIMBRA_WRITEERR);
  // The failed write was the data header; the rollback wrote the header
  // before the change back.
  EXPECT_EQ(data_header_writes(), headers_before + 2);
  EXPECT_EQ(Data().RecordCount(), 2);
  EXPECT_EQ(Data().Header().NextEndingRecord, 3);
  EXPECT_EQ(Data().LastRecordID(), 2);

  EXPECT_EQ(driver_->Append(Named("Hocker")), 3);
  EXPECT_EQ(Data().RecordCount(), 3);
  EXPECT_EQ(Data().Header().NextEndingRecord, 4);
  EXPECT_EQ(Data().FileSize(), kRecordsStart + 3 * kRecordLength);

  Reopen();
  EXPECT_EQ(Data().RecordCount(), 3);
  EXPECT_EQ(Data().Header().NextEndingRecord, 4);
  EXPECT_EQ(Data().GetSize(), kRecordsStart + 3 * kRecordLength);
  Data().CheckHeader();
  const std::vector<std::string> names = {"Tisch", "Stuhl", "Hocker"};
  for (size_t n = 0; n < names.size(); ++n) {
    const RecordDriver::Record record = driver_->Read(static_cast<int32_t>(n + 1));
    EXPECT_EQ(NameOf(record), names[n]);
    EXPECT_EQ(IDOf(record), static_cast<int32_t>(n + 1));
  }
}

// The BLOB fixture writer takes the free-block chain's blocks before it
// appends, links the chain both ways and marks only the first block; an
// empty value stores no block.
TEST_F(RecordDriverTest, BlobWriterReusesFreedBlocksAndChainsBothWays) {
  TBlobFile& blob = table_->BlobFile();
  StoredBlob first;
  StoredBlob second;
  driver_->Change(
      [&] {
        first = WriteBlob(cursor_.get(), Data(), blob, std::string(600, 'a'));  // blocks 1, 2
        FreeBlob(cursor_.get(), blob, first.FirstBlock);                       // chain 2 -> 1
        second = WriteBlob(cursor_.get(), Data(), blob, std::string(1200, 'b'));
        EXPECT_EQ(WriteBlob(cursor_.get(), Data(), blob, "").FirstBlock, 0);
      },
      {.Blob = true});
  EXPECT_EQ(first.Signature, 1);
  EXPECT_EQ(second.Signature, 2);
  EXPECT_EQ(second.FirstBlock, 2) << "the chain's head first";
  EXPECT_EQ(blob.Header().NextFreeBlock, 0);
  EXPECT_EQ(blob.Header().NextEndingBlock, 4);

  Reopen();
  TBlobFile& reopened = table_->BlobFile();
  EXPECT_EQ(ReadBlob(cursor_.get(), reopened, second.FirstBlock, second.Signature), std::string(1200, 'b'));
  const std::vector<std::array<int32_t, 4>> links = {
      // block, previous, next, total length
      {2, 0, 1, 1200},
      {1, 2, 3, 0},
      {3, 1, 0, 0}};
  for (const auto& [number, previous, next, total] : links) {
    TBuffer* buffer = nullptr;
    ASSERT_TRUE(reopened.GetBuffer(cursor_.get(), 0, number, false, 0, buffer));
    const TBlock& block = *static_cast<TBlock*>(buffer);
    EXPECT_EQ(block.PrevNumber(), previous) << "block " << number;
    EXPECT_EQ(block.NextNumber(), next) << "block " << number;
    EXPECT_EQ(block.TotalLength(), total) << "block " << number;
    EXPECT_EQ(block.Signature(), total != 0 ? 2 : 0) << "block " << number;
    reopened.PutBuffer(buffer);
  }
}

// A shared table: a change holds the table's write region in the lock file
// and the record's byte in the data file while it runs, and leaves nothing
// held when it ends, also when its flush fails.
TEST_F(RecordDriverTest, ChangesHoldTheWriteAndRecordLocksOnlyWhileTheyRun) {
  Reopen(false);
  ASSERT_NE(table_->DataTableLocks(), nullptr);
  const int64_t table_id = table_->DataTableLocks()->TableID();
  const std::string lock_file = dir_.file("nimbra.lck");
  const int64_t region = engine_.ReadLockByte() - table_id * engine_.ReadLockRange();
  auto write_region_held = [&] { return FirstHeldLock(lock_file, region, engine_.ReadLockRange()).has_value(); };
  auto record_held = [&](int32_t Number) {
    const TLockRegion lock = RecordLockRegion(engine_, Number);
    return FirstHeldLock(dir_.file("Moebel.dat"), lock.Offset, lock.Length).has_value();
  };

  driver_->Change([&] {
    EXPECT_TRUE(write_region_held());
    EXPECT_EQ(driver_->Append(Named("Tisch")), 1);
    EXPECT_TRUE(record_held(1));
  });
  EXPECT_FALSE(write_region_held());
  EXPECT_FALSE(record_held(1));

  driver_->Change([&] {
    driver_->Modify(1, Named("Esstisch"));
    EXPECT_TRUE(record_held(1));
  });
  EXPECT_FALSE(record_held(1));

  faults_->Fail(FaultOp::Write, static_cast<int>(faults_->Records(FaultOp::Write).size()) + 1, ENOSPC);
  EXPECT_EQ(EngineErrorCode([&] { driver_->Append(Named("Stuhl")); }), NIMBRA_WRITEERR);
  EXPECT_FALSE(write_region_held());
  EXPECT_FALSE(record_held(2));
  EXPECT_EQ(NameOf(driver_->Read(1)), "Esstisch");
  EXPECT_FALSE(write_region_held());
}

// Another session of the process holds record 1: the driver's change is
// refused with 10258 once the retries run out, changes nothing and leaves
// the table's write lock free for the other session.
TEST_F(RecordDriverTest, ARecordLockedElsewhereRefusesTheChangeAndReleasesTheTable) {
  driver_->Append(Named("Tisch"));
  Reopen(false);
  database_->Session().SetLockRetries(2);
  TestDatabase other_database(engine_, dir_.path(), "Anderes");
  TDataTable other(other_database.Directory(), "Moebel");
  other.OpenTable(false, true);
  other.LockRecord(1);
  other.ReadUnlockTable();

  EXPECT_EQ(EngineErrorCode([&] { driver_->Modify(1, Named("Stuhl")); }), NIMBRA_RECLOCKFAILED);
  EXPECT_EQ(EngineErrorCode([&] { driver_->Delete(1); }), NIMBRA_RECLOCKFAILED);
  other.WriteLockTable();
  other.WriteUnlockTable();
  other.UnlockRecord(1);
  EXPECT_EQ(NameOf(driver_->Read(1)), "Tisch");
  EXPECT_EQ(Data().RecordCount(), 1);
  driver_->Delete(1);
  EXPECT_EQ(Data().RecordCount(), 0);
  other.CloseTable(false, false);
}

// Reads go through the cursor's change check: with strict change detection
// a session whose cache holds a record sees another session's change of it
// at its next read, and appended records with the new count.
TEST_F(RecordDriverTest, StrictReadsSeeAnotherSessionsChanges) {
  driver_->Append(Named("Tisch"));
  Reopen(false);
  database_->Session().SetStrictChangeDetection(true);
  EXPECT_EQ(NameOf(driver_->Read(1)), "Tisch");  // now cached here

  TestDatabase other_database(engine_, dir_.path(), "Anderes");
  auto other = std::make_unique<TDataTable>(other_database.Directory(), "Moebel");
  other->OpenTable(false, true);
  {
    testkit::BoundCursor other_cursor(*other, {.Unpositioned = true});
    RecordDriver other_driver(other_cursor);
    other_driver.Modify(1, Named("Esstisch"));
    EXPECT_EQ(other_driver.Append(Named("Stuhl")), 2);
  }
  other.reset();

  EXPECT_EQ(NameOf(driver_->Read(1)), "Esstisch");
  EXPECT_EQ(NameOf(driver_->Read(2)), "Stuhl");
  EXPECT_EQ(Data().RecordCount(), 2);
  EXPECT_EQ(driver_->Append(Named("Bank")), 3);
}

// With the session's ForceBufferFlush on, one change reaches the disk in
// the table's forced order: every file's blocks, fdatasync, then the
// headers with the data header last (the one change signal other processes
// compare), fdatasync. A power loss in between leaves headers that describe
// only blocks already on the disk.
TEST_F(RecordDriverTest, ForcedFlushWritesBlocksThenHeadersWithTheDataHeaderLast) {
  database_->Session().SetForceBufferFlush(true);
  const TFieldDefinition memo = *Data().GetFieldDefinitionByPos(3);
  faults_->ClearRecords();
  driver_->Change(
      [&] {
        driver_->Append(Named("Tisch"), [&](RecordDriver::Record& record) {
          PutBlobField(memo, record.data(), WriteBlob(cursor_.get(), Data(), table_->BlobFile(), FixtureMemo()));
        });
      },
      {.Blob = true});

  const std::string base = dir_.file("Moebel");
  auto header_size = [&](const std::string& file) -> int64_t {
    if (file == base + ".dat") return kRecordsStart;
    if (file == base + ".idx") return 0x6200;
    return 512;
  };
  // The transfers as phases: B block writes, F flushes, H header writes.
  std::string phases;
  std::vector<IORecord> headers;
  for (const IORecord& r : faults_->Records()) {
    if (r.Op == FaultOp::Read) continue;
    char phase = 'F';
    if (r.Op == FaultOp::Write) phase = r.Offset >= header_size(r.FileName) ? 'B' : 'H';
    if (phase == 'H') headers.push_back(r);
    if (phases.empty() || phases.back() != phase) phases += phase;
  }
  EXPECT_EQ(phases, "BFHF");
  ASSERT_FALSE(headers.empty());
  EXPECT_EQ(headers.back().FileName, base + ".dat");
  EXPECT_EQ(headers.back().Offset, 0);
  int data_headers = 0;
  for (const IORecord& r : headers) data_headers += r.FileName == base + ".dat" && r.Offset == 0;
  EXPECT_EQ(data_headers, 1);
}

}  // namespace
}  // namespace testkit
