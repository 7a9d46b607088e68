/*
 * Encodes record field values as comparable bytes and compares the keys made from them.
 * BuildFieldKey picks an encoder by field type and writes behind the null flag, the numeric
 * encoders ending in PutBigEndian so that the most significant byte is compared first. For
 * comparing, KeyFieldOrderOf describes each field and FinishKeyOrder, called once the fields and
 * locale are set, decides whether one bytewise pass is enough. If it is not, CompareKeyFields
 * steps through the same layout, a flag and KeySize bytes per field. Nothing is kept between
 * calls.
 */
#include "engine/storage/index_keys.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <unicode/uchar.h>

#include "engine/storage/field_types.h"
#include "engine/storage/index_records.h"
#include "engine/storage/le_bytes.h"
#include "engine/util/field_type_codes.h"
#include "engine/util/text_form.h"

namespace nimbra {

namespace {

// Writes the low Bytes bytes of Bits, highest first: 0x1234 with Bytes 2 gives 12 34.
void PutBigEndian(uint8_t* Dest, uint64_t Bits, int Bytes) {
  for (int i = 0; i < Bytes; ++i) Dest[i] = static_cast<uint8_t>(Bits >> (8 * (Bytes - 1 - i)));
}

void StringToKey(const uint8_t* Value, uint16_t Size, uint8_t* Dest, LCID LocaleID, bool CaseInsensitive) {
  // The search is bounded by Size, so a value without a terminator fills its slot and goes no
  // further. Bytes behind the text are not written, which is why the slot must arrive zeroed.
  const uint8_t* end = std::find(Value, Value + Size, 0);
  const size_t n = static_cast<size_t>(end - Value);
  for (size_t i = 0; i < n; ++i)
    Dest[i] = CaseInsensitive ? UpperCaseByte(LocaleID, Value[i]) : Value[i];
}

void WideStringToKey(const uint8_t* Value, uint16_t Size, uint8_t* Dest, bool CaseInsensitive) {
  // Testing i + 1 keeps both bytes of a unit inside Size; an odd last byte is left out.
  for (uint16_t i = 0; i + 1 < Size; i += 2) {
    UChar32 unit = GetLE16(Value + i);
    if (unit == 0) break;
    if (CaseInsensitive) {
      const UChar32 upper = u_toupper(unit);
      if (upper <= 0xFFFF) unit = upper;  // a unit whose upper case needs two stays
    }
    Dest[i] = static_cast<uint8_t>(unit >> 8);
    Dest[i + 1] = static_cast<uint8_t>(unit);
  }
}

int Sign(int V) { return (V > 0) - (V < 0); }

// The key bytes of a wide string (big-endian code units) back to units.
std::u16string_view KeyToWide(const uint8_t* Key, uint32_t Bytes, char16_t* Units) {
  // A compared prefix can end inside a unit; the division then drops the half unit.
  const uint32_t count = Bytes / 2;
  for (uint32_t i = 0; i < count; ++i) Units[i] = static_cast<char16_t>(Key[2 * i] << 8 | Key[2 * i + 1]);
  return {Units, count};
}

// The text of one string field, after its null flag, under a locale.
int CollateStringKey(LCID LocaleID, bool Wide, const uint8_t* L, const uint8_t* R, uint32_t Bytes) {
  if (!Wide)
    return Sign(CompareLocaleText(LocaleID, std::string_view(reinterpret_cast<const char*>(L), Bytes),
                                  std::string_view(reinterpret_cast<const char*>(R), Bytes),
                                  static_cast<uint16_t>(Bytes), false));
  // Each buffer holds kMaxKeySize / 2 units, so Bytes must not exceed kMaxKeySize.
  char16_t left[kMaxKeySize / 2], right[kMaxKeySize / 2];
  return Sign(CompareLocaleWideText(LocaleID, KeyToWide(L, Bytes, left), KeyToWide(R, Bytes, right)));
}

}  // namespace

// Inverting the sign bit moves negatives below positives in unsigned order: -1 becomes 7F FF FF FF
// and 0 becomes 80 00 00 00.
void IntegerToKey(int32_t Value, uint8_t* Dest) { PutBigEndian(Dest, static_cast<uint32_t>(Value) ^ 0x80000000u, 4); }
void SmallIntToKey(int16_t Value, uint8_t* Dest) { PutBigEndian(Dest, static_cast<uint16_t>(Value) ^ 0x8000u, 2); }
void WordToKey(uint16_t Value, uint8_t* Dest) { PutBigEndian(Dest, Value, 2); }
void LargeIntToKey(uint8_t* Dest, int64_t Value) {
  PutBigEndian(Dest, static_cast<uint64_t>(Value) ^ 0x8000000000000000ull, 8);
}
void CurrencyToKey(uint8_t* Dest, plat::Currency Value) { LargeIntToKey(Dest, Value.Raw()); }

void FloatToKey(uint8_t* Dest, double Value) {
  uint64_t bits;
  std::memcpy(&bits, &Value, 8);
  // A larger magnitude has larger bits, so negatives need all bits inverted to sort downwards:
  // -1.0 (BF F0 ...) becomes 40 0F FF ..., below 1.0, which becomes BF F0 00 ...
  if (Value < 0)
    bits = ~bits;
  else
    bits |= 0x8000000000000000ull;  // -0.0 thus keys as 0.0
  PutBigEndian(Dest, bits, 8);
}

void BuildFieldKey(const TFieldDefinition& D, const uint8_t* V, uint8_t* KeySlot, LCID LocaleID,
                   bool CaseInsensitive) {
  uint8_t* dest = KeySlot + 1;
  switch (D.DataType) {
    case kTypeString:
      if (D.SubType == kSubTypeWideChar)
        WideStringToKey(V, D.DataSize, dest, CaseInsensitive);
      else
        StringToKey(V, D.DataSize, dest, LocaleID, CaseInsensitive);
      break;
    case kTypeDate:
    case kTypeInteger:
    case kTypeTime:
      IntegerToKey(GetLEInt32(V), dest);
      break;
    case kTypeBoolean:
    case kTypeWord:
      WordToKey(GetLE16(V), dest);
      break;
    case kTypeSmallInt:
      SmallIntToKey(static_cast<int16_t>(GetLE16(V)), dest);
      break;
    case kTypeFloat:
    case kTypeTimeStamp:
      FloatToKey(dest, GetLEDouble(V));
      break;
    // Going through currency leaves four decimals, so 1.23451 and 1.23454 get the same key.
    case kTypeBCD: {
      plat::TBcd bcd;
      bcd.Precision = V[0];
      bcd.SignSpecialPlaces = V[1];
      std::memcpy(bcd.Fraction.data(), V + 2, bcd.Fraction.size());
      CurrencyToKey(dest, BCDValueToCurr(bcd));
      break;
    }
    case kTypeLargeInt:
      LargeIntToKey(dest, static_cast<int64_t>(GetLE64(V)));
      break;
    default:
      std::memcpy(dest, V, D.DataSize);
      break;
  }
}

int32_t IncrementCounter(int32_t Value) {
  return Value == std::numeric_limits<int32_t>::max() ? 1 : Value + 1;
}

int32_t NegateInteger(int32_t Value) {
  // Unsigned subtraction wraps where negating the smallest int32_t would be undefined.
  return static_cast<int32_t>(0u - static_cast<uint32_t>(Value));
}

TKeyFieldOrder KeyFieldOrderOf(const TFieldDefinition& Field, bool Descending) {
  return {.DataType = Field.DataType,
          .KeySize = GetFieldKeySize(Field.DataType, Field.DataSize),
          .Descending = Descending,
          .Wide = Field.DataType == kTypeString && Field.SubType == kSubTypeWideChar};
}

void FinishKeyOrder(TKeyOrder& Order) {
  // With no descending field and no collated string, the fields' byte orders chain into one order
  // over the whole key, including a RecordID at its end.
  Order.Bytewise = !Order.TextIndex && std::none_of(Order.Fields.begin(), Order.Fields.end(), [&](const auto& f) {
    return f.Descending || (Order.LocaleID != 0 && f.DataType == kTypeString);
  });
}

int CompareKeyFields(const TKeyOrder& Order, const uint8_t* L, const uint8_t* R, uint32_t Length) {
  if (Order.TextIndex) {
    // Flag and field number take 3 bytes, the word 61 and the RecordID 4. This branch does not
    // consult Length, so both keys must hold 68 bytes.
    if (int c = CompareBytes(L, R, 3, false)) return c;
    if (int c = Sign(CompareLocaleText(Order.LocaleID, std::string_view(reinterpret_cast<const char*>(L + 3), 61),
                                       std::string_view(reinterpret_cast<const char*>(R + 3), 61), 61, false)))
      return c;
    return CompareBytes(L + 64, R + 64, 4, false);
  }
  uint32_t used = 0;
  for (const TKeyFieldOrder& f : Order.Fields) {
    if (used >= Length) return 0;
    // The 1 is the null flag; the last field is cut where Length ends.
    const uint32_t n = std::min<uint32_t>(f.KeySize + 1u, Length - used);
    int c;
    if (Order.LocaleID == 0 || f.DataType != kTypeString) {
      c = CompareBytes(L + used, R + used, static_cast<uint16_t>(n), f.Descending);
    } else {
      // The flag is compared apart from the text, and Descending reverses it too, which puts NULL
      // last.
      c = CompareBytes(L + used, R + used, 1, f.Descending);
      if (c == 0 && n > 1) {
        c = CollateStringKey(Order.LocaleID, f.Wide, L + used + 1, R + used + 1, n - 1);
        if (f.Descending) c = -c;
      }
    }
    if (c != 0) return c;
    used += n;
  }
  // What follows the fields, such as a RecordID, compares ascending even when the fields are
  // descending.
  if (used < Length) return CompareBytes(L + used, R + used, static_cast<uint16_t>(Length - used), false);
  return 0;
}

}  // namespace nimbra
