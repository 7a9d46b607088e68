// Stored field values in a record buffer (RecordLength bytes), as the
// table's field definitions place them:
//   Offset      1         null byte (0 = NULL, 1 = value present)
//   Offset + 1  DataSize  the value; a BLOB's first 4 bytes are its first
//                         block number or, while open, its negated handle
// The implicit fields RecordID (0xFFFF, Offset 5, 4 bytes) and RecordHash
// (0xFFFE, Offset 9, 16 bytes) have no null byte: Offset is the value's,
// and they are never NULL.
//
// Definitions come from the table's files and may be damaged. A field whose
// bytes pass RecordLength, by its stored DataSize or by the DataSize its
// type and length give, is never read or written: these routines return
// 8961 then (and 8962 for a RecordLength below 25, which holds no record),
// 0 on success. The cursor raises the code with the table's names.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/storage/data_records.h"
#include "engine/storage/md5.h"
#include "engine/util/locale_compare.h"

namespace nimbra {

// IsBlank := the null byte is 0 (never for the implicit fields). With a
// FieldBuffer the value is copied too, also when NULL: 4 bytes of a BLOB,
// DataSize bytes of any other field.
uint16_t GetRecordField(const TFieldDefinition& Field, const uint8_t* RecordBuffer, uint16_t RecordLength,
                        uint8_t* FieldBuffer, bool& IsBlank);

// Whether GetRecordField reads Field in records of RecordLength bytes as
// the plain bytes at its place (the null byte at Offset, DataSize bytes of
// value after it): a stored field, no BLOB, whose bytes pass the checks
// above. A reader of many records of one layout checks this once and then
// reads the bytes itself.
bool ReadsInPlace(const TFieldDefinition& Field, uint16_t RecordLength);

// Stores a value (the implicit fields and expression fields are left
// alone). FieldBuffer nullptr makes the field NULL (its value zeroed, a
// BLOB's kept). A string is cut to DataSize - 1 characters, trailing blanks
// cut unless it is CHAR, CharCase applied through LocaleID, and stored NULL
// when empty; a BLOB takes 4 bytes, and its null byte becomes "not
// BlobEmpty" only when they are negative (an open handle); a boolean is
// stored as 0 or 1; any other value as DataSize bytes, not NULL.
uint16_t PutRecordField(const TFieldDefinition& Field, uint8_t* RecordBuffer, uint16_t RecordLength,
                        const uint8_t* FieldBuffer, bool BlobEmpty, LCID LocaleID);
// The bytes of Text a narrow text field keeps: up to the terminator, at most
// DataSize - 1, trailing blanks dropped unless the field is a CHAR (none
// left: a NULL).
size_t StoredTextLength(const TFieldDefinition& Field, const uint8_t* Text);
// The same, an expression field stored like any other (a computed value the
// cursor writes).
uint16_t PutRecordFieldValue(const TFieldDefinition& Field, uint8_t* RecordBuffer, uint16_t RecordLength,
                             const uint8_t* FieldBuffer, bool BlobEmpty, LCID LocaleID);

// The record hash: MD5 over bytes 25 .. RecordLength - 1. With
// BlankBlobsAndHidden (a table with BLOB fields, or a result set) it is
// taken over Scratch, a copy that holds only the null byte and value of the
// fields that are neither BLOB nor hidden. FieldByPos gives the stored
// definitions 1 .. FieldCount.
using TFieldByPos = std::function<const TFieldDefinition*(uint16_t FieldIndex)>;
uint16_t CalcRecordHash(const TFieldByPos& FieldByPos, uint16_t FieldCount, const uint8_t* RecordBuffer,
                        uint16_t RecordLength, bool BlankBlobsAndHidden, std::vector<uint8_t>& Scratch,
                        TMD5Digest& Digest);
// Where the bytes that the hashed fields cover without a gap from the
// header on end (at most RecordLength); 0 when a hashed field is damaged.
// A record whose bytes from there on are all 0 is its own blanked copy:
// its hash, blanked or not, is MD5 over its own bytes.
uint16_t HashedPrefixEnd(const TFieldByPos& FieldByPos, uint16_t FieldCount, uint16_t RecordLength);

}  // namespace nimbra
