// The block cache suites' fixture: files of the test kind of numbered
// blocks on fault files, fetched and changed through the table that Tables
// gives it and a cursor it binds per opened file (its members dir_, engine_,
// plan_ and table_, and BindCursor(Exclusive)), with the fault injector's
// records as proof of what reached the disk.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/buffered_file.h"
#include "testkit/fault_file.h"
#include "testkit/storage_test_file.h"
#include "testkit/temp_dir.h"

namespace nimbra::buffered_file_test {

using testkit::FaultOp;
using testkit::IORecord;

constexpr int32_t kBlock = 16;
constexpr int64_t kHeader = testkit::TestBlockFile::kHeaderSize;
constexpr uint8_t kForward = TBufferedFile::kDirectionForward;
constexpr uint8_t kBackward = TBufferedFile::kDirectionBackward;

inline int64_t Offset(int32_t block) { return kHeader + static_cast<int64_t>(block - 1) * kBlock; }

template <typename Tables>
class BlockCacheFixture : public ::testing::Test, protected Tables {
 protected:
  BlockCacheFixture() : Tables("orders") {}

  // A file of `blocks` blocks on disk, block n filled with the byte n, opened
  // shared or exclusively with a cache of `capacity` buffers.
  void Open(int32_t blocks, int32_t capacity, bool exclusive = false) {
    std::string bytes(kHeader + static_cast<size_t>(blocks) * kBlock, '\0');
    const auto used = static_cast<uint32_t>(blocks);
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(used >> (8 * i));
    for (int32_t n = 1; n <= blocks; ++n) std::memset(bytes.data() + Offset(n), n, kBlock);
    testkit::WriteFile(path_, bytes);
    file_ = std::make_unique<testkit::TestBlockFile>(this->table_, kBlock, capacity);
    file_->SetFileName(path_);
    file_->SetExclusive(exclusive);
    file_->OpenTestFile();
    cursor_ = this->BindCursor(exclusive);
    this->plan_->ClearRecords();
  }

  TBuffer* Get(int32_t number, bool read_ahead = false, uint8_t direction = 0) {
    TBuffer* buffer = nullptr;
    EXPECT_TRUE(file_->GetBuffer(cursor_.get(), 0, number, read_ahead, direction, buffer));
    return buffer;
  }
  // Fetches a block, fills it with `value`, marks it dirty and releases it.
  void Dirty(int32_t number, uint8_t value) {
    TBuffer* b = Get(number);
    std::memset(b->Buffer(), value, kBlock);
    b->SetIsDirty(true);
    file_->PutBuffer(b);
  }
  uint8_t FirstByte(int32_t number) {
    TBuffer* b = Get(number);
    const uint8_t value = b->Buffer()[0];
    file_->PutBuffer(b);
    return value;
  }
  std::string OnDisk(int32_t number) { return testkit::ReadFile(path_).substr(Offset(number), kBlock); }
  std::vector<IORecord> Records(FaultOp op) { return this->plan_->Records(op); }

  std::string path_ = this->dir_.file("orders.dat");
  std::unique_ptr<testkit::TestBlockFile> file_;
  decltype(std::declval<Tables&>().BindCursor(false)) cursor_;
};

}  // namespace nimbra::buffered_file_test
