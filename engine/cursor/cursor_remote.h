// TCursorRemote: the remote half of a TDataCursor whose session is remote.
// The cursor owns one; every operation of a remote cursor runs here as one
// request to the database server, and the reply's cursor information
// becomes the cursor's state. Nothing here touches a file.
//
// State: RemoteID (the server's handle of the cursor), the last bookmark
// the server sent (at most kMaxRemoteBookmark bytes), the record count,
// the header of the last request that moves or reads the cursor, and the
// saved reply of the read-ahead. The sequence and physical record numbers,
// BOF and EOF are the cursor's own fields, set from each reply.
//
// Every request carries the cursor's RemoteID first; "position" is the
// bookmark (BookmarkSize bytes, the last one the server sent), BOF 1 and
// EOF 1, so that the server stands where this cursor stands. Cursor
// information, one reply value each:
//   SequenceNumber 4, CurRecordNumber 4, RecordCount 4, the table's
//   variable information (records used 4, LastAutoIncID 4, LastUpdated 8,
//   the table's RecordCount 4), bookmark (at most 4,107 bytes), BOF 1, EOF 1.
//
// Read-ahead: a next or prior read asks the server for RecordsToRead
// records at once and keeps the whole reply (SaveReply); the following
// reads of the same kind take one group each from it (result 2, cursor
// information, record) until it is used up. Requests that neither move nor
// read the cursor (flushes, unlocks, semaphores, the data header, BLOBs,
// text-index parameters, filters added, callback answers) keep the saved
// reply usable; every other request ends it. A saved value that passes the
// end of the reply raises NIMBRA_UNCOMPRESS (15002).
//
// Server callbacks during a cursor's request: progress (2), stepped
// progress (4), log lines (5) and data-lost questions (6, answered with
// Continue and StopAsking) reach the cursor's callbacks; a filter test (1)
// goes to the first callback filter of the cursor the server names, and a
// cached-update error (8) to the cursor's cache-error callback, whose
// response goes back. A callback of another type ends the wait and
// surfaces as the reply's error.
//
// Filters of a remote cursor have no bitmap: the server keeps it. Adding
// one sends the prepared tree (720) or asks for a callback filter (730);
// activating, deactivating and dropping (750, 760, 740) carry the
// position and come back with the cursor information.
//
// Errors: the server's error is raised as the engine error it carries; a
// lost connection as NIMBRA_REMOTECOMMLOST (11276). Closing and freeing
// never fail the local clean-up, and send nothing on a session that is not
// connected (the server frees a session's cursors with it).
//
// One thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/storage/data_records.h"
#include "engine/storage/index_records.h"
#include "engine/util/char_sets.h"
#include "engine/util/plan_words.h"
#include "engine/wire/wire_callbacks.h"
#include "engine/wire/wire_format.h"

namespace plat {
class TStrings;
}

namespace nimbra {

class TDataCursor;
class TDataEngine;
class TRemoteConnection;
struct TDataHeader;
struct TNewTableDefinition;
struct TAlterTableSettings;
struct TRepairOptions;
struct TCopyTableOptions;
struct TIndexBuildOptions;

// The largest bookmark a server sends (a key of the largest size and its
// record number).
inline constexpr size_t kMaxRemoteBookmark = 4107;

class TCursorRemote {
 public:
  using TPackValues = std::function<void(TRemoteConnection&)>;
  using TReadReply = std::function<void(TRemoteConnection&)>;
  // Takes a server callback before the cursor's own answers (false: not
  // taken).
  using TCallbackFirst = std::function<bool(const TCallbackMessage& Message, TCallbackAnswer& Answer)>;

  explicit TCursorRemote(TDataCursor& Cursor);

  int32_t RemoteID() const { return FRemoteID; }
  void SetRemoteID(int32_t Value) { FRemoteID = Value; }
  int32_t RecordCount() const { return FRecordCount; }
  const std::vector<uint8_t>& BookmarkBuffer() const { return FBookmarkBuffer; }

