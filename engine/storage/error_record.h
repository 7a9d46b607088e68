// The details of one engine error, as a raising site gives them and as the
// engine's last-error record and the engine exception keep them.
//
// All texts are engine texts: cp1252 bytes. Call sites name only what they
// have, e.g. RaiseError(NIMBRA_TABLEOPEN, {.TableName = name}); everything
// else stays empty or 0.
#pragma once

#include <cstdint>
#include <string>

namespace nimbra {

// Every member has a default initializer, so designated initializers may
// name any subset without -Wmissing-field-initializers.
struct TErrorDetails {
  std::string RemoteName{};     // name or address of the database server involved
  std::string UserName{};
  std::string DatabaseName{};
  std::string TableName{};      // table name or file name
  std::string FieldName{};      // field name or field number as text
  std::string IndexName{};
  std::string Message{};        // a free message (parser, server or inner exception text)
  std::string ProcedureName{};  // server procedure
  std::string EventName{};      // scheduled server event
  int32_t Line = 0;           // position in a filter or SQL text
  int32_t Column = 0;
  int32_t SessionID = 0;
};

// The engine's last-error record: the code, the operating-system and socket
// error numbers that were pending when it was raised, and the details.
struct TErrorRecord {
  uint16_t ErrorNumber = 0;
  int32_t OSErrorNumber = 0;
  int32_t SocketErrorNumber = 0;
  TErrorDetails Details;
};

}  // namespace nimbra
