/*
 * Implements buffer resizing, rounding to multiples and the byte counters for key compression.
 * Resizing treats the tracked size, not the pointer, as the sign that a block exists, and updates
 * both only after an allocation has succeeded.
 */
#include "engine/util/buffers.h"

#include <cstring>
#include <new>

#include "platform/rtl/exceptions.h"

namespace nimbra {

void ResizeBuffer(int32_t NewSize, void*& Buffer, int32_t& Size, bool AllowShrink) {
  if (NewSize <= 0) {
    if (Size > 0) FreeMemAndNil(Buffer);
    Size = 0;
    return;
  }
  if (NewSize > Size) {
    void* block = Size <= 0 ? std::calloc(static_cast<size_t>(NewSize), 1)
                            : std::realloc(Buffer, static_cast<size_t>(NewSize));
    if (block == nullptr) throw std::bad_alloc();
    // realloc leaves the added bytes indeterminate, so only the part behind the old size is
    // cleared; calloc has already zeroed a first allocation.
    if (Size > 0) std::memset(static_cast<char*>(block) + Size, 0, static_cast<size_t>(NewSize - Size));
    Buffer = block;
    Size = NewSize;
  } else if (NewSize < Size && AllowShrink) {
    void* block = std::realloc(Buffer, static_cast<size_t>(NewSize));
    // A failed realloc leaves the old block valid, and the caller still holds it because Buffer
    // has not been assigned yet.
    if (block == nullptr) throw std::bad_alloc();
    Buffer = block;
    Size = NewSize;
  }
}

int32_t RoundUpToMultiple(int32_t Value, int32_t Multiple) {
  if (Multiple == 0) throw plat::EInvalidOp("RoundUpToMultiple: the multiple must not be 0");
  // 64-bit arithmetic: INT32_MIN / -1 and the final product cannot overflow.
  const int64_t value = Value, multiple = Multiple;
  if (value % multiple == 0) return Value;
  // Division truncates toward zero: 4097 with 256 gives (16 + 1) * 256 = 4352, while -5 with 4
  // gives (-1 + 1) * 4 = 0.
  const int64_t rounded = (value / multiple + 1) * multiple;
  if (rounded < INT32_MIN || rounded > INT32_MAX)
    throw plat::EOverflow("RoundUpToMultiple: the result is out of range");
  return static_cast<int32_t>(rounded);
}

namespace {
constexpr uint16_t kMaxCompressionCount = 254;
}

uint16_t CountEqualLeadingBytes(const void* A, const void* B, uint16_t Count) {
  const auto* a = static_cast<const uint8_t*>(A);
  const auto* b = static_cast<const uint8_t*>(B);
  const uint16_t limit = MinWord(Count, kMaxCompressionCount);
  uint16_t n = 0;
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

// Last points at the final byte of the range, so the Count bytes ending there must be readable, up
// to the cap.
uint16_t CountTrailingZeroBytes(const void* Last, uint16_t Count) {
  const auto* last = static_cast<const uint8_t*>(Last);
  const uint16_t limit = MinWord(Count, kMaxCompressionCount);
  uint16_t n = 0;
  while (n < limit && *(last - n) == 0) ++n;
  return n;
}

void ZeroBytes(void* Buffer, uint8_t Count) { std::memset(Buffer, 0, Count); }

}  // namespace nimbra