  // ---- The request procedure ---------------------------------------------------
  // One request of the session (TRemoteConnection::Request) with the
  // cursor's callbacks, which First may take before them; PackValues packs
  // every value, the RemoteID first.
  void Request(uint16_t Code, const TPackValues& PackValues, const TReadReply& ReadReply = {},
               const TCallbackFirst& First = {});
  // The header of the last request that moved or read the cursor; its code.
  const TWireHeader& LastRequestHeader() const { return FLastRequestHeader; }
  uint16_t LastRequestCode() const { return FLastRequestHeader.Code; }
  // bookmark, BOF, EOF.
  void PackPosition(TRemoteConnection& Remote) const;
  // Reads the cursor information from the session's reply or the saved one.
  void UnpackCursorInfo(TRemoteConnection& Remote);
  void LocalUnpackCursorInfo();

  // ---- The saved reply of the read-ahead ---------------------------------------
  // Keeps the reply whole, from its first value.
  void SaveReply(const TWireReader& Reply);
  void ClearSavedReply();
  TWireReader& LocalReply() { return FLocalReply; }
  // Values left in the saved reply.
  bool LocalDataAvailable() const { return FHasLocalReply && !FLocalReply.AtEnd(); }
  // The next saved value into Buffer, exactly Size bytes; 15002 otherwise.
  void UnpackLocal(void* Buffer, size_t Size) { FLocalReply.UnpackFixed(Buffer, Size); }
  // Passes over the next saved value.
  void SkipLocal() { FLocalReply.UnpackBytes(); }
  // The next group of the saved reply: result 2, the cursor information,
  // the record (into RecordBuffer when the result is kRecordRead, else
  // passed over and the buffer cleared). A group that does not decode
  // (15002) drops the saved reply, so the next read asks the server again
  // from the cursor's position instead of reading on inside a broken group.
  uint16_t ReadSavedGroup(uint8_t* RecordBuffer);

  // ---- Life: create (140), open (150), close (160), free (170) ---------------------
  void CreateCursor();
  // The static table information when this is the first client use of the
  // shared table (or a result set's own table), the cursor information and
  // the index position the server chose.
  void OpenCursor();
  void CloseCursor();
  void FreeCursor();
  // 440: the data header of a closed cursor's table and its password.
  void GetDataHeader(TDataHeader& Header, std::string& Password);

  // ---- Result sets of remote statements (cursor_remote_result.cpp) ---------------------
  // The server opened the cursor; the statement's reply tells this one
  // about it, with no request of its own:
  //   identity: RemoteID 4, TableName, Exclusive 1, Temporary 1,
  //             ResultSet 1, SourceTable 1
  //   then the static table information (always for a result of its own
  //   table, for a live result on the table's first client use here), the
  //   cursor information and the index position 1.
  // Fields of a live result that does not select all columns: count 2 (at
  // most 1,024), per field its 768-byte definition and for an expression
  // field its packed tree's size 4 and the tree (the size its own).
  // Anything out of bounds raises NIMBRA_UNCOMPRESS (15002).
  void UnpackResultSetInfo(TWireReader& Reader);
  // The static table information when due, the cursor information and the
  // index position, on which the cursor then stands; the cursor is open.
  void UnpackResultSetCursorInfo(TRemoteConnection& Remote);
  struct TResultSetField {
    TFieldDefinition Definition;
    std::vector<uint8_t> PackedExpression;  // empty for a stored field
  };
  // Reads the fields, changing nothing of the cursor.
  static std::vector<TResultSetField> UnpackResultSetFields(TWireReader& Reader, TDataEngine& Engine);

  // ---- Table maintenance (cursor_remote_maintenance.cpp) ----------------------------
  // The cursor's local checks ran before; each is one request. 470 to 540
  // name the table on a closed cursor; 510, 550 and 600 to 630 work on the
  // open cursor (at its position from 600 on) and return its information.
  // Progress, log lines and data-lost questions arrive as callbacks.
  void CreateTable(const TNewTableDefinition& Definition);
  void AlterTable(const TAlterTableSettings& Settings);
  bool RepairTable(const TRepairOptions& Options);
  void UpgradeTable(bool SendProgress, bool SendLog);
  void EmptyTable();
  void DeleteTable();
  void RenameTable(const std::string& NewTableName);
  void OptimizeTable(const std::string& IndexName, bool SuppressBackups, bool SendProgress);
  void CopyTable(const std::string& NewDataDirectoryName, const std::string& NewTableName,
                 const TCopyTableOptions& Options);
  // False when a data-lost question was answered with a stop: the server
  // then put its index file back.
  bool AddIndex(bool Primary, const TIndexDefinition& Definition, const TIndexBuildOptions& Options);
  void DeleteIndex(const std::string& IndexName);
  void DeleteAllIndexes();

