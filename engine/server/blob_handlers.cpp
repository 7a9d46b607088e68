// Database-port handlers of a cursor's BLOBs, its cloned record and its
// filters. The first value is the cursor handle; "field" is the field
// number (2), "record" exactly the cursor's record size.
//
//   code  values after the handle                        reply
//   240   position                                       result 2, cursor information,
//                                                        record, the open BLOB buffers
//   640   field, record, Mode 1, UsePhysical 1           record, size S 4, S bytes
//   650   field, record, UsePhysical 1                   empty
//   660   ForceFree 1                                    empty
//   670   field, record, offset 4, L 4, UsePhysical 1    N 4, N bytes (L cut to the
//                                                        BLOB's bytes past the offset)
//   680   field, record, offset 4, L 4, L bytes,         record
//         UsePhysical 1
//   690   field, record, length 4, UsePhysical 1         record
//   700   field, record, UsePhysical 1                   size 4
//   730   UseExisting 1, [a byte (before 4.11)],         filter handle 4
//         CalculateCosts 1
//   740   position, filter 4                             cursor information
//   750   position, filter 4                             [execution time 8 (4.06)],
//                                                        cursor information
//   760   position, filter 4                             cursor information
// The open BLOB buffers (PackBlobBuffers): per buffer in handle order its
// size 4 and, when positive, its bytes.
#include <algorithm>

#include "engine/core/data_engine.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/cursor_blobs.h"
#include "engine/cursor/cursor_filters.h"
#include "engine/cursor/data_cursor.h"
#include "engine/filter/expression_filter.h"
#include "engine/server/data_server.h"
#include "engine/server/server_thread.h"
#include "engine/storage/blob_buffer.h"

namespace nimbra {
namespace {

// The filter callback of 730: the client decides whether a record passes.
bool FilterRecordToClient(void* ClientData, TDataCursor& Cursor, uint16_t RecordSize, const uint8_t* RecordBuffer,
                          int32_t RecordNum) {
  // Between connections the session's callbacks have no client.
  if (ClientData == nullptr) return DefaultCallbackAnswer(ctFilterRecord).Flag;
  TCallbackMessage message{.Type = ctFilterRecord};
  message.Record.assign(RecordBuffer, RecordBuffer + RecordSize);
  message.RecordNumber = RecordNum;
  message.CursorHandle = Cursor.Handle();
  return static_cast<TBaseThread*>(ClientData)->DoCallback(message).Flag;
}

}  // namespace

void TServerThread::PackBlobBuffers(TDataCursor& Cursor) {
  for (TBlobBuffer* buffer : Cursor.Blobs().Buffers()) {
    PackInt<int32_t>(static_cast<int32_t>(buffer->Size()));
    if (buffer->Size() > 0) Pack(buffer->Buffer(), buffer->Size());
  }
}

void TServerThread::HandleCloneCurrentRecord(TServerSession& Session) {
  TDataCursor& cursor = GetDataCursor(Session);
  UnpackPosition(cursor);
  std::vector<uint8_t> record(cursor.RecordSize());
  const uint16_t result = cursor.CloneCurrentRecord(record.data());
  BeginReply();
  PackInt<uint16_t>(result);
  PackCursorInfo(cursor);
  Pack(record.data(), record.size());
  PackBlobBuffers(cursor);
  EndPack();
}

void TServerThread::HandleOpenBlob(TServerSession& Session) {
  TDataCursor& cursor = GetDataCursor(Session);
  const auto field = UnpackInt<uint16_t>();
  std::vector<uint8_t> record = UnpackRecord(cursor);
  const auto mode = UnpackInt<uint8_t>();
  const bool physical = UnpackBool();
  int32_t size = 0;
  cursor.OpenBlob(field, record.data(), mode, physical, false, size);
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max(size, 0)));
  int32_t read = 0;
  if (!bytes.empty()) cursor.GetBlob(field, record.data(), 0, bytes.data(), size, read, physical);
  bytes.resize(static_cast<size_t>(std::clamp<int32_t>(read, 0, size)));
  BeginReply();
  Pack(record.data(), record.size());
  PackInt<int32_t>(static_cast<int32_t>(bytes.size()));
  Pack(bytes.data(), bytes.size());
  EndPack();
}

void TServerThread::HandleFreeBlob(TServerSession& Session) {
  TDataCursor& cursor = GetDataCursor(Session);
  const auto field = UnpackInt<uint16_t>();
  std::vector<uint8_t> record = UnpackRecord(cursor);
  const bool physical = UnpackBool();
  cursor.FreeBlob(field, record.data(), physical, false);
  BeginReply();
  EndPack();
}

