// The engine's error table: every error code with its constant name, its
// English message and the record fields that fill the message's placeholders.
//
// A message holds "%s" (a text field) and "%u" (a number, as unsigned
// decimal) markers, filled in order from the row's fields. Only the table's
// own messages are scanned for markers; the inserted values are copied as
// they are, so a "%" inside a table name stays literal. Codes without a
// message (0, 11284) and codes not in the table give kUnknownErrorText.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "engine/storage/error_record.h"

namespace nimbra {

// The fields of the last-error record that a message can show.
enum class TErrorField : uint8_t {
  None,
  RemoteName,
  UserName,
  DatabaseName,
  TableName,
  FieldName,
  IndexName,
  Message,
  ProcedureName,
  EventName,
  Line,
  Column,
  SessionID,
  OSErrorNumber,
};

struct TErrorTableRow {
  uint16_t Code;
  const char* Constant;  // "" when the code has no constant name
  const char* Message;   // nullptr when the code has no message
  std::array<TErrorField, 4> Fields;
};

inline constexpr const char* kUnknownErrorText = "An unknown error occurred";
// Error texts are cut to this many cp1252 bytes.
inline constexpr size_t kMaxErrorTextLength = 254;

// Every row, ordered by code.
std::span<const TErrorTableRow> ErrorTable();

// The row of a code, or nullptr.
const TErrorTableRow* FindErrorRow(uint16_t code);

// The message of `code` filled from `record`, cut to kMaxErrorTextLength bytes.
std::string FormatErrorText(uint16_t code, const TErrorRecord& record);

// The constant name of a code; empty for a code without one.
std::string TranslateErrorConstant(uint16_t code);

}  // namespace nimbra
