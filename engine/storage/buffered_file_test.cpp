// The block cache on the test file kind, with the fault injector's records
// of every pread, pwrite and fdatasync as proof of what reached the disk.
#include "engine/storage/buffered_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/buffer_slab.h"
#include "engine/storage/buffered_file_test_fixture.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/storage_engine.h"
#include "testkit/allocation_watch.h"
#include "testkit/engine_error_code.h"
#include "testkit/fake_storage_cursor.h"
#include "testkit/fake_storage_table.h"

namespace nimbra::buffered_file_test {
namespace {

using testkit::EngineErrorCode;

// The engine with fault files and a fake table; each opened file gets a
// fresh fake cursor.
struct FaultyStorage {
  explicit FaultyStorage(std::string_view TableName) : table_(engine_, std::string(TableName)) {
    engine_.SetLimitsAndLockMap();
  }
  std::unique_ptr<testkit::FakeStorageCursor> BindCursor(bool) {
    return std::make_unique<testkit::FakeStorageCursor>(table_);
  }

  testkit::TempDir dir_;
  TStorageEngine engine_;
  std::shared_ptr<testkit::FaultPlan> plan_ = testkit::InstallFaultFiles(engine_);
  testkit::FakeStorageTable table_;
};

using BlockCacheTest = BlockCacheFixture<FaultyStorage>;

TEST_F(BlockCacheTest, AppendingReadsNothing) {
  Open(3, 8);
  TBuffer* b = Get(4);
  EXPECT_EQ(b->Number(), 4);
  EXPECT_EQ(b->UseCount(), 1u);
  EXPECT_FALSE(b->IsDirty());
  EXPECT_EQ(std::count(b->Buffer(), b->Buffer() + kBlock, 0), kBlock);
  EXPECT_EQ(file_->IOBlocksUsed(), 4);
  EXPECT_TRUE(file_->HeaderDirty());
  EXPECT_EQ(file_->FileSize(), kHeader + 4 * kBlock);
  EXPECT_EQ(file_->CacheHits(), 1);
  EXPECT_TRUE(Records(FaultOp::Read).empty());
  file_->PutBuffer(b);
}

TEST_F(BlockCacheTest, MissesReadOneRunInTheDirectionOfTravel) {
  struct Case {
    const char* what;
    std::vector<int32_t> cached;
    int32_t number;
    uint8_t direction;
    int32_t first;
    int32_t count;
  };
  const Case cases[] = {
      {"forward, up to the next cached block", {2, 14}, 10, kForward, 10, 4},
      {"forward, up to the end of the file", {2}, 17, kForward, 17, 4},
      {"backward, down to block 1", {}, 3, kBackward, 1, 3},
      {"backward over a cached block", {5}, 7, kBackward, 1, 7},
      {"no direction", {}, 9, 0, 9, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Open(20, 32);
    file_->SetReadAhead(8);
    for (int32_t n : c.cached) file_->PutBuffer(Get(n));
    plan_->ClearRecords();
    TBuffer* b = Get(c.number, true, c.direction);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Number(), c.number);
    EXPECT_EQ(b->Buffer()[0], c.number);
    EXPECT_EQ(Records(FaultOp::Read),
              (std::vector<IORecord>{{FaultOp::Read, path_, Offset(c.first), int64_t{c.count} * kBlock}}));
    file_->PutBuffer(b);
    // Every block of the run is now cached with its own content.
    plan_->ClearRecords();
    for (int32_t n = c.first; n < c.first + c.count; ++n) EXPECT_EQ(FirstByte(n), n);
    EXPECT_TRUE(Records(FaultOp::Read).empty());
  }
}

// A small read's buffer stays for the next miss (a scan that misses once
// per record allocates nothing more); a read of more than 64 KB gives its
// memory back.
TEST_F(BlockCacheTest, ASmallReadKeepsItsBufferAndALargeOneGivesItBack) {
  Open(4200, 4300);
  file_->PutBuffer(Get(1));
  EXPECT_GE(file_->ReadBufferSize(), size_t{kBlock});
  EXPECT_LE(file_->ReadBufferSize(), size_t{64 * 1024});
  file_->SetReadAhead(4150);
  plan_->ClearRecords();
  file_->PutBuffer(Get(10, true, kForward));
  EXPECT_EQ(Records(FaultOp::Read), (std::vector<IORecord>{{FaultOp::Read, path_, Offset(10), int64_t{4150} * kBlock}}));
  EXPECT_EQ(file_->ReadBufferSize(), 0u);
  EXPECT_EQ(FirstByte(4159), static_cast<uint8_t>(4159));  // the run is cached all the same
}

// A miss without read-ahead of a kind with runs reads the block's aligned
// run with one read into the runs and takes one buffer, the block's; the
// other blocks of the run are fetched from it without a read, and a cached
// change stays what a fetch and a look see. Read-ahead reads into buffers.
TEST_F(BlockCacheTest, AMissWithoutReadAheadReadsItsRunAndTakesOneBuffer) {
  struct Case {
    const char* what;
    int32_t blocks;
    int32_t capacity;
    std::vector<int32_t> cached;
    int32_t number;
    bool read_ahead;
    int32_t first;
    int32_t count;
    int32_t buffers;  // cached afterwards
    std::vector<int32_t> unread;  // fetched afterwards without a read
  };
  const Case cases[] = {
      {"the run around the block", 20, 32, {}, 6, false, 5, 4, 1, {5, 7, 8}},
      {"cut at the end of the file", 6, 32, {}, 6, false, 5, 2, 1, {5}},
      {"a cached change stays as it is", 20, 32, {7}, 6, false, 5, 4, 2, {5, 7, 8}},
      {"a full cache keeps one run", 20, 4, {1, 2, 3, 4}, 10, false, 9, 4, 4, {9, 11}},
      {"read-ahead reads into buffers", 20, 32, {}, 6, true, 6, 3, 3, {7, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Open(c.blocks, c.capacity, true);
    for (int32_t n : c.cached) {
      if (n == 7) {
        Dirty(n, 0x77);
      } else {
        file_->PutBuffer(Get(n));
      }
    }
    file_->SetClusterSize(4);
    file_->SetReadAhead(c.read_ahead ? 3 : 1);
    plan_->ClearRecords();
    file_->PutBuffer(Get(c.number, c.read_ahead, c.read_ahead ? kForward : 0));
    EXPECT_EQ(Records(FaultOp::Read),
              (std::vector<IORecord>{{FaultOp::Read, path_, Offset(c.first), int64_t{c.count} * kBlock}}));
    EXPECT_EQ(file_->BufferCount(), c.buffers);
    plan_->ClearRecords();
    for (int32_t n : c.unread) {
      const uint8_t expected = n == 7 && !c.cached.empty() ? 0x77 : n;
      EXPECT_EQ(file_->PeekBlock(cursor_.get(), n, 0)[0], expected) << n;
      EXPECT_EQ(FirstByte(n), expected) << n;
    }
    EXPECT_TRUE(Records(FaultOp::Read).empty());
  }
}

TEST_F(BlockCacheTest, ADirtyBufferIsQueuedOnce) {
  Open(6, 8);
  Dirty(5, 0xA5);
  EXPECT_EQ(file_->WriteListCount(), 1);
  file_->PutBuffer(Get(5));
  Dirty(5, 0xB5);
  EXPECT_EQ(file_->WriteListCount(), 1);
  EXPECT_TRUE(file_->FlushBuffers());
  EXPECT_EQ(OnDisk(5), std::string(kBlock, '\xB5'));
  EXPECT_EQ(Records(FaultOp::Write).size(), 1u);
  EXPECT_FALSE(file_->FlushBuffers());
}

TEST_F(BlockCacheTest, FlushWritesOneRunOfConsecutiveBlocksAtATime) {
  struct Case {
    const char* what;
    bool exclusive;
    std::vector<int32_t> order;
    std::vector<std::pair<int32_t, int32_t>> runs;  // first block, blocks
  };
  const Case cases[] = {
      {"shared 7 8 9 12", false, {7, 8, 9, 12}, {{7, 3}, {12, 1}}},
      {"shared 9 8, in number order", false, {9, 8}, {{8, 2}}},
      {"exclusive 9 8, in number order", true, {9, 8}, {{8, 2}}},
      {"exclusive 12 7 9 8", true, {12, 7, 9, 8}, {{7, 3}, {12, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Open(12, 16, c.exclusive);
    for (int32_t n : c.order) Dirty(n, static_cast<uint8_t>(0x80 + n));
    EXPECT_TRUE(file_->FlushBuffers());
    std::vector<IORecord> expected;
    for (const auto& [first, blocks] : c.runs) {
      expected.push_back({FaultOp::Write, path_, Offset(first), int64_t{blocks} * kBlock});
    }
    EXPECT_EQ(Records(FaultOp::Write), expected);
    EXPECT_EQ(file_->Writes(), static_cast<int32_t>(c.runs.size()));
    for (int32_t n : c.order) EXPECT_EQ(OnDisk(n), std::string(kBlock, static_cast<char>(0x80 + n)));
    EXPECT_TRUE(table_.WrittenTo());
    EXPECT_EQ(file_->WriteListCount(), 0);
    EXPECT_LE(file_->WriteBufferSize(), size_t{256 * 1024}) << "kept for the next flush";
  }
}

TEST_F(BlockCacheTest, AnAllDirtySharedCacheGrowsAndIsTrimmedAfterTheFlush) {
  Open(8, 4);
  for (int32_t n = 1; n <= 4; ++n) Dirty(n, 0xD0);
  TBuffer* b = Get(5);
  EXPECT_EQ(file_->BufferCapacity(), 8);
  EXPECT_EQ(file_->BufferCount(), 5);
  file_->PutBuffer(b);
  file_->AdjustBuffers();  // nothing clean to spare but block 5
  EXPECT_EQ(file_->BufferCount(), 4);
  EXPECT_TRUE(Records(FaultOp::Write).empty());
  file_->FlushBuffers();
  file_->AdjustBuffers();
  EXPECT_EQ(file_->BufferCount(), 4);
  EXPECT_EQ(file_->BufferCapacity(), 4);
  for (int32_t n = 6; n <= 8; ++n) file_->PutBuffer(Get(n));
  EXPECT_EQ(file_->BufferCount(), 4);  // recycles now
}

// A full cache recycles its least recently used clean blocks: a hit (found
// through the block table) brings a block to the front, so it outlives the
// blocks read before the hit.
TEST_F(BlockCacheTest, AFullCacheRecyclesItsLeastRecentlyUsedBlocks) {
  constexpr int32_t kCapacity = 16;
  Open(40, kCapacity);
  for (int32_t n = 1; n <= kCapacity; ++n) file_->PutBuffer(Get(n));
  file_->PutBuffer(Get(1));
  file_->PutBuffer(Get(16));
  for (int32_t n = 17; n <= 22; ++n) file_->PutBuffer(Get(n));  // recycle 2..7
  EXPECT_EQ(file_->BufferCount(), kCapacity);
  const int32_t misses = file_->CacheMisses();
  for (int32_t n : {1, 16, 8, 22}) file_->PutBuffer(Get(n));
  EXPECT_EQ(file_->CacheMisses(), misses) << "blocks 1, 16, 8 and 22 stayed";
  file_->PutBuffer(Get(2));
  EXPECT_EQ(file_->CacheMisses(), misses + 1) << "block 2 went first";
}

// Appending through operations to an exclusive file (whose blocks are
// written only when asked or to free a buffer): the cache stays within its
// budget plus one expansion, writes only between operations and loses no
// block.
TEST_F(BlockCacheTest, AnExclusiveCacheOfAppendedBlocksStaysWithinItsBudget) {
  constexpr int32_t kCapacity = 4;
  constexpr int32_t kBlocks = 40;
  Open(0, kCapacity, true);
  for (int32_t n = 1; n <= kBlocks; ++n) {
    file_->BeginOperation();
    const size_t written = Records(FaultOp::Write).size();
    Dirty(n, static_cast<uint8_t>(n));
    EXPECT_EQ(Records(FaultOp::Write).size(), written) << "block " << n;
    file_->EndOperation();
    EXPECT_LE(file_->BufferCount(), kCapacity + 4) << "block " << n;
  }
  file_->FlushBuffers();
  for (int32_t n = 1; n <= kBlocks; ++n) EXPECT_EQ(OnDisk(n), std::string(kBlock, static_cast<char>(n)));
}

// A budget of four buffers over twelve blocks: every block passes through
// recycled buffers (a full cache's least recently used one, or a spare
// kept when the cache was emptied or an operation's blocks were dropped),
// and each keeps its own content, the savepoint restores the state before
// the operation, and a flush writes in block order. Neither kind of reuse
// allocates.
TEST_F(BlockCacheTest, ReusedBuffersKeepContentSavepointAndWriteOrder) {
  constexpr int32_t kBlocks = 12;
  Open(kBlocks, 4, true);
  const std::string before = testkit::ReadFile(path_);
  for (int32_t round = 0; round < 2; ++round) {
    for (int32_t n = 1; n <= kBlocks; ++n) ASSERT_EQ(FirstByte(n), n) << n;
    for (int32_t n = kBlocks; n >= 1; n -= 3) ASSERT_EQ(FirstByte(n), n) << n;
  }
  EXPECT_EQ(file_->BufferCount(), 4);

  // Rolled back: through spares, recycled and (while writes are held
  // back) new buffers, none of it written, all of it undone.
  file_->FreeBuffers();
  file_->BeginOperation();
  for (int32_t n : {9, 2, 11, 5, 7, 13}) Dirty(n, static_cast<uint8_t>(0xA0 + n));
  for (int32_t n : {1, 3}) ASSERT_EQ(FirstByte(n), n);
  file_->RollbackOperation();
  EXPECT_EQ(file_->IOBlocksUsed(), kBlocks);
  for (int32_t n = 1; n <= kBlocks; ++n) EXPECT_EQ(FirstByte(n), n) << n;
  EXPECT_TRUE(Records(FaultOp::Write).empty());

  // Changed out of order in a transaction, written in block order.
  table_.SetInTransaction(true);
  for (int32_t n : {10, 3, 12, 4, 11}) Dirty(n, static_cast<uint8_t>(0xB0 + n));
  for (int32_t n : {1, 6}) ASSERT_EQ(FirstByte(n), n);
  table_.SetInTransaction(false);
  EXPECT_TRUE(file_->FlushBuffers());
  EXPECT_EQ(Records(FaultOp::Write), (std::vector<IORecord>{{FaultOp::Write, path_, Offset(3), 2 * kBlock},
                                                            {FaultOp::Write, path_, Offset(10), 3 * kBlock}}));
  std::string expected = before;
  for (int32_t n : {3, 4, 10, 11, 12}) std::memset(expected.data() + Offset(n), 0xB0 + n, kBlock);
  EXPECT_EQ(testkit::ReadFile(path_).substr(kHeader), expected.substr(kHeader));
  file_->AdjustBuffers();
  for (int32_t n = 1; n <= kBlocks; ++n) EXPECT_EQ(FirstByte(n), static_cast<uint8_t>(expected[Offset(n)])) << n;

  // The fault files' record of a read allocates its file name (their
  // list keeps its capacity once cleared); the cache allocates nothing.
  if (!testkit::AllocationSizesObservable()) return;
  const auto allocations_beside_the_reads = [&](int32_t First, int32_t Last) {
    plan_->ClearRecords();
    const size_t allocations = testkit::AllocationsDuring([&] {
      for (int32_t n = First; n <= Last; ++n) FirstByte(n);
    });
    return allocations - Records(FaultOp::Read).size();
  };
  EXPECT_EQ(allocations_beside_the_reads(1, kBlocks), 0u) << "a full cache's misses";
  file_->FreeBuffers();
  FirstByte(1);  // the block table's first slots come back
  EXPECT_EQ(allocations_beside_the_reads(2, 4), 0u) << "misses served by spares";
}

// A flush that a running miss read forces (to free a buffer in an exclusive
// file) writes a block inside that read's extent: the block keeps the new
// content, whether its buffer survives or is recycled first.
TEST_F(BlockCacheTest, AFlushDuringAMissReadKeepsTheFreshContent) {
  for (const std::vector<int32_t>& fetch_order : {std::vector<int32_t>{4, 9, 10}, std::vector<int32_t>{9, 4, 10}}) {
    SCOPED_TRACE(fetch_order[0]);
    Open(10, 3, true);
    file_->SetReadAhead(4);
    for (int32_t n : fetch_order) Dirty(n, static_cast<uint8_t>(0xF0 + n));
    plan_->ClearRecords();
    TBuffer* b = Get(6, true, kBackward);  // reads 3..6 while block 4 is dirty
    EXPECT_EQ(b->Buffer()[0], 6);
    file_->PutBuffer(b);
    EXPECT_EQ(Records(FaultOp::Read).size(), 1u);
    EXPECT_EQ(OnDisk(4), std::string(kBlock, '\xF4'));
    EXPECT_EQ(FirstByte(4), 0xF4);
    EXPECT_EQ(FirstByte(3), 3);
  }
}

TEST_F(BlockCacheTest, HeldBuffersOutliveFreeBuffersAsOrphans) {
  Open(5, 8);
  TBuffer* held = Get(3);
  Dirty(4, 0x44);
  file_->FreeBuffers();
  EXPECT_EQ(file_->BufferCount(), 0);
  EXPECT_EQ(file_->WriteListCount(), 0);
  EXPECT_EQ(file_->OrphanCount(), 1);
  EXPECT_EQ(held->Buffer()[0], 3);  // still readable
  held->Buffer()[0] = 0x99;
  held->SetIsDirty(true);
  TBuffer* fresh = Get(3);
  EXPECT_NE(fresh, held);
  EXPECT_EQ(fresh->Buffer()[0], 3);
  file_->PutBuffer(fresh);
  file_->PutBuffer(held);  // freed here, never written
  EXPECT_EQ(file_->OrphanCount(), 0);
  EXPECT_FALSE(file_->FlushBuffers());
  EXPECT_TRUE(Records(FaultOp::Write).empty());
  EXPECT_EQ(OnDisk(4), std::string(kBlock, '\x04'));  // dropped dirty content
}

// A holder of a block's copy may skip the fetch while the stamp stays: hits
// and writes leave it, a change or a block leaving the cache moves it.
TEST_F(BlockCacheTest, TheCacheStampMovesWhenABlockChangesOrLeaves) {
  Open(40, 16);
  for (int32_t n = 1; n <= 16; ++n) file_->PutBuffer(Get(n));
  const uint64_t read = file_->CacheStamp();
  for (int32_t n : {1, 8, 16}) file_->PutBuffer(Get(n));
  EXPECT_EQ(file_->CacheStamp(), read) << "hits";
  Dirty(8, 0x88);
  const uint64_t changed = file_->CacheStamp();
  EXPECT_NE(changed, read) << "a change";
  EXPECT_TRUE(file_->FlushBuffers());
  EXPECT_EQ(file_->CacheStamp(), changed) << "a write";
  file_->FreeBuffers();
  EXPECT_NE(file_->CacheStamp(), changed) << "every block left";
}

TEST_F(BlockCacheTest, NothingIsWrittenInsideATransactionUntilTheFlagClears) {
  Open(10, 2, true);
  table_.SetInTransaction(true);
  for (int32_t n = 1; n <= 6; ++n) Dirty(n, 0xE0);
  EXPECT_GE(file_->BufferCapacity(), 6);
  file_->AdjustBuffers();
  EXPECT_EQ(file_->BufferCount(), 6);
  EXPECT_TRUE(Records(FaultOp::Write).empty());

  table_.SetInTransaction(false);
  file_->AdjustBuffers();  // may flush now
  EXPECT_EQ(file_->BufferCount(), 2);
  EXPECT_EQ(Records(FaultOp::Write).size(), 1u);
  EXPECT_EQ(OnDisk(6), std::string(kBlock, '\xE0'));
}

// Inside a transaction an exclusive file keeps every block it changed and
// still recycles the clean blocks it reads after them (the victim search
// looks at the chain's end only, and passes the dirty blocks to the front).
TEST_F(BlockCacheTest, ATransactionKeepsItsChangesAndRecyclesTheBlocksItReads) {
  Open(400, 4, true);
  table_.SetInTransaction(true);
  for (int32_t n = 1; n <= 100; ++n) Dirty(n, 0xE0);
  for (int32_t n = 101; n <= 400; ++n) ASSERT_EQ(FirstByte(n), n % 256) << n;
  EXPECT_LT(file_->BufferCount(), 200);
  EXPECT_TRUE(Records(FaultOp::Write).empty());
  table_.SetInTransaction(false);
  file_->FlushBuffers();
  for (int32_t n = 1; n <= 100; ++n) ASSERT_EQ(OnDisk(n), std::string(kBlock, '\xE0')) << n;
}

// A rollback before anything was written: header, block count and every
// buffer the operation fetched come back, its appended blocks go, and
// nothing is written. A held buffer is restored in place; with images of
// dirty buffers only, a clean buffer the operation changed is dropped (an
// orphan while held) and read again.
TEST_F(BlockCacheTest, ARolledBackOperationRestoresContentAndHeaderWithoutWriting) {
  for (const auto images : {TBufferedFile::TImages::All, TBufferedFile::TImages::DirtyOnly}) {
    SCOPED_TRACE(images == TBufferedFile::TImages::All ? "all images" : "dirty images only");
    Open(5, 4, true);
    Dirty(2, 0xAA);  // dirty before the operation
    const int32_t stamp = file_->UpdateStamp();
    file_->BeginOperation(images);
    Dirty(2, 0xBB);
    Dirty(3, 0xCC);
    TBuffer* appended = Get(6);
    std::memset(appended->Buffer(), 0x66, kBlock);
    appended->SetIsDirty(true);
    file_->PutBuffer(appended);
    file_->UpdateHeaderStamp();
    TBuffer* held = Get(3);
    for (int32_t n = 7; n <= 9; ++n) file_->PutBuffer(Get(n));  // cache pressure: it grows
    EXPECT_EQ(file_->IOBlocksUsed(), 9);
    file_->RollbackOperation();

    EXPECT_TRUE(Records(FaultOp::Write).empty());
    EXPECT_EQ(file_->IOBlocksUsed(), 5);
    EXPECT_EQ(file_->UpdateStamp(), stamp);
    EXPECT_EQ(file_->OrphanCount(), images == TBufferedFile::TImages::All ? 0 : 1);
    EXPECT_EQ(held->Buffer()[0], images == TBufferedFile::TImages::All ? 3 : 0xCC);
    file_->PutBuffer(held);
    EXPECT_EQ(file_->OrphanCount(), 0);
    EXPECT_EQ(FirstByte(2), 0xAA);
    EXPECT_EQ(FirstByte(3), 3);
    EXPECT_EQ(EngineErrorCode([&] { Get(7); }), NIMBRA_FILECORRUPT);

    // What was dirty before the operation is still written by the next flush.
    EXPECT_TRUE(file_->FlushBuffers());
    EXPECT_EQ(Records(FaultOp::Write), (std::vector<IORecord>{{FaultOp::Write, path_, Offset(2), kBlock}}));
    EXPECT_EQ(OnDisk(2), std::string(kBlock, '\xAA'));
    EXPECT_EQ(OnDisk(3), std::string(kBlock, '\x03'));
  }
}

// The savepoint across a flush that fails half-way, on a shared file: the
// rollback writes the before-images of what the flush wrote (buffers that
// were clean when the operation fetched them included) and the header with
// a stamp newer than the one the flush wrote, and cuts the blocks it
// appended off the file: file and cache hold the state before the
// operation. Nothing else is written.
TEST_F(BlockCacheTest, ARollbackAfterAPartialFlushWritesTheBeforeImagesBack) {
  Open(5, 8);
  const std::string before = testkit::ReadFile(path_);
  file_->BeginOperation();
  Dirty(2, 0xB2);
  Dirty(4, 0xB4);
  TBuffer* appended = Get(6);
  std::memset(appended->Buffer(), 0x66, kBlock);
  appended->SetIsDirty(true);
  file_->PutBuffer(appended);
  plan_->ClearRecords();
  // Blocks 2 and 4 reach the file, the appended block 6 fails.
  plan_->FailFromNow(FaultOp::Write, 3, ENOSPC);
  EXPECT_EQ(EngineErrorCode([&] { file_->FlushBuffers(); }), NIMBRA_WRITEERR);
  const int32_t flushed_stamp = file_->UpdateStamp();
  file_->WriteHeader(true);  // as a table's flush would have done first
  const int32_t written_stamp = file_->UpdateStamp();
  plan_->ClearRecords();
  file_->RollbackOperation();

  EXPECT_EQ(testkit::ReadFile(path_).substr(kHeader), before.substr(kHeader));
  EXPECT_GT(file_->UpdateStamp(), written_stamp);
  EXPECT_NE(file_->UpdateStamp(), flushed_stamp);
  EXPECT_EQ(file_->IOBlocksUsed(), 5);
  EXPECT_FALSE(file_->HasPendingWrites());
  const std::vector<IORecord> writes = Records(FaultOp::Write);
  ASSERT_EQ(writes.size(), 3u) << "blocks 2 and 4, then the header";
  EXPECT_EQ(writes[0], (IORecord{FaultOp::Write, path_, Offset(2), kBlock}));
  EXPECT_EQ(writes[1], (IORecord{FaultOp::Write, path_, Offset(4), kBlock}));
  EXPECT_EQ(writes[2].Offset, 0);
  EXPECT_EQ(Records(FaultOp::Truncate).size(), 1u);
  plan_->ClearRecords();
  EXPECT_EQ(FirstByte(2), 2);
  EXPECT_EQ(FirstByte(4), 4);
  EXPECT_TRUE(Records(FaultOp::Read).empty()) << "the cache holds the before-images";
}

// When the write-back fails too, the before-images stay dirty and queued
// and the cut pending: the next flush writes them (and cuts) before its
// own blocks.
TEST_F(BlockCacheTest, AFailedWriteBackIsWrittenByTheNextFlush) {
  Open(5, 8);
  const std::string before = testkit::ReadFile(path_);
  file_->BeginOperation();
  Dirty(3, 0xB3);
  TBuffer* appended = Get(6);
  appended->SetIsDirty(true);
  file_->PutBuffer(appended);
  plan_->ClearRecords();
  plan_->FailFromNow(FaultOp::Write, 2, EIO);  // the run 3 is written, the run 6 fails
  EXPECT_EQ(EngineErrorCode([&] { file_->FlushBuffers(); }), NIMBRA_WRITEERR);
  plan_->FailNext(FaultOp::Write, EIO);  // the write-back's first write
  file_->RollbackOperation();
  EXPECT_TRUE(file_->HasPendingWrites());
  EXPECT_NE(OnDisk(3), before.substr(Offset(3), kBlock)) << "the failed operation's block is still on disk";

  EXPECT_TRUE(file_->FlushBuffers());
  EXPECT_FALSE(file_->HasPendingWrites());
  EXPECT_EQ(testkit::ReadFile(path_).substr(kHeader), before.substr(kHeader));
  for (int32_t n = 1; n <= 5; ++n) EXPECT_EQ(FirstByte(n), n);
}

// A bracket that keeps images of dirty buffers only promises not to write:
// a flush inside it that would overwrite a clean buffer's only copy on disk
// raises the corruption error before it writes anything.
TEST_F(BlockCacheTest, AWriteWithoutABeforeImageIsRefused) {
  Open(5, 8);
  file_->BeginOperation(TBufferedFile::TImages::DirtyOnly);
  Dirty(3, 0xB3);
  EXPECT_EQ(EngineErrorCode([&] { file_->FlushBuffers(); }), NIMBRA_FILECORRUPT);
  EXPECT_TRUE(Records(FaultOp::Write).empty());
  file_->RollbackOperation();
  EXPECT_EQ(FirstByte(3), 3);
  EXPECT_TRUE(Records(FaultOp::Write).empty());
}

TEST_F(BlockCacheTest, AnEndedOperationKeepsItsChanges) {
  Open(5, 4);
  file_->BeginOperation();
  Dirty(3, 0xCC);
  file_->EndOperation();
  file_->RollbackOperation();  // nothing open: no effect
  EXPECT_TRUE(file_->FlushBuffers());
  EXPECT_EQ(OnDisk(3), std::string(kBlock, '\xCC'));
}

// Each operation remembers the buffers it touches itself: a rollback of the
// second one restores what was dirty when it began (the first one's work),
// however many buffers it touched, and a buffer recycled during it is no
// longer its to restore.
TEST_F(BlockCacheTest, ARollbackRestoresOnlyTheRunningOperation) {
  Open(100, 200, true);
  file_->BeginOperation();
  for (int32_t n = 1; n <= 100; ++n) Dirty(n, 0x11);
  file_->EndOperation();
  file_->BeginOperation();
  for (int32_t n = 1; n <= 100; ++n) Dirty(n, 0x22);
  file_->RollbackOperation();
  for (int32_t n = 1; n <= 100; ++n) EXPECT_EQ(FirstByte(n), 0x11) << n;

  file_->BeginOperation();
  Dirty(5, 0x33);
  file_->EndOperation();
  EXPECT_TRUE(file_->FlushBuffers());
  // A clean buffer the operation fetched is recycled for another block
  // once the cache is full; the rollback leaves the new block alone.
  Open(4, 2, true);
  file_->BeginOperation();
  file_->PutBuffer(Get(1));
  file_->PutBuffer(Get(2));
  file_->PutBuffer(Get(3));
  file_->RollbackOperation();
  EXPECT_EQ(FirstByte(3), 3);
  EXPECT_EQ(FirstByte(1), 1);
  EXPECT_TRUE(Records(FaultOp::Write).empty());
}

TEST_F(BlockCacheTest, FailedReadsAndWritesRaiseAndReleaseTheirBuffers) {
  struct Case {
    const char* what;
    FaultOp op;
    int errno_value;
    int32_t short_count;
    uint16_t code;
  };
  const Case cases[] = {
      {"EIO on read", FaultOp::Read, EIO, 0, NIMBRA_READERR},
      {"short read", FaultOp::Read, 0, kBlock, NIMBRA_READERR},
      {"ENOSPC on write", FaultOp::Write, ENOSPC, 0, NIMBRA_WRITEERR},
      {"short write", FaultOp::Write, 0, kBlock, NIMBRA_WRITEERR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Open(8, 8);
    file_->SetReadAhead(2);
    Dirty(1, 0x11);
    Dirty(2, 0x22);
    Dirty(5, 0x55);
    plan_->FailNext(c.op, c.errno_value, c.short_count);
    if (c.op == FaultOp::Read) {
      EXPECT_EQ(EngineErrorCode([&] { Get(7, true, kForward); }), c.code);
      EXPECT_EQ(file_->ReadBufferSize(), 0u);
      EXPECT_EQ(FirstByte(7), 7);  // the next try reads
    } else {
      EXPECT_EQ(EngineErrorCode([&] { file_->FlushBuffers(); }), c.code);
      EXPECT_EQ(file_->WriteListCount(), 0);
      EXPECT_EQ(file_->WriteBufferSize(), 0u);
      // Nothing unwritten is taken for clean: the data stays in the cache.
      EXPECT_EQ(FirstByte(1), 0x11);
      EXPECT_EQ(FirstByte(5), 0x55);
      TBuffer* b = Get(5);
      EXPECT_TRUE(b->IsDirty());
      file_->PutBuffer(b);  // queued again
      EXPECT_TRUE(file_->FlushBuffers());
      EXPECT_EQ(OnDisk(5), std::string(kBlock, '\x55'));
    }
  }
}

TEST_F(BlockCacheTest, BadBlockNumbersAndUndeliveredBlocksAreCorruption) {
  Open(5, 8, true);
  TBuffer* b = nullptr;
  for (const int32_t number : {0, -1, 7}) {
    EXPECT_EQ(EngineErrorCode([&] { file_->GetBuffer(cursor_.get(), 0, number, false, 0, b); }), NIMBRA_FILECORRUPT)
        << number;
  }
  try {
    file_->GetBuffer(cursor_.get(), 0, 0, false, 0, b);
  } catch (const ENIMBRAEngineError& e) {
    EXPECT_EQ(e.ErrorTableName(), "orders");
    EXPECT_EQ(e.ErrorDatabaseName(), table_.ProperDataDirectoryName());
  }
  // An exclusive file that has been written to accepts short reads (blocks
  // appended in the cache are not on disk yet), but a run that misses the
  // block asked for is corruption.
  table_.SetWrittenTo(true);
  file_->SetReadAhead(3);
  plan_->FailNext(FaultOp::Read, 0, kBlock);
  EXPECT_EQ(EngineErrorCode([&] { Get(3, true, kBackward); }), NIMBRA_FILECORRUPT);
  EXPECT_EQ(file_->ReadBufferSize(), 0u);
}

// ---- Looks at blocks (PeekBlock) ----------------------------------------------------

// A look's miss reads whole aligned runs (here of 4 blocks) with one read
// and takes no buffer: a walk the runs of its read-ahead (8 blocks), in
// either direction and no further than the file's ends, a single look its
// block's run. The blocks after it are read from the runs.
TEST_F(BlockCacheTest, ALookReadsWholeRunsOnceAndTakesNoBuffers) {
  struct Case {
    const char* what;
    int32_t start;
    uint8_t direction;
    std::vector<std::pair<int32_t, int32_t>> reads;  // first block, blocks
  };
  const Case cases[] = {
      {"forward to the end", 3, kForward, {{1, 12}, {13, 8}}},
      {"backward to block 1", 18, kBackward, {{9, 12}, {1, 8}}},
      {"single looks", 6, 0, {{5, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Open(20, 32);
    file_->SetClusterSize(4);
    file_->SetReadAhead(8);
    const int32_t step = c.direction == kBackward ? -1 : 1;
    const int32_t end = c.direction == 0 ? 8 : (c.direction == kForward ? 20 : 1);
    for (int32_t n = c.start; n != end + step; n += step) {
      const uint8_t* bytes = file_->PeekBlock(cursor_.get(), n, c.direction);
      ASSERT_NE(bytes, nullptr);
      EXPECT_EQ(std::count(bytes, bytes + kBlock, n), kBlock) << n;
    }
    std::vector<IORecord> expected;
    for (const auto& [first, blocks] : c.reads)
      expected.push_back({FaultOp::Read, path_, Offset(first), int64_t{blocks} * kBlock});
    EXPECT_EQ(Records(FaultOp::Read), expected);
    EXPECT_EQ(file_->BufferCount(), 0);
    EXPECT_EQ(file_->CacheMisses(), static_cast<int32_t>(c.reads.size()));
  }
}

// A look never sees a block older than its cached change: a block whose
// buffer the cache lent is read from the buffer (also while it is held, and
// when a run is read over it), a written block from its run, which took the
// written content. A failed write drops the runs of its blocks. A budget of
// a single buffer keeps one run.
TEST_F(BlockCacheTest, ALookSeesEveryChangeOfItsRunsBlocks) {
  Open(20, 1);
  file_->SetClusterSize(4);
  file_->SetReadAhead(8);
  file_->SetReadAheadBuffers(0);  // a full cache recycles
  auto peek = [&](int32_t n, uint8_t direction = 0) { return file_->PeekBlock(cursor_.get(), n, direction)[0]; };
  EXPECT_EQ(peek(1, kForward), 1);  // reads 1..8, keeps 1..4
  EXPECT_EQ(file_->BlockRuns().RunCount(), 1);
  TBuffer* held = Get(3);
  std::memset(held->Buffer(), 0xEE, kBlock);
  held->SetIsDirty(true);
  EXPECT_EQ(peek(3), 0xEE) << "a held buffer's change";
  file_->PutBuffer(held);
  EXPECT_EQ(peek(3), 0xEE);
  EXPECT_EQ(peek(4), 4);
  EXPECT_TRUE(file_->FlushBuffers());
  EXPECT_EQ(OnDisk(3), std::string(kBlock, '\xEE'));
  EXPECT_EQ(file_->BlockRuns().RunCount(), 1) << "the write hands its content to the run";
  plan_->ClearRecords();
  EXPECT_EQ(peek(3), 0xEE);
  EXPECT_EQ(peek(2), 2);
  EXPECT_TRUE(Records(FaultOp::Read).empty());
  file_->PutBuffer(Get(15));  // block 3's buffer is recycled, its run pushed out
  ASSERT_EQ(file_->BufferCount(), 1);
  plan_->ClearRecords();
  EXPECT_EQ(peek(3), 0xEE);
  EXPECT_EQ(Records(FaultOp::Read).size(), 1u);

  // A run read over a changed buffer leaves the change in front of it.
  Dirty(6, 0x66);
  file_->PutBuffer(Get(15));  // run 13..16 pushes run 5..8 out
  EXPECT_EQ(peek(5), 5);      // reads run 5..8 over the cached block 6
  EXPECT_EQ(peek(6), 0x66);
  EXPECT_EQ(peek(7), 7);

  // A failed write drops its blocks' runs; the next look reads the file.
  plan_->FailNext(FaultOp::Write, EIO);
  EXPECT_EQ(EngineErrorCode([&] { file_->FlushBuffers(); }), NIMBRA_WRITEERR);
  plan_->ClearRecords();
  EXPECT_EQ(peek(6), 0x66) << "the change stays dirty in the cache";
  EXPECT_EQ(peek(7), 7);
  EXPECT_EQ(Records(FaultOp::Read).size(), 1u);

  // Dropped buffers (another process's change) and a rolled-back operation
  // drop the runs.
  file_->FreeBuffers();
  EXPECT_EQ(file_->BlockRuns().RunCount(), 0);
  EXPECT_EQ(peek(5, kForward), 5);
  file_->BeginOperation();
  file_->RollbackOperation();
  EXPECT_EQ(file_->BlockRuns().RunCount(), 0);
}

// The runs take what the buffers leave of the budget (a dirty buffer at
// the end of the chain keeps its room and that of the buffers before it);
// one read moves at most kMaxRunReadBytes however large the read-ahead.
TEST_F(BlockCacheTest, RunsStayWithinTheBudgetAndTheReadBound) {
  Open(40, 8);
  file_->SetClusterSize(4);
  for (int32_t n : {1, 5, 9, 13, 17}) file_->PeekBlock(cursor_.get(), n, 0);
  EXPECT_EQ(file_->BlockRuns().BlockCount(), 8);
  Dirty(30, 0x30);
  file_->PutBuffer(Get(35));
  file_->PeekBlock(cursor_.get(), 21, 0);
  EXPECT_LE(file_->BlockRuns().BlockCount(), 6);
  EXPECT_EQ(file_->BufferCount(), 2);
  EXPECT_EQ(FirstByte(30), 0x30);

  constexpr int32_t kBoundBlocks = TBufferedFile::kMaxRunReadBytes / kBlock;
  Open(kBoundBlocks + 100, kBoundBlocks * 2);
  file_->SetReadAhead(kBoundBlocks * 4);
  EXPECT_EQ(file_->PeekBlock(cursor_.get(), 1, kForward)[0], 1);
  EXPECT_EQ(Records(FaultOp::Read),
            (std::vector<IORecord>{{FaultOp::Read, path_, Offset(1), int64_t{TBufferedFile::kMaxRunReadBytes}}}));
}

// A block in a run costs the budget its content only: a buffer's room
// holds (BufferSize + BufferObjectSize) / BufferSize blocks in the runs.
// A look's miss takes the room of the least recently used clean buffers
// before it pushes a run out.
TEST_F(BlockCacheTest, RunsHoldTheBudgetsBytesAndTakeTheRoomOfCleanBuffers) {
  Open(40, 4);
  file_->SetClusterSize(4);
  file_->SetBufferObjectSize(3 * kBlock);  // the room of a buffer: 4 blocks
  for (int32_t n : {1, 5, 9, 13}) file_->PeekBlock(cursor_.get(), n, 0);
  EXPECT_EQ(file_->BlockRuns().BlockCount(), 16);

  Open(40, 4);
  file_->SetClusterSize(4);
  file_->SetBufferObjectSize(3 * kBlock);
  file_->PutBuffer(Get(30));  // reads run 29..32, the least recently used buffer
  file_->PutBuffer(Get(35));  // reads run 33..36
  file_->PeekBlock(cursor_.get(), 1, 0);
  EXPECT_EQ(file_->BufferCount(), 1) << "block 30's buffer gave its room";
  EXPECT_EQ(file_->BlockRuns().BlockCount(), 12);
  plan_->ClearRecords();
  for (int32_t n : {29, 33, 1, 30}) EXPECT_EQ(file_->PeekBlock(cursor_.get(), n, 0)[0], n);
  EXPECT_TRUE(Records(FaultOp::Read).empty()) << "no run was pushed out";
  const int32_t hits = file_->CacheHits();
  file_->PutBuffer(Get(35));
  EXPECT_EQ(file_->CacheHits(), hits + 1);
  EXPECT_EQ(file_->BufferCount(), 1) << "block 35's buffer stayed";
}

TEST_F(BlockCacheTest, BadLooksAreCorruptionAndAChangedTableAsksForARetry) {
  Open(5, 8);
  file_->SetReadAhead(4);
  for (const int32_t number : {0, -1, 6}) {
    EXPECT_EQ(EngineErrorCode([&] { file_->PeekBlock(cursor_.get(), number, kForward); }), NIMBRA_FILECORRUPT)
        << number;
  }
  testkit::TestBlockFile file(table_, kBlock, 8);
  file.SetFileName(path_);
  file.OpenTestFile();
  file.SetReadAhead(4);
  testkit::FakeStorageCursor cursor(table_);
  cursor.SetTableChanged(true);
  plan_->ClearRecords();
  EXPECT_EQ(file.PeekBlock(&cursor, 2, kForward), nullptr);
  EXPECT_EQ(cursor.ReadLocks(), 1);
  EXPECT_TRUE(Records(FaultOp::Read).empty());
}

TEST_F(BlockCacheTest, AFullTableRefusesTheAppend) {
  Open(3, 8);
  file_->SetMaxBlocks(3);
  EXPECT_EQ(EngineErrorCode([&] { Get(4); }), NIMBRA_TABLEFULL);
  EXPECT_EQ(file_->IOBlocksUsed(), 3);
}

TEST_F(BlockCacheTest, CountersFollowTheRun) {
  Open(10, 8);
  file_->SetReadAhead(4);
  file_->PutBuffer(Get(1, true, kForward));  // miss: reads 1..4
  file_->PutBuffer(Get(2));                  // hit
  file_->PutBuffer(Get(4));                  // hit
  file_->PutBuffer(Get(9));                  // miss: reads 9
  file_->PutBuffer(Get(11));                 // append: a hit
  Dirty(2, 0x22);                            // hit
  file_->FlushBuffers();
  EXPECT_EQ(file_->CacheHits(), 4);
  EXPECT_EQ(file_->CacheMisses(), 2);
  EXPECT_EQ(file_->Reads(), 2);
  EXPECT_EQ(file_->TotalReads(), 5 * kBlock);
  EXPECT_EQ(file_->Writes(), 1);
  file_->InitializeBuffers();
  EXPECT_EQ(file_->CacheHits(), 0);
  EXPECT_EQ(file_->TotalReads(), 5 * kBlock);  // keeps counting
}

TEST_F(BlockCacheTest, ClearHeaderCutsTheFileAfterTheHeader) {
  for (const bool force_flush : {false, true}) {
    Open(4, 8);
    table_.SetForceBufferFlush(force_flush);
    table_.SetWrittenTo(false);
    file_->ClearHeader();
    EXPECT_EQ(file_->GetSize(), kHeader);
    EXPECT_EQ(file_->IOBlocksUsed(), 0);
    EXPECT_TRUE(table_.WrittenTo());
    EXPECT_EQ(Records(FaultOp::Flush).size(), force_flush ? 1u : 0u);
    file_->CloseFile();
  }
}

// A hit (through the first MRUBuffers of the chain or the block table)
// marks its buffer and leaves the chain as it is: new blocks go to the
// front, nothing else moves.
TEST_F(BlockCacheTest, AHitMarksItsBufferAndLeavesTheChain) {
  Open(12, 16);
  for (int32_t n = 1; n <= 12; ++n) file_->PutBuffer(Get(n));
  file_->PutBuffer(Get(3));
  file_->PutBuffer(Get(12));
  TBuffer* first = Get(11);
  file_->PutBuffer(first);
  ASSERT_NE(first->PrevBuffer(), nullptr) << "block 11 went to the front";
  ASSERT_EQ(first->PrevBuffer()->Number(), 12);
  std::vector<int32_t> chain;
  std::vector<int32_t> marked;
  for (TBuffer* p = first->PrevBuffer(); p != nullptr; p = p->NextBuffer()) {
    chain.push_back(p->Number());
    if (p->Referenced()) marked.push_back(p->Number());
  }
  EXPECT_EQ(chain, (std::vector<int32_t>{12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(marked, (std::vector<int32_t>{12, 11, 3}));
  EXPECT_EQ(file_->CacheMisses(), 12);
}

// A full cache, shared or exclusive, recycles its clean, unheld, unmarked
// buffers from the chain's end: the blocks used since they were read
// outlive those read before them, a held block keeps its buffer and
// content, a dirty one is written before its buffer serves another block
// (never, inside a transaction), and the cache keeps its capacity (it grows
// only past buffers it may not recycle).
TEST_F(BlockCacheTest, AFullCacheRecyclesTheLeastRecentlyUsedCleanUnheldBlocks) {
  constexpr int32_t kCapacity = 16;
  struct Case {
    const char* Name;
    bool Exclusive;
    bool Transaction;
  };
  for (const Case& c : {Case{"shared", false, false}, Case{"exclusive", true, false},
                        Case{"exclusive in a transaction", true, true}}) {
    SCOPED_TRACE(c.Name);
    Open(100, kCapacity, c.Exclusive);
    file_->SetReadAheadBuffers(0);  // a shared cache recycles while fewer are queued than cached
    if (c.Transaction) table_.SetInTransaction(true);
    for (int32_t n = 1; n <= kCapacity; ++n) file_->PutBuffer(Get(n));
    TBuffer* held = Get(2);
    Dirty(3, 0xD3);
    for (int32_t n : {1, 9, 16}) file_->PutBuffer(Get(n));
    const int32_t misses = file_->CacheMisses();
    for (int32_t n = 17; n <= 27; ++n) file_->PutBuffer(Get(n));  // into the buffers of 4..8 and 10..15
    EXPECT_EQ(file_->CacheMisses(), misses + 11);
    EXPECT_EQ(file_->BufferCount(), kCapacity);
    for (int32_t n : {1, 9, 16, 2}) EXPECT_EQ(FirstByte(n), n) << "block " << n << " stayed";
    EXPECT_EQ(FirstByte(3), 0xD3);
    EXPECT_EQ(file_->CacheMisses(), misses + 11);
    EXPECT_EQ(held->Number(), 2);
    EXPECT_EQ(held->Buffer()[0], 2);
    EXPECT_EQ(FirstByte(4), 4);
    EXPECT_EQ(file_->CacheMisses(), misses + 12) << "block 4 went";
    if (c.Transaction) {
      EXPECT_TRUE(Records(FaultOp::Write).empty());
      table_.SetInTransaction(false);
    }
    file_->PutBuffer(held);
    file_->FlushBuffers();
    EXPECT_EQ(OnDisk(3), std::string(kBlock, '\xD3'));
    file_->CloseFile();
  }
}

// A cache that is only read, every buffer marked by a hit, recycles within
// its capacity: the search passes each marked buffer to the front once.
TEST_F(BlockCacheTest, AFullCacheOfHitBlocksKeepsItsCapacity) {
  constexpr int32_t kCapacity = 8;
  for (const bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "shared");
    Open(200, kCapacity, exclusive);
    for (int32_t round = 0; round < 2; ++round)
      for (int32_t n = 1; n <= kCapacity; ++n) file_->PutBuffer(Get(n));
    for (int32_t n = kCapacity + 1; n <= 200; ++n) {
      ASSERT_EQ(FirstByte(n), n % 256) << n;
      ASSERT_EQ(FirstByte(n), n % 256) << n;  // marked again
    }
    EXPECT_EQ(file_->BufferCount(), kCapacity);
    EXPECT_EQ(file_->BufferCapacity(), kCapacity);
    file_->CloseFile();
  }
}

// Every new buffer starts zeroed, whether it is made in a fresh slot, a
// slot a trimmed buffer gave back, or is a spare that held another block;
// the slots come back to the slab and are reused, no chunk more.
TEST_F(BlockCacheTest, ANewBufferNeverShowsAnOldBlocksBytes) {
  constexpr int32_t kCapacity = 4;
  Open(0, kCapacity, true);
  table_.SetInTransaction(true);  // the cache grows past its budget
  for (int32_t n = 1; n <= 12; ++n) Dirty(n, static_cast<uint8_t>(0xA0 + n));
  table_.SetInTransaction(false);
  file_->FlushBuffers();
  const size_t chunks = file_->Slab().ChunkCount();
  file_->AdjustBuffers();  // 8 buffers give their slots back
  EXPECT_EQ(file_->Slab().LiveSlots(), static_cast<size_t>(kCapacity));
  file_->FreeBuffers();  // 4 spares
  for (int32_t n = 13; n <= 24; ++n) {
    TBuffer* b = Get(n);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b->Buffer()), kBlock), std::string(kBlock, '\0')) << n;
    std::memset(b->Buffer(), 0xB0 + (n & 0xF), kBlock);
    b->SetIsDirty(true);
    file_->PutBuffer(b);
  }
  EXPECT_EQ(file_->Slab().ChunkCount(), chunks);
  file_->FlushBuffers();
  for (int32_t n = 1; n <= 24; ++n)
    EXPECT_EQ(OnDisk(n)[0], static_cast<char>(n <= 12 ? 0xA0 + n : 0xB0 + (n & 0xF))) << n;
}

// Blocks read into recycled buffers, then into spare ones, one block a
// miss and with read-ahead: every byte of each buffer is its block's on
// disk, none of what the buffer held before.
TEST_F(BlockCacheTest, AReadBufferShowsOnlyItsBlocksBytes) {
  for (const bool read_ahead : {false, true}) {
    SCOPED_TRACE(read_ahead ? "read-ahead" : "one block a miss");
    Open(24, 4);
    file_->SetReadAhead(3);
    for (int32_t n = 1; n <= 4; ++n) Dirty(n, static_cast<uint8_t>(0xE0 + n));
    file_->FlushBuffers();
    const auto expect_block = [&](int32_t Number, uint8_t Value) {
      TBuffer* b = Get(Number, read_ahead, kForward);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(b->Buffer()), kBlock),
                std::string(kBlock, static_cast<char>(Value)))
          << Number;
      file_->PutBuffer(b);
    };
    for (int32_t n = 5; n <= 12; ++n) expect_block(n, static_cast<uint8_t>(n));  // recycled
    EXPECT_EQ(file_->BufferCount(), 4);
    file_->FreeBuffers();
    for (int32_t n = 13; n <= 24; ++n) expect_block(n, static_cast<uint8_t>(n));  // spares, then recycled
    for (int32_t n = 1; n <= 4; ++n) expect_block(n, static_cast<uint8_t>(0xE0 + n));
    EXPECT_EQ(file_->BufferCount(), 4);
  }
}

// A slab's chunks grow from 64 KB to 2 MB, and its chunk list and free
// list by doubling: 40,000 slots of 2 KB take 43 chunks (32 slots, then 65,
// 130, 260, 520, then 1,040 a chunk), and each list is reallocated only a
// logarithmic number of times.
TEST(BufferSlab, ChunksAndListsGrowByDoubling) {
  if (!testkit::AllocationSizesObservable()) GTEST_SKIP() << "needs the address sanitizer's hooks";
  TBufferSlab slab;
  std::vector<void*> slots;
  slots.reserve(40000);
  const size_t allocations = testkit::AllocationsDuring([&] {
    for (int i = 0; i < 40000; ++i) slots.push_back(slab.Take(2000));
  });
  EXPECT_EQ(slab.ChunkCount(), 43u);
  EXPECT_LT(allocations, slab.ChunkCount() + 16) << "a chunk each, and the lists now and then";
  for (void* slot : slots) std::memset(slot, 0x6B, 2000);
  for (void* slot : slots) TBufferSlab::Give(slot);
  EXPECT_EQ(slab.LiveSlots(), 0u);
}

// Slots of one size come side by side out of a chunk and back for reuse;
// another size lets go of the old chunks, and a slot still live then (a
// held buffer of a closed file) frees its chunk when it is given back.
// The address sanitizer checks that nothing leaks or is freed twice.
TEST(BufferSlab, SlotsAreCarvedReusedAndOutliveTheirSlab) {
  auto slab = std::make_unique<TBufferSlab>();
  std::vector<void*> slots;
  for (int i = 0; i < 3; ++i) slots.push_back(slab->Take(100));
  EXPECT_EQ(static_cast<uint8_t*>(slots[1]) - static_cast<uint8_t*>(slots[0]), 128);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(slots[2]) % 16, 0u);
  EXPECT_EQ(slab->LiveSlots(), 3u);
  TBufferSlab::Give(slots[1]);
  EXPECT_EQ(slab->Take(100), slots[1]);
  EXPECT_EQ(slab->ChunkCount(), 1u);
  for (int i = 0; i < 600; ++i) slots.push_back(slab->Take(100));  // 511 slots, then 1,023
  EXPECT_EQ(slab->ChunkCount(), 2u);
  for (size_t i = 1; i < slots.size(); ++i) TBufferSlab::Give(slots[i]);
  EXPECT_EQ(slab->LiveSlots(), 1u);

  void* other = slab->Take(300);  // another size: the old chunks go, the live one stays
  EXPECT_EQ(slab->ChunkCount(), 1u);
  std::memset(slots[0], 0x5A, 100);
  slab.reset();
  EXPECT_EQ(static_cast<uint8_t*>(slots[0])[99], 0x5A);
  TBufferSlab::Give(slots[0]);
  TBufferSlab::Give(other);

  void* lone = TBufferSlab::TakeFromHeap(40);
  std::memset(lone, 1, 40);
  TBufferSlab::Give(lone);
}

}  // namespace
}  // namespace nimbra::buffered_file_test
