#include "engine/util/data_bitmap.h"

#include <bit>
#include <cassert>
#include <cstddef>

namespace nimbra {
namespace {

constexpr int32_t kBitsPerWord = 32;

// The position (0..31) of the n-th (1-based) set bit of word, which has at
// least n set bits.
int NthSetBit(uint32_t word, int32_t n) {
  for (int32_t i = 1; i < n; ++i) word &= word - 1;  // drop the lowest set bit
  return std::countr_zero(word);
}

}  // namespace

void TDataBitmap::SetBitCount(int32_t Value) {
  if (Value < 0) Value = 0;
  if (Value == FBitCount) return;
  const int32_t words = Value / kBitsPerWord + (Value % kBitsPerWord != 0 ? 1 : 0);
  if (Value == 0) {
    FBitmap.clear();
    FBitmap.shrink_to_fit();
  } else if (static_cast<size_t>(words) > FBitmap.size()) {
    FBitmap.resize(static_cast<size_t>(words), 0);
  }
  if (Value < FBitCount && Value > 0) {
    for (int32_t i = words; i < FNumOfWords; ++i) Word(i) = 0;
  }
  FBitCount = Value;
  FNumOfWords = words;
  if (words > 0) Word(words - 1) &= UsedMask(words - 1);
}

bool TDataBitmap::InRange(int32_t Value) const {
  const bool in_range = Value >= 1 && Value <= FBitCount;
  assert(in_range && "bit number outside 1..BitCount");
  return in_range;
}

uint32_t TDataBitmap::UsedMask(int32_t index) const {
  const int32_t edge = FBitCount % kBitsPerWord;
  if (index != FNumOfWords - 1 || edge == 0) return 0xFFFFFFFFu;
  return (uint32_t{1} << edge) - 1;
}

bool TDataBitmap::BitSet(int32_t Value) const {
  if (!InRange(Value)) return false;
  const int32_t bit = Value - 1;
  return (Word(bit / kBitsPerWord) >> (bit % kBitsPerWord) & 1u) != 0;
}

void TDataBitmap::SetBit(int32_t Value) {
  if (!InRange(Value)) return;
  const int32_t bit = Value - 1;
  Word(bit / kBitsPerWord) |= uint32_t{1} << (bit % kBitsPerWord);
}

void TDataBitmap::ClearBit(int32_t Value) {
  if (!InRange(Value)) return;
  const int32_t bit = Value - 1;
  Word(bit / kBitsPerWord) &= ~(uint32_t{1} << (bit % kBitsPerWord));
}

int32_t TDataBitmap::TotalBitsSet() const {
  int32_t total = 0;
  for (int32_t i = 0; i < FNumOfWords; ++i) total += std::popcount(Word(i));
  return total;
}

bool TDataBitmap::NextBitsWhere(int32_t& Value, int32_t NumBits, bool set) const {
  if (NumBits < 1 || Value >= FBitCount) return false;
  const int32_t first = Value < 0 ? 0 : Value;  // 0-based index of the candidate
  int32_t count = 0;
  for (int32_t index = first / kBitsPerWord; index < FNumOfWords; ++index) {
    uint32_t word = Word(index);
    if (!set) word = ~word & UsedMask(index);  // a clear bit past BitCount never counts
    if (index == first / kBitsPerWord) word &= 0xFFFFFFFFu << (first % kBitsPerWord);
    const int32_t found = std::popcount(word);
    if (count + found >= NumBits) {
      Value = index * kBitsPerWord + NthSetBit(word, NumBits - count) + 1;
      return true;
    }
    count += found;
  }
  return false;
}

bool TDataBitmap::NextBitsSet(int32_t& Value, int32_t NumBits) const {
  return NextBitsWhere(Value, NumBits, true);
}

bool TDataBitmap::NextBitsClear(int32_t& Value, int32_t NumBits) const {
  return NextBitsWhere(Value, NumBits, false);
}

bool TDataBitmap::PriorBitsSet(int32_t& Value, int32_t NumBits) const {
  if (NumBits < 1 || Value <= 1 || FBitCount == 0) return false;
  // 0-based index of the candidate; above BitCount every bit is clear anyway.
  const int32_t last = (Value - 1 > FBitCount ? FBitCount : Value - 1) - 1;
  int32_t count = 0;
  for (int32_t index = last / kBitsPerWord; index >= 0; --index) {
    uint32_t word = Word(index);
    if (index == last / kBitsPerWord)
      word &= 0xFFFFFFFFu >> (kBitsPerWord - 1 - last % kBitsPerWord);
    const int32_t found = std::popcount(word);
    if (count + found >= NumBits) {
      // The NumBits-th set bit from the top is the (found - k + 1)-th from the bottom.
      Value = index * kBitsPerWord + NthSetBit(word, found - (NumBits - count) + 1) + 1;
      return true;
    }
    count += found;
  }
  return false;
}

uint32_t TDataBitmap::SourceWord(const TDataBitmap& Source, int32_t index) const {
  return index < Source.FNumOfWords ? Source.Word(index) : 0;
}

template <typename Combine>
void TDataBitmap::CombineWords(const TDataBitmap& Source, Combine combine) {
  for (int32_t i = 0; i < FNumOfWords; ++i) {
    uint32_t& word = Word(i);
    word = combine(word, SourceWord(Source, i)) & UsedMask(i);
  }
}

void TDataBitmap::AndBits(const TDataBitmap& Source) {
  CombineWords(Source, [](uint32_t a, uint32_t b) { return a & b; });
}

void TDataBitmap::OrBits(const TDataBitmap& Source) {
  CombineWords(Source, [](uint32_t a, uint32_t b) { return a | b; });
}

void TDataBitmap::XorBits(const TDataBitmap& Source) {
  CombineWords(Source, [](uint32_t a, uint32_t b) { return a ^ b; });
}

void TDataBitmap::NotBits() {
  for (int32_t i = 0; i < FNumOfWords; ++i) {
    Word(i) = ~Word(i) & UsedMask(i);
  }
}

void TDataBitmap::ClearBits() {
  for (uint32_t& word : FBitmap) word = 0;
}

void TDataBitmap::SetBits() {
  for (int32_t i = 0; i < FNumOfWords; ++i) Word(i) = UsedMask(i);
}

void TDataBitmap::Assign(const TDataBitmap& Source) {
  if (&Source == this) return;
  SetBitCount(Source.FBitCount);
  for (int32_t i = 0; i < FNumOfWords; ++i) Word(i) = SourceWord(Source, i);
}

}  // namespace nimbra
