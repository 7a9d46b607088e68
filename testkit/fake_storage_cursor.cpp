/*
 * Counts the read locks asked for and hands BLOB buffers to the engine of the cursor's table.
 */
#include "testkit/fake_storage_cursor.h"

#include "engine/storage/storage_engine.h"
#include "engine/storage/storage_table.h"

namespace testkit {

bool FakeStorageCursor::ReadLockTableNoRefresh() {
  // Counted whether or not a change is reported.
  ++read_locks_;
  return table_changed_;
}

std::vector<uint8_t> FakeStorageCursor::Compress(const uint8_t* InBuffer, size_t InBytes, int Level) const {
  std::vector<uint8_t> out;
  // streams_ is mutable so that this const method can pass it on; Decompress uses the same object.
  table_.StorageEngine().Compress(InBuffer, InBytes, Level, streams_, out);
  return out;
}

std::vector<uint8_t> FakeStorageCursor::Decompress(const uint8_t* InBuffer, size_t InBytes, size_t MaxOutBytes) const {
  std::vector<uint8_t> out;
  table_.StorageEngine().Decompress(InBuffer, InBytes, MaxOutBytes, streams_, out);
  return out;
}

}  // namespace testkit
