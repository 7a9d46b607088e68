// TBlobBuffer: the in-memory value of one BLOB that a cursor has opened,
// found by its handle in the cursor's table of BLOB buffers. It holds the
// value (Buffer, Size), the value as opened (OldBuffer, OldSize, kept for
// full-text indexed memo fields), where it lives (BlockNumber, the first
// block, 0 for none; RecordNumber; Signature) and how it is used.
//
// Compression: a field whose Compression is 1..9 stores its value as one
// zlib stream at that level. The cursor writes CompressedValue's stream to
// the blocks and leaves the value as it is (an open buffer keeps reading its
// own bytes); CompressBuffer turns the value itself into the stream.
// DecompressBuffer turns a value read from blocks back, refusing (15002) a
// stream that is damaged, cut short or would grow past the largest BLOB
// (2^31 - 1 bytes).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/storage/data_records.h"
#include "engine/util/handle_objects.h"

namespace nimbra {

class TStorageCursor;

inline constexpr size_t kMaxBlobSize = 2147483647;

class TBlobBuffer : public THandleObject {
 public:
  explicit TBlobBuffer(TStorageCursor& Owner) : FCursor(Owner) {}

  TStorageCursor& Cursor() const { return FCursor; }
  bool IsDirty() const { return FIsDirty; }
  void SetIsDirty(bool Value) { FIsDirty = Value; }
  int32_t Signature() const { return FSignature; }
  void SetSignature(int32_t Value) { FSignature = Value; }
  const TFieldDefinition* FieldDefinition() const { return FFieldDefinition; }
  void SetFieldDefinition(const TFieldDefinition* Value) { FFieldDefinition = Value; }
  int32_t BlockNumber() const { return FBlockNumber; }
  void SetBlockNumber(int32_t Value) { FBlockNumber = Value; }
  int32_t RecordNumber() const { return FRecordNumber; }
  void SetRecordNumber(int32_t Value) { FRecordNumber = Value; }
  uint8_t OpenMode() const { return FOpenMode; }
  void SetOpenMode(uint8_t Value) { FOpenMode = Value; }
  bool EngineAllocated() const { return FEngineAllocated; }
  void SetEngineAllocated(bool Value) { FEngineAllocated = Value; }
  int32_t RemoteID() const { return FRemoteID; }
  void SetRemoteID(int32_t Value) { FRemoteID = Value; }

  uint8_t* Buffer() { return FBuffer.data(); }
  const uint8_t* Buffer() const { return FBuffer.data(); }
  size_t Size() const { return FBuffer.size(); }
  // When the size changes: dirty, and exactly Value bytes (new ones zero).
  void SetSize(size_t Value);
  const uint8_t* OldBuffer() const { return FOldBuffer.data(); }
  size_t OldSize() const { return FOldBuffer.size(); }
  // OldBuffer := a copy of the value.
  void SaveBuffer() { FOldBuffer = FBuffer; }
  // The value as read from its chain: not dirty.
  void SetLoadedValue(std::vector<uint8_t>&& Value) {
    FBuffer = std::move(Value);
    FIsDirty = false;
  }

  uint16_t UseCount() const { return FUseCount; }
  void IncUseCount() { ++FUseCount; }
  // Never below 0.
  void DecUseCount() {
    if (FUseCount > 0) --FUseCount;
  }

  // Only for a field with a compression level and a value (else the value
  // itself): the zlib stream of the value.
  std::vector<uint8_t> CompressedValue() const;
  bool Compresses() const;
  // Both only for a field with a compression level and a value; the dirty
  // flag stays.
  void CompressBuffer();
  void DecompressBuffer();

 private:
  TStorageCursor& FCursor;
  bool FIsDirty = false;
  int32_t FSignature = 0;
  const TFieldDefinition* FFieldDefinition = nullptr;
  int32_t FBlockNumber = 0;
  int32_t FRecordNumber = 0;
  std::vector<uint8_t> FBuffer;
  std::vector<uint8_t> FOldBuffer;
  uint8_t FOpenMode = 0;
  uint16_t FUseCount = 0;
  bool FEngineAllocated = false;
  int32_t FRemoteID = 0;
};

}  // namespace nimbra
