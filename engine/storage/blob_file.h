// TBlobFile: a table's BLOB file on the block cache; its blocks (TBlock)
// hold the chains of the table's BLOB values. Layout: the 512-byte
// TBlobHeader, then block n at 512 + (n - 1) x BlobBlockSize (the byte
// formats are in blob_records.h). The block size is the data file's; the
// data file is opened first.
//
// Opening refuses, and leaves the file closed: another version (12035 /
// 12036), a foreign signature (12036), a header cut short (9217). A block size
// outside 64..65536 serves no block (8963).
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/blob_block.h"
#include "engine/storage/blob_records.h"
#include "engine/storage/buffered_file.h"

namespace nimbra {

class TDataFile;

class TBlobFile : public TBufferedFile {
 public:
  TBlobFile(TStorageTable& Table, const TDataFile& DataFile);

  void CreateFile() override;
  void OpenFile() override;

  std::unique_ptr<TBuffer> NewBuffer() override;
  [[noreturn]] void RaiseBuffersCorrupt() override;
  void CheckFileFull() override;
  void IncBlocksUsed() override;
  int32_t MaxBufferCount() override;
  // As the data file's: a quarter of the cache, so that a BLOB's chain is
  // read in runs of the blocks its value still needs.
  int32_t ReadAheadBufferCount() override { return std::max(BufferCapacity() / 4, 1); }
  int32_t IOBlockSize() override;
  int32_t BufferSize() override;
  int64_t HeaderSize() override { return kBlobHeaderSize; }
  int32_t IOBlocksUsed() override { return FHeader.NextEndingBlock - 1; }
  int32_t LastUpdateStamp() override { return FHeader.UpdateStamp; }
  uint8_t MRUBuffers() override { return 4; }
  uint8_t BufferExpand() override { return 32; }
  // The blocks the calling cursor's value still needs, at most
  // ReadAheadBuffers (1 without a cursor).
  int32_t ReadAheadCount(TStorageCursor* Cursor, uint8_t Direction) override;

  void ReadHeader() override;
  bool WriteHeader(bool ForceHeader) override;
  void UpdateHeaderStamp() override;
  void ClearHeader() override;
  // 8961 when NextFreeBlock is not a valid block number.
  void CheckHeader() override;
  // Logs through the cursor's DoLog; repair cuts a partial block and writes the
  // header; verify writes nothing and leaves nothing dirty.
  bool RepairHeader(TStorageCursor* Cursor, bool VerifyOnly) override;
  bool CheckForChanges() override;
  void SetUpdateStamp(int32_t Value) override;
  void SaveHeaderStateTo(std::vector<uint8_t>& State) override;
  void RestoreHeaderState(const std::vector<uint8_t>& State) override;
  void KeepOperationHeader() override { FOperationHeaderCopy = FHeader; }
  void RestoreOperationHeader() override { FHeader = FOperationHeaderCopy; }

  const TBlobHeader& Header() const { return FHeader; }
  // A remote table: the header its server sent (no file is opened), taken
  // over whole (not dirty).
  void TakeRemoteHeader(const TBlobHeader& Header);
  bool HeaderIsDirty() const { return FHeader.IsDirty; }
  // The table's flag, from the data file: header and each block are then
  // enciphered as one unit.
  bool Encrypted() const;
  // NextFreeBlock when the chain is not empty, else NextEndingBlock.
  int32_t NextFreeBlockNumber() const;
  void SetNextFreeBlockNumber(int32_t Value);
  bool IsValidBlockNumber(int32_t Number) const;
  // Block is the free chain's head: its NextNumber becomes the new head. A
  // link that is neither 0 nor another block in the file raises 8963.
  void TakeFreeBlock(const TBlock& Block);
  // Block becomes the free chain's head.
  void FreeBlock(TBlock& Block);

 private:
  std::optional<THeaderLayout> HeaderLayout() const override;
  [[noreturn]] void RaiseTableError(uint16_t Code);
  void ReadHeaderBytes();

  const TDataFile& FDataFile;
  TBlobHeader FHeader;
  TBlobHeader FOperationHeaderCopy;  // the header when the running operation began
};

}  // namespace nimbra
