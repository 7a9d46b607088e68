/*
 * A comparison on the first field of the cursor's index becomes a pair of inclusive key bounds,
 * which are then counted or scanned into a bitmap. ConstantKey makes the key of the constant,
 * BuildKeyRange turns it into a TKeyRange, and CountRange or ScanRange runs that range through the
 * cursor's search. Key order, locale and character map are read from the cursor at each step, so
 * the index must be chosen first, for instance with ChangeToIndexForFields, and stay in place
 * until the range has been used. The cost functions estimate bytes to read, for weighing an index
 * against a full scan.
 */
#include "engine/cursor/key_ranges.h"

#include <algorithm>
#include <cstring>

#include "engine/core/data_table.h"
#include "engine/cursor/btree_search.h"
#include "engine/cursor/data_cursor.h"
#include "engine/expr/exp_types.h"
#include "engine/storage/field_types.h"
#include "engine/storage/index_keys.h"
#include "engine/util/field_type_codes.h"
#include "engine/util/locale_compare.h"

namespace nimbra {

namespace {

// Offsets within a full-text key: bytes 0 to 2 are treated as a word, 3 to 63 as a string and
// those from 64 on as an integer.
constexpr uint32_t kTextWordStart = 3;
constexpr uint32_t kTextRecordStart = 64;

// In a descending field larger values have lower keys, so a value above the constant is found
// below its key: eoGT becomes eoLT. Equality and the other operators have no direction and stay.
uint8_t Mirror(uint8_t Operator) {
  switch (Operator) {
    case eoGT: return eoLT;
    case eoLT: return eoGT;
    case eoGE: return eoLE;
    case eoLE: return eoGE;
    default: return Operator;
  }
}

}  // namespace

TIndexPosGuard::TIndexPosGuard(TDataCursor& Cursor) : C(Cursor), FIndexPos(Cursor.IndexPos()) {}

TIndexPosGuard::~TIndexPosGuard() {
  // A destructor is noexcept by default, so an exception leaving it would end the program.
  try {
    C.InternalSetIndexPos(FIndexPos);
  } catch (...) {
    // The position was usable when it was saved; an error here must not
    // replace the operation's own.
  }
}

TKeyRanges::TKeyRanges(TDataCursor& Cursor) : C(Cursor) {}

// ---- Key fields at a position -------------------------------------------------------------

uint8_t TKeyRanges::KeyFieldTypeAt(uint32_t Pos) const {
  // Outside the full-text index each field takes one flag byte plus its KeySize. With fields of 4
  // and 20 bytes, positions 0 to 4 belong to the first and 5 to 25 to the second; from 26 on the
  // result is 0.
  if (C.FKeyOrder.TextIndex) return Pos < kTextWordStart ? kTypeWord : (Pos < kTextRecordStart ? kTypeString : kTypeInteger);
  uint32_t start = 0;
  for (const TKeyFieldOrder& field : C.FKeyOrder.Fields) {
    start += field.KeySize + 1u;
    if (Pos < start) return field.DataType;
  }
  return 0;
}

bool TKeyRanges::KeyFieldDescendingAt(uint32_t Pos) const {
  if (C.FKeyOrder.TextIndex) return false;
  uint32_t start = 0;
  for (const TKeyFieldOrder& field : C.FKeyOrder.Fields) {
    start += field.KeySize + 1u;
    if (Pos < start) return field.Descending;
  }
  return false;
}

// The map is read as the characters in collation order. Characters that compare equal to Char are
// passed over, since moving to one of them would not change the key's rank: with a, A, b in the
// map and a equal to A, the step from a leads to b. Char comes back unchanged when nothing higher
// follows or the map lacks it.
uint8_t TKeyRanges::NextLocaleChar(uint8_t Char) const {
  const uint8_t* map = C.FCharMap != nullptr ? C.FCharMap : LocaleCharMap(0);
  const LCID locale = C.FKeyOrder.LocaleID;
  int at = 0;
  while (at < 256 && map[at] != Char) ++at;
  for (int next = at + 1; next < 256; ++next)
    if (LocaleCharCompare(locale, static_cast<char>(map[next]), static_cast<char>(Char)) != 0) return map[next];
  return Char;
}

uint8_t TKeyRanges::PriorLocaleChar(uint8_t Char) const {
  const uint8_t* map = C.FCharMap != nullptr ? C.FCharMap : LocaleCharMap(0);
  const LCID locale = C.FKeyOrder.LocaleID;
  int at = 255;
  while (at >= 0 && map[at] != Char) --at;
  for (int prior = at - 1; prior >= 0; --prior)
    if (LocaleCharCompare(locale, static_cast<char>(map[prior]), static_cast<char>(Char)) != 0) return map[prior];
  return Char;
}

// ---- Neighbouring keys --------------------------------------------------------------------

// One step in index order at Pos: Up is towards higher keys. A byte at its
// end of the order wraps and carries to the left; a carry that reaches the
// first field's flag byte (position 0) has no key left: false.
bool TKeyRanges::StepKey(uint8_t* Key, uint32_t Pos, uint32_t Length, bool Up) const {
  const uint8_t* map = C.FCharMap != nullptr ? C.FCharMap : LocaleCharMap(0);
  const uint8_t c0 = map[0];
  const uint8_t c255 = map[255];
  const LCID locale = C.FKeyOrder.LocaleID;
  auto same = [&](uint8_t A, uint8_t B) {
    return LocaleCharCompare(locale, static_cast<char>(A), static_cast<char>(B)) == 0;
  };
  while (Pos > 0) {
    // Type and direction are looked up again for each byte because a carry can cross into the
    // field to the left, which may differ in both.
    const bool text = KeyFieldTypeAt(Pos) == kTypeString;
    // Whether the byte rises with the index order.
    const bool rising = Up != KeyFieldDescendingAt(Pos);
    // The value at which the byte wraps, and below it the one it restarts from. Stepping up from
    // the bytes 01 00 00 00 FF in an ascending integer field turns FF into 00 and carries, giving
    // 01 00 00 01 00.
    const uint8_t last = text ? (rising ? c255 : c0) : (rising ? 0xFF : 0x00);
    const uint8_t first = text ? (rising ? c0 : c255) : (rising ? 0x00 : 0xFF);
    const bool at_end = text ? same(Key[Pos], last) : Key[Pos] == last;
    if (!at_end) {
      Key[Pos] = text ? (rising ? NextLocaleChar(Key[Pos]) : PriorLocaleChar(Key[Pos]))
                      : static_cast<uint8_t>(rising ? Key[Pos] + 1 : Key[Pos] - 1);
      return true;
    }
    Key[Pos] = first;
    --Pos;
  }
  (void)Length;
  // By now the bytes from 1 up to the starting position have all wrapped, so the key no longer
  // stands for the constant and the caller must discard it.
  return false;
}

bool TKeyRanges::IncrementKeyAt(uint8_t* Key, uint32_t Pos, uint32_t Length) const {
  return StepKey(Key, Pos, Length, true);
}

bool TKeyRanges::DecrementKeyAt(uint8_t* Key, uint32_t Pos, uint32_t Length) const {
  return StepKey(Key, Pos, Length, false);
}

// A string steps its last character (the terminator's place of a full-length
// text never holds one), any other type its last key byte.
bool TKeyRanges::NextKeyAbove(uint8_t* Key, uint32_t Length, uint8_t FieldType) const {
  const bool text = FieldType == kTypeString;
  return IncrementKeyAt(Key, text ? Length - 1 : Length, text ? Length : Length + 1);
}

bool TKeyRanges::NextKeyBelow(uint8_t* Key, uint32_t Length, uint8_t FieldType) const {
  const bool text = FieldType == kTypeString;
  return DecrementKeyAt(Key, text ? Length - 1 : Length, text ? Length : Length + 1);
}

// ---- Lowest and highest keys --------------------------------------------------------------

// Every key field gets the flag and the values of its end of the index
// order: lowest: NULL (flag 0) and the low values ascending, a value (flag 1)
// and the high values descending; highest the other way round.
void TKeyRanges::SetLowestKey(uint8_t* Key) const { SetEndKey(Key, false); }

void TKeyRanges::SetHighestKey(uint8_t* Key) const { SetEndKey(Key, true); }

void TKeyRanges::SetEndKey(uint8_t* Key, bool High) const {
  // Padding starts at byte 0 and so covers the flag bytes as well; the flags have to be set after
  // it.
  if (High)
    C.PadKeyHigh(Key, 0);
  else
    C.PadKeyLow(Key, 0);
  if (C.FKeyOrder.TextIndex) {
    // The leading word is compared as plain bytes, so its ends are 00 and FF, not the ends of the
    // collation.
    std::memset(Key, High ? 0xFF : 0x00, kTextWordStart);
    return;
  }
  uint32_t start = 0;
  for (const TKeyFieldOrder& field : C.FKeyOrder.Fields) {
    Key[start] = (High != field.Descending) ? 1 : 0;
    start += field.KeySize + 1u;
  }
}

// ---- Ranges -------------------------------------------------------------------------------

bool TKeyRanges::CollatedStringField() const {
  return C.FKeyOrder.LocaleID != 0 && !C.FKeyOrder.Fields.empty() && C.FKeyOrder.Fields[0].DataType == kTypeString;
}

// On entry Range.Low holds the constant's key, and for the two BETWEEN operators Range.High holds
// the second one. On return both bounds are inclusive, or Range.Empty is set. For eoNE with a
// value and for eoNOTBETWEEN the bounds enclose the equal or enclosed keys, not their complement.
void TKeyRanges::BuildKeyRange(TKeyRange& Range, uint8_t Operator, uint8_t FieldType, bool FromNE, bool IsNull,
                               int32_t PartialLength, uint16_t KeySize) {
  uint8_t* low = Range.Low.data();
  uint8_t* high = Range.High.data();
  // A prefix of 3 characters gives 4, and stepping a text at length - 1 then changes byte 3, the
  // third character behind the flag.
  const uint32_t length = PartialLength > 0 ? static_cast<uint32_t>(PartialLength) + 1u : KeySize;
  const bool descending = !C.FKeyOrder.Fields.empty() && C.FKeyOrder.Fields[0].Descending;
  const bool text = FieldType == kTypeString;
  // No value equals NULL or lies on both sides of it, so >= and <= against NULL reduce to the NULL
  // keys themselves.
  if (!text && IsNull && (Operator == eoGE || Operator == eoLE)) Operator = eoEQ;
  if (Operator == eoGT || Operator == eoLT || Operator == eoGE || Operator == eoLE) {
    const uint8_t op = descending ? Mirror(Operator) : Operator;
    // NULL keys (flag 0) sort first ascending, last descending.
    const bool nulls_below = !descending;
    bool stepped = true;
    if ((op == eoGT || op == eoLT) && !IsNull && CollatedStringField()) {
      // Stepping a collated text changes nothing: subtract the equal keys.
      Range.ExcludeEqual = true;
      // Taken before the bounds are spread out below, because for eoLT SetLowestKey overwrites
      // Low.
      Range.EqualLow = Range.Low;
      Range.EqualHigh = Range.Low;
      C.PadKeyLow(Range.EqualLow.data(), KeySize + 1u);
      C.PadKeyHigh(Range.EqualHigh.data(), KeySize + 1u);
    } else if (op == eoGT) {
      // Raising the flag moves the bound off the NULL keys to the first real value; a NULL
      // constant has no value bytes to step.
      if (IsNull && !descending) low[0] = 1;
      if (!IsNull) stepped = NextKeyAbove(low, length, FieldType);
    } else if (op == eoLT) {
      if (IsNull && descending) low[0] = 1;
      if (!IsNull) stepped = NextKeyBelow(low, length, FieldType);
    }
    if (!stepped) {
      // Nothing lies beyond the constant but, on their side, the NULL keys,
      // which only a <> keeps.
      const bool nulls_there = (op == eoLT) == nulls_below;
      if (!(FromNE && nulls_there)) {
        Range.Empty = true;
        return;
      }
      // Clears the wrapped bytes and sets both flags to 0; padding from byte 1 then makes the
      // range cover exactly the NULL keys of the first field.
      std::memset(low, 0, KeySize + 1u);
      std::memcpy(high, low, KeySize + 1u);
      C.PadKeyLow(low, 1);
      C.PadKeyHigh(high, 1);
      return;
    }
    if (op == eoLT || op == eoLE) {
      // The constant becomes the upper bound and must be copied before Low is reset to the start
      // of the index.
      std::memcpy(high, low, kMaxKeySize);
      SetLowestKey(low);
    } else {
      SetHighestKey(high);
    }
    // Keeps NULL keys out of a plain comparison: for an ascending integer below 5, the low bound's
    // flag goes from 0 to 1. Text ranges keep their flags, so an ascending text < still takes in
    // the NULL keys.
    if (!FromNE && !text && (op == eoGT || op == eoLT || !IsNull)) {
      low[0] = 1;
      high[0] = 1;
    }
  } else if (Operator == eoEQ || Operator == eoNE) {
    std::memcpy(high, low, kMaxKeySize);
    // Flag 1 in both bounds with padding from byte 1 covers every key that has a value.
    if (Operator == eoNE && IsNull) {
      low[0] = 1;
      high[0] = 1;
    }
  } else if ((Operator == eoBETWEEN || Operator == eoNOTBETWEEN) && descending) {
    // The larger constant has the lower key in a descending field.
    std::swap(Range.Low, Range.High);
  }
  // Everything behind the fixed part is opened up, so later key fields and the rest of a prefix
  // match freely. The fixed part ends after the flag for NULL, after byte 3 for a prefix of 3, and
  // after the whole field otherwise.
  const uint32_t pad = IsNull ? 1u : (PartialLength == 0 ? KeySize + 1u : static_cast<uint32_t>(PartialLength) + 1u);
  C.PadKeyLow(low, pad);
  C.PadKeyHigh(high, pad);
}

// Two ranges are allocated on first use and kept, so that a pair can be held at once. A second
// call for the same slot resets the range handed out before.
TKeyRange& TKeyRanges::ReusedRange(int Which) {
  if (FReused == nullptr) FReused = std::make_unique<std::array<TKeyRange, 2>>();
  TKeyRange& range = (*FReused)[Which == 0 ? 0 : 1];
  range.Reset(C.KeySize() + 1u);
  return range;
}

int32_t TKeyRanges::CountKeysInRange(const uint8_t* Low, const uint8_t* High) {
  // Crossed bounds, such as a BETWEEN with its constants the wrong way round, count as no keys
  // without a search.
  if (C.CompareKeys(Low, High, C.KeySize()) > 0) return 0;
  return C.FSearch->CountKeysInRange(Low, High);
}

int32_t TKeyRanges::CountRange(const TKeyRange& Range) {
  if (Range.Empty) return 0;
  int32_t count = CountKeysInRange(Range.Low.data(), Range.High.data());
  // With 100 keys between the bounds and 7 equal to the constant, 93 remain.
  if (Range.ExcludeEqual) count -= CountKeysInRange(Range.EqualLow.data(), Range.EqualHigh.data());
  return std::max(count, 0);
}

void TKeyRanges::ScanKeyRangeToBitmap(const uint8_t* Low, const uint8_t* High, TDataBitmap& Bitmap) {
  C.FSearch->ScanRangeToBitmap(Low, High, Bitmap);
}

void TKeyRanges::ScanRange(const TKeyRange& Range, TDataBitmap& Bitmap) {
  if (Range.Empty) {
    // The caller's bitmap may still hold bits of an earlier scan.
    Bitmap.ClearBits();
    return;
  }
  ScanKeyRangeToBitmap(Range.Low.data(), Range.High.data(), Bitmap);
  if (!Range.ExcludeEqual) return;
  TDataBitmap equal;
  // Both bitmaps need the same length for the AND. If the range sets records 3, 5 and 8 and the
  // equal keys set 5, inverting and combining leaves 3 and 8.
  equal.SetBitCount(Bitmap.BitCount());
  ScanKeyRangeToBitmap(Range.EqualLow.data(), Range.EqualHigh.data(), equal);
  equal.NotBits();
  Bitmap.AndBits(equal);
}

void TKeyRanges::ConstantKey(uint8_t* Key, const TFieldDefinition& Field, const uint8_t* Value, int32_t ValueSize,
                             bool IsNull) const {
  // A NULL constant is this all-zero key, its flag 0 included.
  std::memset(Key, 0, kMaxKeySize);
  if (IsNull) return;
  Key[0] = 1;
  // The field's value as a record holds it: zero past the constant over the
  // bytes the key conversion reads (the field's size, at least a BCD's).
  std::array<uint8_t, kMaxKeySize> value;
  std::fill_n(value.begin(), std::min<size_t>(std::max<size_t>(Field.DataSize, 64), value.size()), uint8_t{0});
  // A negative size counts as 0, and bytes beyond the field's size are cut off.
  const size_t bytes = std::min<size_t>({static_cast<size_t>(std::max(ValueSize, 0)), Field.DataSize, value.size()});
  std::memcpy(value.data(), Value, bytes);
  // Terminates the text within the field: 5 bytes in a field of size 21 get the zero at offset 5,
  // while 21 bytes lose their last one to it at offset 20.
  if (Field.DataType == kTypeString && bytes > 0) value[std::min<size_t>(bytes, Field.DataSize - 1u)] = 0;
  BuildFieldKey(Field, value.data(), Key, C.FKeyOrder.LocaleID, C.FKeyCaseInsensitive);
}

// ---- Index choice and costs ---------------------------------------------------------------

bool TKeyRanges::ChangeToIndexForFields(uint16_t FieldNum, bool IsCaseInsensitive, bool AnyIndex) {
  // Picks the index with the shortest key among those whose first key field is FieldNum; on a tie
  // the lower position wins, so key sizes 25, 9 and 9 select the second. When none fits, the
  // cursor's position is left alone.
  int best = -1;
  uint16_t best_size = 0;
  for (uint8_t pos = 0; pos <= C.IndexCount() && pos < kTextIndexPos; ++pos) {
    const TIndexDefinition* index = C.GetIndexDefinition(pos);
    if (index == nullptr || index->KeySize == 0 || index->KeyFieldCount == 0 || index->KeyFields[0] != FieldNum)
      continue;
    bool text = false;
    for (uint16_t f = 1; f <= C.PhysicalFieldCount(); ++f) {
      const TFieldDefinition& field = C.GetPhysicalFieldDefinitionByPos(f);
      if (field.FieldNum == FieldNum) text = field.DataType == kTypeString;
    }
    // Letter case matters only for text: an index with the other case setting orders its keys
    // differently and is accepted only with AnyIndex.
    if (!AnyIndex && text && index->KeyCaseInsensitive != IsCaseInsensitive) continue;
    if (best < 0 || index->KeySize < best_size) {
      best = pos;
      best_size = index->KeySize;
    }
  }
  if (best < 0) return false;
  C.InternalSetIndexPos(static_cast<uint8_t>(best));
  return true;
}

int64_t TKeyRanges::RecordCost(int32_t Count) const {
  return static_cast<int64_t>(C.FDataTable->RecordSize()) * Count;
}

// Adds a share to the plain key bytes: 1,000 keys of 5 bytes cost 7,000, or 6,500 with a
// compressed index. Widening to 64 bits before multiplying keeps large tables from overflowing.
int64_t TKeyRanges::IndexCost(int32_t Count) const {
  const int64_t bytes = static_cast<int64_t>(C.KeySize()) * Count;
  const double share = C.FKeyCompressionType != 0 ? 0.3 : 0.4;
  return bytes + static_cast<int64_t>(static_cast<double>(bytes) * share);
}

// Measured in bytes like the two costs above, so the results can be compared directly.
int64_t TKeyRanges::FullScanCost() const { return RecordCost(C.PhysicalRecordsUsed()); }

}  // namespace nimbra
