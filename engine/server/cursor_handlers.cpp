// Database-port handlers of the cursor family: create, open, close and free
// a cursor; navigation; record reads and changes; locks and semaphores;
// searches and ranges; table facts. The first value is the cursor handle
// (140 and 450: a database handle). "position" is the client's bookmark
// (the cursor's bookmark size), BOF 1 and EOF 1; a record is exactly the
// cursor's record size, a key exactly its key size (15002 otherwise).
//
// Cursor information (PackCursorInfo), one value each:
//   RecordNumber 4, PhysicalRecordNumber 4, RecordCount 4,
//   PhysicalRecordsUsed 4, LastAutoIncID 4, LastUpdated 8 (the table's,
//   stored value + 693594), TotalRecordCount 4, bookmark, BOF 1, EOF 1.
// Static table information (PackStaticTableInfo), sent with the first client
// use of a shared table:
//   ReadOnly 1, MarkedReadOnly 1, data header 512, [password (4.16)],
//   FieldCount field definitions of 768, index header 512, index
//   definitions 0..IndexCount and 31 of 768, BLOB header 512.
#include <algorithm>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/cursor_blobs.h"
#include "engine/cursor/data_cursor.h"
#include "engine/server/config_items.h"
#include "engine/server/data_server.h"
#include "engine/server/server_thread.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/blob_records.h"
#include "engine/storage/data_records.h"
#include "engine/storage/index_records.h"
#include "engine/storage/le_bytes.h"

