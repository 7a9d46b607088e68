/*
 * Supplies the header handling and cache hooks of a block file used in tests. The header state is
 * two counters, blocks used and update stamp, with header_dirty_ telling whether they still have
 * to be written. WriteHeader encodes the counters to the start of the file and clears the flag;
 * ReadHeader replaces them with what the file holds. The save and restore pair uses the same
 * encoding.
 */
#include "testkit/storage_test_file.h"

#include "engine/core/data_engine.h"
#include "engine/storage/error_codes.h"

namespace testkit {
namespace {

// Lowest byte first, whatever the host's order: 258 is stored as 2, 1, 0, 0. The unsigned copy
// keeps the shifts well defined for negative values.
void PutInt32(uint8_t* p, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

int32_t GetInt32(const uint8_t* p) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(p[i]) << (8 * i);
  return static_cast<int32_t>(u);
}

}  // namespace

TestBlockFile::TestBlockFile(nimbra::TStorageTable& Table, int32_t BlockSize, int32_t Capacity)
    : TBufferedFile(Table), block_size_(BlockSize), capacity_(Capacity) {}

void TestBlockFile::CreateTestFile() {
  CreateFile();
  blocks_used_ = 0;
  update_stamp_ = 0;
  // Forced, because header_dirty_ is false on a fresh object and an unforced call would write
  // nothing.
  WriteHeader(true);
  InitializeBuffers();
}

void TestBlockFile::OpenTestFile() {
  OpenFile();
  ReadHeader();
  InitializeBuffers();
}

// In the file's slab, as records are: the cache's tests go through the
// slots' reuse too.
std::unique_ptr<nimbra::TBuffer> TestBlockFile::NewBuffer() { return NewSlabBuffer<nimbra::TBuffer>(BufferSize()); }

void TestBlockFile::RaiseBuffersCorrupt() {
  DataEngine().RaiseError(nimbra::NIMBRA_FILECORRUPT,
                          {.DatabaseName = ProperDataDirectoryName(), .TableName = TableName()});
}

void TestBlockFile::CheckFileFull() {
  // With a limit of 3 the error comes once 3 blocks are in use, before a fourth is counted.
  if (blocks_used_ >= max_blocks_) {
    DataEngine().RaiseError(nimbra::NIMBRA_TABLEFULL,
                            {.DatabaseName = ProperDataDirectoryName(), .TableName = TableName()});
  }
}

void TestBlockFile::IncBlocksUsed() {
  ++blocks_used_;
  header_dirty_ = true;
}

int32_t TestBlockFile::ReadAheadCount(nimbra::TStorageCursor*, uint8_t) { return read_ahead_; }

std::vector<uint8_t> TestBlockFile::HeaderBytes() const {
  std::vector<uint8_t> bytes(kHeaderSize, 0);
  PutInt32(bytes.data(), blocks_used_);
  PutInt32(bytes.data() + 4, update_stamp_);
  return bytes;
}

void TestBlockFile::SetFromHeaderBytes(const uint8_t* Bytes) {
  blocks_used_ = GetInt32(Bytes);
  update_stamp_ = GetInt32(Bytes + 4);
}

void TestBlockFile::ReadHeader() {
  uint8_t bytes[kHeaderSize];
  LockFile();
  Seek(0, 0);
  Read(bytes, kHeaderSize, false);
  UnlockFile();
  SetFromHeaderBytes(bytes);
  header_dirty_ = false;
}

bool TestBlockFile::WriteHeader(bool ForceHeader) {
  if (!ForceHeader && !header_dirty_) return false;
  const std::vector<uint8_t> bytes = HeaderBytes();
  NoteHeaderWrite();
  LockFile();
  Seek(0, 0);
  Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  UnlockFile();
  header_dirty_ = false;
  return true;
}

// Leaves header_dirty_ alone, so an unforced WriteHeader stores this stamp only when something
// else has marked the header.
void TestBlockFile::SetUpdateStamp(int32_t Value) { update_stamp_ = Value; }

void TestBlockFile::UpdateHeaderStamp() {
  ++update_stamp_;
  header_dirty_ = true;
}

void TestBlockFile::ClearHeader() {
  TBufferedFile::ClearHeader();
  blocks_used_ = 0;
  header_dirty_ = true;
}

bool TestBlockFile::CheckForChanges() {
  // The old stamp has to be kept first, since ReadHeader overwrites it. The call also takes over
  // the file's block count and clears header_dirty_.
  const int32_t before = update_stamp_;
  ReadHeader();
  return update_stamp_ != before;
}

void TestBlockFile::SaveHeaderStateTo(std::vector<uint8_t>& State) {
  State = HeaderBytes();
  // The state is 65 bytes: the 64 header bytes, then the dirty flag at index kHeaderSize, where
  // RestoreHeaderState looks for it.
  State.push_back(header_dirty_ ? 1 : 0);
}

void TestBlockFile::RestoreHeaderState(const std::vector<uint8_t>& State) {
  SetFromHeaderBytes(State.data());
  header_dirty_ = State[kHeaderSize] != 0;
}

}  // namespace testkit