  // ---- Moving: index (180), begin (190), end (200), record number (210),
  // another cursor's record (220), refresh (330), bookmark (340) -----------------
  void SetIndexPos(uint8_t IndexPos, const std::string& IndexName);
  void SetToBegin();
  void SetToEnd();
  void SetToRecordNumber(int32_t Value);
  void SetToDataCursor(TDataCursor& SourceDataCursor);
  void Refresh();
  bool SetToBookmark(const uint8_t* BookmarkBuffer, bool NearSet, bool SuppressChangeDetection);
  // In physical order the current record number, else the last bookmark
  // the server sent; BookmarkSize bytes.
  void GetBookmark(uint8_t* BookmarkBuffer) const;

  // ---- Searches and ranges (350, 360, 370, 380) -----------------------------------
  // The key is built here (from a record unless KeyProvided); a range side
  // without a buffer is sent padded, low for the begin and high for the end,
  // so that it stays open as on a local cursor.
  bool Find(bool KeyProvided, const uint8_t* Buffer, int32_t SearchFieldCount, bool IsSoftSeek,
            uint16_t PartialLength, uint8_t* NewRecordBuffer);
  bool Locate(uint16_t NumberOfFields, const std::array<uint16_t, kMaxKeyFields>& Fields, const uint8_t* RecordBuffer,
              bool IsCaseInsensitive, uint16_t LastPartialLength, uint8_t* NewRecordBuffer);
  void SetRange(bool KeysProvided, const uint8_t* BeginBuffer, int32_t BeginFieldCount, const uint8_t* EndBuffer,
                int32_t EndFieldCount);
  void ResetRange();

  // ---- Records (230, 250 and 260 with the read-ahead, 270, 280, 290, 300) ----------
  uint16_t GetCurrentRecord(uint8_t* RecordBuffer, bool LockIt);
  uint16_t GetNextRecord(uint8_t* RecordBuffer);
  // 240: the server copies its current record with new BLOBs; they are
  // opened here with the contents the reply carries. Without a buffer the
  // copy's BLOBs are freed again.
  uint16_t CloneCurrentRecord(uint8_t* RecordBuffer);
  uint16_t GetPriorRecord(uint8_t* RecordBuffer);
  void AppendRecord(uint8_t* RecordBuffer, bool RefreshFilter);
  void ModifyRecord(uint8_t* RecordBuffer, bool UnlockIt, bool RefreshFilter);
  void DeleteRecord(uint8_t* RecordBuffer, bool RefreshFilter);
  void CancelRecord();

  // ---- BLOBs (640, 650, 660) ----------------------------------------------------------
  // The server opens the field's BLOB: the record comes back with the
  // server's handle in the field; the whole value is returned.
  std::vector<uint8_t> OpenBlob(uint16_t FieldNum, uint8_t* RecordBuffer, uint8_t Mode, bool UsePhysicalFields);
  void FreeBlob(uint16_t FieldNum, const uint8_t* RecordBuffer, bool UsePhysicalFields);
  void FreeAllBlobs(bool ForceFree);

  // ---- Text-index parameters (710) ---------------------------------------------------
  // The server's parameters into the cursor: stop-word count 4, the words,
  // then the space and the include characters, each the string of its
  // member characters.
  void ReadTextIndexParams();
  // The request form of the parameters (table creation and alteration):
  // the count (-1 without a list), the words, the two sets.
  static void PackTextIndexParams(TRemoteConnection& Remote, const plat::TStrings* StopWords,
                                  const TCharSet& SpaceChars, const TCharSet& IncludeChars);

