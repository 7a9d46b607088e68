// Mechanical routines shared by the whole engine: zero-filled heap buffers
// that grow, rounding to block multiples, copying a pointer list, the byte
// counters of index-key compression, and minimum/maximum of each numeric type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/rtl/currency.h"

namespace nimbra {

// Resizes a malloc'ed block that the caller tracks as (Buffer, Size):
// - NewSize > Size: allocates (Size 0) or grows it; the new bytes are zero.
// - 0 < NewSize < Size: shrinks only when AllowShrink, else changes nothing.
// - NewSize <= 0: frees it; Buffer becomes null.
// Size follows the block; contents up to the smaller size survive. Running
// out of memory raises std::bad_alloc and leaves Buffer and Size unchanged.
void ResizeBuffer(int32_t NewSize, void*& Buffer, int32_t& Size, bool AllowShrink);

template <class T>
void ResizeBuffer(int32_t NewSize, T*& Buffer, int32_t& Size, bool AllowShrink) {
  void* block = Buffer;
  ResizeBuffer(NewSize, block, Size, AllowShrink);
  Buffer = static_cast<T*>(block);
}

// Frees a malloc'ed block (null is fine); P becomes null either way.
template <class T>
void FreeMemAndNil(T*& P) {
  std::free(const_cast<void*>(static_cast<const void*>(P)));
  P = nullptr;
}

// Value when it is a multiple of Multiple, else (Value / Multiple + 1) *
// Multiple. Multiple 0: plat::EInvalidOp; a result beyond Integer range:
// plat::EOverflow.
int32_t RoundUpToMultiple(int32_t Value, int32_t Multiple);

// Dest becomes a copy of Source, with at least Source's capacity.
template <class T>
void CopyList(const std::vector<T>& Source, std::vector<T>& Dest) {
  Dest.clear();
  Dest.reserve(Source.capacity());
  Dest.assign(Source.begin(), Source.end());
}

// The counters of index-key compression: at most min(Count, 254), so that a
// count fits the one byte an index page stores it in.
// Equal leading bytes of A and B.
uint16_t CountEqualLeadingBytes(const void* A, const void* B, uint16_t Count);
// Zero bytes ending at Last, counted backwards.
uint16_t CountTrailingZeroBytes(const void* Last, uint16_t Count);

void ZeroBytes(void* Buffer, uint8_t Count);

constexpr int32_t MaxInteger(int32_t A, int32_t B) { return A > B ? A : B; }
constexpr int32_t MinInteger(int32_t A, int32_t B) { return A < B ? A : B; }
constexpr int64_t MaxLargeInt(int64_t A, int64_t B) { return A > B ? A : B; }
constexpr int64_t MinLargeInt(int64_t A, int64_t B) { return A < B ? A : B; }
constexpr uint16_t MaxWord(uint16_t A, uint16_t B) { return A > B ? A : B; }
constexpr uint16_t MinWord(uint16_t A, uint16_t B) { return A < B ? A : B; }
constexpr int16_t MaxSmallInt(int16_t A, int16_t B) { return A > B ? A : B; }
constexpr int16_t MinSmallInt(int16_t A, int16_t B) { return A < B ? A : B; }
constexpr plat::Currency MaxCurrency(plat::Currency A, plat::Currency B) { return A > B ? A : B; }
constexpr plat::Currency MinCurrency(plat::Currency A, plat::Currency B) { return A < B ? A : B; }
constexpr long double MaxFloat(long double A, long double B) { return A > B ? A : B; }
constexpr long double MinFloat(long double A, long double B) { return A < B ? A : B; }
constexpr uint8_t MaxByte(uint8_t A, uint8_t B) { return A > B ? A : B; }
constexpr uint8_t MinByte(uint8_t A, uint8_t B) { return A < B ? A : B; }

}  // namespace nimbra