void TServerThread::HandleFreeAllBlobs(TServerSession& Session) {
  TDataCursor& cursor = GetDataCursor(Session);
  cursor.FreeAllBlobs(UnpackBool());
  BeginReply();
  EndPack();
}

void TServerThread::HandleGetBlob(TServerSession& Session) {
  TDataCursor& cursor = GetDataCursor(Session);
  const auto field = UnpackInt<uint16_t>();
  std::vector<uint8_t> record = UnpackRecord(cursor);
  const int32_t offset = UnpackCount();
  const int32_t wanted = UnpackCount();
  const bool physical = UnpackBool();
  int32_t size = 0;
  cursor.GetBlobSize(field, record.data(), size, physical);
  const int32_t length = std::min(wanted, std::max(size - offset, 0));
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  int32_t read = 0;
  if (length > 0) cursor.GetBlob(field, record.data(), offset, bytes.data(), length, read, physical);
  bytes.resize(static_cast<size_t>(std::clamp(read, 0, length)));
  BeginReply();
  PackInt<int32_t>(static_cast<int32_t>(bytes.size()));
  Pack(bytes.data(), bytes.size());
  EndPack();
}

void TServerThread::HandlePutBlob(TServerSession& Session) {
  TDataCursor& cursor = GetDataCursor(Session);
  const auto field = UnpackInt<uint16_t>();
  std::vector<uint8_t> record = UnpackRecord(cursor);
  const int32_t offset = UnpackCount();
  const int32_t length = UnpackCount();
  const auto bytes = UnpackBytes();
  if (bytes.size() != static_cast<size_t>(length)) DataServer().Engine().RaiseError(NIMBRA_UNCOMPRESS);
  const bool physical = UnpackBool();
  cursor.PutBlob(field, record.data(), offset, bytes.data(), length, physical);
  BeginReply();
  Pack(record.data(), record.size());
  EndPack();
}

void TServerThread::HandleTruncateBlob(TServerSession& Session) {
  TDataCursor& cursor = GetDataCursor(Session);
  const auto field = UnpackInt<uint16_t>();
  std::vector<uint8_t> record = UnpackRecord(cursor);
  const int32_t length = UnpackCount();
  const bool physical = UnpackBool();
  cursor.TruncateBlob(field, record.data(), length, physical);
  BeginReply();
  Pack(record.data(), record.size());
  EndPack();
}

void TServerThread::HandleGetBlobSize(TServerSession& Session) {
  TDataCursor& cursor = GetDataCursor(Session);
  const auto field = UnpackInt<uint16_t>();
  std::vector<uint8_t> record = UnpackRecord(cursor);
  const bool physical = UnpackBool();
  int32_t size = 0;
  cursor.GetBlobSize(field, record.data(), size, physical);
  BeginReply();
  PackInt<int32_t>(size);
  EndPack();
}

// ---- Filters -----------------------------------------------------------------------------------

void TServerThread::HandleAddCallbackFilter(TServerSession& Session) {
  TDataCursor& cursor = GetDataCursor(Session);
  TAddFilterOptions options;
  options.UseExisting = UnpackBool();
  if (!PeerHas(FClientVersion, vgCompressionThresholds)) UnpackBool();
  options.CalculateCosts = UnpackBool();
  options.ClientData = static_cast<TBaseThread*>(this);
  options.FilterCallBack = FilterRecordToClient;
  const int32_t handle = AddFilter(cursor, options);
  BeginReply();
  PackInt<int32_t>(handle);
  EndPack();
}

void TServerThread::HandleFilterRequest(TServerSession& Session, uint16_t Code) {
  TDataCursor& cursor = GetDataCursor(Session);
  UnpackPosition(cursor);
  const auto filter = UnpackInt<int32_t>();
  TBusyObject busy(*this, &cursor);
  TCursorFilters& filters = cursor.Filters();
  if (Code == 740) filters.DropFilter(filter);
  if (Code == 750) filters.ActivateFilter(filter);
  if (Code == 760) filters.DeactivateFilter(filter);
  BeginReply();
  if (Code == 750 && PeerHas(FClientVersion, vgTransactionTables)) PackDouble(filters.FilterExecutionTime());
  PackCursorInfo(cursor);
  EndPack();
}

void TServerThread::HandleDropFilter(TServerSession& Session) { HandleFilterRequest(Session, 740); }
void TServerThread::HandleActivateFilter(TServerSession& Session) { HandleFilterRequest(Session, 750); }
void TServerThread::HandleDeactivateFilter(TServerSession& Session) { HandleFilterRequest(Session, 760); }

}  // namespace nimbra
