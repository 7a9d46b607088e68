// TDataBitmap: a growable set of the bit numbers 1..BitCount, one bit per
// record number or slot (filter results, locked records, handle-table slots).
//
// Bit n is bit (n - 1) mod 32 of word (n - 1) div 32, least significant bit
// first. Every bit above BitCount stays clear. The word array grows with the
// count (new words zero), is kept when the count shrinks, and is freed when
// the count becomes 0. Scans and counts work on whole words.
//
// A bit number outside 1..BitCount is a caller's error: it asserts in debug
// builds and is otherwise ignored (BitSet gives false). A Source with fewer
// bits than this set reads as zeros past its end. Not synchronised; the owner
// serialises access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nimbra {

class TDataBitmap {
 public:
  int32_t BitCount() const { return FBitCount; }
  // Grows or shrinks the set; bits 1..min(old, new) keep their values, bits
  // above the new count are cleared. A negative count counts as 0.
  void SetBitCount(int32_t Value);

  bool BitSet(int32_t Value) const;
  void SetBit(int32_t Value);
  void ClearBit(int32_t Value);
  int32_t TotalBitsSet() const;

  // The searches move Value to the NumBits-th set (or clear) bit above (or
  // below) it and return true; without one, or with NumBits < 1, they return
  // false and leave Value unchanged. Start NextBitSet with 0 and PriorBitSet
  // with BitCount + 1. NextBitsClear never reports a bit above BitCount.
  bool PriorBitSet(int32_t& Value) const { return PriorBitsSet(Value, 1); }
  bool PriorBitsSet(int32_t& Value, int32_t NumBits) const;
  bool NextBitSet(int32_t& Value) const { return NextBitsSet(Value, 1); }
  bool NextBitsSet(int32_t& Value, int32_t NumBits) const;
  bool NextBitClear(int32_t& Value) const { return NextBitsClear(Value, 1); }
  bool NextBitsClear(int32_t& Value, int32_t NumBits) const;

  // Bit by bit over 1..BitCount: self := self and / or / xor Source.
  void AndBits(const TDataBitmap& Source);
  void OrBits(const TDataBitmap& Source);
  void XorBits(const TDataBitmap& Source);
  void NotBits();
  void ClearBits();
  void SetBits();
  // The same count and bits as Source.
  void Assign(const TDataBitmap& Source);

 private:
  bool InRange(int32_t Value) const;
  uint32_t& Word(int32_t index) { return FBitmap[static_cast<std::size_t>(index)]; }
  uint32_t Word(int32_t index) const { return FBitmap[static_cast<std::size_t>(index)]; }
  // The mask of the used bits of word `index` (all ones but in the last word).
  uint32_t UsedMask(int32_t index) const;
  uint32_t SourceWord(const TDataBitmap& Source, int32_t index) const;
  bool NextBitsWhere(int32_t& Value, int32_t NumBits, bool set) const;
  template <typename Combine>
  void CombineWords(const TDataBitmap& Source, Combine combine);

  std::vector<uint32_t> FBitmap;
  int32_t FBitCount = 0;
  int32_t FNumOfWords = 0;
};

}  // namespace nimbra
