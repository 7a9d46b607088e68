// The cursor callbacks a maintenance handler installs to carry its progress
// (type 2), stepped progress (4), log lines (5), data-lost questions (6) and
// cached-update errors (8) to the client as callback messages
// (wire_callbacks.h). The client data is the connection; the guard removes
// every callback it installed when it ends, on every path, so that no later
// request of the cursor reaches a connection that has moved on.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "engine/wire/wire_format.h"

namespace nimbra {

class TBaseThread;
class TDataCursor;

struct TCursorCallbackFlags {
  bool Progress = false;         // type 2
  bool SteppedProgress = false;  // type 4
  bool Log = false;              // type 5
  bool DataLost = false;         // type 6
  bool CacheError = false;       // type 8
};

class TCursorCallbackGuard {
 public:
  TCursorCallbackGuard(TDataCursor& Cursor, TBaseThread& Connection, const TCursorCallbackFlags& Flags);
  ~TCursorCallbackGuard();
  TCursorCallbackGuard(const TCursorCallbackGuard&) = delete;
  TCursorCallbackGuard& operator=(const TCursorCallbackGuard&) = delete;

 private:
  static void ProgressToClient(void* ClientData, uint16_t PercentDone);
  static void DataLostToClient(void* ClientData, uint8_t Cause, const std::string& ContextInfo, bool& Continue,
                               bool& StopAsking);
  static void CacheErrorToClient(void* ClientData, int32_t RecordNumber, uint16_t RecordSize, uint8_t* RecordBuffer,
                                 uint8_t* OldRecordBuffer, const std::exception& E, uint8_t OperationType,
                                 bool Retrying, uint8_t& Response);

  TDataCursor& FCursor;
};

// The error values of an error reply for E (the engine error's names, else
// only the message); the table name reduced to its file name without
// DataExtension.
TWireErrorValues ErrorValuesOf(const std::exception& E, std::string_view DataExtension);

}  // namespace nimbra
