/*
 * Carries a cursor's operations to a server: a method packs its arguments into a request, and the
 * reply's position, flags and counters are copied back into the TDataCursor it serves. Requests go
 * through Request, which notes the header of those that move or read and drops the read-ahead when
 * one of them fails. The position travels both ways: PackPosition sends the bookmark and end flags
 * last received, and ReadCursorInfo replaces them. GetNextRecord and GetPriorRecord can be served
 * from a saved reply that holds several records. CreateCursor has to run first, because the id it
 * stores goes into the later requests; FreeCursor resets that id to 0.
 */
#include "engine/cursor/cursor_remote.h"

#include <algorithm>
#include <cstring>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/storage/error_codes.h"
#include "engine/core/ignoring_errors.h"
#include "engine/core/remote_connection.h"
#include "engine/core/remote_table_info.h"
#include "engine/cursor/cursor_blobs.h"
#include "engine/cursor/cursor_filters.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/blob_buffer.h"
#include "engine/storage/data_file.h"
#include "engine/storage/le_bytes.h"
#include "engine/wire/request_table.h"

namespace nimbra {

namespace {

// Requests that neither move nor read the cursor: flushes, unlocks,
// semaphores, the data header, BLOBs, text-index parameters, filters added
// and callback answers. They leave a read-ahead usable.
bool KeepsReadAhead(uint16_t Code) {
  switch (Code) {
    case REQUEST_FLUSHBUFFERS:
    case REQUEST_FLUSHOSBUFFERS:
    case REQUEST_UNLOCKTABLE:
    case REQUEST_UNLOCKRECORD:
    case REQUEST_LOCKSEMAPHORE:
    case REQUEST_UNLOCKSEMAPHORE:
    case REQUEST_GETDATAHEADER:
    case REQUEST_CALLBACKRESPONSE:
      return true;
    default:
      // The range rests on the numeric order of the request codes. A code numbered between these
      // two counts as leaving the read-ahead usable; one outside them that is not listed above
      // counts as moving the cursor, which costs at most a fresh request.
      return Code >= REQUEST_OPENBLOB && Code <= REQUEST_ADDCALLBACKFILTER;
  }
}

}  // namespace

TCursorRemote::TCursorRemote(TDataCursor& Cursor) : FCursor(Cursor) {}

TRemoteConnection& TCursorRemote::Connection() const { return FCursor.DataSession().Remote(); }

// ---- The request procedure ---------------------------------------------------------------------

// A request that moves or reads the cursor and fails leaves no read-ahead
// to go on with.
void TCursorRemote::Request(uint16_t Code, const TPackValues& PackValues, const TReadReply& ReadReply,
                            const TCallbackFirst& First) {
  const bool moves = !KeepsReadAhead(Code);
  try {
    Connection().Request(
        Code, PackValues,
        [&](TRemoteConnection& R) {
          // Noted for moving and reading requests alone, so an unlock or a flush between two reads
          // does not replace the header of the read. It is stored before ReadReply runs and
          // therefore stands even if unpacking the reply throws.
          if (moves) FLastRequestHeader = R.LastRequestHeader();
          if (ReadReply) ReadReply(R);
        },
        [&](const TCallbackMessage& Message, TCallbackAnswer& Answer) {
          // First, when given, sees the message before the general answers do; returning true ends
          // the matter, returning false passes the message on to AnswerCallback.
          return (First && First(Message, Answer)) || AnswerCallback(Message, Answer);
        });
  } catch (...) {
    if (moves) ClearSavedReply();
    throw;
  }
}

// Used for closing and freeing, which must get through even when the server is gone: without a
// connection nothing is sent, and errors of the request are swallowed.
void TCursorRemote::RequestQuietly(uint16_t Code) {
  if (!FCursor.Connected()) return;
  IgnoringErrors([&] { RequestByID(Code); });
}

// The result tells whether the message type was handled here; false leaves an unknown type to the
// connection that asked.
bool TCursorRemote::AnswerCallback(const TCallbackMessage& Message, TCallbackAnswer& Answer) {
  switch (Message.Type) {
    case ctFilterRecord:
      Answer.Flag = AnswerFilterRecord(Message);
      return true;
    case ctProgress:
      FCursor.DoProgress(Message.PercentDone);
      return true;
    case ctSteppedProgress:
      FCursor.DoSteppedProgress(Message.Text, Message.PercentDone);
      return true;
    case ctLogMessage:
      FCursor.DoLog(Message.Text);
      return true;
    case ctDataLost:
      // The message's own values are put into the answer first and handed to the handler from
      // there, so they stand if the handler changes nothing. The stop is noted from the flag as it
      // is after the handler ran.
      Answer.Flag = Message.Continue;
      Answer.StopAsking = Message.StopAsking;
      FCursor.DoDataLost(Message.Cause, Message.Text, Answer.Flag, Answer.StopAsking);
      if (!Answer.Flag) FStoppedAtDataLost = true;
      return true;
    case ctCachedUpdateError:
      Answer.Response = AnswerCacheError(Message);
      return true;
    default:
      return false;
  }
}

void TCursorRemote::PackPosition(TRemoteConnection& Remote) const {
  // The bookmark is sent at exactly BookmarkSize() bytes: with a size of 20 and 12 bytes kept, 8
  // zeros follow, and a longer one is cut. It marks the record the caller last took. If a
  // read-ahead brought 10 records and 2 were taken, the second one's bookmark goes out, wherever
  // the server's own cursor has got to.
  std::vector<uint8_t> bookmark(FCursor.BookmarkSize(), 0);
  std::copy_n(FBookmarkBuffer.begin(), std::min(bookmark.size(), FBookmarkBuffer.size()), bookmark.begin());
  Remote.Pack(bookmark.data(), bookmark.size());
  Remote.PackBool(FCursor.FBOF);
  Remote.PackBool(FCursor.FEOF);
}

void TCursorRemote::PackRecord(TRemoteConnection& Remote, const uint8_t* RecordBuffer) const {
  // A null buffer is sent as a zeroed record of full length, so the layout of the request is the
  // same with and without a record.
  if (RecordBuffer != nullptr) return Remote.Pack(RecordBuffer, FCursor.FRecordSize);
  const std::vector<uint8_t> blank(FCursor.FRecordSize, 0);
  Remote.Pack(blank.data(), blank.size());
}

void TCursorRemote::UnpackRecord(TWireReader& Reader, uint8_t* RecordBuffer) {
  if (RecordBuffer == nullptr) {
    // The value is read and dropped, which still moves the reader past the record.
    Reader.UnpackBytes();
    return;
  }
  Reader.UnpackFixed(RecordBuffer, FCursor.FRecordSize);
}

// Live replies and the saved read-ahead share one parser and differ just in the reader.
// FLocalReply keeps its place between calls, so each group is picked up where the last one ended.
void TCursorRemote::UnpackCursorInfo(TRemoteConnection& Remote) { ReadCursorInfo(Remote.ReplyReader()); }

void TCursorRemote::LocalUnpackCursorInfo() { ReadCursorInfo(FLocalReply); }

// Every value is read and checked before any is kept, so a bad reply
// changes neither the cursor's position nor its table's counters.
void TCursorRemote::ReadCursorInfo(TWireReader& Reader) {
  // The values are read in the order in which the reply holds them; a change of order here has to
  // be matched on the server and applies to saved groups as well.
  const auto sequence_number = Reader.UnpackInt<int32_t>();
  const auto record_number = Reader.UnpackInt<int32_t>();
  const auto record_count = Reader.UnpackInt<int32_t>();
  const TVariableTableInfo table_info = ReadVariableTableInfo(Reader);
  const std::span<const uint8_t> bookmark = Reader.UnpackBytes();
  // The length is checked before the copy is made, so an oversized bookmark ends in an error with
  // the cursor and the table untouched.
  if (bookmark.size() > kMaxRemoteBookmark) FCursor.DataEngine().RaiseError(NIMBRA_UNCOMPRESS);
  // Copied while nothing has been changed yet, since the allocation can throw; the later move into
  // FBookmarkBuffer allocates nothing.
  std::vector<uint8_t> kept(bookmark.begin(), bookmark.end());
  const bool bof = Reader.UnpackBool();
  const bool eof = Reader.UnpackBool();
  FCursor.DataTable().SetVariableTableInfo(table_info);
  FCursor.FSequenceNumber = sequence_number;
  FCursor.FCurRecordNumber = record_number;
  FRecordCount = record_count;
  FBookmarkBuffer = std::move(kept);
  FCursor.FBOF = bof;
  FCursor.FEOF = eof;
}

// ---- The saved reply ---------------------------------------------------------------------------

void TCursorRemote::SaveReply(const TWireReader& Reply) {
  // ReadAhead calls this before unpacking anything from the reply, so the saved reader starts at
  // the first group.
  FLocalReply = Reply;
  FHasLocalReply = true;
}

void TCursorRemote::ClearSavedReply() {
  FLocalReply = TWireReader();
  FHasLocalReply = false;
}

// ---- Life ----------------------------------------------------------------------------------------

void TCursorRemote::CreateCursor() {
  const int32_t directory = FCursor.DataDirectory().RemoteID();
  Request(REQUEST_CREATECURSOR, [&](TRemoteConnection& R) { R.PackInt<int32_t>(directory); },
          [this](TRemoteConnection& R) { FRemoteID = R.UnpackInt<int32_t>(); });
}

void TCursorRemote::OpenCursor() {
  TDataTable& table = FCursor.DataTable();
  uint8_t index_pos = 0;
  Request(
      REQUEST_OPENCURSOR,
      [this](TRemoteConnection& R) {
        R.PackInt<int32_t>(FRemoteID);
        R.PackString(FCursor.FTableName);
        R.PackBool(FCursor.FExclusive);
        R.PackBool(FCursor.FReadOnly);
      },
      [&](TRemoteConnection& R) {
        // The static table information is read under this condition alone, and UnpackCursorInfo
        // goes on from wherever the reader then stands, so the reply must hold that block in just
        // these cases. A second cursor on a table in use (ClientUseCount 2), with FResultSet equal
        // to FSourceTable, goes straight to the cursor information.
        if (FCursor.FResultSet != FCursor.FSourceTable || table.ClientUseCount() == 1) {
          table.UnpackStaticTableInfo(R.ReplyReader(), R.RemoteEngineVersion());
        }
        UnpackCursorInfo(R);
        index_pos = R.UnpackInt<uint8_t>();
      });
  // Runs after the request has returned, when the table information and the position from the
  // reply are in place; a failed open throws before it gets here.
  FCursor.OpenRemote(index_pos);
}

// The remote id is kept, unlike in FreeCursor. With FResultSet set no request is sent, and just
// the local state is dropped.
void TCursorRemote::CloseCursor() {
  ClearSavedReply();
  FLastRequestHeader = {};
  if (!FCursor.FResultSet) RequestQuietly(REQUEST_CLOSECURSOR);
}

void TCursorRemote::FreeCursor() {
  ClearSavedReply();
  if (!FCursor.FResultSet && FRemoteID != 0) RequestQuietly(REQUEST_FREECURSOR);
  // Reset even if the quiet request failed, so a second call finds 0 and sends nothing.
  FRemoteID = 0;
}

void TCursorRemote::GetDataHeader(TDataHeader& Header, std::string& Password) {
  Request(
      REQUEST_GETDATAHEADER,
      [this](TRemoteConnection& R) {
        R.PackInt<int32_t>(FRemoteID);
        R.PackString(FCursor.FTableName);
      },
      [&](TRemoteConnection& R) {
        // Header and Password are written while the reply is read; a request that fails before
        // that leaves both as the caller passed them.
        uint8_t bytes[kDataHeaderSize];
        R.UnpackFixed(bytes, sizeof bytes);
        Header = DecodeDataHeader(bytes);
        Password = R.UnpackString();
      });
}

// ---- Moving ------------------------------------------------------------------------------------

void TCursorRemote::SetIndexPos(uint8_t IndexPos, const std::string& IndexName) {
  Request(
      REQUEST_SETINDEXNAME,
      [&](TRemoteConnection& R) {
        R.PackInt<int32_t>(FRemoteID);
        PackPosition(R);
        R.PackString(IndexName);
      },
      [&](TRemoteConnection& R) {
        // The index changes here once the server has accepted it, so a refused request leaves the
        // old one in force. The switch comes before UnpackCursorInfo because the reply's bookmark
        // belongs to the new index, whereas PackPosition above sent the one of the old index.
        FCursor.InternalSetIndexPos(IndexPos);
        UnpackCursorInfo(R);
      });
}

void TCursorRemote::SetToBegin() {
  // No position is packed, as the target does not depend on where the cursor stands; the same
  // holds for SetToEnd and SetToRecordNumber.
  RequestByID(REQUEST_SETTOBEGIN, [this](TRemoteConnection& R) { UnpackCursorInfo(R); });
}

void TCursorRemote::SetToEnd() {
  RequestByID(REQUEST_SETTOEND, [this](TRemoteConnection& R) { UnpackCursorInfo(R); });
}

void TCursorRemote::SetToRecordNumber(int32_t Value) {
  Request(
      REQUEST_SETTORECNO,
      [&](TRemoteConnection& R) {
        R.PackInt<int32_t>(FRemoteID);
        R.PackInt<int32_t>(Value);
      },
      [this](TRemoteConnection& R) { UnpackCursorInfo(R); });
}

void TCursorRemote::SetToDataCursor(TDataCursor& SourceDataCursor) {
  Request(
      REQUEST_SETTOCURSOR,
      [&](TRemoteConnection& R) {
        R.PackInt<int32_t>(FRemoteID);
        PackPosition(R);
        // Both cursors send their id and their position, because the source too may be part of the
        // way through a read-ahead; its id alone would not tell which record its caller last took.
        R.PackInt<int32_t>(SourceDataCursor.Remote().RemoteID());
        SourceDataCursor.Remote().PackPosition(R);
      },
      [this](TRemoteConnection& R) { UnpackCursorInfo(R); });
}

void TCursorRemote::Refresh() {
  Request(
      REQUEST_REFRESH,
      [this](TRemoteConnection& R) {
        R.PackInt<int32_t>(FRemoteID);
        PackPosition(R);
      },
      [this](TRemoteConnection& R) { UnpackCursorInfo(R); });
}

bool TCursorRemote::SetToBookmark(const uint8_t* BookmarkBuffer, bool NearSet, bool SuppressChangeDetection) {
  bool found = false;
  Request(
      REQUEST_SETTOBOOKMARK,
      [&](TRemoteConnection& R) {
        R.PackInt<int32_t>(FRemoteID);
        // The caller's bookmark takes the place of the cursor's own position. The buffer must hold
        // BookmarkSize() bytes for the current index order.
        R.Pack(BookmarkBuffer, FCursor.BookmarkSize());
        R.PackBool(NearSet);
        R.PackBool(SuppressChangeDetection);
      },
      [&](TRemoteConnection& R) {
        found = R.UnpackBool();
        UnpackCursorInfo(R);
      });
  return found;
}

void TCursorRemote::GetBookmark(uint8_t* BookmarkBuffer) const {
  const uint16_t size = FCursor.BookmarkSize();
  // In physical order the bookmark is the record number itself, low byte first: record 300 gives
  // 2C 01 00 00. In index order it is the server's bookmark, filled up with zeros to the full
  // size.
  if (FCursor.IsPhysicalNavigation()) {
    uint8_t number[4];
    PutLEInt32(number, FCursor.FCurRecordNumber);
    std::memcpy(BookmarkBuffer, number, std::min<size_t>(size, sizeof number));
    return;
  }
  std::memset(BookmarkBuffer, 0, size);
  std::copy_n(FBookmarkBuffer.begin(), std::min<size_t>(size, FBookmarkBuffer.size()), BookmarkBuffer);
}

// ---- Searches and ranges -------------------------------------------------------------------------

std::vector<uint8_t> TCursorRemote::SearchKey(bool KeyProvided, const uint8_t* Buffer) const {
  // The key is built in a buffer of the largest key size and cut to FKeySize at the end. With
  // KeyProvided the caller's buffer is a finished key of FKeySize bytes; otherwise it is a record
  // from which the key values are taken.
  std::vector<uint8_t> key(kMaxKeySize, 0);
  if (KeyProvided) {
    std::memcpy(key.data(), Buffer, FCursor.FKeySize);
  } else {
    FCursor.GetKeyValues(Buffer, key.data());
  }
  key.resize(FCursor.FKeySize);
  return key;
}

bool TCursorRemote::UnpackFound(TRemoteConnection& Remote, uint8_t* NewRecordBuffer) {
  const bool found = Remote.UnpackBool();
  UnpackCursorInfo(Remote);
  // The record is read whenever a buffer was given, found or not. Find and Locate announce this by
  // packing NewRecordBuffer != nullptr, and the two tests must agree or the reader loses its
  // place.
  if (NewRecordBuffer != nullptr) Remote.UnpackFixed(NewRecordBuffer, FCursor.FRecordSize);
  return found;
}

bool TCursorRemote::Find(bool KeyProvided, const uint8_t* Buffer, int32_t SearchFieldCount, bool IsSoftSeek,
                         uint16_t PartialLength, uint8_t* NewRecordBuffer) {
  // With a key size of 0 there is no key to search by, so the answer is false without a request
  // and the position stays as it is.
  if (Buffer == nullptr || FCursor.FKeySize == 0) return false;
  const std::vector<uint8_t> key = SearchKey(KeyProvided, Buffer);
  bool found = false;
  Request(
      REQUEST_FIND,
      [&](TRemoteConnection& R) {
        R.PackInt<int32_t>(FRemoteID);
        PackPosition(R);
        R.Pack(key.data(), key.size());
        R.PackInt<int32_t>(SearchFieldCount);
        R.PackBool(IsSoftSeek);
        R.PackInt<uint16_t>(PartialLength);
        R.PackBool(NewRecordBuffer != nullptr);
      },
      [&](TRemoteConnection& R) { found = UnpackFound(R, NewRecordBuffer); });
  return found;
}

bool TCursorRemote::Locate(uint16_t NumberOfFields, const std::array<uint16_t, kMaxKeyFields>& Fields,
                           const uint8_t* RecordBuffer, bool IsCaseInsensitive, uint16_t LastPartialLength,
                           uint8_t* NewRecordBuffer) {
  // The whole array goes out, kMaxKeyFields numbers of two bytes each, low byte first, however
  // many are in use; NumberOfFields tells how many count. Field 258 is stored as 02 01.
  uint8_t numbers[2 * kMaxKeyFields];
  for (size_t i = 0; i < kMaxKeyFields; ++i) PutLE16(numbers + 2 * i, Fields[i]);
  bool found = false;
  Request(
      REQUEST_LOCATE,
      [&](TRemoteConnection& R) {
        R.PackInt<int32_t>(FRemoteID);
        PackPosition(R);
        R.PackInt<uint16_t>(NumberOfFields);
        R.Pack(numbers, sizeof numbers);
        PackRecord(R, RecordBuffer);
        R.PackBool(IsCaseInsensitive);
        R.PackInt<uint16_t>(LastPartialLength);
        R.PackBool(NewRecordBuffer != nullptr);
      },
      [&](TRemoteConnection& R) { found = UnpackFound(R, NewRecordBuffer); });
  return found;
}

void TCursorRemote::SetRange(bool KeysProvided, const uint8_t* BeginBuffer, int32_t BeginFieldCount,
                             const uint8_t* EndBuffer, int32_t EndFieldCount) {
  if (FCursor.FKeySize == 0) return;
  // A null buffer leaves its side of the range open: the begin gets a key padded low, the end one
  // padded high. A null begin with an end key of 20 thus covers everything up to 20. The keys are
  // built before the request because they are needed again after it.
  auto side = [&](const uint8_t* Buffer, bool High) {
    if (Buffer != nullptr) return SearchKey(KeysProvided, Buffer);
    std::vector<uint8_t> key(kMaxKeySize, 0);
    if (High) {
      FCursor.PadKeyHigh(key.data(), 0);
    } else {
      FCursor.PadKeyLow(key.data(), 0);
    }
    key.resize(FCursor.FKeySize);
    return key;
  };
  const std::vector<uint8_t> begin_key = side(BeginBuffer, false);
  const std::vector<uint8_t> end_key = side(EndBuffer, true);
  Request(
      REQUEST_SETRANGE,
      [&](TRemoteConnection& R) {
        R.PackInt<int32_t>(FRemoteID);
        PackPosition(R);
        R.Pack(begin_key.data(), begin_key.size());
        R.PackInt<int32_t>(BeginFieldCount);
        R.Pack(end_key.data(), end_key.size());
        R.PackInt<int32_t>(EndFieldCount);
      },
      [this](TRemoteConnection& R) { UnpackCursorInfo(R); });
  // The local copy of the range changes after the request has succeeded; if it throws, the former
  // keys and FRangeInEffect remain.
  FCursor.PutRangeKey(false, begin_key.data(), begin_key.size());
  FCursor.PutRangeKey(true, end_key.data(), end_key.size());
  FCursor.FRangeInEffect = true;
}

void TCursorRemote::ResetRange() {
  Request(
      REQUEST_RESETRANGE,
      [this](TRemoteConnection& R) {
        R.PackInt<int32_t>(FRemoteID);
        PackPosition(R);
      },
      [this](TRemoteConnection& R) {
        // Cleared once the server has answered, so a refused request leaves the range in effect
        // here too.
        FCursor.PutRangeKey(false, nullptr, 0);
        FCursor.PutRangeKey(true, nullptr, 0);
        FCursor.FRangeInEffect = false;
        UnpackCursorInfo(R);
      });
}

// ---- Records -------------------------------------------------------------------------------------

bool TCursorRemote::Pessimistic() const { return FCursor.DataSession().LockProtocol() == lpPessimistic; }

void TCursorRemote::NoteRecordLocked(int32_t Record) {
  TDataTable& table = FCursor.DataTable();
  // Notes in the local table a lock the server already holds, without a request. The check makes
  // repeats harmless: locking record 7 twice notes it once. Record number 0, the position in an
  // empty table, is passed over.
  if (Record > 0 && !table.CheckForRecordLock(Record)) table.LockRecord(Record);
}

void TCursorRemote::NoteRecordUnlocked(int32_t Record) {
  TDataTable& table = FCursor.DataTable();
  if (Record > 0 && table.CheckForRecordLock(Record)) table.UnlockRecord(Record);
}

uint16_t TCursorRemote::GetCurrentRecord(uint8_t* RecordBuffer, bool LockIt) {
  uint16_t result = 0;
  Request(
      REQUEST_GETCURRECORD,
      [&](TRemoteConnection& R) {
        R.PackInt<int32_t>(FRemoteID);
        PackPosition(R);
        // The buffer's contents are sent as well as received: the record as the caller has it goes
        // out, and the server's record overwrites it.
        PackRecord(R, RecordBuffer);
        R.PackBool(LockIt);
        // A read that locks changes something on the server, so it is marked as a request that
        // must not simply be sent again.
        if (LockIt) R.MarkUnrepeatable();
      },
      [&](TRemoteConnection& R) {
        result = R.UnpackInt<uint16_t>();
        UnpackCursorInfo(R);
        UnpackRecord(R.ReplyReader(), RecordBuffer);
      });
  // FCurRecordNumber has been replaced by the reply at this point, so the lock is noted for the
  // record the server read and not for the one the cursor stood on before.
  if (result == kRecordRead && LockIt && Pessimistic()) NoteRecordLocked(FCursor.FCurRecordNumber);
  return result;
}

uint16_t TCursorRemote::GetNextRecord(uint8_t* RecordBuffer) { return ReadAhead(REQUEST_GETNEXTRECORD, RecordBuffer); }

uint16_t TCursorRemote::GetPriorRecord(uint8_t* RecordBuffer) {
  return ReadAhead(REQUEST_GETPRIORRECORD, RecordBuffer);
}

// One request brings up to RecordsToRead groups; each call takes one.
uint16_t TCursorRemote::ReadAhead(uint16_t Code, uint8_t* RecordBuffer) {
  // Saved groups serve just the direction they were fetched for, with no other move in between.
  // With 10 records fetched and 3 taken by GetNextRecord, a GetPriorRecord drops the other 7 and
  // asks from the third record's bookmark, so it gets the second.
  if (!LocalDataAvailable() || LastRequestCode() != Code) {
    ClearSavedReply();
    Request(
        Code,
        [&](TRemoteConnection& R) {
          R.PackInt<int32_t>(FRemoteID);
          PackPosition(R);
          // A setting of 0 or less still asks for one record. With 10, the first call sends a
          // request and up to nine further calls are served from its reply.
          R.PackInt<int32_t>(std::max(FCursor.FRecordsToRead, 1));
        },
        [this](TRemoteConnection& R) { SaveReply(R.ReplyReader()); });
  }
  return ReadSavedGroup(RecordBuffer);
}

uint16_t TCursorRemote::ReadSavedGroup(uint8_t* RecordBuffer) {
  try {
    uint8_t result_bytes[2];
    // A group is a result code, the cursor information and a record value, in this order. Reading
    // the information moves the cursor to this group's record, so the position keeps step with
    // what the caller has been given.
    UnpackLocal(result_bytes, sizeof result_bytes);
    const uint16_t result = GetLE16(result_bytes);
    LocalUnpackCursorInfo();
    if (result == kRecordRead && RecordBuffer != nullptr) {
      UnpackLocal(RecordBuffer, FCursor.FRecordSize);
    } else {
      // The record value is passed over even when nobody wants it, or the next group would start
      // in the wrong place. A buffer that gets no record is cleared, so it does not keep the
      // previous one.
      SkipLocal();
      if (RecordBuffer != nullptr) FCursor.ClearRecord(RecordBuffer);
    }
    return result;
  } catch (...) {
    // A group read halfway leaves the reader in its middle; dropping the reply makes the next call
    // ask the server anew.
    ClearSavedReply();
    throw;
  }
}

void TCursorRemote::PackChange(TRemoteConnection& Remote, const uint8_t* RecordBuffer) const {
  // The BLOB handles are translated in a copy, so the caller's record keeps the handles that are
  // valid on this side. A null buffer becomes a zeroed record.
  std::vector<uint8_t> record(FCursor.FRecordSize, 0);
  if (RecordBuffer != nullptr) std::copy_n(RecordBuffer, record.size(), record.begin());
  FCursor.Blobs().ToServerHandles(record.data());
  Remote.Pack(record.data(), record.size());
}

void TCursorRemote::PackModifiedBlobs(TRemoteConnection& Remote) const {
  // Collected first because the count precedes the entries. Buffers opened as kBlobCopy are left
  // out. An empty BLOB sends its size of 0 and no bytes after it, so the receiver must look at the
  // size before it reads contents.
  std::vector<TBlobBuffer*> changed;
  for (TBlobBuffer* buffer : FCursor.Blobs().Buffers(true))
    if (buffer->OpenMode() != kBlobCopy) changed.push_back(buffer);
  Remote.PackInt<int32_t>(static_cast<int32_t>(changed.size()));
  for (const TBlobBuffer* buffer : changed) {
    Remote.PackInt<int32_t>(buffer->RemoteID());
    Remote.PackBool(buffer->EngineAllocated());
    Remote.PackInt<int32_t>(static_cast<int32_t>(buffer->Size()));
    if (buffer->Size() > 0) Remote.Pack(buffer->Buffer(), buffer->Size());
  }
}

void TCursorRemote::AfterChange() {
  // Called after the request has returned, so a failed append or modify leaves the buffers dirty
  // and their contents can be sent again. The test matches the one in PackModifiedBlobs: what was
  // sent is what is marked unchanged.
  for (TBlobBuffer* buffer : FCursor.Blobs().Buffers(true))
    if (buffer->OpenMode() != kBlobCopy) buffer->SetIsDirty(false);
  FCursor.Blobs().FreeAllBlobs(false, true);
}

// ---- BLOBs -----------------------------------------------------------------------------------------

std::vector<uint8_t> TCursorRemote::OpenBlob(uint16_t FieldNum, uint8_t* RecordBuffer, uint8_t Mode,
                                             bool UsePhysicalFields) {
  std::vector<uint8_t> contents;
  Request(
      REQUEST_OPENBLOB,
      [&](TRemoteConnection& R) {
        R.PackInt<int32_t>(FRemoteID);
        R.PackInt<uint16_t>(FieldNum);
        PackRecord(R, RecordBuffer);
        R.PackInt<uint8_t>(Mode);
        R.PackBool(UsePhysicalFields);
      },
      [&](TRemoteConnection& R) {
        // The record is unpacked into a local buffer and copied out last, so a reply that breaks
        // off leaves the caller's record as it was. RecordBuffer must not be null here, since the
        // server's version of the record is written to it.
        std::vector<uint8_t> record(FCursor.FRecordSize);
        R.UnpackFixed(record.data(), record.size());
        const std::span<const uint8_t> bytes = R.UnpackSizedBytes();
        contents.assign(bytes.begin(), bytes.end());
        std::copy(record.begin(), record.end(), RecordBuffer);
      });
  return contents;
}

void TCursorRemote::FreeBlob(uint16_t FieldNum, const uint8_t* RecordBuffer, bool UsePhysicalFields) {
  Request(REQUEST_FREEBLOB, [&](TRemoteConnection& R) {
    R.PackInt<int32_t>(FRemoteID);
    R.PackInt<uint16_t>(FieldNum);
    PackRecord(R, RecordBuffer);
    R.PackBool(UsePhysicalFields);
  });
}

void TCursorRemote::FreeAllBlobs(bool ForceFree) {
  Request(REQUEST_FREEALLBLOBS, [&](TRemoteConnection& R) {
    R.PackInt<int32_t>(FRemoteID);
    R.PackBool(ForceFree);
  });
}

void TCursorRemote::AppendRecord(uint8_t* RecordBuffer, bool RefreshFilter) {
  Request(
      REQUEST_APPENDRECORD,
      [&](TRemoteConnection& R) {
        R.PackInt<int32_t>(FRemoteID);
        PackPosition(R);
        PackChange(R, RecordBuffer);
        R.PackBool(RefreshFilter);
        PackModifiedBlobs(R);
      },
      [this](TRemoteConnection& R) { UnpackCursorInfo(R); });
  AfterChange();
}

void TCursorRemote::ModifyRecord(uint8_t* RecordBuffer, bool UnlockIt, bool RefreshFilter) {
  // Taken before the request because the reply may put the cursor on another record. If it stood
  // on record 7 and the reply reports 9, the lock to strike off is still that of 7.
  const int32_t record = FCursor.FCurRecordNumber;
  Request(
      REQUEST_MODIFYRECORD,
      [&](TRemoteConnection& R) {
        R.PackInt<int32_t>(FRemoteID);
        PackPosition(R);
        PackChange(R, RecordBuffer);
        R.PackBool(UnlockIt);
        R.PackBool(RefreshFilter);
        PackModifiedBlobs(R);
      },
      [this](TRemoteConnection& R) { UnpackCursorInfo(R); });
  AfterChange();
  if (UnlockIt && Pessimistic()) NoteRecordUnlocked(record);
}

void TCursorRemote::DeleteRecord(uint8_t* RecordBuffer, bool RefreshFilter) {
  Request(
      REQUEST_DELETERECORD,
      [&](TRemoteConnection& R) {
        R.PackInt<int32_t>(FRemoteID);
        PackPosition(R);
        // The record goes out as it stands in the buffer, with neither the handle translation nor
        // the BLOB contents that an append or a modify sends.
        PackRecord(R, RecordBuffer);
        R.PackBool(RefreshFilter);
      },
      [this](TRemoteConnection& R) { UnpackCursorInfo(R); });
}

void TCursorRemote::CancelRecord() {
  RequestByID(REQUEST_CANCELRECORD);
  // The reply to a cancel brings no cursor information, so FCurRecordNumber is still the record
  // whose change was given up.
  if (Pessimistic()) NoteRecordUnlocked(FCursor.FCurRecordNumber);
}

// ---- Locks, semaphores, flushes, size -----------------------------------------------------------

void TCursorRemote::RequestByID(uint16_t Code, const TReadReply& ReadReply) {
  Request(Code, [this](TRemoteConnection& R) { R.PackInt<int32_t>(FRemoteID); }, ReadReply);
}

// The server took the lock in the request that read the record.
void TCursorRemote::LockRecord(int32_t RecordToLock) {
  FCursor.DataTable().LockRecord(RecordToLock != 0 ? RecordToLock : FCursor.FCurRecordNumber);
}

void TCursorRemote::UnlockRecord(int32_t RecordToUnlock) {
  // 0 stands for the current record. The number is settled once, so the request and the local note
  // name the same record.
  const int32_t record = RecordToUnlock != 0 ? RecordToUnlock : FCursor.FCurRecordNumber;
  Request(REQUEST_UNLOCKRECORD, [&](TRemoteConnection& R) {
    R.PackInt<int32_t>(FRemoteID);
    PackPosition(R);
    R.PackInt<int32_t>(record);
  });
  // The server's unlock is what counts: a lock whose reply was lost (11276)
  // was never noted here.
  NoteRecordUnlocked(record);
}

bool TCursorRemote::RecordIsLocked() const { return FCursor.DataTable().RecordIsLocked(FCursor.FCurRecordNumber); }

void TCursorRemote::LockTable() {
  // The server locks first; if it refuses, the exception keeps the local table from being marked
  // as locked. The reply also renews the position, which is why this request does not keep a
  // read-ahead while the unlock, which reads nothing back, does.
  RequestByID(REQUEST_LOCKTABLE, [this](TRemoteConnection& R) { UnpackCursorInfo(R); });
  FCursor.DataTable().LockTable();
}

void TCursorRemote::UnlockTable() {
  RequestByID(REQUEST_UNLOCKTABLE);
  FCursor.DataTable().UnlockTable();
}

bool TCursorRemote::LockSemaphore(int32_t SemaphoreToLock) {
  // Semaphores are not noted in the local table; the server's answer is the whole result.
  bool locked = false;
  Request(
      REQUEST_LOCKSEMAPHORE,
      [&](TRemoteConnection& R) {
        R.PackInt<int32_t>(FRemoteID);
        R.PackInt<int32_t>(SemaphoreToLock);
      },
      [&](TRemoteConnection& R) { locked = R.UnpackBool(); });
  return locked;
}

bool TCursorRemote::UnlockSemaphore(int32_t SemaphoreToUnlock) {
  bool unlocked = false;
  Request(
      REQUEST_UNLOCKSEMAPHORE,
      [&](TRemoteConnection& R) {
        R.PackInt<int32_t>(FRemoteID);
        R.PackInt<int32_t>(SemaphoreToUnlock);
      },
      [&](TRemoteConnection& R) { unlocked = R.UnpackBool(); });
  return unlocked;
}

void TCursorRemote::FlushBuffers(bool ForceFlush, bool AdjustBuffers, bool ForceDataHeader, bool ForceIndexHeader,
                                 bool ForceBlobHeader) {
  Request(REQUEST_FLUSHBUFFERS, [&](TRemoteConnection& R) {
    R.PackInt<int32_t>(FRemoteID);
    // The five flags are packed in the order of the parameters. They share one type, so the
    // compiler would not notice a swap.
    for (bool flag : {ForceFlush, AdjustBuffers, ForceDataHeader, ForceIndexHeader, ForceBlobHeader}) R.PackBool(flag);
  });
}

void TCursorRemote::FlushOSBuffers() { RequestByID(REQUEST_FLUSHOSBUFFERS); }

int64_t TCursorRemote::TableSize() {
  int64_t size = 0;
  // Read as 64 bits, so sizes beyond the 32-bit range arrive whole.
  RequestByID(REQUEST_TABLESIZE, [&](TRemoteConnection& R) { size = R.UnpackInt<int64_t>(); });
  return size;
}

}  // namespace nimbra
