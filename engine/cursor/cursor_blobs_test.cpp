// The BLOBs of a cursor: opening, reading, writing and freeing open BLOBs,
// chains at several block sizes with and without compression, chains kept
// by shrinking values and deleted records, copies for triggers, BLOBs
// changed by another cursor, the handle table's limit, and damaged chains.
#include "engine/cursor/cursor_blobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_table.h"
#include "engine/core/engine_hooks.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/le_bytes.h"
#include "testkit/engine_error_code.h"
#include "testkit/large_blob.h"
#include "testkit/record_table.h"
#include "testkit/table_state.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

using testkit::EngineErrorCode;
using testkit::Row;

constexpr uint16_t kMemo = 2;
constexpr int64_t kBlobHeader = 512;

std::string Text(size_t Size, uint32_t Seed) {
  static const char kWords[][8] = {"Eiche ", "Buche ", "Tisch ", "massiv ", "Stuhl ", "geoelt "};
  std::mt19937 random(Seed);
  std::string text;
  while (text.size() < Size) text += kWords[random() % 6];
  text.resize(Size);
  return text;
}

class CursorBlobsTest : public ::testing::Test {
 protected:
  CursorBlobsTest() { engine_.Initialize("nimbra.lck"); }
  ~CursorBlobsTest() override {
    cursors_.clear();
    db_.reset();
  }

  // "Akte": Name string(10) and Memo (memo, the compression given), BLOB
  // blocks of BlockSize bytes.
  TDataCursor& Table(int32_t BlockSize = 512, uint8_t Compression = 0) {
    cursors_.clear();
    db_.reset();
    const std::string folder = dir_.path() + "/" + std::to_string(++tables_);
    std::filesystem::create_directories(folder);
    db_ = std::make_unique<testkit::TestDatabase>(engine_, folder);
    testkit::CreateRecordTable(
        db_->Directory(),
        {.Name = "Akte",
         .Fields = {{.Name = "Name", .Length = 10},
                    {.Name = "Memo", .DataType = kTypeBlob, .SubType = kSubTypeMemo, .Compression = Compression}},
         .BlobBlockSize = BlockSize});
    return Cursor();
  }
  TDataCursor& Cursor() {
    cursors_.push_back(testkit::OpenTableCursor(db_->Directory(), "Akte", {.Exclusive = false}));
    return *cursors_.back();
  }
  TDataCursor& c() { return *cursors_.front(); }

  int32_t Append(TDataCursor& Cursor, const std::string& Name, const std::string& Memo) {
    Row row(Cursor);
    row.Set("Name", Name);
    if (!Memo.empty()) row.SetMemo("Memo", Memo);
    Cursor.AppendRecord(row.data());
    Cursor.FreeAllBlobs(true);
    return TDataCursor::GetRecordNo(row.data());
  }
  std::vector<uint8_t> Stored(int32_t Number) { return testkit::ReadStoredRecord(c(), Number); }
  std::string Memo(int32_t Number) { return Row(c(), Stored(Number).data()).Memo("Memo"); }
  int32_t FirstBlock(int32_t Number) {
    return GetLEInt32(Stored(Number).data() + c().GetFieldDefinitionByPos(kMemo).Offset + 1);
  }
  int32_t Signature(int32_t Number) { return c().GetBlobSignature(kMemo, Stored(Number).data(), true); }
  // The chain from First through the blocks' links (bounded).
  std::vector<int32_t> Chain(int32_t First) {
    std::vector<int32_t> chain;
    TBlobFile& blob = c().DataTable().BlobFile();
    for (int32_t n = First; n != 0 && chain.size() <= static_cast<size_t>(blob.IOBlocksUsed());) {
      chain.push_back(n);
      TBlock* block = nullptr;
      EXPECT_TRUE(c().Block(n, false, 0, 1, block));
      n = block->NextNumber();
      c().PutBlock(block);
    }
    return chain;
  }
  // Modify record Number's memo through the cursor given.
  void Rewrite(TDataCursor& Cursor, int32_t Number, const std::string& Memo) {
    Cursor.SetCurrentRecord(Number);
    Row row(Cursor, Cursor.CurrentRecordBuffer());
    row.SetMemo("Memo", Memo);
    Cursor.ModifyRecord(row.data());
    Cursor.FreeAllBlobs(true);
  }
  std::string BlobPath() { return db_->Directory().Directory() + "Akte.blb"; }

