/*
 * Resizes a BLOB value held in memory and converts it to and from its compressed form, with
 * Compresses deciding whether either conversion applies.
 */
#include "engine/storage/blob_buffer.h"

#include "engine/storage/storage_cursor.h"

namespace nimbra {

void TBlobBuffer::SetSize(size_t Value) {
  if (Value == FBuffer.size()) return;
  FIsDirty = true;
  FBuffer.resize(Value, 0);
  if (Value == 0) FBuffer.shrink_to_fit();
}

bool TBlobBuffer::Compresses() const {
  return FFieldDefinition != nullptr && FFieldDefinition->Compression > 0 && !FBuffer.empty();
}

std::vector<uint8_t> TBlobBuffer::CompressedValue() const {
  if (!Compresses()) return FBuffer;
  return FCursor.Compress(FBuffer.data(), FBuffer.size(), FFieldDefinition->Compression);
}

void TBlobBuffer::CompressBuffer() {
  if (Compresses()) FBuffer = CompressedValue();
}

void TBlobBuffer::DecompressBuffer() {
  if (!Compresses()) return;
  // The assignment happens only after Decompress returns, so a refused stream leaves the stored
  // bytes in place.
  FBuffer = FCursor.Decompress(FBuffer.data(), FBuffer.size(), kMaxBlobSize);
}

}  // namespace nimbra
