// The BLOB file suites' fixture: a value of 1,000 bytes written as a chain
// of blocks, and the data file whose header gives the block size, through
// the table and cursor that Tables gives it (its members dir_, engine_,
// table_ and cursor_).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/blob_file.h"
#include "engine/storage/data_file.h"
#include "testkit/temp_dir.h"

namespace nimbra::blob_file_test {

constexpr int32_t kBlockSize = 512;
constexpr uint32_t kData = kBlockSize - 18;

template <typename Tables>
class BlobFileFixture : public ::testing::Test, protected Tables {
 protected:
  BlobFileFixture() : Tables("Moebel") {
    data_.SetFileName(this->dir_.file("Moebel.dat"));
    data_.CreateFile();
    SetBlockSize(kBlockSize);
    for (size_t i = 0; i < value_.size(); ++i) value_[i] = static_cast<uint8_t>(i * 7);
  }

  void SetBlockSize(int32_t Size) { data_.UpdateHeader(0, 0, 0, false, {}, "", 1024, Size, 0); }

  std::unique_ptr<TBlobFile> NewFile() {
    auto file = std::make_unique<TBlobFile>(this->table_, data_);
    file->SetFileName(path_);
    return file;
  }

  TBlock* Get(TBlobFile& File, int32_t Number) {
    TBuffer* buffer = nullptr;
    EXPECT_TRUE(File.GetBuffer(&this->cursor_, 0, Number, false, 0, buffer));
    return static_cast<TBlock*>(buffer);
  }

  // value_ as blocks 1..3 with signature 7, then a fourth block freed.
  void WriteValue() {
    auto file = NewFile();
    file->CreateFile();
    uint32_t done = 0;
    for (int32_t n = 1; n <= 4; ++n) {
      TBlock* block = Get(*file, file->NextFreeBlockNumber());
      if (n <= 3) {
        done += block->PutBlockData(0, std::min<uint32_t>(kData, 1000 - done), value_.data() + done);
        block->SetPrevNumber(n - 1);
        block->SetNextNumber(n < 3 ? n + 1 : 0);
        if (n == 1) {
          block->SetSignature(7);
          block->SetTotalLength(1000);
        }
      } else {
        file->FreeBlock(*block);
      }
      file->PutBuffer(block);
    }
    file->FlushBuffers();
    file->WriteHeader(false);
    file->CloseFile();
  }

  void Damage(const std::function<void(std::string&)>& Edit) {
    std::string bytes = testkit::ReadFile(path_);
    Edit(bytes);
    testkit::WriteFile(path_, bytes);
  }

  TDataFile data_{this->table_};
  std::string path_ = this->dir_.file("Moebel.blb");
  std::vector<uint8_t> value_ = std::vector<uint8_t>(1000);
};

}  // namespace nimbra::blob_file_test
