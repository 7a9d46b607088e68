/*
 * Runs block reads, refreshes, additions, updates and deletes of a remote cursor on the database
 * server. A method hands Request two callbacks: one packs the values, the other decodes the reply
 * through UnpackBlockReply into a local TRemoteBlockReply. Reply data reaches the caller's buffers
 * only after Request has returned, so an error raised on the way leaves them as they were. The
 * cursor's TCursorRemote supplies the RemoteID and takes in the reply's cursor information. Values
 * are matched by their order alone, so the order of the pack and unpack calls is part of the
 * protocol.
 */
#include "engine/cursor/cursor_remote_blocks.h"

#include <algorithm>

#include "engine/core/data_engine.h"
#include "engine/storage/error_codes.h"
#include "engine/core/remote_connection.h"
#include "engine/cursor/cursor_remote.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/record_blocks.h"
#include "engine/storage/le_bytes.h"
#include "engine/util/field_type_codes.h"
#include "engine/wire/request_table.h"

namespace nimbra {

namespace {

constexpr uint8_t kStatusFailed = 2;
// Null byte 1, length 4 and index 4 make the 9 bytes.
constexpr size_t kBlobSlotSize = 9;
constexpr size_t kBlobSlotLength = 1;  // offset of a BLOB slot's length
constexpr size_t kBlobSlotIndex = 5;   // offset of a BLOB slot's index

}  // namespace

TCursorRemoteBlocks::TCursorRemoteBlocks(TDataCursor& Cursor) : FCursor(Cursor) {}

size_t TCursorRemoteBlocks::RecordBytes(int32_t Count) const {
  // A negative count becomes 0 before the cast, which would otherwise turn -1 into a huge size.
  // With 100-byte records, 3 gives 300 and -1 gives 0.
  return static_cast<size_t>(std::max(Count, 0)) * FCursor.RecordSize();
}

size_t TCursorRemoteBlocks::BookmarkBytes(int32_t Count) const {
  return static_cast<size_t>(std::max(Count, 0)) * FCursor.BookmarkSize();
}

void TCursorRemoteBlocks::RaiseBadReply() const {
  FCursor.DataEngine().RaiseError(NIMBRA_UNCOMPRESS, {.DatabaseName = FCursor.ProperDataDirectoryName(),
                                                      .TableName = FCursor.ProperTableName()});
}

// The span owns nothing, so the bytes are copied into a vector that can outlive the reply.
std::vector<uint8_t> TCursorRemoteBlocks::UnpackBlock(TRemoteConnection& Remote, size_t Size) const {
  const std::span<const uint8_t> bytes = Remote.UnpackBytes();
  if (bytes.size() != Size) RaiseBadReply();
  return {bytes.begin(), bytes.end()};
}

// The bound is checked before the count sizes a block or reaches the caller.
int32_t TCursorRemoteBlocks::UnpackCount(TRemoteConnection& Remote, int32_t Most) const {
  const auto count = Remote.UnpackInt<int32_t>();
  if (count < 0 || count > Most) RaiseBadReply();
  return count;
}

// Callers clamp Count to 0 or more first, so the number sent agrees with the lengths of the two
// blocks.
void TCursorRemoteBlocks::PackSlots(TRemoteConnection& Remote, int32_t Count, const uint8_t* RecordsBuffer,
                                    const uint8_t* BookmarksBuffer) const {
  Remote.PackInt<int32_t>(FCursor.Remote().RemoteID());
  Remote.PackInt<int32_t>(Count);
  Remote.Pack(RecordsBuffer, RecordBytes(Count));
  Remote.Pack(BookmarksBuffer, BookmarkBytes(Count));
}

TRemoteBlockReply TCursorRemoteBlocks::UnpackBlockReply(TRemoteConnection& Remote, TRemoteBlockReplyForm Form,
                                                        int32_t N) {
  using enum TRemoteBlockReplyForm;
  TRemoteBlockReply reply;
  if (Form == Read) reply.Result = Remote.UnpackInt<uint16_t>();
  // Applied before the values below are checked, because it comes first in the reply; a bad count
  // or block then raises with the cursor information already taken in.
  FCursor.Remote().UnpackCursorInfo(Remote);
  if (Form != Refresh) reply.Count = UnpackCount(Remote, N);
  // A read returns only the records it found, the other forms every slot sent. Asked for 10 and
  // given 3, a read expects 3 records; a delete of 5 that removed 3 still expects 5.
  const int32_t slots = Form == Read ? reply.Count : N;
  reply.Records = UnpackBlock(Remote, RecordBytes(slots));
  if (Form != Delete) reply.Bookmarks = UnpackBlock(Remote, BookmarkBytes(slots));
  return reply;
}

// ---- Reads -----------------------------------------------------------------------------------

// The records and bookmarks are taken whole from the reply before any of
// them reaches the caller's buffers.
uint16_t TCursorRemoteBlocks::ReadRecordBlock(const TRemoteBlockRead& Read, int32_t& NumRecords,
                                              uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer) {
  TCursorRemote& remote = FCursor.Remote();
  // Both callbacks use this one value, so the reply is bounded by the number actually sent.
  const int32_t wanted = std::max(NumRecords, 0);
  TRemoteBlockReply reply;
  remote.Request(
      Read.Code,
      [&](TRemoteConnection& R) {
        R.PackInt<int32_t>(remote.RemoteID());
        if (Read.Code == REQUEST_READABSOLUTERECORDBLOCK || Read.Code == REQUEST_READBOOKMARKRECORDBLOCK)
          R.PackInt<int32_t>(Read.ReadOffset);
        if (Read.Code == REQUEST_READBOOKMARKRECORDBLOCK) {
          R.Pack(Read.BookmarkBuffer, FCursor.BookmarkSize());
          R.PackBool(Read.ResetPosition);
        }
        R.PackInt<int32_t>(wanted);
      },
      [&](TRemoteConnection& R) { reply = UnpackBlockReply(R, TRemoteBlockReplyForm::Read, wanted); });
  // At most wanted records are copied; slots past reply.Count keep their old contents.
  std::copy(reply.Records.begin(), reply.Records.end(), RecordsBuffer);
  std::copy(reply.Bookmarks.begin(), reply.Bookmarks.end(), BookmarksBuffer);
  NumRecords = reply.Count;
  return reply.Result;
}

void TCursorRemoteBlocks::RefreshRecordBlock(int32_t NumRecords, uint8_t* RecordsBuffer, uint8_t* BookmarksBuffer) {
  TCursorRemote& remote = FCursor.Remote();
  const int32_t count = std::max(NumRecords, 0);
  TRemoteBlockReply reply;
  remote.Request(
      REQUEST_REFRESHRECORDBLOCK,
      [&](TRemoteConnection& R) { PackSlots(R, count, RecordsBuffer, BookmarksBuffer); },
      [&](TRemoteConnection& R) { reply = UnpackBlockReply(R, TRemoteBlockReplyForm::Refresh, count); });
  // The buffers are input and output: the slots packed above are overwritten in place.
  std::copy(reply.Records.begin(), reply.Records.end(), RecordsBuffer);
  std::copy(reply.Bookmarks.begin(), reply.Bookmarks.end(), BookmarksBuffer);
}

// ---- Changes ---------------------------------------------------------------------------------

bool TCursorRemoteBlocks::BlobOfSlot(const TParamRecord& ParamRecord, const uint8_t* Slot,
                                     std::span<const uint8_t>& Bytes) const {
  const int32_t length = GetLEInt32(Slot + kBlobSlotLength);
  const int32_t index = GetLEInt32(Slot + kBlobSlotIndex);
  // The index counts from 1, so 2 names Blobs[1]; 0, negative values and those past the end are
  // refused before the subscript.
  if (index < 1 || static_cast<size_t>(index) > ParamRecord.Blobs.size()) return false;
  const std::vector<uint8_t>& bytes = ParamRecord.Blobs[static_cast<size_t>(index) - 1];
  if (length < 0 || bytes.size() != static_cast<size_t>(length)) return false;
  // The span views ParamRecord's own vector and is valid only while that stays unchanged.
  Bytes = bytes;
  return true;
}

bool TCursorRemoteBlocks::ParamRecordFits(const TParamRecord& ParamRecord) const {
  // The total size is checked before any slot is read.
  if (ParamRecord.Values.size() != ParamRecordSize(FCursor)) return false;
  size_t offset = 0;
  for (uint16_t pos = 1; pos <= FCursor.FieldCount(); ++pos) {
    const TFieldDefinition& field = FCursor.GetFieldDefinitionByPos(pos);
    const uint8_t* slot = ParamRecord.Values.data() + offset;
    // Advanced before the continue below, so skipped fields still count: a field with DataSize 4
    // takes 5 bytes.
    offset += size_t{field.DataSize} + 1;
    std::span<const uint8_t> bytes;
    if (field.DataType != kTypeBlob || field.ExpressionField) continue;
    if (field.DataSize + 1u != kBlobSlotSize || !BlobOfSlot(ParamRecord, slot, bytes)) return false;
  }
  return true;
}

// Expects a record that ParamRecordFits accepted, and walks the slots with the same steps.
void TCursorRemoteBlocks::PackParamRecord(TRemoteConnection& Remote, const TParamRecord& ParamRecord) const {
  size_t offset = 0;
  for (uint16_t pos = 1; pos <= FCursor.FieldCount(); ++pos) {
    const TFieldDefinition& field = FCursor.GetFieldDefinitionByPos(pos);
    const uint8_t* slot = ParamRecord.Values.data() + offset;
    offset += size_t{field.DataSize} + 1;
    if (field.DataType != kTypeBlob) {
      Remote.Pack(slot, size_t{field.DataSize} + 1);
      continue;
    }
    // A computed field's slot may name no bytes; it goes empty.
    std::span<const uint8_t> bytes;
    const bool named = BlobOfSlot(ParamRecord, slot, bytes);
    // The index has meaning only within ParamRecord, so its four bytes go out as zero.
    uint8_t wire_slot[kBlobSlotSize] = {};
    wire_slot[0] = slot[0];
    PutLEInt32(wire_slot + kBlobSlotLength, static_cast<int32_t>(named ? bytes.size() : 0));
    Remote.Pack(wire_slot, sizeof wire_slot);
    // Sent even when empty, so that a BLOB field always takes two values.
    Remote.Pack(bytes.data(), bytes.size());
  }
}

void TCursorRemoteBlocks::ChangeRecordBlock(bool Add, int32_t& RecordsChanged, const TParamRecord& ParamRecord,
                                            uint8_t* RecordBuffer, uint8_t* BookmarkBuffer) {
  if (!ParamRecordFits(ParamRecord)) {
    TDataCursor::PutRecordStatus(RecordBuffer, kStatusFailed);
    // The record number carries the error code here. Nothing is raised and RecordsChanged stays as
    // it was, so the status byte is what tells the caller.
    TDataCursor::PutRecordNo(RecordBuffer, NIMBRA_UNCOMPRESS);
    return;
  }
  TCursorRemote& remote = FCursor.Remote();
  TRemoteBlockReply reply;
  remote.Request(
      Add ? REQUEST_ADDRECORDBLOCK : REQUEST_UPDATERECORDBLOCK,
      [&](TRemoteConnection& R) {
        R.PackInt<int32_t>(remote.RemoteID());
        R.Pack(RecordBuffer, RecordBytes(1));
        R.Pack(BookmarkBuffer, BookmarkBytes(1));
        PackParamRecord(R, ParamRecord);
      },
      [&](TRemoteConnection& R) { reply = UnpackBlockReply(R, TRemoteBlockReplyForm::Change, 1); });
  std::copy(reply.Records.begin(), reply.Records.end(), RecordBuffer);
  std::copy(reply.Bookmarks.begin(), reply.Bookmarks.end(), BookmarkBuffer);
  // Adds 0 or 1 to the caller's running total, whereas a read replaces NumRecords.
  RecordsChanged += reply.Count;
}

void TCursorRemoteBlocks::DeleteRecordBlock(int32_t NumRecords, int32_t& RecordsDeleted, uint8_t* RecordsBuffer,
                                            const uint8_t* BookmarksBuffer) {
  TCursorRemote& remote = FCursor.Remote();
  const int32_t count = std::max(NumRecords, 0);
  TRemoteBlockReply reply;
  remote.Request(
      REQUEST_DELETERECORDBLOCK,
      [&](TRemoteConnection& R) { PackSlots(R, count, RecordsBuffer, BookmarksBuffer); },
      [&](TRemoteConnection& R) { reply = UnpackBlockReply(R, TRemoteBlockReplyForm::Delete, count); });
  // All the records come back, even when fewer were deleted; the bookmarks are input only.
  std::copy(reply.Records.begin(), reply.Records.end(), RecordsBuffer);
  RecordsDeleted += reply.Count;
}

}  // namespace nimbra
