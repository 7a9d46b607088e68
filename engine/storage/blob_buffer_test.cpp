// A BLOB value in memory: its size, the copy as opened, use counts, and the
// compressed form a field with a compression level stores.
#include "engine/storage/blob_buffer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <stdexcept>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_table.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/data_cursor.h"
#include "testkit/bound_cursor.h"
#include "testkit/engine_error_code.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

using testkit::EngineErrorCode;

class BlobBufferTest : public ::testing::Test {
 protected:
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

  testkit::TempDir dir_;
  TDataEngine engine_;
  testkit::TestDatabase db_{engine_, dir_.path()};
  TDataTable table_{db_.Directory(), "Moebel"};
  testkit::BoundCursor cursor_{table_, {.Unpositioned = true}};
  TFieldDefinition field_;
  TBlobBuffer blob_{cursor_};
};

TEST_F(BlobBufferTest, SizeCopyAndUseCount) {
  blob_.SetSize(0);
  EXPECT_FALSE(blob_.IsDirty());
  blob_.SetSize(5);
  EXPECT_TRUE(blob_.IsDirty());
  EXPECT_EQ(std::vector<uint8_t>(blob_.Buffer(), blob_.Buffer() + 5), std::vector<uint8_t>(5, 0));
  blob_.Buffer()[0] = 'x';
  blob_.SaveBuffer();
  blob_.SetSize(0);
  EXPECT_EQ(blob_.Size(), 0u);
  ASSERT_EQ(blob_.OldSize(), 5u);
  EXPECT_EQ(blob_.OldBuffer()[0], 'x');
  blob_.DecUseCount();
  EXPECT_EQ(blob_.UseCount(), 0);
  blob_.IncUseCount();
  EXPECT_EQ(blob_.UseCount(), 1);
}

TEST_F(BlobBufferTest, CompressedMemoIsAPlainZlibStream) {
  const std::vector<uint8_t> value = Text(1000);
  TBlobBuffer& memo = Memo(6, value);
  memo.CompressBuffer();
  EXPECT_FALSE(memo.IsDirty());
  ASSERT_LT(memo.Size(), value.size());
  std::vector<uint8_t> inflated(value.size());
  uLongf length = inflated.size();
  ASSERT_EQ(uncompress(inflated.data(), &length, memo.Buffer(), memo.Size()), Z_OK);
  EXPECT_EQ(length, value.size());
  EXPECT_EQ(inflated, value);
  memo.DecompressBuffer();
  EXPECT_EQ(std::vector<uint8_t>(memo.Buffer(), memo.Buffer() + memo.Size()), value);
}

TEST_F(BlobBufferTest, UncompressedFieldsAndEmptyValuesStayAsTheyAre) {
  const std::vector<uint8_t> value = Text(40);
  TBlobBuffer& plain = Memo(0, value);
  plain.CompressBuffer();
  plain.DecompressBuffer();
  EXPECT_EQ(std::vector<uint8_t>(plain.Buffer(), plain.Buffer() + plain.Size()), value);
  TBlobBuffer& empty = Memo(6, {});
  empty.CompressBuffer();
  empty.DecompressBuffer();
  EXPECT_EQ(empty.Size(), 0u);
}

TEST_F(BlobBufferTest, DamagedStoredStreamIsRefused) {
  TBlobBuffer& memo = Memo(6, Text(1000));
  memo.CompressBuffer();
  const std::vector<uint8_t> stream(memo.Buffer(), memo.Buffer() + memo.Size());
  const std::vector<std::vector<uint8_t>> damaged = {
      std::vector<uint8_t>(stream.begin(), stream.begin() + stream.size() / 2),
      std::vector<uint8_t>(stream.size(), 0xA5),
  };
  for (const std::vector<uint8_t>& bytes : damaged) {
    TBlobBuffer& stored = Memo(6, bytes);
    EXPECT_EQ(EngineErrorCode([&] { stored.DecompressBuffer(); }), NIMBRA_UNCOMPRESS);
  }
}

// The value is inflated under the cap of the largest BLOB, 2^31 - 1 bytes;
// a stream whose output passes the cap is refused with 15002 and the stored
// bytes stay. The engine's own inflater stops at its cap without allocating
// past it (engine hooks); here a hook with room for 1000 bytes, refusing
// more as the inflater does, stands in for a stream that large.
TEST_F(BlobBufferTest, InflationIsCappedAtTheLargestBlob) {
  static_assert(kMaxBlobSize == 2147483647);
  static size_t cap_seen = 0;
  engine_.SetDecompressCallback(nullptr, [](void*, const uint8_t* In, size_t InBytes, size_t MaxOutBytes,
                                            std::vector<uint8_t>& Out) {
    cap_seen = MaxOutBytes;
    Out.resize(1000);
    uLongf length = Out.size();
    if (uncompress(Out.data(), &length, In, InBytes) != Z_OK) throw std::runtime_error("past the cap");
    Out.resize(length);
  });
  const std::vector<uint8_t> value = Text(1000);
  TBlobBuffer& memo = Memo(6, value);
  memo.CompressBuffer();
  memo.DecompressBuffer();
  EXPECT_EQ(cap_seen, kMaxBlobSize);
  EXPECT_EQ(std::vector<uint8_t>(memo.Buffer(), memo.Buffer() + memo.Size()), value);

  // A value one byte longer than the hook's room.
  TBlobBuffer& longer = Memo(6, Text(1001));
  longer.CompressBuffer();
  const std::vector<uint8_t> stored(longer.Buffer(), longer.Buffer() + longer.Size());
  EXPECT_EQ(EngineErrorCode([&] { longer.DecompressBuffer(); }), NIMBRA_UNCOMPRESS);
  EXPECT_EQ(std::vector<uint8_t>(longer.Buffer(), longer.Buffer() + longer.Size()), stored);
}

}  // namespace
}  // namespace nimbra
