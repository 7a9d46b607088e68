// Index keys: the byte string every index orders its records by.
//
// A key is, per key field in key-field order, a null flag (1 value, 0 NULL)
// and GetFieldKeySize bytes of encoded value (zero when NULL); a non-unique
// index appends the record's RecordID as an integer key. The encodings make
// plain byte order the value order:
//   date, integer, time   4 bytes big-endian, top bit inverted
//   boolean, word         2 bytes big-endian
//   small integer         2 bytes big-endian, top bit inverted
//   float, timestamp      8 bytes: negatives all bits inverted, others with
//                         the top bit set (0.0 and -0.0 give the same key)
//   BCD                   as currency: 8 bytes big-endian, top bit inverted
//   large integer         8 bytes big-endian, top bit inverted
//   string                the bytes up to the terminator (case-insensitive
//                         indexes upper-case them through the table locale)
//   wide string           the UTF-16 code units up to the two-byte
//                         terminator, each big-endian, so byte order is
//                         code-unit order and "A" < "AB" (case-insensitive
//                         indexes upper-case each unit)
//   any other type        the value bytes unchanged
// Values in record buffers are little-endian.
//
// The full-text index (slot 31) key: null flag 1, field number as a word
// key, the upper-cased word zero-padded to 61 bytes, the RecordID.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/storage/data_records.h"
#include "engine/util/locale_compare.h"
#include "platform/rtl/currency.h"

namespace nimbra {

void IntegerToKey(int32_t Value, uint8_t* Dest);
void SmallIntToKey(int16_t Value, uint8_t* Dest);
void WordToKey(uint16_t Value, uint8_t* Dest);
void LargeIntToKey(uint8_t* Dest, int64_t Value);
void CurrencyToKey(uint8_t* Dest, plat::Currency Value);
void FloatToKey(uint8_t* Dest, double Value);

// Encodes the value (the field's DataSize bytes, as in the record after its
// null byte) at KeySlot + 1; KeySlot is the field's null flag, which the
// caller sets. The GetFieldKeySize bytes after the flag must be zero.
void BuildFieldKey(const TFieldDefinition& Definition, const uint8_t* ValueBuffer, uint8_t* KeySlot,
                   LCID LocaleID, bool CaseInsensitive);

// Value + 1, but 2147483647 is followed by 1.
int32_t IncrementCounter(int32_t Value);
// -Value; the smallest integer stays itself (no overflow).
int32_t NegateInteger(int32_t Value);

// What comparing keys of one index needs to know of each key field.
struct TKeyFieldOrder {
  uint8_t DataType = 0;
  uint16_t KeySize = 0;  // GetFieldKeySize, without the null flag
  bool Descending = false;
  bool Wide = false;  // wide string (subtype 32)
};

// The comparison order of a key field of definition Field.
TKeyFieldOrder KeyFieldOrderOf(const TFieldDefinition& Field, bool Descending);

struct TKeyOrder {
  std::vector<TKeyFieldOrder> Fields;
  LCID LocaleID = 0;
  bool TextIndex = false;  // slot 31
  // Every field compares its bytes in ascending order, so the whole key
  // does: one memcmp. Set by FinishKeyOrder; false takes the field walk.
  bool Bytewise = false;
};

// Sets Order.Bytewise from its fields and locale (call after filling them).
void FinishKeyOrder(TKeyOrder& Order);

// Three-way comparison (-1, 0, 1) of the first Length bytes of two keys,
// each byte unsigned, the first that differs deciding (memcmp's order).
inline int CompareBytewise(const uint8_t* Left, const uint8_t* Right, uint32_t Length) {
  // Eight bytes read as one big-endian word compare as the bytes do.
  for (; Length >= 8; Left += 8, Right += 8, Length -= 8) {
    uint64_t left = 0;
    uint64_t right = 0;
    std::memcpy(&left, Left, 8);
    std::memcpy(&right, Right, 8);
    if (left == right) continue;
    if constexpr (std::endian::native == std::endian::little) {
      left = __builtin_bswap64(left);
      right = __builtin_bswap64(right);
    }
    return left < right ? -1 : 1;
  }
  for (; Length > 0; ++Left, ++Right, --Length)
    if (*Left != *Right) return *Left < *Right ? -1 : 1;
  return 0;
}

// The field walk of CompareKeyBytes, for an order that is not bytewise.
int CompareKeyFields(const TKeyOrder& Order, const uint8_t* Left, const uint8_t* Right, uint32_t Length);

// Three-way comparison (-1, 0, 1) of the first Length bytes of two keys.
// Under locale 0 every field compares byte-wise. Under another locale a
// string field compares its null flag, then its text collated by the
// locale: narrow strings as cp1252 text, wide strings as their code units.
inline int CompareKeyBytes(const TKeyOrder& Order, const uint8_t* Left, const uint8_t* Right, uint32_t Length) {
  return Order.Bytewise ? CompareBytewise(Left, Right, Length) : CompareKeyFields(Order, Left, Right, Length);
}

}  // namespace nimbra