  testkit::TempDir dir_;
  TDataEngine engine_;
  std::unique_ptr<testkit::TestDatabase> db_;
  std::vector<std::unique_ptr<TDataCursor>> cursors_;
  int tables_ = 0;
};

TEST_F(CursorBlobsTest, OpeningReadingWritingAndFreeing) {
  Table();
  const int32_t number = Append(c(), "Tisch", "Eiche massiv");
  Row row(c(), Stored(number).data());
  const int32_t first = FirstBlock(number);
  int32_t size = 0;
  c().OpenBlob(kMemo, row.data(), kBlobRead, false, false, size);
  const int32_t handle = -GetLEInt32(row.data() + c().GetFieldDefinitionByPos(kMemo).Offset + 1);
  c().OpenBlob(kMemo, row.data(), kBlobRead, false, false, size);
  EXPECT_EQ(size, 12);
  EXPECT_EQ(c().FindBlobBuffer(handle)->UseCount(), 2);
  // A read buffer takes no writes and raises nothing.
  c().PutBlob(kMemo, row.data(), 0, reinterpret_cast<const uint8_t*>("xx"), 2, false);
  char read[32] = {};
  int32_t got = -1;
  c().GetBlob(kMemo, row.data(), 6, reinterpret_cast<uint8_t*>(read), 32, got, false);
  EXPECT_EQ(std::string(read, static_cast<size_t>(got)), "massiv");
  for (const int32_t offset : {12, 40}) {
    c().GetBlob(kMemo, row.data(), offset, reinterpret_cast<uint8_t*>(read), 4, got, false);
    EXPECT_EQ(got, 0) << offset;
  }
  c().FreeBlob(kMemo, row.data(), false, false);
  EXPECT_TRUE(c().ValidBlobHandle(kMemo, row.data(), false));
  c().FreeBlob(kMemo, row.data(), false, false);
  EXPECT_FALSE(c().ValidBlobHandle(kMemo, row.data(), false));
  EXPECT_EQ(GetLEInt32(row.data() + c().GetFieldDefinitionByPos(kMemo).Offset + 1), first);
  // Writing past the end grows the value, the gap zeros.
  c().OpenBlob(kMemo, row.data(), kBlobReadWrite, false, false, size);
  c().PutBlob(kMemo, row.data(), 14, reinterpret_cast<const uint8_t*>("!"), 1, false);
  c().GetBlobSize(kMemo, row.data(), size, false);
  EXPECT_EQ(size, 15);
  c().GetBlob(kMemo, row.data(), 0, reinterpret_cast<uint8_t*>(read), 32, got, false);
  EXPECT_EQ(std::string(read, 15), std::string("Eiche massiv\0\0!", 15));
  // Truncated to 0 the field is NULL; after the post the chain keeps its
  // block with total length 0.
  c().TruncateBlob(kMemo, row.data(), 0, false);
  EXPECT_TRUE(row.IsNull("Memo"));
  c().SetCurrentRecord(number);
  c().ModifyRecord(row.data());
  c().FreeAllBlobs(true);
  EXPECT_EQ(Memo(number), "");
  EXPECT_EQ(FirstBlock(number), first);
  EXPECT_EQ(Chain(first).size(), 1u);
}

