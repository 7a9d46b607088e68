#include "engine/storage/buffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/storage/buffer_slab.h"
#include "engine/storage/buffered_file.h"
#include "engine/util/bulk_memory.h"

namespace nimbra {

TBuffer::TBuffer(TBufferedFile& Owner)
    : FBufferedFile(Owner), FMadeFor(Owner.IOBlockSize(), Owner.BufferSize()) {
  SetSize(FMadeFor.second);
}

TBuffer::TBuffer(TBufferedFile& Owner, TContentBeside)
    : FBufferedFile(Owner), FMadeFor(Owner.IOBlockSize(), Owner.BufferSize()) {}

TBuffer::TBuffer(TBufferedFile& Owner, uint8_t* Content, int32_t Size)
    : FBufferedFile(Owner),
      FContent(Content),
      FCapacity(std::max(Size, 0)),
      FSize(FCapacity),
      FMadeFor(Owner.IOBlockSize(), Owner.BufferSize()) {}

TBuffer::~TBuffer() = default;

void* TBuffer::operator new(size_t Bytes) { return TBufferSlab::TakeFromHeap(Bytes); }
void TBuffer::operator delete(void* Slot) noexcept { TBufferSlab::Give(Slot); }

void TBuffer::SetIsDirty(bool Value) {
  FIsDirty = Value;
  if (Value) NewVersion();
}

void TBuffer::NewVersion() { FVersion = FBufferedFile.NextBufferVersion(); }

void TBuffer::CoverChange(uint32_t From) { FBufferedFile.CoverChange(*this, From); }

void TBuffer::CoverChangeInPlace(uint32_t Unit) { FBufferedFile.CoverChangeInPlace(*this, Unit); }

void TBuffer::SetSize(int32_t Value) {
  if (Value == FSize) return;
  if (Value > FCapacity) {
    auto grown = std::make_unique<uint8_t[]>(static_cast<size_t>(Value));  // zeroed
    if (FCapacity > 0) std::memcpy(grown.get(), FContent, static_cast<size_t>(FCapacity));
    FOwnedContent = std::move(grown);
    FContent = FOwnedContent.get();
    FCapacity = Value;
  }
  FSize = Value;
}

void TBuffer::Copy(const TBuffer& ToCopy) {
  CopyIdentity(ToCopy);
  std::memcpy(FContent, ToCopy.FContent, static_cast<size_t>(std::min(FSize, ToCopy.FSize)));
}

void TBuffer::CopyBuffer(const uint8_t* BufferToCopy) {
  std::memcpy(FContent, BufferToCopy, static_cast<size_t>(FSize));
  FIsDirty = true;
}

void TBuffer::CopyToBuffer(uint8_t* BufferToCopyTo) const {
  std::memcpy(BufferToCopyTo, FContent, static_cast<size_t>(FSize));
}

void TBuffer::Initialize(uint8_t) {
  NewVersion();
  std::fill(FContent, FContent + FCapacity, 0);
  FWriteFlag = false;
  FReadFlag = false;
  FIsDirty = false;
}

void TBuffer::InitializeToOverwrite(uint8_t) {
  NewVersion();
  if (FCapacity > FSize) std::fill(FContent + FSize, FContent + FCapacity, 0);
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
  std::memcpy(FContent, ReadBuffer, static_cast<size_t>(FSize));
  FIsDirty = false;
  NewVersion();
}

void TBuffer::SaveImage(std::vector<uint8_t>& Image) const { Image.assign(FContent, FContent + FCapacity); }

void TBuffer::RestoreImage(const std::vector<uint8_t>& Image) {
  NewVersion();
  std::copy(Image.begin(), Image.begin() + static_cast<std::ptrdiff_t>(std::min(Image.size(), size_t(FCapacity))),
            FContent);
}

// The whole block: the flush stages its runs in a buffer it does not zero.
void TBuffer::Write(uint8_t* WriteBuffer) {
  std::memcpy(WriteBuffer, FContent, static_cast<size_t>(FSize));
  const int32_t block_size = FBufferedFile.IOBlockSize();
  if (block_size > FSize) std::memset(WriteBuffer + FSize, 0, static_cast<size_t>(block_size - FSize));
  FWriteFlag = false;
  FIsDirty = false;
}

bool TBuffer::IsEqualTo(const TBuffer& ToCompare) const {
  return ToCompare.FSize >= FSize && IsEqualToBuffer(ToCompare.FContent);
}

bool TBuffer::IsEqualToBuffer(const uint8_t* BufferToCompare) const {
  return std::memcmp(FContent, BufferToCompare, static_cast<size_t>(FSize)) == 0;
}

// ---- TBufferSlab ------------------------------------------------------------------
namespace {

constexpr size_t kSlabAlignment = 16;
constexpr size_t kSlabFirstChunkBytes = 64 * 1024;
// The largest chunk: a bulk mapping of one huge page, so that a large
// cache's memory is faulted in 2 MB at a time, not 4 KB at a time.
constexpr size_t kSlabLargeChunkBytes = kBulkMapBytes;

constexpr size_t RoundUpToSlab(size_t Bytes) { return (Bytes + kSlabAlignment - 1) / kSlabAlignment * kSlabAlignment; }

}  // namespace

struct TBufferSlab::TChunk {
  TBufferSlab* Owner = nullptr;  // nil: let go of, freed by its last Give
  uint32_t Live = 0;
  uint32_t Slots = 0;
  size_t Bytes = 0;  // as allocated (AllocateBulk)
  static constexpr size_t kHeaderBytes = RoundUpToSlab(sizeof(TBufferSlab*) + 2 * sizeof(uint32_t) + sizeof(size_t));
  uint8_t* SlotArea() { return reinterpret_cast<uint8_t*>(this) + kHeaderBytes; }
  static void Free(TChunk* Chunk) noexcept { FreeBulk(Chunk, Chunk->Bytes); }
};

TBufferSlab::~TBufferSlab() { Release(); }

TBufferSlab::TChunk*& TBufferSlab::ChunkOf(void* Slot) {
  return *reinterpret_cast<TChunk**>(static_cast<uint8_t*>(Slot) - kSlotHeader);
}

void* TBufferSlab::Take(size_t Bytes) {
  const size_t slot_bytes = RoundUpToSlab(Bytes + kSlotHeader);
  if (slot_bytes != FSlotBytes) {
    Release();
    FSlotBytes = slot_bytes;
  }
  void* slot = nullptr;
  if (!FFree.empty()) {
    slot = FFree.back();
    FFree.pop_back();
    ++ChunkOf(slot)->Live;
  } else {
    if (FChunks.empty() || FCarved == FChunks.back()->Slots) {
      FChunks.push_back(NewChunk());
      FCarved = 0;
    }
    TChunk* chunk = FChunks.back();
    slot = chunk->SlotArea() + FCarved * FSlotBytes + kSlotHeader;
    ChunkOf(slot) = chunk;
    ++FCarved;
    ++chunk->Live;
  }
  ++FLive;
  return slot;
}

// Each chunk is twice the last one's size, from 64 KB up to a huge page: a
// small cache takes little, a large one is made of huge pages (2 MB
// chunks are bulk mappings, AllocateBulk).
// The lists have room before the chunk exists: no chunk is lost to a
// failed allocation of a list. Both lists grow by doubling: a slab that
// grows chunk by chunk copies each list a logarithmic number of times,
// not once per chunk.
TBufferSlab::TChunk* TBufferSlab::NewChunk() {
  const size_t bytes = FChunks.empty() ? kSlabFirstChunkBytes : std::min(2 * FChunkBytes, kSlabLargeChunkBytes);
  const size_t slots = std::max<size_t>((bytes - TChunk::kHeaderBytes) / FSlotBytes, 1);
  if (FChunks.size() == FChunks.capacity()) FChunks.reserve(std::max<size_t>(8, 2 * FChunks.size()));
  const size_t free_room = FSlotCount + slots;
  if (FFree.capacity() < free_room) FFree.reserve(std::max(free_room, 2 * FFree.capacity()));
  const size_t allocated = bytes == kSlabLargeChunkBytes ? bytes : TChunk::kHeaderBytes + slots * FSlotBytes;
  void* memory = AllocateBulk(allocated);
  FChunkBytes = bytes;
  FSlotCount += slots;
  return new (memory) TChunk{this, 0, static_cast<uint32_t>(slots), allocated};
}

void* TBufferSlab::TakeFromHeap(size_t Bytes) {
  void* slot = static_cast<uint8_t*>(::operator new(Bytes + kSlotHeader)) + kSlotHeader;
  ChunkOf(slot) = nullptr;
  return slot;
}

// The free list has room for every slot of its chunks (NewChunk), so
// giving back never allocates.
void TBufferSlab::Give(void* Slot) noexcept {
  if (Slot == nullptr) return;
  TChunk* chunk = ChunkOf(Slot);
  if (chunk == nullptr) return ::operator delete(static_cast<uint8_t*>(Slot) - kSlotHeader);
  --chunk->Live;
  if (TBufferSlab* owner = chunk->Owner) {
    owner->FFree.push_back(Slot);
    --owner->FLive;
  } else if (chunk->Live == 0) {
    TChunk::Free(chunk);
  }
}

void TBufferSlab::Release() noexcept {
  FFree.clear();
  for (TChunk* chunk : FChunks) {
    if (chunk->Live == 0)
      TChunk::Free(chunk);
    else
      chunk->Owner = nullptr;
  }
  FChunks.clear();
  FCarved = 0;
  FLive = 0;
  FChunkBytes = 0;
  FSlotCount = 0;
}

}  // namespace nimbra
