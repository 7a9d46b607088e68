// TIOBytes: a byte vector whose growth leaves the new bytes as they are
// (no zero-fill): the block cache's read and write buffers, which a read
// or the blocks' own bytes fill at once. Only the bytes a read returned
// or a block wrote are ever used.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace nimbra {

template <typename T>
struct TUninitializedAllocator : std::allocator<T> {
  TUninitializedAllocator() noexcept = default;
  template <typename U>
  TUninitializedAllocator(const TUninitializedAllocator<U>&) noexcept {}
  template <typename U>
  struct rebind {
    using other = TUninitializedAllocator<U>;
  };
  // A value-initialised element (what resize appends) is left
  // default-initialised: for bytes, not written.
  template <typename U>
  void construct(U* Place) noexcept {
    ::new (static_cast<void*>(Place)) U;
  }
  template <typename U, typename... Args>
  void construct(U* Place, Args&&... Values) {
    ::new (static_cast<void*>(Place)) U(std::forward<Args>(Values)...);
  }
};

using TIOBytes = std::vector<uint8_t, TUninitializedAllocator<uint8_t>>;

}  // namespace nimbra
