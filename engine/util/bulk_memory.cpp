#include "engine/util/bulk_memory.h"

#include <sys/mman.h>

#include <new>

namespace nimbra {

namespace {

size_t MappedBytes(size_t Bytes) { return (Bytes + kBulkMapBytes - 1) / kBulkMapBytes * kBulkMapBytes; }

}  // namespace

// The mapping is one alignment larger than asked, then cut to the aligned
// part, so every 2 MiB of it can be one huge page.
void* AllocateBulk(size_t Bytes) {
  if (Bytes < kBulkMapBytes) return ::operator new(Bytes);
  const size_t size = MappedBytes(Bytes);
  void* mapped = mmap(nullptr, size + kBulkMapBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<uintptr_t>(mapped);
  const uintptr_t aligned = (start + kBulkMapBytes - 1) / kBulkMapBytes * kBulkMapBytes;
  if (aligned > start) munmap(mapped, aligned - start);
  const uintptr_t end = start + size + kBulkMapBytes;
  if (end > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
  // Without huge pages (a kernel that has none) the mapping still serves.
  madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

void FreeBulk(void* Memory, size_t Bytes) noexcept {
  if (Memory == nullptr) return;
  if (Bytes < kBulkMapBytes) return ::operator delete(Memory);
  munmap(Memory, MappedBytes(Bytes));
}

}  // namespace nimbra
