// The large working buffers of a bulk operation over a whole table (the
// collected keys of a sorted index build, a verify's key span, an
// optimisation's window of records): a buffer of kBulkMapBytes or more is
// mapped on its own, 2 MiB aligned, and asks the kernel for transparent
// huge pages, so filling it takes one page fault per 2 MiB instead of one
// per 4 KiB and it goes back to the system when freed; a smaller one comes
// from the heap. Running out of memory raises std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nimbra {

constexpr size_t kBulkMapBytes = size_t{2} << 20;

void* AllocateBulk(size_t Bytes);
void FreeBulk(void* Memory, size_t Bytes) noexcept;

template <typename T>
struct TBulkAllocator {
  using value_type = T;
  TBulkAllocator() = default;
  template <typename U>
  explicit TBulkAllocator(const TBulkAllocator<U>&) noexcept {}
  T* allocate(size_t Count) { return static_cast<T*>(AllocateBulk(Count * sizeof(T))); }
  void deallocate(T* Memory, size_t Count) noexcept { FreeBulk(Memory, Count * sizeof(T)); }
  friend bool operator==(const TBulkAllocator&, const TBulkAllocator&) { return true; }
};

using TBulkBytes = std::vector<uint8_t, TBulkAllocator<uint8_t>>;

}  // namespace nimbra
