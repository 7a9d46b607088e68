/*
 * Stores a set of bit numbers as words, as a sorted list or as a prefix length, and switches
 * between them as operations demand. Public operations look at the form first, take a short path
 * where one exists, and otherwise work on words after MakeDense. FForm decides which storage is
 * read, so a switch must fill the new form and empty the old one together. FBitCount and
 * FNumOfWords must change as a pair, and word operations must leave the bits above FBitCount
 * clear, because counting and upward searches read whole words.
 */
#include "engine/util/data_bitmap.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <iterator>

namespace nimbra {
namespace {

constexpr int32_t kBitsPerWord = 32;
// A sparse set never holds fewer than this many bits before it turns dense.
constexpr int32_t kMinSparseBits = 32;
// Bits set or cleared in the middle of a sparse set move the bits above
// them; above this many the set turns dense first.
constexpr size_t kSparseEditLimit = 1024;
// BitSetNear's farthest probe from the hinted place.
constexpr size_t kNearProbeReach = 8;

// Adds one word for a remainder, so 64 bits take 2 words and 65 take 3. Rounding up by adding 31
// first would overflow for counts near the int32_t maximum.
int32_t WordsFor(int32_t Count) { return Count / kBitsPerWord + (Count % kBitsPerWord != 0 ? 1 : 0); }

// The position (0..31) of the n-th (1-based) set bit of word, which has at
// least n set bits.
int NthSetBit(uint32_t word, int32_t n) {
  // For word 0b10110 and n = 2 one pass leaves 0b10100, whose lowest set bit is at position 2.
  for (int32_t i = 1; i < n; ++i) word &= word - 1;  // drop the lowest set bit
  return std::countr_zero(word);
}

// The bits 1..Last of word `index` (0-based) that a prefix form sets.
uint32_t PrefixWord(int32_t Last, int32_t index) {
  // The number of prefix bits from this word's start on. Last = 40 gives 40, 8 and -24 for words
  // 0, 1 and 2, hence all ones, 0xFF and 0. The two early returns also keep the shift below 32,
  // where it is defined.
  const int32_t below = Last - index * kBitsPerWord;
  if (below <= 0) return 0;
  if (below >= kBitsPerWord) return 0xFFFFFFFFu;
  return (uint32_t{1} << below) - 1;
}

}  // namespace

// ---- Forms ------------------------------------------------------------------------------------

int32_t TDataBitmap::SparseLimit() const { return std::max(kMinSparseBits, FBitCount / kBitsPerWord); }

void TDataBitmap::MakeDense() {
  if (FForm == TForm::Dense) return;
  // The words must start at zero, since the loops below only OR bits in for a sparse set. Bit 33
  // goes to word 1, position 0.
  FBitmap.assign(static_cast<size_t>(FNumOfWords), 0);
  if (FForm == TForm::Prefix) {
    for (int32_t i = 0; i < FNumOfWords; ++i) Word(i) = PrefixWord(FPrefix, i);
  } else {
    for (int32_t bit : FSparse) Word((bit - 1) / kBitsPerWord) |= uint32_t{1} << ((bit - 1) % kBitsPerWord);
  }
  FSparse.clear();
  FPrefix = 0;
  FForm = TForm::Dense;
}

// The result refers to Source or to Scratch, so both must outlive its use. Source itself keeps its
// form.
const TDataBitmap& TDataBitmap::DenseOf(const TDataBitmap& Source, TDataBitmap& Scratch) {
  if (Source.FForm == TForm::Dense) return Source;
  Scratch.Assign(Source);
  Scratch.MakeDense();
  return Scratch;
}

// Bits must be ascending, free of repeats and within 1..FBitCount. Nothing here checks that, and
// the binary searches and the appending in InsertSparse rely on it.
void TDataBitmap::MakeSparse(std::vector<int32_t> Bits) {
  FSparse = std::move(Bits);
  FBitmap.clear();
  FPrefix = 0;
  FForm = TForm::Sparse;
}

void TDataBitmap::MakePrefix(int32_t Last) {
  FSparse.clear();
  FBitmap.clear();
  FPrefix = std::clamp(Last, 0, FBitCount);
  FForm = TForm::Prefix;
}

void TDataBitmap::ChangeBitCount(int32_t Value) {
  if (Value < 0) Value = 0;
  if (Value == FBitCount) return;
  const int32_t words = WordsFor(Value);
  if (Value == 0) {
    // clear alone would keep the capacity; shrink_to_fit asks for the memory to be released.
    FBitmap.clear();
    FBitmap.shrink_to_fit();
    FSparse.clear();
    FSparse.shrink_to_fit();
    FPrefix = 0;
    FForm = TForm::Sparse;
  } else if (FForm == TForm::Dense) {
    // The vector only grows here, so after a shrink it can hold more words than FNumOfWords.
    if (static_cast<size_t>(words) > FBitmap.size()) FBitmap.resize(static_cast<size_t>(words), 0);
    if (Value < FBitCount) {
      // Dropped words are zeroed because a later growth may take them back without clearing them.
      // Shrinking from 100 bits to 40 clears words 2 and 3 here, and the mask at the end clears
      // bits 41 to 64 in word 1.
      for (int32_t i = words; i < FNumOfWords; ++i) Word(i) = 0;
    }
  } else if (FForm == TForm::Sparse) {
    while (!FSparse.empty() && FSparse.back() > Value) FSparse.pop_back();
  } else {
    FPrefix = std::min(FPrefix, Value);
  }
  FBitCount = Value;
  FNumOfWords = words;
  // UsedMask reads FBitCount and FNumOfWords, so this has to follow their update.
  if (FForm == TForm::Dense && words > 0) Word(words - 1) &= UsedMask(words - 1);
}

bool TDataBitmap::InRange(int32_t Value) const {
  const bool in_range = Value >= 1 && Value <= FBitCount;
  assert(in_range && "bit number outside 1..BitCount");
  return in_range;
}

uint32_t TDataBitmap::UsedMask(int32_t index) const {
  const int32_t edge = FBitCount % kBitsPerWord;
  // A count of 40 leaves edge 8 and the mask 0xFF. A multiple of 32 leaves edge 0, which needs its
  // own case: the formula below would give 0 and wipe a full word.
  if (index != FNumOfWords - 1 || edge == 0) return 0xFFFFFFFFu;
  return (uint32_t{1} << edge) - 1;
}

// ---- Single bits ------------------------------------------------------------------------------

// The forms BitSet does not answer inline, and numbers outside the set.
bool TDataBitmap::BitSetOtherwise(int32_t Value) const {
  if (!InRange(Value)) return false;
  if (FForm == TForm::Prefix) return Value <= FPrefix;
  if (FForm == TForm::Sparse) return std::binary_search(FSparse.begin(), FSparse.end(), Value);
  const int32_t bit = Value - 1;
  return (Word(bit / kBitsPerWord) >> (bit % kBitsPerWord) & 1u) != 0;
}

// From the hinted place, probes 1, 2, 4 and 8 places away towards Value
// bracket the first number not below it; a binary search inside the
// bracket (or, past the probes, in the rest of the list) finds it. A number
// far from the last costs four comparisons more than a plain search.
bool TDataBitmap::SparseBitSetNear(int32_t Value, std::size_t& Hint) const {
  if (!InRange(Value) || FSparse.empty()) return false;
  const std::size_t size = FSparse.size();
  // A hint may be one past the end, or left over from a longer list; the check above guarantees
  // that size - 1 exists.
  const std::size_t at = std::min(Hint, size - 1);
  // The first number not below Value lies in [low, high).
  std::size_t low = 0;
  std::size_t high = size;
  if (FSparse[at] < Value) {
    low = at + 1;
    // All entries before low are below Value. In {10, 20, 30, 40, 50, 60} with at = 0 and Value =
    // 45, the probes see 20 and 40 and move low to 4; the next would pass the end, so the search
    // covers only 50 and 60.
    for (std::size_t step = 1; step <= kNearProbeReach && low + step - 1 < size; step *= 2) {
      const std::size_t probe = low + step - 1;
      if (FSparse[probe] >= Value) {
        high = probe + 1;
        break;
      }
      low = probe + 1;
    }
  } else {
    high = at + 1;
    // The entry at high - 1 is already known to be no less than Value, so each probe counts back
    // from it. The test step < high keeps the probe index from going below 0.
    for (std::size_t step = 1; step <= kNearProbeReach && step < high; step *= 2) {
      const std::size_t probe = high - 1 - step;
      if (FSparse[probe] < Value) {
        low = probe + 1;
        break;
      }
      high = probe + 1;
    }
  }
  const auto first = std::lower_bound(FSparse.begin() + static_cast<std::ptrdiff_t>(low),
                                      FSparse.begin() + static_cast<std::ptrdiff_t>(high), Value);
  const bool set = first != FSparse.end() && *first == Value;
  // After a hit the place moves past the found bit, so an ascending walk starts at the next one.
  Hint = static_cast<std::size_t>(first - FSparse.begin()) + (set ? 1 : 0);
  return set;
}

void TDataBitmap::InsertSparse(int32_t Value) {
  if (FSparse.empty() || Value > FSparse.back()) {
    // A listed number takes as much room as a word. For 6,400 bits the words number 200, and so
    // does the limit, so the list never grows past the size of the words it replaces.
    if (static_cast<int32_t>(FSparse.size()) < SparseLimit()) {
      FSparse.push_back(Value);
      return;
    }
  } else {
    const auto at = std::lower_bound(FSparse.begin(), FSparse.end(), Value);
    // Value is at most the last entry here, so at can be dereferenced. Testing for a repeat before
    // the limits keeps a full list from turning dense for a bit it already holds.
    if (*at == Value) return;
    if (static_cast<int32_t>(FSparse.size()) < SparseLimit() && FSparse.size() <= kSparseEditLimit) {
      FSparse.insert(at, Value);
      return;
    }
  }
  MakeDense();
  SetBit(Value);
}

void TDataBitmap::SetBit(int32_t Value) {
  if (!InRange(Value)) return;
  if (FForm == TForm::Prefix) {
    // With prefix 5, bit 6 extends it to 6 and the next test returns, as it does for a bit already
    // set. Bit 8 would leave a gap, which a prefix can't express.
    if (Value == FPrefix + 1) ++FPrefix;
    if (Value <= FPrefix) return;
    if (FPrefix == 0) return MakeSparse({Value});
    MakeDense();
  }
  if (FForm == TForm::Sparse) return InsertSparse(Value);
  const int32_t bit = Value - 1;
  Word(bit / kBitsPerWord) |= uint32_t{1} << (bit % kBitsPerWord);
}

void TDataBitmap::EraseSparse(int32_t Value) {
  const auto at = std::lower_bound(FSparse.begin(), FSparse.end(), Value);
  if (at == FSparse.end() || *at != Value) return;
  // Removing the last entry moves nothing, so the edit limit does not apply to it.
  if (at + 1 == FSparse.end()) {
    FSparse.pop_back();
  } else if (FSparse.size() <= kSparseEditLimit) {
    FSparse.erase(at);
  } else {
    MakeDense();
    ClearBit(Value);
  }
}

void TDataBitmap::ClearBit(int32_t Value) {
  if (!InRange(Value)) return;
  if (FForm == TForm::Prefix) {
    if (Value > FPrefix) return;
    // Only the top bit can go without leaving a hole: clearing 3 from prefix 5 leaves 1, 2, 4 and
    // 5, which needs words.
    if (Value == FPrefix) {
      --FPrefix;
      return;
    }
    MakeDense();
  }
  if (FForm == TForm::Sparse) return EraseSparse(Value);
  const int32_t bit = Value - 1;
  Word(bit / kBitsPerWord) &= ~(uint32_t{1} << (bit % kBitsPerWord));
}

void TDataBitmap::SetBitList(std::vector<int32_t>& Numbers) {
  // More numbers than a sparse set holds: the set is dense after them, and
  // they go straight into its words, unsorted.
  if (static_cast<int64_t>(Numbers.size()) > SparseLimit()) {
    MakeDense();
    // The range is tested directly because InRange would assert, while numbers outside the set are
    // allowed in this list.
    for (const int32_t bit : Numbers)
      if (bit >= 1 && bit <= FBitCount) Word((bit - 1) / kBitsPerWord) |= uint32_t{1} << ((bit - 1) % kBitsPerWord);
    Numbers.clear();
    return;
  }
  // The records of one key of an index come in their own order.
  if (!std::is_sorted(Numbers.begin(), Numbers.end())) std::sort(Numbers.begin(), Numbers.end());
  Numbers.erase(std::unique(Numbers.begin(), Numbers.end()), Numbers.end());
  // Sorting puts the numbers to ignore at both ends. With 40 bits, {-1, 0, 3, 9, 50} is cut to {3,
  // 9}.
  const auto first = std::lower_bound(Numbers.begin(), Numbers.end(), 1);
  const auto last = std::upper_bound(first, Numbers.end(), FBitCount);
  std::vector<int32_t> bits(first, last);
  Numbers.clear();
  if (bits.empty()) return;
  if (FForm == TForm::Sparse && FSparse.empty() && static_cast<int32_t>(bits.size()) <= SparseLimit())
    return MakeSparse(std::move(bits));
  // A temporary set of the same size, sparse by default, lets OrBits choose the merge that suits
  // this set's form.
  TDataBitmap list;
  list.FBitCount = FBitCount;
  list.FNumOfWords = FNumOfWords;
  list.FSparse = std::move(bits);
  OrBits(list);
}

int32_t TDataBitmap::TotalBitsSet() const {
  if (FForm == TForm::Prefix) return FPrefix;
  if (FForm == TForm::Sparse) return static_cast<int32_t>(FSparse.size());
  int32_t total = 0;
  for (int32_t i = 0; i < FNumOfWords; ++i) total += std::popcount(Word(i));
  return total;
}

// ---- Searches ---------------------------------------------------------------------------------

bool TDataBitmap::NextBitsWhere(int32_t& Value, int32_t NumBits, bool set) const {
  if (NumBits < 1 || Value >= FBitCount) return false;
  const int32_t first = Value < 0 ? 0 : Value;  // 0-based index of the candidate
  // With prefix 5 of 40 bits and Value 2, the third set bit above is 5, and the second clear one
  // is max(2, 5) + 2 = 7. The sums are 64-bit because NumBits may be large.
  if (FForm == TForm::Prefix) {
    // Set bits are 1..FPrefix, clear ones FPrefix + 1..BitCount.
    const int64_t found = set ? int64_t{first} + NumBits : int64_t{std::max(first, FPrefix)} + NumBits;
    if (found > (set ? FPrefix : FBitCount)) return false;
    Value = static_cast<int32_t>(found);
    return true;
  }
  if (FForm == TForm::Sparse) {
    if (!set) return NextSparseClear(Value, NumBits);
    // Read as a 1-based number, first is the last bit passed, so the search lands on the next set
    // bit.
    const auto above = std::upper_bound(FSparse.begin(), FSparse.end(), first);
    if (FSparse.end() - above < NumBits) return false;
    Value = *(above + (NumBits - 1));
    return true;
  }
  int32_t count = 0;
  for (int32_t index = first / kBitsPerWord; index < FNumOfWords; ++index) {
    uint32_t word = Word(index);
    if (!set) word = ~word & UsedMask(index);  // a clear bit past BitCount never counts
    // Drops the bits up to and including Value from the starting word: for Value 35 the shift is
    // 3, which removes bits 33 to 35.
    if (index == first / kBitsPerWord) word &= 0xFFFFFFFFu << (first % kBitsPerWord);
    // The next bit (a walk's step) needs no count.
    if (NumBits == 1 && word != 0) {
      Value = index * kBitsPerWord + std::countr_zero(word) + 1;
      return true;
    }
    const int32_t found = std::popcount(word);
    // count holds the matches of earlier words. If they gave 3 and NumBits is 5, the second match
    // in this word is the answer.
    if (count + found >= NumBits) {
      Value = index * kBitsPerWord + NthSetBit(word, NumBits - count) + 1;
      return true;
    }
    count += found;
  }
  return false;
}

// The clear bits lie in the gaps between the set ones.
bool TDataBitmap::NextSparseClear(int32_t& Value, int32_t NumBits) const {
  int64_t at = Value < 0 ? 0 : Value;  // the last bit passed
  int64_t remaining = NumBits;
  for (auto it = std::upper_bound(FSparse.begin(), FSparse.end(), static_cast<int32_t>(at)); it != FSparse.end();
       ++it) {
    // With {2, 3, 6} set and Value 0, the third clear bit is found so: the gap before 2 uses one,
    // the gap before 3 is empty, and the gap before 6 holds the remaining two, giving 3 + 2 = 5.
    const int64_t gap = *it - at - 1;
    if (remaining <= gap) break;
    remaining -= gap;
    at = *it;
  }
  if (at + remaining > FBitCount) return false;
  Value = static_cast<int32_t>(at + remaining);
  return true;
}

bool TDataBitmap::NextBitsSet(int32_t& Value, int32_t NumBits) const {
  return NextBitsWhere(Value, NumBits, true);
}

bool TDataBitmap::NextBitsClear(int32_t& Value, int32_t NumBits) const {
  return NextBitsWhere(Value, NumBits, false);
}

bool TDataBitmap::PriorBitsSet(int32_t& Value, int32_t NumBits) const {
  if (NumBits < 1 || Value <= 1 || FBitCount == 0) return false;
  // The highest candidate (1-based); above BitCount every bit is clear anyway.
  const int32_t last = Value - 1 > FBitCount ? FBitCount : Value - 1;
  if (FForm == TForm::Prefix) {
    // Counts down from the highest set bit in reach: prefix 5, Value 10 and NumBits 2 give 5 - 2 +
    // 1 = 4.
    const int32_t found = std::min(last, FPrefix) - NumBits + 1;
    if (found < 1) return false;
    Value = found;
    return true;
  }
  if (FForm == TForm::Sparse) {
    const auto below = std::upper_bound(FSparse.begin(), FSparse.end(), last);
    if (below - FSparse.begin() < NumBits) return false;
    Value = *(below - NumBits);
    return true;
  }
  return PriorBitsSetDense(Value, NumBits);
}

bool TDataBitmap::PriorBitsSetDense(int32_t& Value, int32_t NumBits) const {
  // 0-based index of the candidate.
  const int32_t last = (Value - 1 > FBitCount ? FBitCount : Value - 1) - 1;
  int32_t count = 0;
  for (int32_t index = last / kBitsPerWord; index >= 0; --index) {
    uint32_t word = Word(index);
    // Keeps only bits below Value. For Value 36, last is 34 and the shift 29, which leaves
    // positions 0 to 2, bits 33 to 35.
    if (index == last / kBitsPerWord) word &= 0xFFFFFFFFu >> (kBitsPerWord - 1 - last % kBitsPerWord);
    if (NumBits == 1 && word != 0) {
      Value = index * kBitsPerWord + (kBitsPerWord - 1 - std::countl_zero(word)) + 1;
      return true;
    }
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

// ---- Whole sets -------------------------------------------------------------------------------

uint32_t TDataBitmap::SourceWord(const TDataBitmap& Source, int32_t index) const {
  return index < Source.FNumOfWords ? Source.Word(index) : 0;
}

template <typename Combine>
void TDataBitmap::CombineWords(const TDataBitmap& Source, Combine combine) {
  TDataBitmap scratch;
  const TDataBitmap& dense = DenseOf(Source, scratch);
  MakeDense();
  // Words past Source's end enter as zero. The mask cuts off bits of a larger Source that share
  // this set's last word but lie above FBitCount.
  for (int32_t i = 0; i < FNumOfWords; ++i) {
    uint32_t& word = Word(i);
    word = combine(word, SourceWord(dense, i)) & UsedMask(i);
  }
}

// The result holds only bits of Source: it is at most as large.
void TDataBitmap::AndSparseSource(const TDataBitmap& Source) {
  std::vector<int32_t> kept;
  kept.reserve(std::min(Source.FSparse.size(), FForm == TForm::Sparse ? FSparse.size() : Source.FSparse.size()));
  // Source's list is ascending, so the first number above FBitCount ends the loop, and kept comes
  // out sorted as MakeSparse needs.
  for (int32_t bit : Source.FSparse) {
    if (bit > FBitCount) break;
    if (BitSet(bit)) kept.push_back(bit);
  }
  MakeSparse(std::move(kept));
}

void TDataBitmap::AndBits(const TDataBitmap& Source) {
  if (&Source == this) return;
  if (Source.FForm == TForm::Sparse) return AndSparseSource(Source);
  if (FForm == TForm::Sparse) {
    // The comparison with Source's count comes first because BitSet asserts on a number outside
    // Source.
    std::erase_if(FSparse, [&](int32_t bit) { return bit > Source.FBitCount || !Source.BitSet(bit); });
    return;
  }
  if (Source.FForm == TForm::Prefix && FForm == TForm::Prefix) return MakePrefix(std::min(FPrefix, Source.FPrefix));
  // ANDing a full set with Source gives Source, resized to this set's count. The count is saved
  // first because Assign overwrites it.
  if (FForm == TForm::Prefix && FPrefix == FBitCount) {
    const int32_t count = FBitCount;
    Assign(Source);
    return SetBitCount(count);
  }
  CombineWords(Source, [](uint32_t a, uint32_t b) { return a & b; });
}

void TDataBitmap::OrSparseSource(const TDataBitmap& Source) {
  auto end = std::upper_bound(Source.FSparse.begin(), Source.FSparse.end(), FBitCount);
  if (FForm == TForm::Sparse) {
    std::vector<int32_t> merged;
    merged.reserve(FSparse.size() + static_cast<size_t>(end - Source.FSparse.begin()));
    // The union stays ascending and holds a shared number once: {3, 9} and {3, 12} give {3, 9,
    // 12}.
    std::set_union(FSparse.begin(), FSparse.end(), Source.FSparse.begin(), end, std::back_inserter(merged));
    if (static_cast<int32_t>(merged.size()) <= SparseLimit()) return MakeSparse(std::move(merged));
    FSparse.clear();
    FForm = TForm::Dense;
    FBitmap.assign(static_cast<size_t>(FNumOfWords), 0);
    for (int32_t bit : merged) Word((bit - 1) / kBitsPerWord) |= uint32_t{1} << ((bit - 1) % kBitsPerWord);
    return;
  }
  // If Source adds nothing beyond the prefix, the cheap form stays.
  if (FForm == TForm::Prefix && std::all_of(Source.FSparse.begin(), end, [&](int32_t bit) { return bit <= FPrefix; }))
    return;
  MakeDense();
  for (auto it = Source.FSparse.begin(); it != end; ++it) SetBit(*it);
}

void TDataBitmap::OrBits(const TDataBitmap& Source) {
  if (&Source == this) return;
  if (Source.FForm == TForm::Sparse) return OrSparseSource(Source);
  if (Source.FForm == TForm::Prefix) {
    const int32_t last = std::min(Source.FPrefix, FBitCount);
    if (FForm == TForm::Prefix) return MakePrefix(std::max(FPrefix, last));
    // A list that ends within Source's prefix is wholly covered by it: {3, 7} OR prefix 10 is
    // prefix 10.
    if (FForm == TForm::Sparse && (FSparse.empty() || FSparse.back() <= last)) return MakePrefix(last);
  }
  CombineWords(Source, [](uint32_t a, uint32_t b) { return a | b; });
}

void TDataBitmap::XorBits(const TDataBitmap& Source) {
  if (&Source == this) return ClearBits();
  CombineWords(Source, [](uint32_t a, uint32_t b) { return a ^ b; });
}

void TDataBitmap::NotBits() {
  // Empty and full sets swap without touching words. Another prefix has a complement that starts
  // above bit 1, so it goes dense.
  if (FForm == TForm::Prefix && FPrefix == 0) return MakePrefix(FBitCount);
  if (FForm == TForm::Prefix && FPrefix == FBitCount) return ClearBits();
  if (FForm == TForm::Sparse && FSparse.empty()) return MakePrefix(FBitCount);
  MakeDense();
  for (int32_t i = 0; i < FNumOfWords; ++i) {
    // Inverting also turns on the unused bits of the last word; unmasked, TotalBitsSet would count
    // them.
    Word(i) = ~Word(i) & UsedMask(i);
  }
}

void TDataBitmap::ClearBits() { MakeSparse({}); }

void TDataBitmap::SetBits() {
  if (FBitCount == 0) return ClearBits();
  MakePrefix(FBitCount);
}

void TDataBitmap::Assign(const TDataBitmap& Source) {
  // Assigning a vector from its own range is undefined, so self-assignment must stop here.
  if (&Source == this) return;
  FBitCount = Source.FBitCount;
  FNumOfWords = Source.FNumOfWords;
  FForm = Source.FForm;
  FPrefix = Source.FPrefix;
  FSparse.assign(Source.FSparse.begin(), Source.FSparse.end());
  if (FForm == TForm::Dense) {
    // Copies just the words in use, as Source's vector may be longer.
    FBitmap.assign(Source.FBitmap.begin(), Source.FBitmap.begin() + FNumOfWords);
  } else {
    FBitmap.clear();
  }
}

}  // namespace nimbra
