// The packed parameters of a statement execution, a server procedure call
// or a custom function, as one block of bytes: the form in which the server
// hands a procedure's parameters to the host's procedure hook and takes its
// results back (server_hooks.h), and in which the access components read
// and write them.
//
// In memory (TPackedParams):
//   Definitions   one field definition per parameter, Offset = the
//                 parameter's place in the record
//   RecordBuffer  per parameter: one indicator byte (1 = value, 0 = NULL),
//                 then DataSize bytes of value
//   LongValues    the bytes of the BLOB-kind values, whose 8-byte slot holds
//                 the 32-bit length and the 32-bit 1-based index into this
//                 list, never an address
//
// As one block, little-endian:
//   offset   size    field
//   0        2       ParamCount N (at most 1,024)
//   2        768 N   the definitions (the table files' field-definition form)
//   2+768N   4       RecordSize R
//   ...      R       the parameter record
//   ...      4       LongValueCount L
//   ...              L times: 4 length, then that many bytes
//
// Decoding takes untrusted bytes: every count and length is checked against
// the block, a bad one raises EDatabaseError ("Invalid packed parameters:
// ..."), and nothing is read past the block. Decoding checks the frame only;
// the definitions against the record are the reader's to check.
//
// As a parameter set of a request or reply (procedure calls, statement
// executions), one value each:
//   ParamCount N (2), N definitions (768 each), then per definition its
//   slot: DataSize + 1 bytes, or for a BLOB 9 bytes (null byte, length 4,
//   4 bytes without meaning, sent as 0) followed by a value of that length
//   (a NULL BLOB: length 0 and an empty value, whatever its slot held in
//   the sender's record). A definition whose Length does not give its
//   DataSize (the in-process forms leave Length 0) goes with the Length its
//   DataSize stands for, as a table would store it.
// Reading it takes untrusted bytes: at most 1,024 parameters, every type
// known and its DataSize matching it, every BLOB value of its stated
// length, a NULL BLOB's length 0, the record within 65,535 bytes; anything
// else raises NIMBRA_UNCOMPRESS (15002). The offsets are laid out anew (running sums of
// DataSize + 1, a BLOB's DataSize 8), never taken from the peer, and a
// BLOB's slot gets the 1-based index of its value.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/data_records.h"

namespace nimbra {

inline constexpr int kMaxPackedParams = 1024;

class TWireWriter;
class TWireReader;

struct TPackedParams {
  std::vector<TFieldDefinition> Definitions;
  std::vector<uint8_t> RecordBuffer;
  std::vector<std::string> LongValues;
};

// The same parameters held by their caller (a statement's execution).
struct TParameterSetView {
  std::span<const TFieldDefinition* const> Definitions;
  std::span<const uint8_t> RecordBuffer;
  std::span<const std::string_view> LongValues;
};

std::string EncodePackedParams(const TPackedParams& Packed);
TPackedParams DecodePackedParams(std::string_view Block);

// 15002 when a definition's slot lies outside the record or a BLOB slot
// names no long value of its length; nothing is packed then.
void PackParameterSet(TWireWriter& Writer, const TPackedParams& Packed);
void PackParameterSet(TWireWriter& Writer, const TParameterSetView& Parameters);
TPackedParams UnpackParameterSet(TWireReader& Reader);

}  // namespace nimbra
