// The stored field data types: the bytes every type occupies in a record, in
// an index key and in a value buffer, and the default stop words of full-text
// indexes. The type codes are in engine/util/field_type_codes.h.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "engine/util/field_type_codes.h"

namespace nimbra {

// Bytes of a field in a record, without its null byte: Length + 1 for text
// (Length * 2 + 1 for wide text), the fixed size of the other types; bytes,
// varbytes and unknown codes take Length unchanged.
uint16_t CalcFieldDataSize(uint8_t DataType, uint8_t SubType, uint16_t Length);

// Bytes of a field inside an index key, without its null byte: 8 for BCD (the
// key holds the value as currency), otherwise DataSize.
uint16_t GetFieldKeySize(uint8_t DataType, uint16_t DataSize);

// Size of a buffer that holds one value of the type outside a record; 0 for
// an unknown code.
uint16_t GetValueBufferSize(uint8_t DataType, uint8_t SubType);

// True when Text may be the Default, Minimum or Maximum of a field of the
// type: always for text, bytes, empty text and codes above 18; never a
// non-empty text for a BLOB; the engine text form otherwise, with
// CURRENT_DATE / CURRENT_TIME / CURRENT_TIMESTAMP (case ignored) where they
// fit.
bool IsValidDefaultValue(std::string_view Text, uint8_t DataType);

// The 22 default stop words, in their fixed order.
inline constexpr std::array<std::string_view, 22> DefaultStopWords = {
    "A",  "AN", "AND", "BE",   "FOR", "HOW", "IN",  "IS",   "IT",   "OF",    "ON",
    "OR", "THAT", "THE", "THIS", "TO", "WAS", "WHAT", "WHEN", "WHICH", "WHY", "WILL"};

}  // namespace nimbra
