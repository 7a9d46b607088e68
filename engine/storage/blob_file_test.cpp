// The BLOB file on real files: a value as a chain of blocks written,
// reopened and read back; the open refusals; damaged blocks and block
// sizes; the free-block chain; verify and repair of the header.
#include "engine/storage/blob_file.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/blob_buffer.h"
#include "engine/storage/blob_file_test_fixture.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/le_bytes.h"
#include "engine/util/field_type_codes.h"
#include "testkit/engine_error_code.h"
#include "testkit/fake_storage.h"

namespace nimbra::blob_file_test {
namespace {

using testkit::EngineErrorCode;

using BlobFileTest = BlobFileFixture<testkit::FakeStorage>;

// The loop follows NextNumber from block 1 until 0, so it tests the links on disk as well as the
// data. At 494 bytes a block, 1000 bytes split into 494 + 494 + 12, and only the first block
// carries the signature and the total length.
TEST_F(BlobFileTest, ValueChainReopensAndReadsBack) {
  WriteValue();
  EXPECT_EQ(testkit::ReadFile(path_).size(), 512u + 4 * 512);
  auto file = NewFile();
  file->OpenFile();
  EXPECT_EQ(file->IOBlocksUsed(), 4);
  // WriteValue freed block 4, so the chain offers it before a new block 5.
  EXPECT_EQ(file->NextFreeBlockNumber(), 4);
  std::vector<uint8_t> read(1000);
  uint32_t done = 0;
  const uint16_t lengths[] = {494, 494, 12};
  for (int32_t n = 1; n != 0;) {
    TBlock* block = Get(*file, n);
    EXPECT_EQ(block->Length(), lengths[n - 1]);
    EXPECT_EQ(block->Signature(), n == 1 ? 7 : 0);
    EXPECT_EQ(block->TotalLength(), n == 1 ? 1000 : 0);
    done += block->GetBlockData(0, kData, read.data() + done);
    n = block->NextNumber();
    file->PutBuffer(block);
  }
  EXPECT_EQ(read, value_);

  TBlock* last = Get(*file, 3);
  // One byte more than the 494 a block holds is refused. Block 3 holds 12 bytes, so truncating it
  // to 494 would lengthen it, which is refused with the same code. Neither call may mark the block
  // dirty.
  EXPECT_EQ(EngineErrorCode([&] { last->PutBlockData(0, kData + 1, value_.data()); }), NIMBRA_INVALIDBLOBLEN);
  EXPECT_EQ(EngineErrorCode([&] { last->TruncateBlockData(kData); }), NIMBRA_INVALIDBLOBLEN);
  EXPECT_FALSE(last->IsDirty());
  last->TruncateBlockData(5);
  EXPECT_EQ(last->Length(), 5);
  EXPECT_TRUE(last->IsDirty());
  file->PutBuffer(last);
  file->FreeBuffers();
}

// A miss reads the blocks the cursor's value still needs, at most the
// file's read-ahead buffers, and at least the block asked for.
TEST_F(BlobFileTest, ReadAheadFollowsTheCursorsRemainingBlocks) {
  WriteValue();
  auto file = NewFile();
  file->OpenFile();
  file->SetReadAheadBuffers(8);
  struct Case {
    int32_t RemainingBlocks;
    int32_t Cached;
  };
  // With 0 blocks remaining, the block asked for is still read. With 20, the limit of 8 applies,
  // but the file has only four blocks to cache.
  for (const Case c : {Case{0, 1}, Case{1, 1}, Case{3, 3}, Case{20, 4}}) {
    SCOPED_TRACE(c.RemainingBlocks);
    // Emptying the cache makes each case start with a miss, so BufferCount shows what that one
    // read brought in.
    file->FreeBuffers();
    cursor_.SetReadAheadBlocks(c.RemainingBlocks);
    TBuffer* buffer = nullptr;
    ASSERT_TRUE(file->GetBuffer(&cursor_, 0, 1, true, TBufferedFile::kDirectionForward, buffer));
    file->PutBuffer(buffer);
    EXPECT_EQ(file->BufferCount(), c.Cached);
  }
}

TEST_F(BlobFileTest, DamagedHeaderIsRefusedAndLeavesTheFileClosed) {
  struct Case {
    const char* What;
    std::function<void(std::string&)> Edit;
    uint16_t Code;
  };
  // Each edit spoils one thing. Versions on either side of 6 get different codes, the newer one
  // sharing its code with a foreign signature, and 100 bytes end inside the 512-byte header.
  const Case cases[] = {
      {"older version", [](std::string& b) { b[8] = 5; }, NIMBRA_OLDVERSION},
      {"newer version", [](std::string& b) { b[8] = 9; }, NIMBRA_BADSIGNATURE},
      {"foreign signature", [](std::string& b) { b[20] ^= 0x01; }, NIMBRA_BADSIGNATURE},
      {"header cut short", [](std::string& b) { b.resize(100); }, NIMBRA_READERR},
  };
  WriteValue();
  const std::string sound = testkit::ReadFile(path_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    // The sound bytes are put back first, so the damage of one case does not carry into the next.
    testkit::WriteFile(path_, sound);
    Damage(c.Edit);
    auto file = NewFile();
    EXPECT_EQ(EngineErrorCode([&] { file->OpenFile(); }), c.Code);
    EXPECT_FALSE(file->IsOpen());
  }
}

TEST_F(BlobFileTest, DamagedBlocksAndBlockSizesServeNoData) {
  WriteValue();
  // Block 3's Length (at 512 + 2 x 512 + 8) past the data area.
  Damage([](std::string& b) { b[512 + 1024 + 8] = static_cast<char>(0xEF); b[512 + 1024 + 9] = 1; });
  {
    auto file = NewFile();
    file->OpenFile();
    TBlock* block = Get(*file, 3);
    std::vector<uint8_t> out(kData);
    // The damaged bytes EF 01 read as 0x01EF = 495, one more than the data area holds. The stored
    // length is tested on writing too, so even a one-byte write is refused.
    EXPECT_EQ(EngineErrorCode([&] { block->GetBlockData(0, kData, out.data()); }), NIMBRA_MEMOCORRUPT);
    EXPECT_EQ(EngineErrorCode([&] { block->PutBlockData(0, 1, out.data()); }), NIMBRA_MEMOCORRUPT);
    file->PutBuffer(block);
  }
  // 63 and 65537 lie just outside the accepted range. Opening still succeeds, because it checks
  // the BLOB header alone; the first request for a block fails in NewBuffer and leaves the
  // caller's pointer null.
  for (int32_t size : {0, 63, 65537, -512}) {
    SCOPED_TRACE(size);
    SetBlockSize(size);
    auto file = NewFile();
    file->OpenFile();
    TBuffer* buffer = nullptr;
    EXPECT_EQ(EngineErrorCode([&] { file->GetBuffer(&cursor_, 0, 1, false, 0, buffer); }), NIMBRA_MEMOCORRUPT);
    EXPECT_EQ(buffer, nullptr);
  }
}

TEST_F(BlobFileTest, FreeChainHandsOutOnlyFreeBlocks) {
  WriteValue();
  auto file = NewFile();
  file->OpenFile();
  EXPECT_TRUE(file->IsValidBlockNumber(0));
  EXPECT_FALSE(file->IsValidBlockNumber(5));
  TBlock* head = Get(*file, 4);
  // 5 is past the end, 4 is the block itself and -1 is negative. Each is refused before the header
  // changes, so the free pointer stays at 4.
  for (int32_t link : {5, 4, -1}) {
    head->SetNextNumber(link);
    EXPECT_EQ(EngineErrorCode([&] { file->TakeFreeBlock(*head); }), NIMBRA_MEMOCORRUPT) << link;
    EXPECT_EQ(file->NextFreeBlockNumber(), 4);
  }
  // Taking the last free block empties the chain, so the next number falls back to
  // NextEndingBlock, 5.
  head->SetNextNumber(0);
  file->TakeFreeBlock(*head);
  EXPECT_EQ(file->NextFreeBlockNumber(), 5);
  file->PutBuffer(head);
  file->FreeBuffers();

  auto empty = std::make_unique<TBlobFile>(table_, data_);
  empty->SetFileName(dir_.file("Leer.blb"));
  empty->CreateFile();
  EXPECT_TRUE(empty->IsValidBlockNumber(0));
  EXPECT_FALSE(empty->IsValidBlockNumber(1));
}

TEST_F(BlobFileTest, VerifyChangesNothingRepairCutsThePartialBlock) {
  WriteValue();
  // Leaves 512 + 1536 + 100 = 2148 bytes: three whole blocks and a fragment, under a header that
  // still counts four blocks with block 4 free.
  Damage([](std::string& b) {
    b.resize(512 + 3 * 512);
    b.append(100, 'x');
  });
  const std::string before = testkit::ReadFile(path_);
  // A reference to the cursor's log, so it shows lines logged after this point and is empty again
  // after ClearLog.
  const std::vector<std::string>& lines = cursor_.LogLines();
  auto file = NewFile();
  file->OpenFile();
  EXPECT_FALSE(file->RepairHeader(&cursor_, true));
  EXPECT_FALSE(file->HeaderIsDirty());
  // An unforced write that returns false shows that verify left nothing to be written later.
  EXPECT_FALSE(file->WriteHeader(false));
  file->CloseFile();
  EXPECT_EQ(testkit::ReadFile(path_), before);
  // The free pointer (4) is still inside the header's block count.
  EXPECT_EQ(lines, (std::vector<std::string>{"BLOB blocks not aligned on even block size boundaries",
                                             "Physical BLOB block count not correct"}));

  cursor_.ClearLog();
  file->OpenFile();
  // Repair returns false for what it found, although it corrects it. Once the count drops to three
  // blocks, the free pointer 4 is out of range and is reset to 0, a step the verify above had no
  // cause to report.
  EXPECT_FALSE(file->RepairHeader(&cursor_, false));
  EXPECT_EQ(file->Header().NextEndingBlock, 4);
  EXPECT_EQ(file->Header().NextFreeBlock, 0);
  file->CloseFile();
  EXPECT_EQ(testkit::ReadFile(path_).size(), 512u + 3 * 512);
  file->OpenFile();
  // A second verify finds the repaired file in order, and the strict check raises nothing.
  EXPECT_TRUE(file->RepairHeader(&cursor_, true));
  file->CheckHeader();
}

// A memo field compressed at level 6 stores one zlib stream over its block
// chain: the blocks' data, taken from the file apart from the engine, is a
// stream plain zlib inflates to the value. A chain cut short (its last block
// lost) is refused with 15002 and the stored bytes stay.
TEST_F(BlobFileTest, CompressedMemoIsAZlibStreamAcrossBlocks) {
  std::vector<uint8_t> memo(3000);
  // The fixed seed gives the same text on each run. Random letters carry about 4.7 bits each, so
  // 3000 of them stay near 1,760 bytes or more when compressed, well over the 988 that two blocks
  // hold.
  std::mt19937 random(6);
  for (uint8_t& c : memo) c = static_cast<uint8_t>('a' + random() % 26);
  TFieldDefinition field;
  field.DataType = kTypeBlob;
  field.SubType = kSubTypeMemo;
  field.Compression = 6;
  TBlobBuffer value(cursor_);
  value.SetFieldDefinition(&field);
  value.SetSize(memo.size());
  std::copy(memo.begin(), memo.end(), value.Buffer());
  value.CompressBuffer();
  const std::vector<uint8_t> stream(value.Buffer(), value.Buffer() + value.Size());
  ASSERT_GT(stream.size(), 2 * kData);  // three blocks or more

  {
    auto file = NewFile();
    file->CreateFile();
    int32_t previous = 0;
    TBlock* last = nullptr;
    for (uint32_t done = 0; done < stream.size();) {
      TBlock* block = Get(*file, file->NextFreeBlockNumber());
      done += block->PutBlockData(0, std::min<uint32_t>(kData, stream.size() - done), stream.data() + done);
      block->SetPrevNumber(previous);
      if (previous == 0) {
        block->SetSignature(7);
        // The total length is that of the compressed stream as stored, not the memo's 3000 bytes.
        block->SetTotalLength(static_cast<int32_t>(stream.size()));
      } else {
        // A block's next link is known only once its follower has been fetched, so each block is
        // held until then and put back here; the last one is put back after the loop.
        last->SetNextNumber(block->Number());
        file->PutBuffer(last);
      }
      previous = block->Number();
      last = block;
    }
    file->PutBuffer(last);
    file->FlushBuffers();
    file->WriteHeader(false);
    file->CloseFile();
  }

  const std::string bytes = testkit::ReadFile(path_);
  std::vector<uint8_t> stored;
  std::vector<size_t> lengths;
  // Reads the blocks without the engine: the length at offset 8, the data from offset 18. File
  // order is chain order here, because the blocks were taken one after another from a new file.
  for (size_t offset = 512; offset < bytes.size(); offset += kBlockSize) {
    const auto* block = reinterpret_cast<const uint8_t*>(bytes.data()) + offset;
    lengths.push_back(GetLE16(block + 8));
    stored.insert(stored.end(), block + 18, block + 18 + lengths.back());
  }
  EXPECT_EQ(stored, stream);
  std::vector<uint8_t> inflated(memo.size());
  uLongf length = inflated.size();
  ASSERT_EQ(uncompress(inflated.data(), &length, stored.data(), stored.size()), Z_OK);
  EXPECT_EQ(length, memo.size());
  EXPECT_EQ(inflated, memo);

  value.DecompressBuffer();
  EXPECT_EQ(std::vector<uint8_t>(value.Buffer(), value.Buffer() + value.Size()), memo);

  // Dropping the last block's bytes takes away the end of the zlib stream.
  const std::vector<uint8_t> cut(stored.begin(), stored.end() - static_cast<std::ptrdiff_t>(lengths.back()));
  TBlobBuffer truncated(cursor_);
  truncated.SetFieldDefinition(&field);
  truncated.SetSize(cut.size());
  std::copy(cut.begin(), cut.end(), truncated.Buffer());
  EXPECT_EQ(EngineErrorCode([&] { truncated.DecompressBuffer(); }), NIMBRA_UNCOMPRESS);
  // The failed call must leave both the size and the bytes of the buffer as they were.
  EXPECT_EQ(std::vector<uint8_t>(truncated.Buffer(), truncated.Buffer() + truncated.Size()), cut);
}

}  // namespace
}  // namespace nimbra::blob_file_test
