// TBufferSlab (in buffer.cpp): the memory of a block cache's buffers, each buffer object
// and its content in one slot, the slots carved from chunks of 64 KB, each
// new chunk twice the last one's size up to 2 MB (a huge page).
// A cache that grows by a buffer per appended block then allocates once per
// chunk instead of twice per block, and buffers made one after the other
// lie side by side.
//
// A slot knows its chunk, so a buffer goes back to its slab whoever deletes
// it (TBuffer's operator delete calls Give). A freed slot is kept for the
// next one of its size; a slab asked for another slot size lets go of the
// free slots of the old one. A chunk is freed when its last slot is given
// back after the slab let go of it (a new slot size, Release, or the slab's
// end), so a buffer may outlive its slab.
//
// One thread at a time: a slab belongs to one table file, whose cache is
// used by its session's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nimbra {

class TBufferSlab {
 public:
  TBufferSlab() = default;
  TBufferSlab(const TBufferSlab&) = delete;
  TBufferSlab& operator=(const TBufferSlab&) = delete;
  ~TBufferSlab();

  // Bytes before every slot (and every heap-made buffer, see TBuffer): the
  // slot's chunk, or none.
  static constexpr size_t kSlotHeader = 16;
  // A slot of at least Bytes bytes (16-byte aligned); its content is what
  // the slot last held.
  void* Take(size_t Bytes);
  // A slot of its own from the heap, for a buffer made outside a slab.
  static void* TakeFromHeap(size_t Bytes);
  // A slot back to its chunk's slab, or to the heap.
  static void Give(void* Slot) noexcept;
  // Lets go of every chunk (a closed file's cache): the free slots go, a
  // chunk with a live slot is freed by its last Give.
  void Release() noexcept;

  // Slots handed out and not given back since the last Release; chunks
  // held (tests).
  size_t LiveSlots() const { return FLive; }
  size_t ChunkCount() const { return FChunks.size(); }

 private:
  struct TChunk;
  static TChunk*& ChunkOf(void* Slot);
  TChunk* NewChunk();

  size_t FSlotBytes = 0;
  size_t FChunkBytes = 0;  // the last chunk's size (it grows, see NewChunk)
  size_t FSlotCount = 0;   // the slots of all chunks
  std::vector<TChunk*> FChunks;
  std::vector<void*> FFree;
  size_t FCarved = 0;  // slots handed out of the last chunk so far
  size_t FLive = 0;
};

}  // namespace nimbra
