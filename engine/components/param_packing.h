// The packed form of query parameters: what a statement execution, a remote
// procedure call or a custom function receives.
//
// In memory (TPackedParams), as the SQL statement reads it:
//   Definitions   one field definition per parameter: FieldNum = position +
//                 1, FieldName = the name as cp1252 (at most 60 bytes),
//                 DataType and SubType, DataSize, DataDecimals (4 for BCD),
//                 Offset = the parameter's place in the record
//   RecordBuffer  per parameter in order: one indicator byte (1 = value, 0 =
//                 NULL), then DataSize bytes of value; offsets are the running
//                 sums of DataSize + 1 from 0
//   LongValues    the bytes of the BLOB-kind values (and of text over 512
//                 bytes), whose 8-byte slot holds the 32-bit length and the
//                 32-bit 1-based index into this list, never an address
// Strings (engine type 1) lose their trailing blanks unless fixed char, and
// nothing left is NULL. Text is cp1252 and counted in its bytes.
//
// As one block of bytes: EncodePackedParams / DecodePackedParams
// (engine/core/packed_params.h).
//
// Unpacking takes untrusted input (the network, later): every count, type,
// size, offset and block index is checked, a bad one raises EDatabaseError
// and leaves the collection unchanged, and nothing is read past the block.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/packed_params.h"
#include "engine/storage/data_records.h"

namespace nimbra {

class TNIMBRAParams;

// A string parameter's text beyond this many cp1252 bytes travels as a BLOB.
inline constexpr size_t kMaxPackedStringBytes = 512;

// "No parameter type for parameter '%s'" for a parameter without an engine
// type; more than 1,024 parameters, or a record beyond 65,535 bytes (the
// definitions' 16-bit offsets), raise before anything is built.
TPackedParams PackParams(const TNIMBRAParams& Params);
// Replaces Params by the packed parameters.
void UnpackParams(const TPackedParams& Packed, TNIMBRAParams& Params);

}  // namespace nimbra