// A field holding a negative value without an open handle: 9998 at open,
// 10030 on every other call.
TEST_F(CursorBlobsTest, ANegativeValueWithoutAHandle) {
  Table();
  Row row(c());
  PutLEInt32(row.data() + c().GetFieldDefinitionByPos(kMemo).Offset + 1, -7);
  int32_t size = 0;
  int32_t got = 0;
  uint8_t byte = 0;
  const struct {
    const char* what;
    std::function<void()> call;
    uint16_t code;
  } cases[] = {
      {"open", [&] { c().OpenBlob(kMemo, row.data(), kBlobRead, false, false, size); }, NIMBRA_INVALIDBLOBOFFSET},
      {"read", [&] { c().GetBlob(kMemo, row.data(), 0, &byte, 1, got, false); }, NIMBRA_INVALIDBLOBHANDLE},
      {"write", [&] { c().PutBlob(kMemo, row.data(), 0, &byte, 1, false); }, NIMBRA_INVALIDBLOBHANDLE},
      {"size", [&] { c().GetBlobSize(kMemo, row.data(), size, false); }, NIMBRA_INVALIDBLOBHANDLE},
      {"free", [&] { c().FreeBlob(kMemo, row.data(), false, false); }, NIMBRA_INVALIDBLOBHANDLE},
  };
  for (const auto& k : cases) EXPECT_EQ(EngineErrorCode(k.call), k.code) << k.what;
}

// 256 BLOBs open in one cursor; the 257th raises 9494 and registers
// nothing. Past 2,147,483,647 bytes: 9998, nothing changed.
TEST_F(CursorBlobsTest, TheLimitsOfOpenBlobsAndOfASize) {
  Table();
  std::vector<Row> rows;
  for (int i = 0; i < kMaxOpenBlobs + 1; ++i) rows.emplace_back(c());
  int32_t size = 0;
  for (int i = 0; i < kMaxOpenBlobs; ++i) c().OpenBlob(kMemo, rows[static_cast<size_t>(i)].data(), kBlobReadWrite, false, false, size);
  std::string table;
  EXPECT_EQ(EngineErrorCode([&] { c().OpenBlob(kMemo, rows.back().data(), kBlobReadWrite, false, false, size); }, &table),
            NIMBRA_OPENBLOBLIMIT);
  EXPECT_EQ(table, "Akte");
  EXPECT_EQ(c().Blobs().OpenCount(), kMaxOpenBlobs);
  EXPECT_FALSE(c().ValidBlobHandle(kMemo, rows.back().data(), false));
  uint8_t byte = 1;
  EXPECT_EQ(EngineErrorCode([&] { c().PutBlob(kMemo, rows[0].data(), 2147483647, &byte, 1, false); }),
            NIMBRA_INVALIDBLOBOFFSET);
  EXPECT_EQ(EngineErrorCode([&] { c().TruncateBlob(kMemo, rows[0].data(), -1, false); }), NIMBRA_INVALIDBLOBOFFSET);
  c().GetBlobSize(kMemo, rows[0].data(), size, false);
  EXPECT_EQ(size, 0);
  c().FreeAllBlobs(true);
  EXPECT_EQ(c().Blobs().OpenCount(), 0);
}

// Values read back equal at block sizes of 64, 512 and 65,536 bytes, with
// compression 0 and 6; the chains hold the rounded-up quotient of blocks.
TEST_F(CursorBlobsTest, ChainsAtEveryBlockSizeWithAndWithoutCompression) {
  for (const int32_t block_size : {64, 512, 65536}) {
    for (const uint8_t compression : {uint8_t{0}, uint8_t{6}}) {
      SCOPED_TRACE("blocks of " + std::to_string(block_size) + ", compression " + std::to_string(compression));
      Table(block_size, compression);
      for (const size_t size : {size_t{1}, size_t{46}, size_t{47}, size_t{5000}, size_t{200000}}) {
        const std::string value = Text(size, static_cast<uint32_t>(size));
        const int32_t number = Append(c(), "x", value);
        EXPECT_EQ(Memo(number), value) << size;
        const size_t stored =
            compression == 0 ? size
                             : engine_.Compress(reinterpret_cast<const uint8_t*>(value.data()), size, compression).size();
        const size_t per_block = static_cast<size_t>(block_size - 18);
        EXPECT_EQ(Chain(FirstBlock(number)).size(), (stored + per_block - 1) / per_block) << size;
      }
      EXPECT_EQ(testkit::CaptureState(c()).Errors, std::vector<std::string>{});
    }
  }
}

