// A BLOB value inflated through a real cursor, its table and the engine
// object's decompression hook, which the host may replace.
#include "engine/storage/blob_buffer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <stdexcept>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/storage/blob_buffer_test_fixture.h"
#include "engine/storage/error_codes.h"
#include "testkit/database_table.h"
#include "testkit/engine_error_code.h"

namespace nimbra::blob_buffer_test {
namespace {

using testkit::EngineErrorCode;

using BlobBufferTableTest = BlobBufferFixture<testkit::DatabaseTable>;

// The value is inflated under the cap of the largest BLOB, 2^31 - 1 bytes;
// a stream whose output passes the cap is refused with 15002 and the stored
// bytes stay. The engine's own inflater stops at its cap without allocating
// past it (engine hooks); here a hook with room for 1000 bytes, refusing
// more as the inflater does, stands in for a stream that large.
TEST_F(BlobBufferTableTest, InflationIsCappedAtTheLargestBlob) {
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
}  // namespace nimbra::blob_buffer_test
