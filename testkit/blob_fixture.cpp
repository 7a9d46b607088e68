/*
 * Stores, reads and frees BLOB values as chains of blocks, working directly on the BLOB file's
 * buffers. WriteBlob returns the first block and signature, PutBlobField and GetBlobField carry
 * that pair to and from a record, and ReadBlob and FreeBlob follow the chain from its first block.
 * Each block obtained is held until PutBuffer gives it back.
 */
#include "testkit/blob_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/storage/blob_block.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/le_bytes.h"

namespace testkit {

using nimbra::TBlobFile;
using nimbra::TBlock;
using nimbra::TBuffer;

namespace {

// On failure the test is marked failed and null comes back, so callers stop. A block that is
// returned must be released with PutBuffer.
TBlock* GetBlock(nimbra::TStorageCursor* Cursor, TBlobFile& BlobFile, int32_t Number) {
  TBuffer* buffer = nullptr;
  if (!BlobFile.GetBuffer(Cursor, 0, Number, false, TBlobFile::kDirectionNone, buffer)) {
    ADD_FAILURE() << "the BLOB file changed under the test";
    return nullptr;
  }
  return static_cast<TBlock*>(buffer);
}

// The free chain's head (taken off it) or a new block at the end, emptied,
// held and dirty.
TBlock* NewBlock(nimbra::TStorageCursor* Cursor, TBlobFile& BlobFile) {
  // When the free chain is empty, the next free number is the file's end, so comparing the two
  // tells a reused block from an appended one.
  const int32_t number = BlobFile.NextFreeBlockNumber();
  const bool from_chain = number != BlobFile.Header().NextEndingBlock;
  TBlock* block = GetBlock(Cursor, BlobFile, number);
  if (block == nullptr) return nullptr;
  if (from_chain) {
    // The block leaves the free chain before Initialize empties it, and its number is set again
    // afterwards.
    BlobFile.TakeFreeBlock(*block);
    block->Initialize(0);
    block->SetNumber(number);
  }
  block->SetIsDirty(true);
  return block;
}

}  // namespace

// The value is cut into pieces of BufferSize: with 500 bytes per block, 1,200 bytes take blocks of
// 500, 500 and 200. A signature is drawn only for a value that is not empty.
StoredBlob WriteBlob(nimbra::TStorageCursor* Cursor, nimbra::TDataFile& DataFile, TBlobFile& BlobFile,
                     std::string_view Value) {
  StoredBlob stored;
  if (Value.empty()) return stored;
  stored.Signature = DataFile.NextBlobSignature();
  const size_t per_block = static_cast<size_t>(BlobFile.BufferSize());
  TBlock* previous = nullptr;
  for (size_t offset = 0; offset < Value.size(); offset += per_block) {
    TBlock* block = NewBlock(Cursor, BlobFile);
    if (block == nullptr) break;
    const size_t length = std::min(per_block, Value.size() - offset);
    block->PutBlockData(0, static_cast<uint32_t>(length), reinterpret_cast<const uint8_t*>(Value.data() + offset));
    if (previous == nullptr) {
      stored.FirstBlock = block->Number();
      block->SetSignature(stored.Signature);
      block->SetTotalLength(static_cast<int32_t>(Value.size()));
    } else {
      block->SetPrevNumber(previous->Number());
      // The previous block is still held here because its forward link needs a number known only
      // once the next block exists. At most two blocks are held at a time.
      previous->SetNextNumber(block->Number());
      BlobFile.PutBuffer(previous);
    }
    previous = block;
  }
  // The last block is released without a forward link, and a next number of 0 ends the chain for
  // the readers.
  if (previous != nullptr) BlobFile.PutBuffer(previous);
  return stored;
}

std::string ReadBlob(nimbra::TStorageCursor* Cursor, TBlobFile& BlobFile, int32_t FirstBlock, int32_t Signature) {
  std::string value;
  int32_t next = FirstBlock;
  for (int32_t steps = 0; next != 0; ++steps) {
    // A sound chain cannot have more blocks than the file, so the step count stops a chain that
    // loops back on itself.
    if (!BlobFile.IsValidBlockNumber(next) || steps >= BlobFile.IOBlocksUsed()) {
      ADD_FAILURE() << "BLOB chain from block " << FirstBlock << " leaves the file at " << next;
      break;
    }
    TBlock* block = GetBlock(Cursor, BlobFile, next);
    if (block == nullptr) break;
    if (next == FirstBlock) {
      EXPECT_EQ(block->Signature(), Signature) << "block " << next;
    }
    std::vector<uint8_t> data(static_cast<size_t>(BlobFile.BufferSize()));
    const uint16_t got = block->GetBlockData(0, static_cast<uint32_t>(data.size()), data.data());
    // Only the bytes the block reports are appended, since the last block is usually not full.
    value.append(reinterpret_cast<const char*>(data.data()), got);
    next = block->NextNumber();
    BlobFile.PutBuffer(block);
  }
  return value;
}

void FreeBlob(nimbra::TStorageCursor* Cursor, TBlobFile& BlobFile, int32_t FirstBlock) {
  int32_t next = FirstBlock;
  for (int32_t steps = 0; next != 0 && steps < BlobFile.IOBlocksUsed(); ++steps) {
    TBlock* block = GetBlock(Cursor, BlobFile, next);
    if (block == nullptr) return;
    // The link is read before FreeBlock, which puts the block on the free chain and so gives it
    // another successor.
    next = block->NextNumber();
    BlobFile.FreeBlock(*block);
    BlobFile.PutBuffer(block);
  }
}

// The slot takes 9 bytes: the null byte at 0, the first block at 1 to 4 and the signature at 5 to
// 8, both little-endian.
void PutBlobField(const nimbra::TFieldDefinition& Field, uint8_t* Record, const StoredBlob& Blob) {
  uint8_t* slot = Record + Field.Offset;
  slot[0] = 1;
  nimbra::PutLEInt32(slot + 1, Blob.FirstBlock);
  nimbra::PutLEInt32(slot + 5, Blob.Signature);
}

// A null field gives 0 and 0, the same pair that an empty value stored by WriteBlob gives, so the
// result does not tell the two apart.
StoredBlob GetBlobField(const nimbra::TFieldDefinition& Field, const uint8_t* Record) {
  const uint8_t* slot = Record + Field.Offset;
  if (slot[0] == 0) return {};
  return {nimbra::GetLEInt32(slot + 1), nimbra::GetLEInt32(slot + 5)};
}

}  // namespace testkit
