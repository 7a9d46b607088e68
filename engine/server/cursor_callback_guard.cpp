/*
 * Carries what a cursor reports during long table work to the client of one connection, for as
 * long as a guard object lives. The constructor gives the cursor a connection pointer as opaque
 * client data plus static functions. Those defined here turn the pointer back into the connection,
 * pack their arguments into a callback message and pass it to DoCallback; answers return through
 * the reference parameters. The guard borrows cursor and connection, so both must outlive it.
 */
#include "engine/server/cursor_callback_guard.h"

#include <utility>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/storage/engine_error.h"
#include "engine/cursor/data_cursor.h"
#include "engine/server/data_server.h"
#include "engine/server/server_callbacks.h"
#include "engine/server/server_thread.h"
#include "engine/util/paths.h"

namespace nimbra {
namespace {

// The cast is valid because the constructor makes its void pointer from a TBaseThread pointer.
// Registering a pointer to another type as client data would break it.
TBaseThread& ConnectionOf(void* ClientData) { return *static_cast<TBaseThread*>(ClientData); }

std::vector<uint8_t> RecordCopy(const uint8_t* Buffer, uint16_t RecordSize) {
  // An insert has no old record: the client reads a record of zeros.
  if (Buffer == nullptr) return std::vector<uint8_t>(RecordSize, 0);
  return std::vector<uint8_t>(Buffer, Buffer + RecordSize);
}

}  // namespace

TCursorCallbackGuard::TCursorCallbackGuard(TDataCursor& Cursor, TBaseThread& Connection,
                                           const TCursorCallbackFlags& Flags)
    : FCursor(Cursor) {
  void* connection = &Connection;
  if (Flags.Progress) FCursor.SetProgressCallback(connection, ProgressToClient);
  if (Flags.SteppedProgress) FCursor.SetSteppedProgressCallback(connection, SteppedProgressToClient);
  if (Flags.Log) FCursor.SetLogCallback(connection, LogToClient);
  if (Flags.DataLost) FCursor.SetDataLostCallback(connection, DataLostToClient);
  if (Flags.CacheError) FCursor.SetCacheErrorCallback(connection, CacheErrorToClient);
}

TCursorCallbackGuard::~TCursorCallbackGuard() {
  // The five slots are cleared whatever Flags said, so a callback set on the cursor by other means
  // is gone too, and two guards on one cursor do not nest.
  FCursor.SetProgressCallback(nullptr, nullptr);
  FCursor.SetSteppedProgressCallback(nullptr, nullptr);
  FCursor.SetLogCallback(nullptr, nullptr);
  FCursor.SetDataLostCallback(nullptr, nullptr);
  FCursor.SetCacheErrorCallback(nullptr, nullptr);
}

void TCursorCallbackGuard::ProgressToClient(void* ClientData, uint16_t PercentDone) {
  ConnectionOf(ClientData).DoCallback({.Type = ctProgress, .PercentDone = PercentDone});
}

void TCursorCallbackGuard::DataLostToClient(void* ClientData, uint8_t Cause, const std::string& ContextInfo,
                                            bool& Continue, bool& StopAsking) {
  const TCallbackAnswer answer = ConnectionOf(ClientData).DoCallback(
      {.Type = ctDataLost, .Text = ContextInfo, .Cause = Cause, .Continue = Continue, .StopAsking = StopAsking});
  // Both values travel both ways: the current ones go out in the message and the client's answer
  // replaces them.
  Continue = answer.Flag;
  StopAsking = answer.StopAsking;
}

void TCursorCallbackGuard::CacheErrorToClient(void* ClientData, int32_t RecordNumber, uint16_t RecordSize,
                                              uint8_t* RecordBuffer, uint8_t* OldRecordBuffer,
                                              const std::exception& E, uint8_t OperationType, bool Retrying,
                                              uint8_t& Response) {
  TBaseThread& connection = ConnectionOf(ClientData);
  // The callback carries no error code: the message goes whole, so that the
  // client's handler reads what a local one reads.
  TWireErrorValues error = ErrorValuesOf(E, connection.DataServer().Engine().DataExtension());
  if (error.Message.empty()) error.Message = E.what();
  TCallbackMessage message{.Type = ctCachedUpdateError,
                           .Record = RecordCopy(RecordBuffer, RecordSize),
                           .OldRecord = RecordCopy(OldRecordBuffer, RecordSize),
                           .RecordNumber = RecordNumber,
                           .OperationType = OperationType,
                           .Retrying = Retrying,
                           .Error = std::move(error)};
  // Response is all that is taken from the answer. The message holds copies of the records, so
  // nothing is written back to RecordBuffer.
  Response = connection.DoCallback(message).Response;
}

TWireErrorValues ErrorValuesOf(const std::exception& E, std::string_view DataExtension) {
  // The pointer form of dynamic_cast gives null for a foreign exception such as std::bad_alloc,
  // where the reference form would throw.
  const auto* error = dynamic_cast<const ENIMBRAEngineError*>(&E);
  if (error == nullptr) return {.Message = E.what()};
  // The values are matched to the members of TWireErrorValues by position, so their order must
  // follow its declaration.
  return {error->ErrorUserName(),      error->ErrorDatabaseName(), ExtractTableName(error->ErrorTableName(), DataExtension),
          error->ErrorFieldName(),     error->ErrorIndexName(),    error->ErrorMessage(),
          error->ErrorProcedureName(), error->ErrorEventName(),    error->ErrorLine(),
          error->ErrorColumn()};
}

}  // namespace nimbra
