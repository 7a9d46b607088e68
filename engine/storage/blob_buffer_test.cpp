// A BLOB value in memory: its size, the copy as opened, use counts, and the
// compressed form a field with a compression level stores.
#include "engine/storage/blob_buffer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <vector>

#include "engine/storage/blob_buffer_test_fixture.h"
#include "engine/storage/error_codes.h"
#include "testkit/engine_error_code.h"
#include "testkit/fake_storage.h"

namespace nimbra::blob_buffer_test {
namespace {

using testkit::EngineErrorCode;

using BlobBufferTest = BlobBufferFixture<testkit::FakeStorage>;

TEST_F(BlobBufferTest, SizeCopyAndUseCount) {
  // The value is already empty, so SetSize returns before it reaches the dirty flag.
  blob_.SetSize(0);
  EXPECT_FALSE(blob_.IsDirty());
  blob_.SetSize(5);
  EXPECT_TRUE(blob_.IsDirty());
  EXPECT_EQ(std::vector<uint8_t>(blob_.Buffer(), blob_.Buffer() + 5), std::vector<uint8_t>(5, 0));
  blob_.Buffer()[0] = 'x';
  blob_.SaveBuffer();
  // SaveBuffer made a copy, so emptying the value leaves the five old bytes alone.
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
  // CompressBuffer replaces the bytes without going through SetSize, so the flag stays clear
  // although the size changed.
  EXPECT_FALSE(memo.IsDirty());
  ASSERT_LT(memo.Size(), value.size());
  std::vector<uint8_t> inflated(value.size());
  // uncompress takes the room available in length and returns the bytes produced in it.
  uLongf length = inflated.size();
  ASSERT_EQ(uncompress(inflated.data(), &length, memo.Buffer(), memo.Size()), Z_OK);
  EXPECT_EQ(length, value.size());
  EXPECT_EQ(inflated, value);
  memo.DecompressBuffer();
  EXPECT_EQ(std::vector<uint8_t>(memo.Buffer(), memo.Buffer() + memo.Size()), value);
}

TEST_F(BlobBufferTest, UncompressedFieldsAndEmptyValuesStayAsTheyAre) {
  const std::vector<uint8_t> value = Text(40);
  // Level 0 makes Compresses false, so both calls return without touching the bytes.
  TBlobBuffer& plain = Memo(0, value);
  plain.CompressBuffer();
  plain.DecompressBuffer();
  EXPECT_EQ(std::vector<uint8_t>(plain.Buffer(), plain.Buffer() + plain.Size()), value);
  // An empty value is skipped even at level 6; zlib would otherwise turn it into a stream of a few
  // bytes.
  TBlobBuffer& empty = Memo(6, {});
  empty.CompressBuffer();
  empty.DecompressBuffer();
  EXPECT_EQ(empty.Size(), 0u);
}

TEST_F(BlobBufferTest, DamagedStoredStreamIsRefused) {
  TBlobBuffer& memo = Memo(6, Text(1000));
  memo.CompressBuffer();
  const std::vector<uint8_t> stream(memo.Buffer(), memo.Buffer() + memo.Size());
  // The first stream loses its second half, and with it the closing checksum. The second keeps its
  // length but fails at the zlib header, where the low four bits of the first byte must be 8 and
  // are 5 here.
  const std::vector<std::vector<uint8_t>> damaged = {
      std::vector<uint8_t>(stream.begin(), stream.begin() + stream.size() / 2),
      std::vector<uint8_t>(stream.size(), 0xA5),
  };
  for (const std::vector<uint8_t>& bytes : damaged) {
    // The damaged bytes are loaded as the value itself, as if read from blocks, so only
    // DecompressBuffer runs on them.
    TBlobBuffer& stored = Memo(6, bytes);
    EXPECT_EQ(EngineErrorCode([&] { stored.DecompressBuffer(); }), NIMBRA_UNCOMPRESS);
  }
}

}  // namespace
}  // namespace nimbra::blob_buffer_test
