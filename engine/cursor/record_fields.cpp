/*
 * Turns field definitions into bounds-checked reads, writes and hashes over a raw record buffer.
 * Reads, writes and the blanked hash pass through CheckField before they touch a stored field's
 * bytes, so a refused definition leaves the record unchanged. PutRecordField filters out
 * expression fields and hands the rest to PutRecordFieldValue, which picks the storage form by
 * type. The two hash routines share IsHashed, which keeps the prefix from HashedPrefixEnd in step
 * with what CalcRecordHash copies. No state is kept between calls; Scratch belongs to the caller.
 */
#include "engine/cursor/record_fields.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/storage/error_codes.h"
#include "engine/storage/data_record.h"
#include "engine/storage/field_types.h"
#include "engine/storage/le_bytes.h"
#include "engine/storage/table_file_bounds.h"

namespace nimbra {

namespace {

// Decided by field number alone. Callers must branch on this before using Offset as a null byte,
// because these fields have none.
bool IsImplicit(const TFieldDefinition& Field) {
  return Field.FieldNum == kRecordIDFieldNum || Field.FieldNum == kRecordHashFieldNum;
}

// 0 when the field's bytes lie inside the record by both its stored
// DataSize and the one its type and length give.
uint16_t CheckField(const TFieldDefinition& Field, uint16_t RecordLength) {
  // The length comes first: the implicit fields skip the checks below and rely on the record
  // holding its fixed header.
  if (uint16_t code = CheckRecordLength(RecordLength)) return code;
  if (IsImplicit(Field)) return 0;  // bytes 5..24, inside every record
  if (uint16_t code = CheckFieldInRecord(Field, RecordLength)) return code;
  // Summed in 32 bits so a damaged Offset cannot wrap: 65535 + 1 + 4 gives 65540, not 4.
  return uint32_t{Field.Offset} + 1 + Field.DataSize > RecordLength ? NIMBRA_HEADERCORRUPT : 0;
}

// A field whose bytes the blanked record hash keeps.
bool IsHashed(const TFieldDefinition& Field) {
  return Field.DataType != kTypeBlob && !Field.Hidden && !Field.ExpressionField;
}

// The implicit fields' values lie at fixed places, whatever the definition
// says.
uint8_t* ImplicitValue(uint16_t FieldNum, uint8_t* RecordBuffer) {
  return RecordBuffer + (FieldNum == kRecordIDFieldNum ? 5 : 9);
}

uint16_t ImplicitSize(uint16_t FieldNum) { return FieldNum == kRecordIDFieldNum ? 4 : 16; }

void PutString(const TFieldDefinition& Field, uint8_t* Null, uint8_t* Value, const uint8_t* Text, LCID LocaleID) {
  // Zeroing the whole value removes the tail of a longer older text, which would otherwise enter
  // the record hash, and supplies the terminator the case functions need.
  std::memset(Value, 0, Field.DataSize);
  // With no value bytes, Value[0] would already belong to whatever follows the field.
  if (Field.DataSize == 0) {
    *Null = 0;
    return;
  }
  std::memcpy(Value, Text, StoredTextLength(Field, Text));
  if (Field.CharCase == 1) LowerCaseLocale(LocaleID, reinterpret_cast<char*>(Value));
  if (Field.CharCase == 2) UpperCaseLocale(LocaleID, reinterpret_cast<char*>(Value));
  *Null = Value[0] != 0 ? 1 : 0;
}

// Wide text: UTF-16 code units up to the two-byte terminator, at most
// (DataSize - 1) / 2 of them, so a terminator always fits.
void PutWideString(const TFieldDefinition& Field, uint8_t* Null, uint8_t* Value, const uint8_t* Text) {
  std::memset(Value, 0, Field.DataSize);
  // DataSize 7 gives a capacity of 3 units, leaving one zero byte over. The test for 0 keeps the
  // unsigned subtraction from wrapping.
  const size_t capacity = Field.DataSize > 0 ? (Field.DataSize - 1u) / 2 : 0;
  size_t units = 0;
  while (units < capacity && (Text[2 * units] != 0 || Text[2 * units + 1] != 0)) ++units;
  std::memcpy(Value, Text, 2 * units);
  // Trimming runs after the cut: "AB C" with capacity 3 is cut to "AB " and stored as "AB".
  if (Field.SubType != kSubTypeFixedChar) {
    while (units > 0 && Value[2 * units - 2] == ' ' && Value[2 * units - 1] == 0) {
      --units;
      Value[2 * units] = 0;
    }
  }
  *Null = units > 0 ? 1 : 0;
}

}  // namespace

size_t StoredTextLength(const TFieldDefinition& Field, const uint8_t* Text) {
  // Without this, DataSize - 1u would wrap to a huge capacity.
  if (Field.DataSize == 0) return 0;
  const size_t capacity = Field.DataSize - 1u;
  size_t length = 0;
  while (length < capacity && Text[length] != 0) ++length;
  if (Field.SubType != kSubTypeFixedChar) {
    while (length > 0 && Text[length - 1] == ' ') --length;
  }
  return length;
}

uint16_t GetRecordField(const TFieldDefinition& Field, const uint8_t* RecordBuffer, uint16_t RecordLength,
                        uint8_t* FieldBuffer, bool& IsBlank) {
  if (uint16_t code = CheckField(Field, RecordLength)) return code;
  if (IsImplicit(Field)) {
    IsBlank = false;
    // A null FieldBuffer asks for the NULL state alone.
    if (FieldBuffer != nullptr)
      std::memcpy(FieldBuffer, ImplicitValue(Field.FieldNum, const_cast<uint8_t*>(RecordBuffer)),
                  ImplicitSize(Field.FieldNum));
    return 0;
  }
  IsBlank = RecordBuffer[Field.Offset] == 0;
  if (FieldBuffer != nullptr) {
    // A BLOB's further value bytes stay out of the caller's buffer, which needs room for just 4.
    const size_t size = Field.DataType == kTypeBlob ? std::min<size_t>(4, Field.DataSize) : Field.DataSize;
    std::memcpy(FieldBuffer, RecordBuffer + Field.Offset + 1, size);
  }
  return 0;
}

bool ReadsInPlace(const TFieldDefinition& Field, uint16_t RecordLength) {
  return CheckField(Field, RecordLength) == 0 && !IsImplicit(Field) && Field.DataType != kTypeBlob;
}

uint16_t PutRecordField(const TFieldDefinition& Field, uint8_t* RecordBuffer, uint16_t RecordLength,
                        const uint8_t* FieldBuffer, bool BlobEmpty, LCID LocaleID) {
  if (!Field.ExpressionField)
    return PutRecordFieldValue(Field, RecordBuffer, RecordLength, FieldBuffer, BlobEmpty, LocaleID);
  // Nothing is stored, yet a damaged definition is still reported.
  return CheckField(Field, RecordLength);
}

uint16_t PutRecordFieldValue(const TFieldDefinition& Field, uint8_t* RecordBuffer, uint16_t RecordLength,
                             const uint8_t* FieldBuffer, bool BlobEmpty, LCID LocaleID) {
  if (uint16_t code = CheckField(Field, RecordLength)) return code;
  if (IsImplicit(Field)) return 0;
  uint8_t* null = RecordBuffer + Field.Offset;
  uint8_t* value = null + 1;
  const bool blob = Field.DataType == kTypeBlob;
  if (FieldBuffer == nullptr) {
    // A BLOB keeps its block number here; just its null byte is cleared.
    if (!blob) std::memset(value, 0, Field.DataSize);
    *null = 0;
    return 0;
  }
  if (Field.DataType == kTypeString) {
    if (Field.SubType == kSubTypeWideChar) {
      PutWideString(Field, null, value, FieldBuffer);
    } else {
      PutString(Field, null, value, FieldBuffer, LocaleID);
    }
  } else if (blob) {
    const size_t size = std::min<size_t>(4, Field.DataSize);
    std::memcpy(value, FieldBuffer, size);
    // -3 with BlobEmpty false sets the null byte to 1; a block number such as 12 leaves it as it
    // was.
    if (size == 4 && GetLEInt32(value) < 0) *null = BlobEmpty ? 0 : 1;
  } else if (Field.DataType == kTypeBoolean && Field.DataSize >= 2) {
    // Clears value bytes beyond the two written next. Any nonzero input, such as 5, becomes 1.
    std::memset(value, 0, Field.DataSize);
    PutLE16(value, GetLE16(FieldBuffer) != 0 ? 1 : 0);
    *null = 1;
  } else {
    std::memcpy(value, FieldBuffer, Field.DataSize);
    *null = 1;
  }
  return 0;
}

uint16_t HashedPrefixEnd(const TFieldByPos& FieldByPos, uint16_t FieldCount, uint16_t RecordLength) {
  if (CheckRecordLength(RecordLength) != 0) return 0;
  std::vector<std::pair<uint32_t, uint32_t>> spans;  // [first, end) of each hashed field
  for (uint16_t pos = 1; pos <= FieldCount; ++pos) {
    const TFieldDefinition* field = FieldByPos(pos);
    if (field == nullptr || !IsHashed(*field)) continue;
    if (CheckField(*field, RecordLength) != 0) return 0;
    spans.emplace_back(field->Offset, uint32_t{field->Offset} + field->DataSize + 1);
  }
  // Definition order need not follow offsets, so the spans are sorted before they are joined.
  std::sort(spans.begin(), spans.end());
  uint32_t covered = kRecordFixedSize;
  for (const auto& [first, end] : spans) {
    // Later spans start no earlier, so none can close this gap. Spans 25..47 and 47..52 reach 52;
    // if the second starts at 48, the result stays 47.
    if (first > covered) break;
    covered = std::max(covered, end);
  }
  return static_cast<uint16_t>(std::min<uint32_t>(covered, RecordLength));
}

uint16_t CalcRecordHash(const TFieldByPos& FieldByPos, uint16_t FieldCount, const uint8_t* RecordBuffer,
                        uint16_t RecordLength, bool BlankBlobsAndHidden, std::vector<uint8_t>& Scratch,
                        TMD5Digest& Digest) {
  if (uint16_t code = CheckRecordLength(RecordLength)) return code;
  const uint8_t* hashed = RecordBuffer;
  if (BlankBlobsAndHidden) {
    // Scratch may hold an earlier record, so it is zeroed throughout; bytes not copied below then
    // hash as 0.
    Scratch.assign(RecordLength, 0);
    for (uint16_t pos = 1; pos <= FieldCount; ++pos) {
      const TFieldDefinition* field = FieldByPos(pos);
      if (field == nullptr || !IsHashed(*field)) continue;
      if (uint16_t code = CheckField(*field, RecordLength)) return code;
      std::memcpy(Scratch.data() + field->Offset, RecordBuffer + field->Offset, field->DataSize + 1u);
    }
    hashed = Scratch.data();
  }
  // The length check above keeps this subtraction from going negative. The header is left out, so
  // a changed RecordID does not alter the hash.
  Digest = MD5Buffer(hashed + kRecordFixedSize, RecordLength - kRecordFixedSize);
  return 0;
}

}  // namespace nimbra
