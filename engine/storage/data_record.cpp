/*
 * Gives access to a cached record's leading fields at fixed byte offsets, and deciphers or
 * enciphers the whole record as it enters or leaves the buffer. The cached content is therefore
 * plain, and the accessors can work on it directly.
 */
#include "engine/storage/data_record.h"

#include "engine/storage/storage_table.h"
#include "engine/storage/data_file.h"
#include "engine/storage/le_bytes.h"

namespace nimbra {

namespace {
constexpr size_t kStatusOffset = 0;
constexpr size_t kLinkOffset = 1;
constexpr size_t kIDOffset = 5;
constexpr size_t kHashOffset = 9;
}  // namespace

// A record is made only by its data file.
static const TDataFile& OwnerFile(const TRecord& Record) {
  return static_cast<const TDataFile&>(Record.BufferedFile());
}

void TRecord::Read(const uint8_t* ReadBuffer) {
  // The content is taken unless the buffer is held, dirty or flagged.
  const bool taken = !ReadFlag() && UseCount() == 0 && !IsDirty();
  // The flags are sampled before this call, which may change them. Deciphering content that was
  // not replaced would garble bytes that are already plain.
  TBuffer::Read(ReadBuffer);
  const TDataFile& file = OwnerFile(*this);
  if (taken && file.Encrypted()) file.Table().Decrypt(Buffer(), static_cast<size_t>(Size()));
}

void TRecord::Write(uint8_t* WriteBuffer) {
  TBuffer::Write(WriteBuffer);
  const TDataFile& file = OwnerFile(*this);
  // Enciphers the output buffer, not the cached record, which stays readable.
  if (file.Encrypted()) file.Table().Encrypt(WriteBuffer, static_cast<size_t>(Size()));
}

void TRecord::SetStatus(uint8_t Value) {
  Buffer()[kStatusOffset] = Value;
  SetIsDirty(true);
}

// The link shares its four bytes with OriginalNumber, so the status test keeps a live record's own
// number from being followed as a chain link.
int32_t TRecord::NextFreeNumber() const {
  return Status() == kRecordDeleted ? GetLEInt32(Buffer() + kLinkOffset) : 0;
}

void TRecord::SetNextFreeNumber(int32_t Value) {
  PutLEInt32(Buffer() + kLinkOffset, Value);
  SetIsDirty(true);
}

int32_t TRecord::OriginalNumber() const { return GetLEInt32(Buffer() + kLinkOffset); }

void TRecord::SetOriginalNumber(int32_t Value) { PutLEInt32(Buffer() + kLinkOffset, Value); }

int32_t TRecord::ID() const { return GetLEInt32(Buffer() + kIDOffset); }

void TRecord::SetID(int32_t Value) {
  PutLEInt32(Buffer() + kIDOffset, Value);
  SetIsDirty(true);
}

TMD5Digest TRecord::Hash() const { return GetDigestBytes(Buffer() + kHashOffset); }

void TRecord::SetHash(const TMD5Digest& Value) {
  PutDigestBytes(Buffer() + kHashOffset, Value);
  SetIsDirty(true);
}

}  // namespace nimbra
