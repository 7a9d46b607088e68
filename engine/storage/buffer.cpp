#include "engine/storage/buffer.h"

#include <algorithm>
#include <cstring>

#include "engine/storage/buffered_file.h"

namespace nimbra {

TBuffer::TBuffer(TBufferedFile& Owner)
    : FBufferedFile(Owner), FMadeFor(Owner.IOBlockSize(), Owner.BufferSize()) {
  SetSize(FMadeFor.second);
}

TBuffer::TBuffer(TBufferedFile& Owner, TContentBeside)
    : FBufferedFile(Owner), FMadeFor(Owner.IOBlockSize(), Owner.BufferSize()) {}

TBuffer::~TBuffer() = default;

void TBuffer::SetIsDirty(bool Value) {
  FIsDirty = Value;
  if (Value) NewVersion();
}

void TBuffer::NewVersion() { FVersion = FBufferedFile.NextBufferVersion(); }

void TBuffer::SetSize(int32_t Value) {
  if (Value == FSize) return;
  if (Value > static_cast<int32_t>(FBuffer.size())) FBuffer.resize(static_cast<size_t>(Value), 0);
  FSize = Value;
}

void TBuffer::Copy(const TBuffer& ToCopy) {
  CopyIdentity(ToCopy);
  std::memcpy(FBuffer.data(), ToCopy.FBuffer.data(), static_cast<size_t>(std::min(FSize, ToCopy.FSize)));
}

void TBuffer::CopyBuffer(const uint8_t* BufferToCopy) {
  std::memcpy(FBuffer.data(), BufferToCopy, static_cast<size_t>(FSize));
  FIsDirty = true;
}

void TBuffer::CopyToBuffer(uint8_t* BufferToCopyTo) const {
  std::memcpy(BufferToCopyTo, FBuffer.data(), static_cast<size_t>(FSize));
}

void TBuffer::Initialize(uint8_t) {
  NewVersion();
  std::fill(FBuffer.begin(), FBuffer.end(), 0);
  FWriteFlag = false;
  FReadFlag = false;
  FIsDirty = false;
}

void TBuffer::Read(const uint8_t* ReadBuffer) {
  if (FReadFlag) {
    FReadFlag = false;
    return;
  }
  if (FUseCount > 0 || FIsDirty) return;
  std::memcpy(FBuffer.data(), ReadBuffer, static_cast<size_t>(FSize));
  FIsDirty = false;
  NewVersion();
}

void TBuffer::SaveImage(std::vector<uint8_t>& Image) const { Image.assign(FBuffer.begin(), FBuffer.end()); }

void TBuffer::RestoreImage(const std::vector<uint8_t>& Image) {
  NewVersion();
  std::copy(Image.begin(), Image.begin() + static_cast<std::ptrdiff_t>(std::min(Image.size(), FBuffer.size())),
            FBuffer.begin());
}

// The whole block: the flush stages its runs in a buffer it does not zero.
void TBuffer::Write(uint8_t* WriteBuffer) {
  std::memcpy(WriteBuffer, FBuffer.data(), static_cast<size_t>(FSize));
  const int32_t block_size = FBufferedFile.IOBlockSize();
  if (block_size > FSize) std::memset(WriteBuffer + FSize, 0, static_cast<size_t>(block_size - FSize));
  FWriteFlag = false;
  FIsDirty = false;
}

bool TBuffer::IsEqualTo(const TBuffer& ToCompare) const {
  return ToCompare.FSize >= FSize && IsEqualToBuffer(ToCompare.FBuffer.data());
}

bool TBuffer::IsEqualToBuffer(const uint8_t* BufferToCompare) const {
  return std::memcmp(FBuffer.data(), BufferToCompare, static_cast<size_t>(FSize)) == 0;
}

}  // namespace nimbra
