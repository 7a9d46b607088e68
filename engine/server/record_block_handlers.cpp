// Database-port handlers of the record blocks: whole blocks of records and
// their bookmarks read, refreshed, added, updated and deleted in one
// request, run on the server cursor with the engine's block operations
// (engine/cursor/record_blocks.h). The first value is the cursor handle; no
// position follows, the server cursor works from where it stands.
//
//   code  values after the handle             reply
//   1270  N 4                                 result 2, cursor information,
//   1280  N 4                                 M 4, records (M x record
//   1290  N 4                                 size), bookmarks (M x
//   1300  N 4                                 bookmark size)
//   1310  read offset 4, N 4
//   1320  read offset 4, bookmark,
//         ResetPosition 1, N 4
//   1330  N 4, records (N x record size),     cursor information, records,
//         bookmarks (N x bookmark size)       bookmarks
//   1340  record, bookmark, parameter         cursor information, records
//         record values                       added 4, record, bookmark
//   1350  as 1340                             cursor information, records
//                                             updated 4, record, bookmark
//   1360  N 4, records, bookmarks             cursor information, records
//                                             deleted 4, records
//
// Parameter record values: per field of the cursor one value of DataSize +
// 1 bytes (null byte and value); a BLOB field's 9 bytes (null byte, length
// 4, 4 bytes without meaning) are followed by a value of exactly that
// length with the BLOB's bytes.
//
// Counts: N must be 0 or more. A read's N is cut to what one reply carries
// under the message limit and to one slot more than the records the cursor
// shows, so the slots allocated stay within what can be read; the reply
// carries only the M records read, so a client sees fewer records, never
// an error. In 1330 and 1360 the records and bookmarks sent must be
// exactly N of the cursor's sizes. Anything else is 15002, before anything
// is allocated or moved. 1340, 1350 and 1360 need drInsert, drUpdate and
// drDelete like 270, 280 and 290. A record that fails inside a block
// reports it in its status byte, never as an error reply.
#include <algorithm>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/record_blocks.h"
#include "engine/server/data_server.h"
#include "engine/server/server_thread.h"
#include "engine/storage/le_bytes.h"
#include "engine/util/field_type_codes.h"

