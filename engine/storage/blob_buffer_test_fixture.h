// The BLOB buffer suites' fixture: a memo value of a field with a
// compression level, held for the cursor that Tables gives it (its members
// dir_, engine_, table_ and cursor_), and texts to store in it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/storage/blob_buffer.h"
#include "engine/storage/data_records.h"

namespace nimbra::blob_buffer_test {

template <typename Tables>
class BlobBufferFixture : public ::testing::Test, protected Tables {
 protected:
  BlobBufferFixture() : Tables("Moebel") {}

  TBlobBuffer& Memo(uint8_t Compression, const std::vector<uint8_t>& Value) {
    field_.Compression = Compression;
    blob_.SetFieldDefinition(&field_);
    blob_.SetSize(Value.size());
    std::copy(Value.begin(), Value.end(), blob_.Buffer());
    blob_.SetIsDirty(false);
    return blob_;
  }

  static std::vector<uint8_t> Text(size_t Size) {
    std::vector<uint8_t> text(Size);
    for (size_t i = 0; i < Size; ++i) text[i] = static_cast<uint8_t>("Tisch und Stuhl "[i % 16]);
    return text;
  }

  TFieldDefinition field_;
  TBlobBuffer blob_{this->cursor_};
};

}  // namespace nimbra::blob_buffer_test