// A smaller value keeps the chain and the blocks in use; a larger one
// reuses the chain before it appends blocks.
TEST_F(CursorBlobsTest, AShrinkKeepsTheChainAndARegrowReusesIt) {
  Table(64);
  const int32_t number = Append(c(), "Tisch", Text(460, 1));  // 10 blocks of 46
  const std::vector<int32_t> chain = Chain(FirstBlock(number));
  ASSERT_EQ(chain.size(), 10u);
  const int32_t used = c().PhysicalBlocksUsed();
  Rewrite(c(), number, Text(50, 2));
  EXPECT_EQ(c().PhysicalBlocksUsed(), used);
  EXPECT_EQ(Chain(FirstBlock(number)), chain);
  EXPECT_EQ(Memo(number), Text(50, 2));
  Rewrite(c(), number, Text(600, 3));  // 14 blocks: the 10, then 4 new
  const std::vector<int32_t> grown = Chain(FirstBlock(number));
  ASSERT_EQ(grown.size(), 14u);
  EXPECT_TRUE(std::equal(chain.begin(), chain.end(), grown.begin()));
  EXPECT_EQ(c().PhysicalBlocksUsed(), used + 4);
  EXPECT_EQ(Memo(number), Text(600, 3));
}

// A deleted record keeps its chain at length 0 with a new signature; an
// append into its slot takes the chain over without a new block.
TEST_F(CursorBlobsTest, ADeletedSlotKeepsItsChainForTheNextAppend) {
  Table(64);
  const int32_t number = Append(c(), "Tisch", Text(200, 1));
  Append(c(), "Stuhl", "");
  const int32_t first = FirstBlock(number);
  const int32_t signature = Signature(number);
  const std::vector<int32_t> chain = Chain(first);
  const int32_t used = c().PhysicalBlocksUsed();
  c().SetCurrentRecord(number);
  Row row(c(), c().CurrentRecordBuffer());
  c().DeleteRecord(row.data());
  const std::vector<uint8_t> deleted = Stored(number);
  EXPECT_EQ(deleted[0], 1);
  EXPECT_EQ(FirstBlock(number), first);
  EXPECT_NE(Signature(number), signature);
  TBlock* block = nullptr;
  ASSERT_TRUE(c().Block(first, false, 0, 1, block));
  EXPECT_EQ(block->TotalLength(), 0);
  EXPECT_EQ(block->Signature(), Signature(number));
  c().PutBlock(block);
  EXPECT_EQ(Append(c(), "Bank", Text(100, 4)), number) << "the free slot";
  EXPECT_EQ(FirstBlock(number), first);
  EXPECT_EQ(Chain(first), chain) << "chains are never shortened";
  EXPECT_EQ(c().PhysicalBlocksUsed(), used);
  EXPECT_EQ(Memo(number), Text(100, 4));
}