namespace nimbra {
namespace {

// Reply bytes of one group of 250/260 besides the bookmark and the record:
// result (4 + 2), the cursor information's fixed values, the record's length.
constexpr size_t kReadGroupOverhead = 6 + 74 + 4;
// Part of the message size that HandleReadRecords leaves unused when it works out how many record
// groups fit in a reply.
constexpr size_t kReplyReserve = 4096;

// One of the three rights is enough. The result feeds the read-only flag sent to the client; the
// record handlers still check the exact right that each change needs.
bool HasWriteRights(int32_t Rights) {
  const uint32_t write = RightBit(drInsert) | RightBit(drUpdate) | RightBit(drDelete);
  return (static_cast<uint32_t>(Rights) & write) != 0;
}

}  // namespace

// The order of the values is the wire layout. kReadGroupOverhead depends on it: the nine fixed
// values take 6 * 4 + 8 + 2 * 1 = 34 bytes, and ten lengths of 4 bytes, the bookmark's included,
// add 40, which makes its 74. A value added or widened here must be added there too.
void TServerThread::PackCursorInfo(TDataCursor& Cursor) {
  PackInt<int32_t>(Cursor.RecordNumber());
  PackInt<int32_t>(Cursor.PhysicalRecordNumber());
  PackInt<int32_t>(Cursor.RecordCount());
  PackInt<int32_t>(Cursor.PhysicalRecordsUsed());
  PackInt<int32_t>(Cursor.LastAutoIncID());
  PackDouble(Cursor.LastUpdated());
  PackInt<int32_t>(Cursor.TotalRecordCount());
  // GetBookmark gets a bare pointer and no length, so the buffer must have the cursor's full
  // bookmark size before the call.
  std::vector<uint8_t> bookmark(Cursor.BookmarkSize());
  Cursor.GetBookmark(bookmark.data());
  Pack(bookmark.data(), bookmark.size());
  PackBool(Cursor.IsBOF());
  PackBool(Cursor.IsEOF());
}

void TServerThread::PackStaticTableInfo(TServerSession&, TDataCursor& Cursor) {
  TDataTable& table = Cursor.DataTable();
  // The client is told "read only" when the directory grants none of the write rights or when the
  // cursor itself was opened read-only.
  const bool read_only = !HasWriteRights(Cursor.DataDirectory().ServerRights()) || Cursor.ReadOnly();
  PackBool(read_only);
  PackBool(Cursor.MarkedReadOnly());
  TDataHeader header;
  std::string password;
  Cursor.GetDataHeader(header, password);
  // One buffer serves field and index definitions alike, since both take 768 bytes in the layout
  // above.
  std::vector<uint8_t> bytes(kIndexDefinitionSize);
  std::vector<uint8_t> block(512);
  EncodeDataHeader(header, block.data());
  Pack(block.data(), block.size());
  // The password is sent to clients whose version knows this value. An older one would take it for
  // the first field definition and misread the rest of the reply.
  if (PeerHas(FClientVersion, vgTablePassword)) PackString(password);
  // Field positions count from 1, so the last one equals FieldCount.
  for (uint16_t position = 1; position <= table.FieldCount(); ++position) {
    // The buffer is used again for each definition; clearing it keeps bytes of the previous field
    // out of places the encoder does not write.
    std::fill(bytes.begin(), bytes.end(), 0);
    EncodeFieldDefinition(*table.GetFieldDefinitionByPos(position), bytes.data());
    Pack(bytes.data(), bytes.size());
  }
  TIndexHeader index_header;
  Cursor.GetIndexHeader(index_header);
  EncodeIndexHeader(index_header, block.data());
  Pack(block.data(), block.size());
  auto pack_index = [&](uint8_t Slot) {
    std::fill(bytes.begin(), bytes.end(), 0);
    // A slot without a definition is still sent, as a block of zeros, so the number of blocks
    // depends on IndexCount alone.
    if (const TIndexDefinition* definition = table.GetIndexDefinition(Slot)) EncodeIndexDefinition(*definition, bytes.data());
    Pack(bytes.data(), bytes.size());
  };
  // Slot 0 comes before the numbered indexes, hence <=. With IndexCount 2 the slots 0, 1 and 2 go
  // out and then kTextIndexPos, four blocks in all. The second condition keeps the last slot from
  // being sent twice.
  for (uint8_t slot = 0; slot <= table.IndexCount() && slot < kTextIndexPos; ++slot) pack_index(slot);
  pack_index(kTextIndexPos);
  TBlobHeader blob_header;
  Cursor.GetBlobHeader(blob_header);
  std::fill(block.begin(), block.end(), 0);
  EncodeBlobHeader(blob_header, block.data());
  Pack(block.data(), block.size());
}

// ---- Create, open, close, free -------------------------------------------------------------

void TServerThread::HandleCreateCursor(TServerSession& Session) {
  TDataDirectory& directory = GetDataDirectory(Session);
  auto cursor = std::make_unique<TDataCursor>(directory, true);
  Session.AddDataCursor(cursor.get());
  BeginReply();
  PackInt<int32_t>(cursor->Handle());
  EndPack();
  // Ownership is given up once the reply is packed, so an exception before this point still
  // destroys the cursor. From here on HandleFreeCursor can delete it through its handle.
  cursor.release();
}

void TServerThread::HandleOpenCursor(TServerSession& Session) {
  // Any state is accepted because a cursor fresh from HandleCreateCursor has no open table yet.
  TDataCursor& cursor = GetDataCursor(Session, TCursorState::Any);
  Session.CheckRead(cursor.DataDirectory());
  const std::string name = UnpackTableName(Session, cursor.DataDirectory());
  const bool exclusive = UnpackBool();
  const bool read_only = UnpackBool();
  SetCursorTable(cursor, name);
  // Table, exclusive and read-only settings are put in place before OpenCursor, which has to find
  // them set when it opens the table.
  cursor.SetExclusive(exclusive);
  cursor.SetReadOnly(read_only);
  cursor.OpenCursor(true, false);
  BeginReply();
  // The count is tested after the open. At 1 the reply begins with the table information; at 2 it
  // begins directly with the cursor information, so the client has to know from its own side which
  // form to expect.
  if (cursor.DataTable().ClientUseCount() == 1) PackStaticTableInfo(Session, cursor);
  PackCursorInfo(cursor);
  PackInt<uint8_t>(cursor.IndexPos());
  EndPack();
}

void TServerThread::HandleCloseCursor(TServerSession& Session) {
  TDataCursor& cursor = GetDataCursor(Session, TCursorState::Any);
  // A statement's result cursor cannot be closed through its handle. The check comes before
  // CloseCursor, so a refused request leaves the cursor as it was.
  if (Session.IsStatementResult(&cursor)) RaiseInvalidRequest();
  cursor.CloseCursor(true);
  BeginReply();
  EndPack();
}

void TServerThread::HandleFreeCursor(TServerSession& Session) {
  TDataCursor& cursor = GetDataCursor(Session, TCursorState::Any);
  // A statement's result goes with its statement (820).
  if (Session.IsStatementResult(&cursor)) RaiseInvalidRequest();
  // The session lets go of the cursor before it is deleted; in the other order its list would hold
  // a pointer to freed memory for a while.
  Session.RemoveDataCursor(&cursor);
  delete &cursor;
  BeginReply();
  EndPack();
}

// ---- Navigation ----------------------------------------------------------------------------

void TServerThread::HandleSetIndexName(TServerSession& Session) {
  TDataCursor& cursor = GetDataCursor(Session);
  UnpackPosition(cursor);
  // The position is the first value of the request and is unpacked first, so the index changes
  // while the cursor stands where the client does.
  cursor.SetIndexName(UnpackString());
  BeginReply();
  PackCursorInfo(cursor);
  EndPack();
}

void TServerThread::HandleSetToBegin(TServerSession& Session) {
  TDataCursor& cursor = GetDataCursor(Session);
  // The target does not depend on where the cursor stands, so this request carries no position,
  // unlike HandleSetIndexName or HandleRefresh.
  cursor.SetToBegin();
  BeginReply();
  PackCursorInfo(cursor);
  EndPack();
}

void TServerThread::HandleSetToEnd(TServerSession& Session) {
  TDataCursor& cursor = GetDataCursor(Session);
  cursor.SetToEnd();
  BeginReply();
  PackCursorInfo(cursor);
  EndPack();
}

void TServerThread::HandleSetToRecordNumber(TServerSession& Session) {
  TDataCursor& cursor = GetDataCursor(Session);
  cursor.SetToRecordNumber(UnpackInt<int32_t>());
  BeginReply();
  PackCursorInfo(cursor);
  EndPack();
}

void TServerThread::HandleSetToCursor(TServerSession& Session) {
  TDataCursor& cursor = GetDataCursor(Session);
  UnpackPosition(cursor);
  // The request holds two pairs in a row, target handle and position, then source handle and
  // position. The target's position must therefore be unpacked before the source's handle can be
  // read.
  TDataCursor& source = GetDataCursor(Session);
  source.SetServerSynched(false);
  UnpackPosition(source);
  cursor.SetToDataCursor(source);
  BeginReply();
  PackCursorInfo(cursor);
  EndPack();
}

void TServerThread::HandleRefresh(TServerSession& Session) {
  TDataCursor& cursor = GetDataCursor(Session);
  UnpackPosition(cursor);
  cursor.Refresh();
  BeginReply();
  PackCursorInfo(cursor);
  EndPack();
}

void TServerThread::HandleSetToBookmark(TServerSession& Session) {
  TDataCursor& cursor = GetDataCursor(Session);
  // This bookmark is the place to go to, not the client's current position, so it is unpacked as a
  // plain value and handed to SetToBookmark.
  const std::vector<uint8_t> bookmark = UnpackBookmark(cursor);
  const bool near_set = UnpackBool();
  const bool suppress = UnpackBool();
  const bool found = cursor.SetToBookmark(bookmark.data(), near_set, suppress);
  BeginReply();
  // A bookmark that is not found is no error: the client gets false, followed by the cursor
  // information in the same layout as for a hit.
  PackBool(found);
  PackCursorInfo(cursor);
  EndPack();
}

// ---- Records ---------------------------------------------------------------------------------

void TServerThread::HandleGetCurrentRecord(TServerSession& Session) {
  TDataCursor& cursor = GetDataCursor(Session);
  UnpackPosition(cursor);
  std::vector<uint8_t> record = UnpackRecord(cursor);
  const bool lock_it = UnpackBool();
  // The outcome comes back as a result code. Cursor information and record follow it whatever the
  // code is, so the reply has one layout.
  const uint16_t result = cursor.GetCurrentRecord(record.data(), lock_it);
  BeginReply();
  PackInt<uint16_t>(result);
  PackCursorInfo(cursor);
  Pack(record.data(), record.size());
  EndPack();
}

void TServerThread::HandleGetNextRecord(TServerSession& Session) { HandleReadRecords(Session, true); }
void TServerThread::HandleGetPriorRecord(TServerSession& Session) { HandleReadRecords(Session, false); }

// Up to N records, one group each; N is cut to what one reply can carry.
void TServerThread::HandleReadRecords(TServerSession& Session, bool Forward) {
  TDataCursor& cursor = GetDataCursor(Session);
  UnpackPosition(cursor);
  const int32_t wanted = UnpackCount();
  // The size of one group in the reply. With a bookmark of 16 bytes and a record of 1000 bytes it
  // is 84 + 16 + 1000 = 1100 bytes, so ten groups need 11000 bytes beyond the reserve.
  const size_t group = kReadGroupOverhead + cursor.BookmarkSize() + cursor.RecordSize();
  const auto fits = static_cast<int32_t>((static_cast<size_t>(kMaxMessageBytes) - kReplyReserve) / group);
  // A request for more than fits is answered with fewer groups and no error, so the client must go
  // by the groups it receives. A count of 0 gives a reply without groups.
  const int32_t count = std::min(wanted, fits);
  // Reading several records moves the server's cursor on from the record the client will show
  // first, so the two positions can no longer be taken as equal.
  if (count > 1) cursor.SetServerSynched(false);
  std::vector<uint8_t> record(cursor.RecordSize());
  BeginReply();
  for (int32_t i = 0; i < count; ++i) {
    const uint16_t result = Forward ? cursor.GetNextRecord(record.data()) : cursor.GetPriorRecord(record.data());
    PackInt<uint16_t>(result);
    PackCursorInfo(cursor);
    Pack(record.data(), record.size());
    // The loop ends after the group with the nonzero result is packed, so the client also learns
    // why the run stopped. If five records are asked for and the third read fails, three groups
    // are sent.
    if (result != 0) break;
  }
  EndPack();
}

void TServerThread::HandleAppendRecord(TServerSession& Session) {
  TDataCursor& cursor = GetDataCursor(Session);
  // The right is checked before the record and its BLOBs are unpacked, so a refused insert has not
  // touched the BLOB buffers. HandleModifyRecord keeps the same order.
  Session.CheckInsert(cursor.DataDirectory());
  UnpackPosition(cursor);
  std::vector<uint8_t> record = UnpackRecord(cursor);
  TAppendOptions options;
  options.RefreshFilter = UnpackBool();
  // The client sends no hash: the record's checksum is taken here, after
  // the auto-increment values are set, as a local append takes it.
  options.SetRecordHash = true;
  options.CopyRecordNo = true;
  // Must come before AppendRecord: it fills the cursor's BLOB buffers and writes their handles
  // into the record that is then appended.
  UnpackModifiedBlobs(cursor, record);
  cursor.AppendRecord(record.data(), options);
  BeginReply();
  PackCursorInfo(cursor);
  EndPack();
}

void TServerThread::HandleModifyRecord(TServerSession& Session) {
  TDataCursor& cursor = GetDataCursor(Session);
  Session.CheckUpdate(cursor.DataDirectory());
  UnpackPosition(cursor);
  std::vector<uint8_t> record = UnpackRecord(cursor);
  TModifyOptions options;
  // The two flags are read in the order they have in the request; swapping these lines would swap
  // their meaning.
  options.UnlockIt = UnpackBool();
  options.RefreshFilter = UnpackBool();
  UnpackModifiedBlobs(cursor, record);
  cursor.ModifyRecord(record.data(), options);
  BeginReply();
  PackCursorInfo(cursor);
  EndPack();
}

void TServerThread::HandleDeleteRecord(TServerSession& Session) {
  TDataCursor& cursor = GetDataCursor(Session);
  Session.CheckDelete(cursor.DataDirectory());
  UnpackPosition(cursor);
  // The client's own copy of the record goes into the delete. This request has no BLOB part, so
  // UnpackModifiedBlobs is not called.
  std::vector<uint8_t> record = UnpackRecord(cursor);
  TDeleteOptions options;
  options.RefreshFilter = UnpackBool();
  cursor.DeleteRecord(record.data(), options);
  BeginReply();
  PackCursorInfo(cursor);
  EndPack();
}

void TServerThread::HandleCancelRecord(TServerSession& Session) {
  GetDataCursor(Session).CancelRecord();
  BeginReply();
  EndPack();
}

// count 4 (at most the cursor's open BLOBs), then per BLOB: handle 4 (an
// open BLOB of this cursor, else 10030), EngineAllocated 1, size S 4, and
// S bytes when S > 0.
void TServerThread::UnpackModifiedBlobs(TDataCursor& Cursor, std::vector<uint8_t>& Record) {
  const int32_t count = UnpackCount();
  if (count > kMaxOpenBlobs) DataServer().Engine().RaiseError(NIMBRA_UNCOMPRESS);
  // The entries are checked and applied one at a time. If the third is bad, the error is raised
  // after the first two buffers have been replaced, but before the calling handler appends or
  // modifies the record.
  for (int32_t i = 0; i < count; ++i) {
    const auto handle = UnpackInt<int32_t>();
    // Handles of 0 and below are refused without a lookup. Negative numbers are the form a handle
    // takes inside a record, as written further down.
    TBlobBuffer* buffer = handle > 0 ? Cursor.FindBlobBuffer(handle) : nullptr;
    if (buffer == nullptr || buffer->FieldDefinition() == nullptr) {
      DataServer().Engine().RaiseError(NIMBRA_INVALIDBLOBHANDLE, {.TableName = Cursor.TableName()});
    }
    const bool engine_allocated = UnpackBool();
    const int32_t size = UnpackCount();
    // A view, not a copy, which is why the bytes are copied into the BLOB buffer before the next
    // value is unpacked. It stays empty for size 0, where the request holds no bytes value;
    // unpacking one anyway would swallow the next entry.
    std::span<const uint8_t> bytes;
    if (size > 0) {
      bytes = UnpackBytes();
      // The size is given twice, as a number and as the length of the bytes, and the two must
      // agree.
      if (bytes.size() != static_cast<size_t>(size)) DataServer().Engine().RaiseError(NIMBRA_UNCOMPRESS);
    }
    buffer->SetEngineAllocated(engine_allocated);
    buffer->SetSize(0);
    buffer->SetSize(bytes.size());
    std::copy(bytes.begin(), bytes.end(), buffer->Buffer());
    uint8_t value[4];
    // The record's BLOB field receives the negated handle of the open buffer: handle 7 is stored
    // as -7, in bytes F9 FF FF FF. The last argument of PutPhysicalField says whether the BLOB is
    // empty.
    PutLEInt32(value, -buffer->Handle());
    Cursor.PutPhysicalField(buffer->FieldDefinition()->FieldNum, Record.data(), value, bytes.empty());
    buffer->SetIsDirty(true);
  }
}

// ---- Buffers, locks, semaphores ------------------------------------------------------------

void TServerThread::HandleFlushBuffers(TServerSession& Session) {
  TDataCursor& cursor = GetDataCursor(Session);
  // The flags go into named variables first because C++ leaves the evaluation order of call
  // arguments open. Five UnpackBool calls inside the argument list could be read in another order
  // than the client sent them.
  const bool force_flush = UnpackBool();
  const bool adjust = UnpackBool();
  const bool data_header = UnpackBool();
  const bool index_header = UnpackBool();
  const bool blob_header = UnpackBool();
  cursor.FlushBuffers(force_flush, adjust, data_header, index_header, blob_header);
  BeginReply();
  EndPack();
}

void TServerThread::HandleFlushOSBuffers(TServerSession& Session) {
  GetDataCursor(Session).FlushOSBuffers();
  BeginReply();
  EndPack();
}

void TServerThread::HandleLockTable(TServerSession& Session) {
  TDataCursor& cursor = GetDataCursor(Session);
  cursor.LockTable();
  BeginReply();
  PackCursorInfo(cursor);
  EndPack();
}

void TServerThread::HandleUnlockTable(TServerSession& Session) {
  GetDataCursor(Session).UnlockTable();
  BeginReply();
  EndPack();
}

void TServerThread::HandleUnlockRecord(TServerSession& Session) {
  TDataCursor& cursor = GetDataCursor(Session);
  UnpackPosition(cursor);
  cursor.UnlockRecord(UnpackInt<int32_t>());
  BeginReply();
  EndPack();
}

void TServerThread::HandleLockSemaphore(TServerSession& Session) {
  TDataCursor& cursor = GetDataCursor(Session);
  // A semaphore that cannot be had is answered with false as a normal reply; the client decides
  // whether to try again.
  const bool locked = cursor.LockSemaphore(UnpackInt<int32_t>());
  BeginReply();
  PackBool(locked);
  EndPack();
}

void TServerThread::HandleUnlockSemaphore(TServerSession& Session) {
  TDataCursor& cursor = GetDataCursor(Session);
  const bool unlocked = cursor.UnlockSemaphore(UnpackInt<int32_t>());
  BeginReply();
  PackBool(unlocked);
  EndPack();
}

// ---- Searches and ranges ---------------------------------------------------------------------

void TServerThread::HandleFind(TServerSession& Session) {
  TDataCursor& cursor = GetDataCursor(Session);
  UnpackPosition(cursor);
  const std::vector<uint8_t> key = UnpackKey(cursor);
  const auto field_count = UnpackInt<int32_t>();
  const bool soft_seek = UnpackBool();
  const auto partial_length = UnpackInt<uint16_t>();
  const bool want_record = UnpackBool();
  // Find is given a record buffer whether or not the client wants the record, so it is made in
  // both cases.
  std::vector<uint8_t> record(cursor.RecordSize());
  const bool found = cursor.Find(true, key.data(), field_count, soft_seek, partial_length, record.data());
  BeginReply();
  PackBool(found);
  PackCursorInfo(cursor);
  // Whether the record is sent depends on the client's wish and not on the outcome, so a search
  // without a hit also sends one if it was asked for.
  if (want_record) Pack(record.data(), record.size());
  EndPack();
}

// The field numbers travel as a fixed array of 128 16-bit numbers (256
// bytes); NumberOfFields must not pass it.
void TServerThread::HandleLocate(TServerSession& Session) {
  TDataCursor& cursor = GetDataCursor(Session);
  UnpackPosition(cursor);
  const auto field_count = UnpackInt<uint16_t>();
  uint8_t array[2 * kMaxKeyFields];
  // The 256 bytes are taken from the request whatever field_count says, since the client sends the
  // full array. The count is checked afterwards, before it can reach Locate.
  UnpackFixed(array, sizeof(array));
  if (field_count > kMaxKeyFields) DataServer().Engine().RaiseError(NIMBRA_UNCOMPRESS);
  std::array<uint16_t, kMaxKeyFields> fields{};
  // The low byte comes first: bytes 2C 01 give 0x01 * 256 + 0x2C = 300. Building the number from
  // bytes gives the same result on hosts of either byte order.
  for (size_t i = 0; i < kMaxKeyFields; ++i) fields[i] = static_cast<uint16_t>(array[2 * i] | array[2 * i + 1] << 8);
  const std::vector<uint8_t> record = UnpackRecord(cursor);
  const bool case_insensitive = UnpackBool();
  const auto partial_length = UnpackInt<uint16_t>();
  const bool want_record = UnpackBool();
  // Separate from the record above, which holds the values to search for and stays unchanged; this
  // one receives the record found.
  std::vector<uint8_t> found_record(cursor.RecordSize());
  const bool found =
      cursor.Locate(field_count, fields, record.data(), case_insensitive, partial_length, found_record.data());
  BeginReply();
  PackBool(found);
  PackCursorInfo(cursor);
  if (want_record) Pack(found_record.data(), found_record.size());
  EndPack();
}

void TServerThread::HandleSetRange(TServerSession& Session) {
  TDataCursor& cursor = GetDataCursor(Session);
  UnpackPosition(cursor);
  // Each key is followed by its own field count, so the order is begin key, begin count, end key,
  // end count. Both keys must have the cursor's full key size, even if the count covers fewer
  // fields.
  const std::vector<uint8_t> begin_key = UnpackKey(cursor);
  const auto begin_count = UnpackInt<int32_t>();
  const std::vector<uint8_t> end_key = UnpackKey(cursor);
  const auto end_count = UnpackInt<int32_t>();
  cursor.SetRange(true, begin_key.data(), begin_count, end_key.data(), end_count);
  BeginReply();
  PackCursorInfo(cursor);
  EndPack();
}

void TServerThread::HandleResetRange(TServerSession& Session) {
  TDataCursor& cursor = GetDataCursor(Session);
  UnpackPosition(cursor);
  cursor.ResetRange();
  BeginReply();
  PackCursorInfo(cursor);
  EndPack();
}

// ---- Table facts -------------------------------------------------------------------------------

void TServerThread::HandleGetDataHeader(TServerSession& Session) {
  TDataCursor& cursor = GetDataCursor(Session, TCursorState::Any);
  // The request names the table itself, so the header can be read through a cursor that has not
  // been opened. The cursor is left set to that table.
  SetCursorTable(cursor, UnpackTableName(Session, cursor.DataDirectory()));
  TDataHeader header;
  std::string password;
  cursor.GetDataHeader(header, password);
  std::vector<uint8_t> block(512);
  EncodeDataHeader(header, block.data());
  BeginReply();
  Pack(block.data(), block.size());
  PackString(password);
  EndPack();
}

void TServerThread::HandleTableExists(TServerSession& Session) {
  // The handle here is a database handle, so a client can ask about a table before it creates a
  // cursor for it.
  TDataDirectory& directory = GetDataDirectory(Session);
  const std::string name = UnpackTableName(Session, directory);
  const bool exists = directory.DataTableExists(name, false, false);
  BeginReply();
  PackBool(exists);
  EndPack();
}

void TServerThread::HandleTableSize(TServerSession& Session) {
  TDataCursor& cursor = GetDataCursor(Session);
  BeginReply();
  // Sent as 64 bits because a table's size in bytes can pass what the 32-bit counts of the cursor
  // information hold.
  PackInt<int64_t>(cursor.TableSize());
  EndPack();
}

}  // namespace nimbra