namespace nimbra {
namespace {

// Reply bytes besides the records and bookmarks: result, the cursor
// information with its bookmark, M, and the value lengths.
constexpr size_t kBlockReplyReserve = 64 * 1024;
constexpr size_t kBlobSlotIndex = 5;

int32_t ReadSlots(TDataCursor& Cursor, int32_t Wanted) {
  const size_t per_record = size_t{Cursor.RecordSize()} + Cursor.BookmarkSize();
  const auto fits = static_cast<int64_t>((static_cast<size_t>(kMaxMessageBytes) - kBlockReplyReserve) / per_record);
  const int64_t visible = int64_t{std::max(Cursor.RecordCount(), 0)} + 1;
  return static_cast<int32_t>(std::min({int64_t{Wanted}, fits, visible}));
}

}  // namespace

std::vector<uint8_t> TServerThread::UnpackBlockValue(int32_t Count, size_t Size) {
  const std::span<const uint8_t> bytes = UnpackBytes();
  if (bytes.size() != static_cast<uint64_t>(Count) * Size) DataServer().Engine().RaiseError(NIMBRA_UNCOMPRESS);
  return {bytes.begin(), bytes.end()};
}

TParamRecord TServerThread::UnpackParamRecord(TDataCursor& Cursor) {
  TParamRecord params;
  params.Values.resize(ParamRecordSize(Cursor));
  size_t offset = 0;
  for (uint16_t pos = 1; pos <= Cursor.FieldCount(); ++pos) {
    const TFieldDefinition& field = Cursor.GetFieldDefinitionByPos(pos);
    uint8_t* slot = params.Values.data() + offset;
    offset += size_t{field.DataSize} + 1;
    UnpackFixed(slot, size_t{field.DataSize} + 1);
    if (field.DataType != kTypeBlob) continue;
    const int32_t length = GetLEInt32(slot + 1);
    const std::span<const uint8_t> bytes = UnpackBytes();
    if (length < 0 || bytes.size() != static_cast<size_t>(length)) DataServer().Engine().RaiseError(NIMBRA_UNCOMPRESS);
    params.Blobs.emplace_back(bytes.begin(), bytes.end());
    PutLEInt32(slot + kBlobSlotIndex, static_cast<int32_t>(params.Blobs.size()));
  }
  return params;
}

void TServerThread::HandleReadRecordBlock(TServerSession& Session) {
  const uint16_t code = RequestCode();
  TDataCursor& cursor = GetDataCursor(Session);
  int32_t read_offset = 0;
  std::vector<uint8_t> bookmark;
  bool reset_position = false;
  if (code == 1310 || code == 1320) read_offset = UnpackInt<int32_t>();
  if (code == 1320) {
    bookmark = UnpackBookmark(cursor);
    reset_position = UnpackBool();
  }
  int32_t count = ReadSlots(cursor, UnpackCount());
  std::vector<uint8_t> records(static_cast<size_t>(count) * cursor.RecordSize());
  std::vector<uint8_t> bookmarks(static_cast<size_t>(count) * cursor.BookmarkSize());
  TBusyObject busy(*this, &cursor);
  TRecordBlocks blocks(cursor);
  uint8_t* r = records.data();
  uint8_t* b = bookmarks.data();
  uint16_t result = 0;
  switch (code) {
    case 1270: result = blocks.ReadNextRecordBlock(count, r, b); break;
    case 1280: result = blocks.ReadPriorRecordBlock(count, r, b); break;
    case 1290: result = blocks.ReadFirstRecordBlock(count, r, b); break;
    case 1300: result = blocks.ReadLastRecordBlock(count, r, b); break;
    case 1310: result = blocks.ReadAbsoluteRecordBlock(read_offset, count, r, b); break;
    default: result = blocks.ReadBookmarkRecordBlock(read_offset, bookmark.data(), reset_position, count, r, b);
  }
  BeginReply();
  PackInt<uint16_t>(result);
  PackCursorInfo(cursor);
  PackInt<int32_t>(count);
  Pack(records.data(), static_cast<size_t>(count) * cursor.RecordSize());
  Pack(bookmarks.data(), static_cast<size_t>(count) * cursor.BookmarkSize());
  EndPack();
}

void TServerThread::HandleRefreshRecordBlock(TServerSession& Session) {
  TDataCursor& cursor = GetDataCursor(Session);
  const int32_t count = UnpackCount();
  std::vector<uint8_t> records = UnpackBlockValue(count, cursor.RecordSize());
  std::vector<uint8_t> bookmarks = UnpackBlockValue(count, cursor.BookmarkSize());
  TBusyObject busy(*this, &cursor);
  TRecordBlocks(cursor).RefreshRecordBlock(count, records.data(), bookmarks.data());
  BeginReply();
  PackCursorInfo(cursor);
  Pack(records.data(), records.size());
  Pack(bookmarks.data(), bookmarks.size());
  EndPack();
}

void TServerThread::HandleChangeRecordBlock(TServerSession& Session) {
  const bool add = RequestCode() == 1340;
  TDataCursor& cursor = GetDataCursor(Session);
  if (add)
    Session.CheckInsert(cursor.DataDirectory());
  else
    Session.CheckUpdate(cursor.DataDirectory());
  std::vector<uint8_t> record = UnpackRecord(cursor);
  std::vector<uint8_t> bookmark = UnpackBookmark(cursor);
  const TParamRecord params = UnpackParamRecord(cursor);
  TBusyObject busy(*this, &cursor);
  TRecordBlocks blocks(cursor);
  int32_t changed = 0;
  if (add)
    blocks.AddRecordBlock(changed, params, record.data(), bookmark.data());
  else
    blocks.UpdateRecordBlock(changed, params, record.data(), bookmark.data());
  BeginReply();
  PackCursorInfo(cursor);
  PackInt<int32_t>(changed);
  Pack(record.data(), record.size());
  Pack(bookmark.data(), bookmark.size());
  EndPack();
}

void TServerThread::HandleDeleteRecordBlock(TServerSession& Session) {
  TDataCursor& cursor = GetDataCursor(Session);
  Session.CheckDelete(cursor.DataDirectory());
  const int32_t count = UnpackCount();
  std::vector<uint8_t> records = UnpackBlockValue(count, cursor.RecordSize());
  const std::vector<uint8_t> bookmarks = UnpackBlockValue(count, cursor.BookmarkSize());
  TBusyObject busy(*this, &cursor);
  int32_t deleted = 0;
  TRecordBlocks(cursor).DeleteRecordBlock(count, deleted, records.data(), bookmarks.data());
  BeginReply();
  PackCursorInfo(cursor);
  PackInt<int32_t>(deleted);
  Pack(records.data(), records.size());
  EndPack();
}

}  // namespace nimbra