// Values written, changed, shrunk and grown, each read back whole through
// a BLOB cache of about 24 blocks (every read of a long value recycles its
// buffers, slots of the BLOB file's slab), and again after a reopen.
TEST_F(CursorBlobsTest, ValuesReadBackAcrossEvictionsAndAReopen) {
  engine_.SetMaxBlobBufferSize(16 * 1024);
  Table(512);
  struct Step {
    const char* What;
    size_t Record;
    size_t Size;
  };
  const Step steps[] = {{"written", 0, 30000}, {"written", 1, 700},  {"written", 2, 494},
                        {"changed", 0, 30000}, {"shrunk", 0, 1200},  {"grown", 1, 45000},
                        {"grown", 0, 31000},   {"shrunk", 1, 1},     {"changed", 2, 495}};
  std::vector<int32_t> numbers;
  std::vector<std::string> values;
  const auto read_back = [&](const std::string& When) {
    for (size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(Memo(numbers[i]), values[i]) << When << ", record " << i;
  };
  uint32_t seed = 0;
  for (const Step& step : steps) {
    const std::string value = Text(step.Size, ++seed);
    if (step.Record == numbers.size()) {
      numbers.push_back(Append(c(), "x", value));
      values.push_back(value);
    } else {
      Rewrite(c(), numbers[step.Record], value);
      values[step.Record] = value;
    }
    read_back(std::string(step.What) + " " + std::to_string(step.Size));
    const TBlobFile& blob = c().DataTable().BlobFile();
    EXPECT_GT(blob.Slab().LiveSlots(), 0u) << "blocks live in the slab";
    EXPECT_LE(blob.Slab().LiveSlots(), static_cast<size_t>(blob.BufferCapacity()));
  }
  cursors_.clear();
  Cursor();
  read_back("after the reopen");
  EXPECT_EQ(testkit::CaptureState(c()).Errors, std::vector<std::string>{});
}

// Blocks appended for new values take buffers that held another value's
// blocks: on disk each ends in zeros past its length, never in the bytes
// its buffer held before.
TEST_F(CursorBlobsTest, AnAppendedBlockShowsNoOtherBlocksBytes) {
  engine_.SetMaxBlobBufferSize(8 * 1024);
  Table(512);
  Append(c(), "gross", std::string(40000, 'Q'));  // fills and recycles every buffer
  std::vector<int32_t> numbers;
  for (int i = 0; i < 20; ++i) numbers.push_back(Append(c(), "klein", Text(100, static_cast<uint32_t>(i))));
  cursors_.clear();
  const std::string bytes = testkit::ReadFile(BlobPath());
  Cursor();
  for (const int32_t number : numbers) {
    const size_t block = static_cast<size_t>(kBlobHeader) + static_cast<size_t>(FirstBlock(number) - 1) * 512;
    ASSERT_LE(block + 512, bytes.size());
    EXPECT_EQ(bytes.substr(block + 18 + 100, 512 - 18 - 100), std::string(512 - 18 - 100, '\0')) << number;
  }
}

// A random 8 MiB value with compression 0 and 6: 2,048 blocks, eight times
// the 1 MiB BLOB cache and eight pieces (the soak variant in
// cursor_blobs_soak_test.cpp takes several hundred MiB).
TEST(CursorLargeBlobTest, An8MiBValueReadsBackWholeAndInPieces) {
  for (const uint8_t compression : {uint8_t{0}, uint8_t{6}}) {
    SCOPED_TRACE("compression " + std::to_string(compression));
    testkit::TempDir dir;
    testkit::CheckLargeBlob(dir.path(), {.Size = size_t{8} << 20, .Compression = compression});
  }
}

// Copies made for triggers are never written and take no new signature.
struct CopyingTrigger {
  int Copies = 0;
  static void Callback(void* ClientData, int32_t TriggerType, TDataSession*, TDataDirectory*, TDataCursor* Cursor,
                       int32_t, uint8_t*, const uint8_t* OldRecordBuffer) {
    if (TriggerType != kTriggerBeforeUpdate) return;
    auto* self = static_cast<CopyingTrigger*>(ClientData);
    uint8_t* old = const_cast<uint8_t*>(OldRecordBuffer);
    Cursor->CreateBlobCopies(old, false);
    // A copy takes no writes, and would not be written if it did.
    Cursor->PutBlob(kMemo, old, 0, reinterpret_cast<const uint8_t*>("KOPIE"), 5, false);
    self->Copies = Cursor->Blobs().OpenCount();
  }
};

TEST_F(CursorBlobsTest, TriggerCopiesAreNeverWrittenAndReleasedAfterTheChange) {
  Table();
  const int32_t number = Append(c(), "Tisch", "Eiche");
  CopyingTrigger trigger;
  engine_.SetTriggerCallback(&trigger, &CopyingTrigger::Callback);
  c().SetCurrentRecord(number);
  Row row(c(), c().CurrentRecordBuffer());
  ASSERT_EQ(c().GetCurrentRecord(row.data(), true), 0);
  row.Set("Name", "Esstisch");
  const int32_t signature = Signature(number);
  c().ModifyRecord(row.data());
  engine_.SetTriggerCallback(nullptr, nullptr);
  EXPECT_EQ(trigger.Copies, 1);
  EXPECT_EQ(c().Blobs().OpenCount(), 0) << "ModifyRecord cleared the copies";
  EXPECT_EQ(Memo(number), "Eiche");
  EXPECT_EQ(Signature(number), signature);
}

// A user buffer still open after the post reads its own bytes, not the
// stored (compressed) ones; its next post writes its new value again.
TEST_F(CursorBlobsTest, AnOpenBufferReadsItsOwnBytesAfterThePost) {
  Table(512, 6);
  Row row(c());
  row.Set("Name", "Tisch").SetMemo("Memo", Text(3000, 9));
  c().AppendRecord(row.data());
  EXPECT_EQ(row.Memo("Memo"), Text(3000, 9));
  row.SetMemo("Memo", Text(2000, 10));
  c().ModifyRecord(row.data());
  EXPECT_EQ(row.Memo("Memo"), Text(2000, 10));
  c().FreeAllBlobs(true);
  EXPECT_EQ(Memo(1), Text(2000, 10));
}

// A BLOB rewritten through another cursor is found again through the
// stored record's new signature; one of a record another session deleted
// raises 8708.
TEST_F(CursorBlobsTest, ABlobChangedElsewhere) {
  Table(64);
  const int32_t number = Append(c(), "Tisch", Text(100, 1));
  c().SetCurrentRecord(number);
  Row read(c());
  ASSERT_EQ(c().GetCurrentRecord(read.data(), false), 0);
  const std::vector<uint8_t> old_record = read.Bytes();
  TDataCursor& other = Cursor();
  Rewrite(other, number, Text(300, 2));  // the chain grows in place: block 1 has a new signature
  Row stale(c(), old_record.data());
  EXPECT_EQ(stale.Memo("Memo"), Text(300, 2));
  EXPECT_EQ(Signature(number), c().GetBlobSignature(kMemo, stale.data(), false));
  testkit::TestDatabase session(engine_, db_->Directory().Directory());
  auto elsewhere = testkit::OpenTableCursor(session.Directory(), "Akte", {.Exclusive = false});
  elsewhere->SetCurrentRecord(number);
  Row doomed(*elsewhere, elsewhere->CurrentRecordBuffer());
  elsewhere->DeleteRecord(doomed.data());
  Append(*elsewhere, "Bank", Text(20, 3));  // takes the slot and its chain
  elsewhere.reset();
  Row gone(c(), old_record.data());
  int32_t size = 0;
  EXPECT_EQ(EngineErrorCode([&] { c().OpenBlob(kMemo, gone.data(), kBlobRead, false, false, size); }),
            NIMBRA_KEYORRECDELETED);
}

// Damaged chains raise 8963 or 8711 (a damaged compressed value 15002) with
// the table's name, write nothing and allocate no more than the file holds.
TEST_F(CursorBlobsTest, DamagedChainsRaiseAndWriteNothing) {
  struct Case {
    const char* what;
    int64_t offset;  // from the first block's start: 0 prev, 4 next, 8 length, 10 sig, 14 total
    int32_t value;
    uint16_t code;
  };
  const Case cases[] = {
      {"a loop", 4, 1, NIMBRA_MEMOCORRUPT},
      {"a link out of range", 4, 999, NIMBRA_MEMOCORRUPT},
      {"a negative link", 4, -3, NIMBRA_MEMOCORRUPT},
      {"a length beyond the file", 14, 2000000000, NIMBRA_MEMOCORRUPT},
      {"a chain ending early", 4, 0, NIMBRA_ENDOFBLOB},
  };
  for (const bool compressed : {false, true}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(k.what) + (compressed ? ", compressed" : ""));
      Table(64, compressed ? 6 : 0);
      const int32_t number = Append(c(), "Tisch", Text(1000, 7));
      const int32_t first = FirstBlock(number);
      ASSERT_EQ(first, 1);
      std::string bytes = testkit::ReadFile(BlobPath());
      PutLEInt32(reinterpret_cast<uint8_t*>(bytes.data()) + kBlobHeader + k.offset, k.value);
      cursors_.clear();
      testkit::WriteFile(BlobPath(), bytes);
      TDataCursor& cursor = Cursor();
      Row row(cursor, testkit::ReadStoredRecord(cursor, number).data());
      int32_t size = 0;
      std::string table;
      EXPECT_EQ(EngineErrorCode([&] { cursor.OpenBlob(kMemo, row.data(), kBlobRead, false, false, size); }, &table),
                k.code);
      EXPECT_EQ(table, "Akte");
      cursors_.clear();
      EXPECT_EQ(testkit::ReadFile(BlobPath()), bytes);
    }
    // A compressed value whose stream is damaged.
    if (!compressed) continue;
    Table(64, 6);
    const int32_t number = Append(c(), "Tisch", Text(1000, 7));
    std::string bytes = testkit::ReadFile(BlobPath());
    bytes[kBlobHeader + 18 + 5] ^= 0x55;
    cursors_.clear();
    testkit::WriteFile(BlobPath(), bytes);
    TDataCursor& cursor = Cursor();
    Row row(cursor, testkit::ReadStoredRecord(cursor, number).data());
    int32_t size = 0;
    EXPECT_EQ(EngineErrorCode([&] { cursor.OpenBlob(kMemo, row.data(), kBlobRead, false, false, size); }),
              NIMBRA_UNCOMPRESS);
  }
}

