// A large random BLOB written through the cursor's record operations and
// read back, for the BLOB tests and their soak variant: the value of Size
// bytes (random, so compression cannot shrink it) is appended as a memo of
// a fresh table with the compression given, then read back whole and in
// pieces of 1 MiB through a cursor on the reopened table. The checks are
// the test's (EXPECT): the values equal, no single allocation during the
// write or the reads exceeds twice Size (when the address sanitizer can
// see allocations), and the cold read goes to the BLOB file in runs of
// blocks, not block by block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace testkit {

struct LargeBlobCase {
  size_t Size = 0;
  uint8_t Compression = 0;
  int32_t BlockSize = 4096;
  // The engine's BLOB cache (a quarter of it is read ahead; the default
  // 32 KiB holds 7 blocks of 4 KiB and reads them one by one).
  int32_t BlobCacheSize = 1 << 20;
};

// Folder: an existing, empty directory for the table.
void CheckLargeBlob(const std::string& Folder, const LargeBlobCase& Case);

}  // namespace testkit