  // ---- Filters (720, 730, 740, 750, 760) and the server's filter and
  // cache-error callbacks (1, 8) ------------------------------------------------------
  int64_t RemoteEngineVersion() const;
  // 720: a prepared tree packed for this server; the server's filter
  // handle and its rating.
  int32_t AddExpressionFilter(const std::vector<uint8_t>& PackedTree, bool FreeTokens, bool UseExisting,
                              bool CalculateCosts, TOptimizeLevel& Level);
  // 730: a filter the server asks this client about record by record.
  int32_t AddCallbackFilter(bool UseExisting, bool CalculateCosts);
  // 740, 750, 760 on the server's filter (0: all of them); 750 gives the
  // server's execution time (0 from servers before 4.06).
  double FilterRequest(uint16_t Code, int32_t RemoteFilterID);
  // Callback 1: the first callback filter of the cursor the server names
  // (before 4.40: this one) decides; False without one.
  bool AnswerFilterRecord(const TCallbackMessage& Message);
  // Callback 8: the cursor's cache-error callback gives the response.
  uint8_t AnswerCacheError(const TCallbackMessage& Message);

  // ---- Locks, semaphores, flushes, size (390, 400, 410, 420, 430, 310, 320,
  // 451); the record and table locks also in the shared table's bookkeeping -------
  // 0: the current record.
  void LockRecord(int32_t RecordToLock);
  void UnlockRecord(int32_t RecordToUnlock);
  bool RecordIsLocked() const;
  void LockTable();
  void UnlockTable();
  bool LockSemaphore(int32_t SemaphoreToLock);
  bool UnlockSemaphore(int32_t SemaphoreToUnlock);
  void FlushBuffers(bool ForceFlush, bool AdjustBuffers, bool ForceDataHeader, bool ForceIndexHeader,
                    bool ForceBlobHeader);
  void FlushOSBuffers();
  int64_t TableSize();

 private:
  TRemoteConnection& Connection() const;
  // A request sent on a connected session only; its errors are dropped.
  void RequestQuietly(uint16_t Code);
  uint16_t ReadAhead(uint16_t Code, uint8_t* RecordBuffer);
  void ReadCursorInfo(TWireReader& Reader);
  // The record value of a reply into RecordBuffer (nil: passed over).
  void UnpackRecord(TWireReader& Reader, uint8_t* RecordBuffer);
  void PackRecord(TRemoteConnection& Remote, const uint8_t* RecordBuffer) const;
  // A record to be stored, with the server's BLOB handles, then the
  // modified-BLOB block: the count of the changed open BLOBs that are not
  // copies, then each one's server handle 4, EngineAllocated 1, size 4 and
  // contents.
  void PackChange(TRemoteConnection& Remote, const uint8_t* RecordBuffer) const;
  void PackModifiedBlobs(TRemoteConnection& Remote) const;
  // After a change was stored: the BLOBs sent are clean, and the ones the
  // engine opened go, as on the server.
  void AfterChange();
  // The key of the current index from a record, or as given (KeySize bytes).
  std::vector<uint8_t> SearchKey(bool KeyProvided, const uint8_t* Buffer) const;
  // found (1), the cursor information and, when wanted, the record.
  bool UnpackFound(TRemoteConnection& Remote, uint8_t* NewRecordBuffer);
  bool AnswerCallback(const TCallbackMessage& Message, TCallbackAnswer& Answer);
  // Pessimistic protocol: the record lock the server holds, in the shared
  // table's bookkeeping.
  bool Pessimistic() const;
  void NoteRecordLocked(int32_t Record);
  void NoteRecordUnlocked(int32_t Record);
  // A request of the cursor's RemoteID alone.
  void RequestByID(uint16_t Code, const TReadReply& ReadReply = {});

  TDataCursor& FCursor;
  int32_t FRemoteID = 0;
  int32_t FRecordCount = 0;
  std::vector<uint8_t> FBookmarkBuffer;
  TWireHeader FLastRequestHeader{};
  TWireReader FLocalReply;
  bool FHasLocalReply = false;
  // A data-lost question of the running request was answered with a stop.
  bool FStoppedAtDataLost = false;
};

}  // namespace nimbra
