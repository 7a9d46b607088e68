// The soak variant of the large-BLOB test (cursor_blobs_test.cpp): a random
// value of 384 MiB with compression 0 and 6. Label soak: `make soak` runs
// it, `make test` leaves it out.
#include <gtest/gtest.h>

#include <string>

#include "testkit/large_blob.h"
#include "testkit/temp_dir.h"

namespace nimbra {
namespace {

TEST(CursorLargeBlobSoakTest, A384MiBValueReadsBackWholeAndInPieces) {
  for (const uint8_t compression : {uint8_t{0}, uint8_t{6}}) {
    SCOPED_TRACE("compression " + std::to_string(compression));
    testkit::TempDir dir;
    // Blocks of 64 KiB with a 16 MiB BLOB cache: reads of 63 blocks.
    testkit::CheckLargeBlob(dir.path(), {.Size = size_t{384} << 20,
                                         .Compression = compression,
                                         .BlockSize = 65536,
                                         .BlobCacheSize = 16 << 20});
  }
}

}  // namespace
}  // namespace nimbra