// A chain whose links past its value loop back: the value reads, but a
// larger value would follow the links into a block it has written already.
// The rewrite raises 8963 and the files keep their bytes.
TEST_F(CursorBlobsTest, ARewriteIntoALoopingChainRaisesAndWritesNothing) {
  Table(64);
  const int32_t number = Append(c(), "Tisch", Text(80, 1));  // blocks 1 and 2
  ASSERT_EQ(Chain(FirstBlock(number)), (std::vector<int32_t>{1, 2}));
  std::string bytes = testkit::ReadFile(BlobPath());
  PutLEInt32(reinterpret_cast<uint8_t*>(bytes.data()) + kBlobHeader + 64 + 4, 1);
  cursors_.clear();
  testkit::WriteFile(BlobPath(), bytes);
  const std::string data = testkit::ReadFile(db_->Directory().Directory() + "Akte.dat");
  TDataCursor& cursor = Cursor();
  EXPECT_EQ(Row(cursor, testkit::ReadStoredRecord(cursor, number).data()).Memo("Memo"), Text(80, 1));
  std::string table;
  EXPECT_EQ(EngineErrorCode([&] { Rewrite(cursor, number, Text(500, 2)); }, &table), NIMBRA_MEMOCORRUPT);
  EXPECT_EQ(table, "Akte");
  cursors_.clear();
  EXPECT_EQ(testkit::ReadFile(BlobPath()), bytes);
  EXPECT_EQ(testkit::ReadFile(db_->Directory().Directory() + "Akte.dat"), data);
}

}  // namespace
}  // namespace nimbra
