// A test kind of block-cached table file: a 64-byte header followed by
// blocks of a settable size, with settable cache capacity, read-ahead,
// cluster size and full-table limit. Its buffers are plain TBuffer objects (content = the
// block's bytes).
//
// Header (little-endian): 0..3 blocks used, 4..7 update stamp, 8..63 zero.
// Corruption is 8962 naming the table and database; a full table 9479.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/buffered_file.h"

namespace testkit {

class TestBlockFile : public nimbra::TBufferedFile {
 public:
  static constexpr int64_t kHeaderSize = 64;

  explicit TestBlockFile(nimbra::TStorageTable& Table, int32_t BlockSize = 16, int32_t Capacity = 8);

  // Creates the file with an empty header, or opens it and reads the header;
  // both then initialise the cache.
  void CreateTestFile();
  void OpenTestFile();

  void SetBlockSize(int32_t Value) { block_size_ = Value; }
  void SetCapacity(int32_t Value) { capacity_ = Value; }
  void SetReadAhead(int32_t Value) { read_ahead_ = Value; }
  void SetReadAheadBufferCount(int32_t Value) { read_ahead_buffers_ = Value; }
  void SetClusterSize(int32_t Value) { cluster_size_ = Value; }
  void SetBufferObjectSize(int32_t Value) { buffer_object_size_ = Value; }
  void SetMaxBlocks(int32_t Value) { max_blocks_ = Value; }
  bool HeaderDirty() const { return header_dirty_; }
  int32_t UpdateStamp() const { return update_stamp_; }

  std::unique_ptr<nimbra::TBuffer> NewBuffer() override;
  [[noreturn]] void RaiseBuffersCorrupt() override;
  void CheckFileFull() override;
  void IncBlocksUsed() override;
  int32_t MaxBufferCount() override { return capacity_; }
  int32_t ReadAheadBufferCount() override { return read_ahead_buffers_; }
  int32_t IOBlockSize() override { return block_size_; }
  int32_t BufferSize() override { return block_size_; }
  int64_t HeaderSize() override { return kHeaderSize; }
  int32_t IOBlocksUsed() override { return blocks_used_; }
  int32_t LastUpdateStamp() override { return update_stamp_; }
  uint8_t MRUBuffers() override { return 4; }
  uint8_t BufferExpand() override { return 4; }
  int32_t ReadAheadCount(nimbra::TStorageCursor* Cursor, uint8_t Direction) override;
  int32_t ClusterSize() override { return cluster_size_; }
  int32_t BufferObjectSize() override { return buffer_object_size_; }
  void ReadHeader() override;
  bool WriteHeader(bool ForceHeader) override;
  void UpdateHeaderStamp() override;
  void ClearHeader() override;
  void CheckHeader() override {}
  bool RepairHeader(nimbra::TStorageCursor*, bool) override { return false; }
  bool CheckForChanges() override;
  void SetUpdateStamp(int32_t Value) override;
  void SaveHeaderStateTo(std::vector<uint8_t>& State) override;
  void RestoreHeaderState(const std::vector<uint8_t>& State) override;

 private:
  std::vector<uint8_t> HeaderBytes() const;
  void SetFromHeaderBytes(const uint8_t* Bytes);

  int32_t block_size_;
  int32_t capacity_;
  int32_t read_ahead_ = 1;
  int32_t read_ahead_buffers_ = 1;
  int32_t cluster_size_ = 1;
  int32_t buffer_object_size_ = 0;
  int32_t max_blocks_ = 1 << 30;
  int32_t blocks_used_ = 0;
  int32_t update_stamp_ = 0;
  bool header_dirty_ = false;
};

}  // namespace testkit
