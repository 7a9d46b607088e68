// TDataBitmap: a growable set of the bit numbers 1..BitCount, one bit per
// record number or slot (filter results, locked records, handle-table slots).
//
// The set is held in one of three forms, chosen by the operations and never
// seen by callers:
// - dense: words of 32 bits; bit n is bit (n - 1) mod 32 of word
//   (n - 1) div 32, least significant bit first, every bit above BitCount
//   clear. Scans and counts work on whole words.
// - sparse: the set bit numbers in ascending order, while they are few
//   (at most BitCount / 32, at least 32 of them): a set built from a short
//   key range costs in proportion to its bits, not to BitCount, and so do
//   its copies, counts, searches and ANDs.
// - prefix: bits 1..P set, every other bit clear (SetBits, the start of
//   every filter build), in constant space and time.
// An operation the form cannot do cheaply turns the set dense first (a
// bit set or cleared in the middle of more than 1,024 sparse ones, NOT,
// XOR); dense words are kept for reuse while another form is in use and
// freed when the count becomes 0.
//
// A bit number outside 1..BitCount is a caller's error: it asserts in debug
// builds and is otherwise ignored (BitSet gives false). A Source with fewer
// bits than this set reads as zeros past its end. Not synchronised; the owner
// serialises access (const operations never change the set).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace nimbra {

class TDataBitmap {
 public:
  int32_t BitCount() const { return FBitCount; }
  // Grows or shrinks the set; bits 1..min(old, new) keep their values, bits
  // above the new count are cleared. A negative count counts as 0.
  void SetBitCount(int32_t Value) {
    if (Value != FBitCount) ChangeBitCount(Value);
  }

  bool BitSet(int32_t Value) const {
    if (FForm == TForm::Dense && Value >= 1 && Value <= FBitCount) {
      const auto bit = static_cast<uint32_t>(Value - 1);
      return (FBitmap[bit / 32] >> (bit % 32) & 1u) != 0;
    }
    return BitSetOtherwise(Value);
  }
  // BitSet for a walk whose numbers come near each other (mostly in order,
  // either way): Hint keeps the place in the sparse form where the last
  // search ended (the first set bit above the number asked), and the next
  // search starts there instead of at the whole list. Any Hint is valid (0
  // to start); the answer is BitSet's.
  bool BitSetNear(int32_t Value, std::size_t& Hint) const {
    if (FForm != TForm::Sparse) return BitSet(Value);
    // In order: Value lies between the set bit before the place and the one
    // at it.
    const std::size_t at = Hint;
    if (Value >= 1 && Value <= FBitCount && at < FSparse.size() && FSparse[at] >= Value &&
        (at == 0 || FSparse[at - 1] < Value)) {
      const bool set = FSparse[at] == Value;
      Hint = set ? at + 1 : at;
      return set;
    }
    return SparseBitSetNear(Value, Hint);
  }
  // BitSetNear over a run of numbers (a walk): the first I from From
  // towards To (To itself not asked) whose NumberOf(I) has its bit set; To
  // when there is none. Hint as BitSetNear's; a number outside 1..BitCount
  // is not set.
  template <typename TNumberOf>
  uint32_t FirstSetNear(uint32_t From, uint32_t To, TNumberOf&& NumberOf, std::size_t& Hint) const {
    const bool forward = From <= To;
    if (FForm != TForm::Sparse) {
      for (uint32_t i = From; i != To; forward ? ++i : --i) {
        const int32_t value = NumberOf(i);
        if (value >= 1 && value <= FBitCount && BitSet(value)) return i;
      }
      return To;
    }
    const int32_t* sparse = FSparse.data();
    const std::size_t size = FSparse.size();
    std::size_t at = std::min(Hint, size);
    // The set bits around the place: a number strictly between them is not
    // set, one equal to the upper is.
    int32_t lower = 0;
    int32_t upper = 0;
    const auto around = [&] {
      lower = at == 0 ? std::numeric_limits<int32_t>::min() : sparse[at - 1];
      upper = at == size ? std::numeric_limits<int32_t>::max() : sparse[at];
    };
    around();
    for (uint32_t i = From; i != To; forward ? ++i : --i) {
      const int32_t value = NumberOf(i);
      if (value > lower && value < upper) continue;
      if (value == upper && at < size) {
        Hint = at + 1;
        return i;
      }
      if (value < 1 || value > FBitCount) continue;
      if (SparseBitSetNear(value, at)) {
        Hint = at;
        return i;
      }
      around();
    }
    Hint = at;
    return To;
  }
  void SetBit(int32_t Value);
  void ClearBit(int32_t Value);
  // Sets the bits of Numbers, in any order, repeats allowed; numbers outside
  // 1..BitCount are ignored. Numbers is used up (left empty). Cheaper than
  // SetBit one by one for bits that come out of order (an index scan).
  void SetBitList(std::vector<int32_t>& Numbers);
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
  enum class TForm : uint8_t { Dense, Sparse, Prefix };

  bool InRange(int32_t Value) const;
  void ChangeBitCount(int32_t Value);
  bool BitSetOtherwise(int32_t Value) const;
  bool SparseBitSetNear(int32_t Value, std::size_t& Hint) const;
  uint32_t& Word(int32_t index) { return FBitmap[static_cast<std::size_t>(index)]; }
  uint32_t Word(int32_t index) const { return FBitmap[static_cast<std::size_t>(index)]; }
  // The mask of the used bits of word `index` (all ones but in the last word).
  uint32_t UsedMask(int32_t index) const;
  uint32_t SourceWord(const TDataBitmap& Source, int32_t index) const;
  int32_t SparseLimit() const;
  // The same bits in the dense form.
  void MakeDense();
  // A dense copy of Source's bits (Source itself when it is dense).
  static const TDataBitmap& DenseOf(const TDataBitmap& Source, TDataBitmap& Scratch);
  void MakeSparse(std::vector<int32_t> Bits);
  void MakePrefix(int32_t Last);
  void InsertSparse(int32_t Value);
  void EraseSparse(int32_t Value);
  bool NextBitsWhere(int32_t& Value, int32_t NumBits, bool set) const;
  bool NextSparseClear(int32_t& Value, int32_t NumBits) const;
  bool PriorBitsSetDense(int32_t& Value, int32_t NumBits) const;
  void AndSparseSource(const TDataBitmap& Source);
  void OrSparseSource(const TDataBitmap& Source);
  template <typename Combine>
  void CombineWords(const TDataBitmap& Source, Combine combine);

  TForm FForm = TForm::Sparse;
  std::vector<uint32_t> FBitmap;  // dense: the words (at least FNumOfWords)
  std::vector<int32_t> FSparse;   // sparse: the set bits, ascending
  int32_t FPrefix = 0;            // prefix: bits 1..FPrefix are set
  int32_t FBitCount = 0;
  int32_t FNumOfWords = 0;
};

}  // namespace nimbra
