// TKeyRanges: the key ranges a filter condition stands for on the cursor's
// current index, their counts from the B-tree's lower-key counts, and their
// records collected into a bitmap; the choice of an index for a column and
// the costs the filter optimiser weighs.
//
// A range is built from a condition "first key field <op> constant": Low
// holds the constant's key (null flag 1 and the field's key bytes, or flag
// 0 for NULL) on entry; BuildKeyRange turns it into the lowest and highest
// key of the matching records, padded over the remaining key fields with
// the lowest (highest) values in index order (PadKeyLow/PadKeyHigh).
// Exclusive bounds step the key to its neighbour in index order
// (NextKeyAbove/NextKeyBelow: byte arithmetic with carry over the key
// fields; a string field steps its last character). A step that runs out of
// the first field (> the highest value, < the lowest) leaves the range
// empty. Under a locale other than 0 a string key collates as text up to
// its first zero byte, where stepping a byte behind the text changes
// nothing: there an exclusive bound is the inclusive range minus the keys
// equal to the constant (ExcludeEqual), for scans and counts alike.
//
// Counts: two descents per range (first key not below Low, last key not
// above High); an index without key statistics counts 0. Scans: one descent
// and a leaf walk. A reversed range is empty. Both run inside a filter
// operation (cursor_filters.h), which keeps the table read lock as its
// caller had it.
//
// Costs (64-bit): record cost = PhysicalRecordSize x count; index cost =
// KeySize x count plus that times 0.3 (compressed keys) or 0.4
// (uncompressed), truncated; a full scan = PhysicalRecordSize x the records
// used.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/storage/index_records.h"
#include "engine/util/data_bitmap.h"

namespace nimbra {

class TDataCursor;
struct TFieldDefinition;

struct TKeyRange {
  std::array<uint8_t, kMaxKeySize> Low{};
  std::array<uint8_t, kMaxKeySize> High{};
  bool Empty = false;
  // Minus the keys from EqualLow to EqualHigh (the keys equal to the
  // constant).
  bool ExcludeEqual = false;
  std::array<uint8_t, kMaxKeySize> EqualLow{};
  std::array<uint8_t, kMaxKeySize> EqualHigh{};

  // A range used again reads as a fresh one to a build: the flags cleared
  // and High zero over its first KeyBytes (all that a comparison reads);
  // a build writes Low whole, and EqualLow and EqualHigh where it sets
  // ExcludeEqual.
  void Reset(size_t KeyBytes) {
    Empty = false;
    ExcludeEqual = false;
    std::fill_n(High.begin(), std::min(KeyBytes, High.size()), uint8_t{0});
  }
};

// Saves the cursor's index position and switches back to it on every exit
// (the key settings only; the position itself is not touched).
class TIndexPosGuard {
 public:
  explicit TIndexPosGuard(TDataCursor& Cursor);
  ~TIndexPosGuard();
  TIndexPosGuard(const TIndexPosGuard&) = delete;
  TIndexPosGuard& operator=(const TIndexPosGuard&) = delete;

 private:
  TDataCursor& C;
  uint8_t FIndexPos;
};

class TKeyRanges {
 public:
  explicit TKeyRanges(TDataCursor& Cursor);

  // Operator is an expression operator (exp_types.h): eoEQ, eoNE, eoGT,
  // eoLT, eoGE, eoLE, eoBETWEEN, eoNOTBETWEEN. FieldType is the first key
  // field's data type, KeySize its key size (flag not counted). For the
  // BETWEEN operators Range.High holds the upper constant's key on entry.
  void BuildKeyRange(TKeyRange& Range, uint8_t Operator, uint8_t FieldType, bool FromNE, bool IsNull,
                     int32_t PartialLength, uint16_t KeySize);
  void SetLowestKey(uint8_t* Key) const;
  void SetHighestKey(uint8_t* Key) const;
  // False when the step runs out of the first key field.
  bool NextKeyAbove(uint8_t* Key, uint32_t Length, uint8_t FieldType) const;
  bool NextKeyBelow(uint8_t* Key, uint32_t Length, uint8_t FieldType) const;
  bool IncrementKeyAt(uint8_t* Key, uint32_t Pos, uint32_t Length) const;
  bool DecrementKeyAt(uint8_t* Key, uint32_t Pos, uint32_t Length) const;
  // The next higher (lower) character of the locale's order that does not
  // compare equal to C; C itself when there is none.
  uint8_t NextLocaleChar(uint8_t C) const;
  uint8_t PriorLocaleChar(uint8_t C) const;
  // The data type / descending flag of the key field whose bytes (flag
  // included) cover Pos; the full-text key reports 12, 1 and 6 for its
  // field, word and record parts. 0 / false past the key fields.
  uint8_t KeyFieldTypeAt(uint32_t Pos) const;
  bool KeyFieldDescendingAt(uint32_t Pos) const;

  // A range to build into, kept by the cursor (made at its first use), so
  // that a count or scan per execution does not zero four keys of the
  // largest size: reset (TKeyRange::Reset) over the current index's key.
  // Which: 0 or 1, two ranges built side by side.
  TKeyRange& ReusedRange(int Which);

  int32_t CountKeysInRange(const uint8_t* Low, const uint8_t* High);
  int32_t CountRange(const TKeyRange& Range);
  // Bitmap keeps its bit count; its bits become the range's records.
  void ScanKeyRangeToBitmap(const uint8_t* Low, const uint8_t* High, TDataBitmap& Bitmap);
  void ScanRange(const TKeyRange& Range, TDataBitmap& Bitmap);

  // The key of a constant for the current index's first field: flag 0 for
  // NULL, else flag 1 and BuildFieldKey of Value (the field's value bytes
  // as a record holds them; a string up to its zero).
  void ConstantKey(uint8_t* Key, const TFieldDefinition& Field, const uint8_t* Value, int32_t ValueSize,
                   bool IsNull) const;

  // Switches to the index (0 .. IndexCount, never the text index) whose
  // first key field is FieldNum and that fits (AnyIndex, or the field is not
  // a string, or its case-insensitivity equals IsCaseInsensitive), the
  // smallest key size first, then the lowest position. False (and the index
  // unchanged) when none fits.
  bool ChangeToIndexForFields(uint16_t FieldNum, bool IsCaseInsensitive, bool AnyIndex);

  int64_t RecordCost(int32_t Count) const;
  int64_t IndexCost(int32_t Count) const;
  int64_t FullScanCost() const;

 private:
  void SetEndKey(uint8_t* Key, bool High) const;
  bool StepKey(uint8_t* Key, uint32_t Pos, uint32_t Length, bool Up) const;
  bool CollatedStringField() const;

  TDataCursor& C;
  std::unique_ptr<std::array<TKeyRange, 2>> FReused;
};

}  // namespace nimbra
