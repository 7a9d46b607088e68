// TDataCursor: one user's access path to one table of a database (every
// table component, query source table, result set and server-side cursor is
// one). It belongs to its database (TDataDirectory) and is registered there
// from construction to destruction; the database frees the cursors still
// registered when it is freed, so a cursor made with new needs no delete.
//
// Life: created closed (no table) -> OpenCursor binds it to the database's
// shared table (TDataTable) -> CloseCursor gives the table back -> opened
// again any number of times -> destroyed (Reset closes it). Closing clears
// the callbacks: set them after each open. A cursor bound with
// InitializeOnly (its table set by the caller, who opened it) leaves the
// table's use to that caller: closing only unbinds it.
//
// What the cursor keeps of its own: the field definitions as it sees them,
// four record buffers, the current index with its key settings, the
// position (a private copy of the current leaf page, the entry, the
// sequence number, BOF and EOF), the range, the filter state, the text-index
// parameters and the callbacks. Everything else lives in the shared table
// and is reached through the shared-cache access below.
//
// The cursor's parts, each a class of its own that works on the cursor:
//   TKeySearch        Find, ExactFind, CompareFind, Locate, SetRange
//   TBTreeSearch      descents, GotoKey, FindExactKey, range numbers, key scans
//   TBTreeChange      InsertKey, DeleteKey, ReplaceKey with splits and merges
//   TCursorNavigation moves, step routines, repositioning, record numbers
//   TIndexBuilder     adding, deleting and rebuilding indexes
//   TIndexInspector   DumpIndex, space statistics, VerifyIndexKey/Page
//   TCursorFilters    the filters, the filter bitmap and the key list
//   TKeyRanges        key ranges, their counts and scans, index choice, costs
//   TTextSearch       full-text conditions (the cursor as expressions see it)
//   TRecordValues     defaults, validity checks, record IDs, auto-increment
//   TRecordOperations reading the current record; append, modify, delete
//   TFieldExpressions expression fields computed into record buffers
//   TCursorBookmarks  bookmarks and positioning on records
//   TCursorLocks      record and table locks, semaphores, OS flushes, sizes
//   TCursorBlobs      the open BLOBs and their write-back
//   TTextIndexKeys    the full-text index's keys
//   TRecordBlocks     blocks of records read and changed at once (made on
//                     demand: it keeps nothing of its own)
//   TCursorRemote     the requests of a cursor of a remote session
//
// Locks: every read operation runs between ReadLockOrCheckChanges and
// ReadUnlockTable, which also runs when it raises; a change runs under the
// table's write lock its caller took. An exclusive cursor and a cursor on a
// table marked read-only take no table lock and never refresh.
//
// Restarts: a page fetch that finds another process's change (the cache
// dropped its buffers and the miss took the table read lock) makes the
// operation release its pages and start again from the root; the lock it
// now holds lets no second change in, so a second restart in one operation
// means a damaged tree (8965). Restarts are counted in the table's B-tree
// counters.
//
// Errors name the cursor's ProperTableName and ProperDataDirectoryName.
// One thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/callback_object_slot.h"
#include "engine/core/directory_cursor.h"
#include "engine/core/report_callbacks.h"
#include "engine/core/table_open_checks.h"
#include "engine/cursor/cursor_cache.h"
#include "engine/cursor/cursor_filter.h"
#include "engine/storage/data_records.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/index_records.h"
#include "engine/storage/md5.h"
#include "engine/storage/storage_cursor.h"
#include "engine/util/char_sets.h"
#include "engine/util/data_bitmap.h"
#include "engine/util/handle_objects.h"
#include "engine/util/locale_string_list.h"

namespace nimbra {

class TBlobBuffer;
class TBlock;
class TBTreeChange;
class TBTreeSearch;
class TCursorBlobs;
class TCursorBookmarks;
class TCursorFilters;
class TCursorLocks;
class TCursorNavigation;
class TCursorRemote;
class TFieldExpression;
class TFieldExpressions;
class TDataDirectory;
class TDataEngine;
class TDataSession;
class TDataTable;
class TIndexBuilder;
class TIndexInspector;
class TKeySearch;
class TPage;
class TRecord;
class TRecordOperations;
class TRecordValues;
class TTextIndexKeys;
struct TAlterTableSettings;
struct TBTreeCounters;
struct TBlobHeader;

// The depth limit of every B-tree walk.
inline constexpr uint8_t kMaxIndexLevels = 64;
// FIndexPos while a cursor opens, before an index is chosen.
inline constexpr uint8_t kOpeningIndexPos = 128;

// Progress (percent) and data-lost questions of an index build. Cause: 0
// unknown, 1 key violation (ContextInfo: the error's message).
using pProgressCallback = void (*)(void* ClientData, uint16_t PercentDone);
using pDataLostCallback = void (*)(void* ClientData, uint8_t Cause, const std::string& ContextInfo, bool& Continue,
                                   bool& StopAsking);

// A position on a leaf while an operation runs: the page is held in the
// table's cache until the position is taken over by the cursor or released.
struct TLeafPosition {
  TPage* Page = nullptr;
  uint32_t KeyCounter = 0;
  int32_t SequenceNumber = 0;
  // The version (TBuffer::Version) the index's root had when the sequence
  // number was counted down from it, 0 when it was not: while the root
  // keeps that version no key came or went, so the number still holds.
  uint64_t CountedAt = 0;
};

// Where a change put a key in an index: its leaf, entry and sequence
// number, not held (Page 0: not known).
struct TKeyPlace {
  int32_t Page = 0;
  uint32_t KeyCounter = 0;
  int32_t SequenceNumber = 0;
  uint64_t CountedAt = 0;  // as TLeafPosition's
  // The place of the key that followed the current record's, which the
  // change removed.
  bool Follows = false;
};

// What AddPrimaryIndex and AddSecondaryIndex do with records whose key is
// already in a new unique index.
struct TIndexBuildOptions {
  bool SuppressKeyViolation = false;  // drop them without asking
  bool SendProgress = false;          // report through the progress callback
  bool SendDataLost = false;          // ask the data-lost callback
};

// The record operations' choices (record_operations.h has what each does).
class TSortedIndexBuild;
struct TAppendOptions {
  bool RefreshFilter = true;   // range, filters and position follow the new record
  bool SetRecordHash = true;   // the stored hash is computed (else the caller's bytes stay)
  bool SkipKeyChecks = false;  // no duplicate check of the unique indexes
  bool SkipAutoInc = false;    // NULL auto-increment fields stay NULL
  bool CopyRecordNo = false;   // bytes 1..4 of the caller's record are stored as given
  // A table filled whole (with SkipKeyChecks): the record's keys go to this
  // build instead of the indexes, which the caller builds at the end.
  TSortedIndexBuild* CollectKeys = nullptr;
};
struct TModifyOptions {
  bool UnlockIt = true;  // the edit's record lock (pessimistic protocol) goes
  bool RefreshFilter = true;
  bool SkipKeyChecks = false;
};
struct TDeleteOptions {
  bool RefreshFilter = true;
};

// Verify and repair of a table (table_repair.h has what each does).
struct TRepairOptions {
  bool VerifyOnly = false;
  bool FixBlobSignatures = false;   // a chain's first block takes the record's signature
  bool SendProgress = true;         // stepped progress with the step titles
  bool SendLog = true;              // one log line per finding
  bool ForceIndexRebuild = false;   // rebuild every index (verify: only its line)
  bool RecoverDeletedRecords = false;  // deleted records come alive (repair only)
};

// Results of the record reads.
inline constexpr uint16_t kRecordRead = 0;

// BLOB open modes.
enum : uint8_t { kBlobRead = 1, kBlobReadWrite = 2, kBlobCopy = 3 };

// Whole-table operations (table_lifecycle.h, table_copy.h).
struct TNewTableDefinition;
struct TCopyTableOptions;

class TDataCursor : public THandleObject, public TStorageCursor, public TDirectoryCursor {
 public:
  TDataCursor(TDataDirectory& Owner, bool NoRemoteCall);
  TDataCursor(const TDataCursor&) = delete;
  TDataCursor& operator=(const TDataCursor&) = delete;
  ~TDataCursor() override;

  // ---- The cursor and its table (data_cursor.cpp) --------------------------------
  TDataDirectory& DataDirectory() const { return FDataDirectory; }
  TDataSession& DataSession() const;
  TDataEngine& DataEngine() const;
  bool IsOpen() const { return FIsOpen; }
  // The shared table; only while open (or bound).
  TDataTable& DataTable() const { return *FDataTable; }
  bool HasDataTable() const { return FDataTable != nullptr; }
  // Binds a table someone else opened, for OpenCursor with InitializeOnly.
  void SetDataTable(TDataTable* Table) { FDataTable = Table; }
  // The name of the table, bare: a folder path and the data extension are
  // removed, 60 characters kept. 10031 on an open cursor.
  const std::string& TableName() const { return FTableName; }
  void SetTableName(const std::string& Value);
  const std::string& ErrorTableName() const { return FErrorTableName; }
  void SetErrorTableName(const std::string& Value) { FErrorTableName = Value; }
  const std::string& ProperTableName() const { return FErrorTableName.empty() ? FTableName : FErrorTableName; }
  std::string ProperDataDirectoryName() const;
  bool IsRemote() const;
  bool Connected() const;
  bool IsPhysicalNavigation() const { return FIndexPos == kNoIndexPos; }
  uint16_t ProgressPercent() const;

  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value) { FExclusive = Value; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  bool MarkedReadOnly() const { return FMarkedReadOnly; }
  bool ResultSet() const { return FResultSet; }
  void SetResultSet(bool Value) { FResultSet = Value; }
  bool SourceTable() const { return FSourceTable; }
  void SetSourceTable(bool Value) { FSourceTable = Value; }
  bool Temporary() const { return FTemporary; }
  void SetTemporary(bool Value) { FTemporary = Value; }
  bool SystemOpen() const { return FSystemOpen; }
  void SetSystemOpen(bool Value) { FSystemOpen = Value; }
  // A repairing cursor opens without header checks and stays unpositioned
  // on index position 128.
  bool Repairing() const { return FRepairing; }
  void SetRepairing(bool Value) { FRepairing = Value; }
  // A repair that writes: an index file whose header or definitions cannot
  // be read is re-created at the open (TTableOpenChecks), to be rebuilt.
  bool RebuildUnreadableIndex() const { return FRebuildUnreadableIndex; }
  void SetRebuildUnreadableIndex(bool Value) { FRebuildUnreadableIndex = Value; }
  bool AlteringStructure() const { return FAlteringStructure; }
  void SetAlteringStructure(bool Value) { FAlteringStructure = Value; }
  bool NoCursorChangeDetection() const { return FNoCursorChangeDetection; }
  void SetNoCursorChangeDetection(bool Value) { FNoCursorChangeDetection = Value; }
  // Cached updates: changed records get status 3, deleted ones stay off
  // the free chain, the stored hash stays as it is.
  bool CachedUpdates() const { return FCachedUpdates; }
  void SetCachedUpdates(bool Value) { FCachedUpdates = Value; }
  // Records keep the record ID they bring (no new one on append).
  bool SuppressRecordIDs() const { return FSuppressRecordIDs; }
  void SetSuppressRecordIDs(bool Value) { FSuppressRecordIDs = Value; }
  // No trigger and no error callback.
  bool SuppressTriggers() const { return FSuppressTriggers; }
  void SetSuppressTriggers(bool Value) { FSuppressTriggers = Value; }
  // A batch of appends holds the write lock and writes its changes at its
  // end (TAppendBatch): meanwhile the cursor's changes of a shared table
  // stay in the cache, as an exclusive cursor's do.
  bool WritesHeld() const { return FWritesHeld; }
  void SetWritesHeld(bool Value) { FWritesHeld = Value; }

  // Nothing when open. Unless InitializeOnly (the caller set the table
  // with SetDataTable), the database's shared table is opened; then the
  // cursor takes the table's settings, fields and buffers and, unless
  // repairing, chooses physical order (a query source table) or the
  // primary index and stands before the first record. A table whose index
  // file was missing gets its primary index rebuilt first; if that fails,
  // the re-created index file is deleted (unless someone else holds it) so
  // that the next open rebuilds it again. Any failure closes the cursor.
  void OpenCursor(bool NoRemoteCall, bool InitializeOnly);
  // Nothing when closed. Writes dirty text-index parameters, frees the
  // buffers and field copies, clears range, position and callbacks, and
  // gives the shared table back.
  void CloseCursor(bool FreeIfTemporary);
  // Closes the cursor; the database resets its cursors this way.
  void Reset() override;
  // TDirectoryCursor: the server's handle of a remote cursor (0 when local),
  // and the server's filter test of a record.
  int32_t RemoteCursorID() const override;
  bool CallFilterCallback(const TCallbackMessage& Message) override;

  // ---- Fields (data_cursor_fields.cpp) --------------------------------------------
  // The cursor's own copies of the stored field definitions, with their
  // flags and origins (FieldOrigin "Table.Field", cut to 100).
  void InitFieldDefinitions();
  // Result sets: expression fields get offsets after the stored record.
  void SetDefaultFieldMapping();
  // Sets the default, validity-check and auto-increment flags a field of
  // the table calls for.
  void NoteRecordChecks(const TFieldDefinition& Field);
  // Checks the given definitions as fields without offsets, expression
  // fields allowed (TTableStructure; a bad one raises and the previous
  // mapping stays), stores copies of them and maps them as
  // SetDefaultFieldMapping does.
  void SetFieldMapping(const std::vector<TFieldDefinition>& NewFieldDefinitions);
  void FreeFieldDefinitions();
  uint16_t FieldCount() const { return FFieldCount; }
  uint16_t RecordSize() const { return FRecordSize; }
  const std::vector<TFieldDefinition>& FieldDefinitions() const { return FFieldDefinitions; }
  bool HasValidityChecks() const { return FHasValidityChecks; }
  bool HasDefaultValues() const { return FHasDefaultValues; }
  bool HasExpressionFields() const { return FHasExpressionFields; }
  bool HasAutoIncFields() const { return FHasAutoIncFields; }

  // Stored fields. A field is found by position (by number while the
  // table's structure is being altered); 0xFFFF and 0xFFFE are RecordID and
  // RecordHash. 9985 for a field the table lacks.
  uint16_t PhysicalFieldCount() const;
  TFieldDefinition& GetPhysicalFieldDefinition(uint16_t FieldNum);
  TFieldDefinition& GetPhysicalFieldDefinitionByPos(uint16_t FieldIndex);
  // A record buffer holds the table's RecordSize bytes. 8961 for a field
  // whose bytes pass the record (record_fields.h has the rules).
  void GetPhysicalField(uint16_t FieldNum, const uint8_t* RecordBuffer, uint8_t* FieldBuffer, bool& IsBlank);
  void PutPhysicalField(uint16_t FieldNum, uint8_t* RecordBuffer, const uint8_t* FieldBuffer, bool BlobEmpty);
  // MD5 over bytes 25 .. RecordSize - 1; BLOB and hidden fields are blanked
  // when the table has BLOB fields or the cursor is a result set.
  TMD5Digest CalcRecordHash(const uint8_t* RecordBuffer);
  // The physical record number (bytes 1..4) and the record ID (bytes 5..8)
  // of a record buffer of at least 9 bytes.
  static int32_t GetRecordNo(const uint8_t* RecordBuffer);
  static int32_t GetRecordID(const uint8_t* RecordBuffer);
  // The rest of the record header (data_record.h has its layout).
  static uint8_t GetRecordStatus(const uint8_t* RecordBuffer);
  static void PutRecordStatus(uint8_t* RecordBuffer, uint8_t Value);
  static void PutRecordNo(uint8_t* RecordBuffer, int32_t Value);
  static void PutRecordID(uint8_t* RecordBuffer, int32_t Value);
  static TMD5Digest GetRecordHash(const uint8_t* RecordBuffer);
  static void PutRecordHash(uint8_t* RecordBuffer, const TMD5Digest& Value);

  // ---- The cursor's fields (data_cursor_fields.cpp) ---------------------------------
  // By position 1..FieldCount (by number while the table's structure is
  // being altered), by number, by name (case ignored). 9985 for a field the
  // cursor lacks; FieldExists answers false instead.
  TFieldDefinition& GetFieldDefinition(uint16_t FieldNum);
  TFieldDefinition& GetFieldDefinitionByPos(uint16_t FieldIndex);
  TFieldDefinition& GetFieldDefinitionByNumber(uint16_t FieldNum);
  TFieldDefinition& GetFieldDefinitionByName(const std::string& NameOfField);
  TFieldDefinition& GetPhysicalFieldDefinitionByNumber(uint16_t FieldNum);
  TFieldDefinition& GetPhysicalFieldDefinitionByName(const std::string& NameOfField);
  uint16_t GetPhysicalFieldNumber(const std::string& NameOfField);
  bool FieldExists(const std::string& NameOfField);
  // The stored definition behind a field of the cursor (its OriginFieldNum);
  // nullptr when it has none.
  TFieldDefinition* GetPhysicalFieldDefinitionForFieldName(const std::string& NameOfField);
  // A definition's name, subtype, description and checks replaced (9985
  // out of range); the physical form updates the table's.
  void UpdateFieldDefinitionByPos(uint16_t FieldIndex, const TFieldDefinition& Definition);
  void UpdatePhysicalFieldDefinitionByPos(uint16_t FieldIndex, const TFieldDefinition& Definition);
  bool IndexExists(const std::string& NewName) const;
  // The rules of record_fields.h on the cursor's definitions. PutField
  // leaves expression fields alone unless WriteToExpressions, and then
  // recomputes the expression fields of the record (not for an expression
  // field itself).
  void GetField(uint16_t FieldNum, const uint8_t* RecordBuffer, uint8_t* FieldBuffer, bool& IsBlank);
  void PutField(uint16_t FieldNum, uint8_t* RecordBuffer, const uint8_t* FieldBuffer, bool WriteToExpressions,
                bool BlobEmpty);
  // The expression fields of a record buffer (field_expressions.h).
  void CalculateExpressionFields(uint8_t* RecordBuffer);
  // The expression of a field of the cursor (its position), set by the
  // layer that parsed it; nil removes it.
  void SetFieldExpression(uint16_t FieldIndex, std::shared_ptr<TFieldExpression> Expression);
  // The expression of the field at FieldIndex; nil when it has none.
  const TFieldExpression* FieldExpression(uint16_t FieldIndex) const;
  // A BLOB field's signature (bytes 5..8 of its value) and its null byte
  // set to 1, on the stored or the cursor's definitions.
  int32_t GetBlobSignature(uint16_t FieldNum, const uint8_t* RecordBuffer, bool UsePhysicalFields);
  void PutBlobSignature(uint16_t FieldNum, uint8_t* RecordBuffer, int32_t BlobSignature, bool UsePhysicalFields);
  void ResetBlobNull(uint16_t FieldNum, uint8_t* RecordBuffer, bool UsePhysicalFields);
  // The definition of FieldNum on the stored or the cursor's definitions.
  TFieldDefinition& FieldDefinitionOf(uint16_t FieldNum, bool UsePhysicalFields);

  // ---- Record values (record_values.h) ----------------------------------------------
  // RecordSize zero bytes.
  void ClearRecord(uint8_t* RecordBuffer) const;
  void InitRecord(uint8_t* RecordBuffer);
  void CheckRecordValidity(const uint8_t* RecordBuffer);
  void SetAutoIncFields(uint8_t* RecordBuffer, bool Increment);
  void SetRecordID(uint8_t* RecordBuffer, bool Increment);

  // ---- Record operations (record_operations.h) ----------------------------------------
  // Reads: 0, 8705 (BOF), 8706 (EOF) or 8709 (no current record); a nil
  // buffer only moves the cursor.
  uint16_t GetCurrentRecord(uint8_t* RecordBuffer, bool LockIt);
  uint16_t CloneCurrentRecord(uint8_t* RecordBuffer);
  uint16_t GetNextRecord(uint8_t* RecordBuffer);
  uint16_t GetPriorRecord(uint8_t* RecordBuffer);
  void AppendRecord(uint8_t* RecordBuffer, const TAppendOptions& Options = {});
  void ModifyRecord(uint8_t* RecordBuffer, const TModifyOptions& Options = {});
  void CancelRecord();
  void DeleteRecord(uint8_t* RecordBuffer, const TDeleteOptions& Options = {});

  // ---- Bookmarks and the current record (cursor_bookmarks.h) ------------------------
  void GetBookmark(uint8_t* BookmarkBuffer);
  void ClearBookmark(uint8_t* BookmarkBuffer) const;
  int CompareBookmarks(const uint8_t* FirstBuffer, const uint8_t* SecondBuffer) const;
  bool SetToBookmark(const uint8_t* BookmarkBuffer, bool NearSet, bool SuppressChangeDetection);
  void VerifyBookmarkPosition(const uint8_t* BookmarkBuffer, bool WasBOF, bool WasEOF);
  bool ServerSynched() const { return FServerSynched; }
  void SetServerSynched(bool Value) { FServerSynched = Value; }
  void SetCurrentRecord(int32_t RecNumber);
  uint8_t* GetCurrentRecordBuffer();
  void SetToDataCursor(TDataCursor& SourceDataCursor);

  // ---- Locks, semaphores, OS flushes, sizes (cursor_locks.h) ------------------------
  bool RecordIsLocked() const;
  bool TableIsLocked() const;
  void LockRecord(int32_t RecordToLock);
  void UnlockRecord(int32_t RecordToUnlock);
  void LockTable();
  void UnlockTable();
  bool LockSemaphore(int32_t SemaphoreToLock);
  bool UnlockSemaphore(int32_t SemaphoreToUnlock);
  void FlushOSBuffers();
  int64_t TableSize() const;
  int64_t DataFileSize() const;
  int64_t IndexFileSize() const;
  int64_t BlobFileSize() const;

  // ---- BLOBs (cursor_blobs.h) -------------------------------------------------------
  TBlobBuffer* FindBlobBuffer(int32_t Handle) const;
  void OpenBlob(uint16_t FieldNum, uint8_t* RecordBuffer, uint8_t Mode, bool UsePhysicalFields, bool SystemBlob,
                int32_t& NewSize);
  void FreeBlob(uint16_t FieldNum, uint8_t* RecordBuffer, bool UsePhysicalFields, bool SystemBlob);
  void GetBlob(uint16_t FieldNum, const uint8_t* RecordBuffer, int32_t Offset, uint8_t* Buffer, int32_t ReadBytes,
               int32_t& ActualBytes, bool UsePhysicalFields);
  void PutBlob(uint16_t FieldNum, uint8_t* RecordBuffer, int32_t Offset, const uint8_t* Buffer, int32_t WriteBytes,
               bool UsePhysicalFields);
  void TruncateBlob(uint16_t FieldNum, uint8_t* RecordBuffer, int32_t NewBytes, bool UsePhysicalFields);
  void GetBlobSize(uint16_t FieldNum, const uint8_t* RecordBuffer, int32_t& Size, bool UsePhysicalFields);
  int64_t StoredBlobLength(uint16_t FieldNum, const uint8_t* RecordBuffer, bool UsePhysicalFields);
  bool ValidBlobHandle(uint16_t FieldNum, const uint8_t* RecordBuffer, bool UsePhysicalFields);
  void FreeAllBlobs(bool ForceFree);
  void CancelAllBlobs(uint8_t* RecordBuffer);
  void CreateBlobCopies(uint8_t* RecordBuffer, bool UsePhysicalFields);
  void ClearBlobHandles(uint8_t* RecordBuffer, bool UsePhysicalFields);
  TCursorBlobs& Blobs() const { return *FBlobs; }
  // A BLOB value compressed and back by the table's engine
  // (data_cursor_services.cpp).
  std::vector<uint8_t> Compress(const uint8_t* InBuffer, size_t InBytes, int Level) const final;
  std::vector<uint8_t> Decompress(const uint8_t* InBuffer, size_t InBytes, size_t MaxOutBytes) const final;
  // The remote half (cursor_remote.h). RecordsToRead: how many records one
  // next or prior request of a remote cursor asks for (at least 1).
  TCursorRemote& Remote() const { return *FRemote; }
  int32_t RecordsToRead() const { return FRecordsToRead; }
  void SetRecordsToRead(int32_t Value) { FRecordsToRead = Value < 1 ? 1 : Value; }

  // ---- Full-text keys (text_index_keys.h) --------------------------------------------
  bool IsTextIndexField(uint16_t FieldNum);
  bool VerifyTextIndexKeys(const uint8_t* RecordBuffer, int32_t RecordNumber);
  void AddStoredTextIndexKeys(uint8_t* RecordBuffer, int32_t RecordNumber);
  TTextIndexKeys& TextIndexKeys() const { return *FTextIndexKeys; }

  // ---- Table properties (data_cursor_properties.cpp) ------------------------------
  // From the open table; on a closed cursor from the data header read
  // through GetDataHeader (11010 missing, 12036 foreign, 11013 locked,
  // 10498 an unknown password). The Physical...Used counts need an open
  // cursor.
  uint16_t PhysicalRecordSize();
  uint16_t BlobFieldCount();
  int32_t BlobBlockSize();
  int32_t BlobBlockBufferSize();
  int32_t IndexPageSize();
  int32_t IndexPageBufferSize();
  int32_t LocaleID();
  uint16_t UserMajorVersion();
  uint16_t UserMinorVersion();
  std::string VersionNum();
  std::string Description();
  double LastUpdated();
  bool Encrypted();
  std::string Password();
  int32_t LastAutoIncID();
  int32_t PhysicalRecordsUsed() const;
  int32_t PhysicalPagesUsed() const;
  int32_t PhysicalBlocksUsed() const;
  // The data header: the open table's, else read from the data file (the
  // header of versions 0 to 5 rebuilt in the current form, old_data_header.h).
  // Password: the session's password with the header's digest (an old
  // table: the password its header names, which the session must know),
  // asked for through the session's callback while there is none (10498).
  void GetDataHeader(TDataHeader& Header, std::string& Password);

  // ---- Verify and repair (table_repair.h) ------------------------------------------
  // True when the table was found sound (repair: nothing had to be fixed).
  bool RepairTable(const TRepairOptions& Options);
  // Copies of the open table's headers; nothing on a closed cursor (the
  // BLOB header also nothing without BLOB fields).
  void GetIndexHeader(TIndexHeader& Header) const;
  void GetBlobHeader(TBlobHeader& Header) const;
  // The bytes the BLOB file holds in use: each chain's blocks by its total
  // length, plus the free-block chain (bounded: a block met twice ends it).
  int64_t GetBlobSpaceUsed();
  // After the repair of the table's headers: the table's settings, fields
  // and buffers taken again, as an open takes them.
  void ReloadTableSettings() { OpenLocal(); }

  // ---- Text-index parameters (data_cursor_text_params.cpp) ------------------------
  // Kept in the index file's chain of type 4 pages; the engine's defaults
  // when there is none. Read raises 8965 for a damaged chain and clears the
  // dirty mark; Write stores them only when marked dirty; Get reads once.
  void ReadTextIndexParams();
  void WriteTextIndexParams();
  void GetTextIndexParams();
  // Copies (nil StopWords: none) and marks them dirty.
  void SetTextIndexParams(const plat::TStrings* StopWords, const TCharSet& SpaceChars, const TCharSet& IncludeChars);
  const TLocaleStringList& TextStopWords();
  const TCharSet& TextSpaceChars();
  const TCharSet& TextIncludeChars();
  bool TextParamsDirty() const { return FTextParamsDirty; }

  // ---- Change detection and locks (data_cursor_locks.cpp) -------------------------
  // The stamps of the table's three headers as the cursor saw them last.
  void SynchLastUpdateStamps();
  // True when the table's stamps differ from the cursor's; always false for
  // an exclusive cursor or a table marked read-only.
  bool PerformChangeDetection();
  // Unless change detection is off for the cursor: on changed stamps the
  // cursor refreshes (stamps, range and filters, position). True when it
  // refreshed.
  bool CheckForChanges();
  // Before every read: with the session's strict change detection the table
  // read lock (refreshing on a change it sees), else CheckForChanges.
  // Paired with ReadUnlockTable. True when the cursor refreshed.
  bool ReadLockOrCheckChanges();
  // The refresh without looking at the stamps; with CallerPlaces the
  // current record is not found again (the caller places the cursor next).
  void ForceRefresh(TCursorPlacement Placement = TCursorPlacement::Reposition);
  // Takes the read lock and gives it back: refreshes on a change.
  void Refresh();
  // The table read and write locks; nothing for an exclusive cursor or a
  // table marked read-only. Both refresh the cursor when the lock saw
  // another process's change or the stamps moved (true then).
  bool ReadLockTable();
  void ReadUnlockTable();
  bool WriteLockTable();
  void WriteUnlockTable();
  // The block cache's miss: the read lock and whether another process
  // changed the table, without refreshing the cursor.
  bool ReadLockTableNoRefresh() final;
  // The read lock kept across reads until ReleaseReadLockHold (the table's
  // HoldReadLock): taken now, refreshing on a change like ReadLockTable.
  // False (and nothing held) for a cursor that takes no table lock.
  bool HoldReadLock();
  void ReleaseReadLockHold();
  // Writes the table's dirty buffers (an exclusive cursor, or one whose
  // writes are held, without ForceFlush only advances the forced headers'
  // stamps), then takes the new stamps as its own.
  void FlushBuffers(bool ForceFlush, bool AdjustBuffers, bool ForceDataHeader, bool ForceIndexHeader,
                    bool ForceBlobHeader);
  void FreeBuffers(bool AdjustBuffers, bool ReadHeaders, bool ReadIndexes);
  // The table's index file to its backup in TempDataDirectory, and back.
  void InternalBackupIndex(TDataDirectory& TempDataDirectory);
  void InternalRestoreIndex(TDataDirectory& TempDataDirectory, bool RemoveOnly, bool RemoveBackup);

  // ---- Guards (data_cursor.cpp) ----------------------------------------------------
  void CheckExclusive() const;    // 10253 unless exclusive
  void CheckNotReadOnly() const;  // 11013 when read-only
  void CheckNotOpen() const;      // 10031 when open
  // A table cursor (not a pure result set) lets the database commit a
  // running transaction first.
  void CheckTransaction() const;
  // Raises ErrorCode with ErrorMsg and the cursor's names; nothing for 0.
  void CheckError(uint16_t ErrorCode, const std::string& ErrorMsg) const;

  // ---- Callbacks (data_cursor_services.cpp) -----------------------------------------
  // Nil removes a callback. Do... does nothing without one (DoDataLost
  // leaves Continue and StopAsking as the caller set them).
  void SetSteppedProgressCallback(void* ClientData, pSteppedProgressCallback Callback);
  void SetLogCallback(void* ClientData, pLogCallback Callback);
  void SetProgressCallback(void* ClientData, pProgressCallback Callback);
  void SetDataLostCallback(void* ClientData, pDataLostCallback Callback);
  bool HasDataLostCallback() const { return FDataLostCallback != nullptr; }
  // Every callback the cursor has set takes NewClientData.
  void CheckCallbacks(void* NewClientData) override;
  void DoSteppedProgress(const std::string& Step, uint16_t PercentDone);
  void DoLog(const std::string& LogMessage) final;
  void DoProgress(uint16_t PercentDone);
  void DoDataLost(uint8_t Cause, const std::string& ContextInfo, bool& Continue, bool& StopAsking);

  // ---- Cached updates (cursor_cache.cpp; the cache: engine/transfer/cached_updates.h) ----
  TCursorCache* CachedUpdatesCache() const { return FCachedUpdatesCache.get(); }
  // Takes the cache over (a previous one is freed first).
  void SetCachedUpdatesCache(std::unique_ptr<TCursorCache> Cache);
  // Frees the cache cursor, its table, database and session; nothing
  // without a cache.
  void FreeCachedUpdatesCursor();
  void SetCacheErrorCallback(void* ClientData, pCacheErrorCallback Callback);

  // The component layer's record object for this cursor's trigger and
  // error events (owned; freed first when the cursor is freed, while the
  // cursor it reads through still stands).
  TCallbackObjectSlot& CallbackRecordObject() { return FCallbackRecordObject; }
  // The callback's Response (0 without a callback). The BLOB handles held in
  // OldRecordBuffer are cleared afterwards, also when the callback raises.
  uint8_t CacheError(int32_t RecordNumber, uint8_t* RecordBuffer, uint8_t* OldRecordBuffer, uint8_t OperationType,
                     bool Retrying, const std::exception& E);

  // ---- Shared-cache access (data_cursor_pages.cpp) ---------------------------------
  // Records: fetched through the data cache (false: another process
  // changed the table; refresh and retry); SetNumber stores the number in
  // the fetched record's bytes 1..4 unless it is deleted.
  bool GetRecord(int32_t RecordNum, bool ReadAhead, uint8_t Direction, bool SetNumber, TRecord*& Record);
  void PutRecord(TRecord* Record);
  // A record's bytes to copy, valid until the next call into the data cache
  // (a cached buffer's or its run's, see TBufferedFile::PeekBlock);
  // Direction 0 reads no further than the record's run. NIMBRA_READERR when
  // the table changed twice under the look.
  const uint8_t* PeekRecord(int32_t RecordNumber, uint8_t Direction);
  // The free chain's head (taken off it) or a new record at the end, held.
  bool AllocateRecord(TRecord*& Record);
  // Deleted (status 1) and the free chain's head; given back.
  void DeallocateRecord(TRecord* Record);
  // Index pages of the current index. False (and no page) when the cache
  // found that another process changed the table.
  bool Page(int32_t PageNum, TPage*& PageToGet);
  void PutPage(TPage* PageToRelease);
  // The free chain's head, else a new page at the end: held, empty, dirty,
  // set up for the current index. A damaged chain raises 8965.
  bool AllocatePage(TPage*& Page);
  // Links a held page into the free chain as its head and gives it back.
  void DeallocatePage(TPage* Page);
  int32_t GetRootPageNumber() const;
  void SetRootPageNumber(int32_t Value);
  // The root of the current index, held: false without a root (Restart
  // false) or when the fetch saw another process's change (Restart true).
  // 8965 for a root that is neither an internal root (type 0) nor a root
  // leaf (type 3) with keys, or a root number outside the pages in use.
  bool GetRootPage(TPage*& Page, bool& Restart);
  // BLOB blocks, for the BLOB code.
  bool Block(int32_t BlockNum, bool ReadAhead, uint8_t Direction, int32_t ReadAheadBlocks, TBlock*& BlockToGet);
  void PutBlock(TBlock* Block);
  // The table's B-tree counters.
  TBTreeCounters& BTreeCounters() const;
  static int CompareSequenceNumbers(int32_t A, int32_t B) { return A < B ? -1 : (A > B ? 1 : 0); }
  // Bookkeeping of a descent: 64 levels, the current one never below 1.
  uint8_t CurIndexLevel() const { return FCurIndexLevel; }
  void SetCurIndexLevel(uint8_t Value) { FCurIndexLevel = Value; }
  void ClearIndexKeyCounters() { FIndexKeyCounters.fill(0); }
  void ClearParentPages() { FParentPages.fill(0); }
  int32_t GetIndexKeyCounter() const { return FIndexKeyCounters[FCurIndexLevel - 1u]; }
  void SetIndexKeyCounter(int32_t Value) { FIndexKeyCounters[FCurIndexLevel - 1u] = Value; }
  int32_t GetParentPage() const { return FParentPages[FCurIndexLevel - 1u]; }
  void SetParentPage(int32_t Value) { FParentPages[FCurIndexLevel - 1u] = Value; }
  // 8965 past 64 levels.
  void IncIndexLevel();
  void DecIndexLevel();

  // ---- Read-ahead (data_cursor_services.cpp) --------------------------------------
  // The BLOB blocks still needed: TStorageCursor::ReadAheadBlocks.
  int32_t ReadAheadRecords() const { return FReadAheadRecords; }
  void SetReadAheadRecords(int32_t Value) { FReadAheadRecords = Value; }
  // Records to read on a data-file miss in Direction: consecutive record
  // numbers of the current leaf (of the key list's entries) in index order,
  // the visible records ahead in physical order; at least ReadAheadRecords.
  int32_t CalcReadAheadCount(int32_t Count, uint8_t Direction) final;
  // Forward: the visible records from the current one on, in runs; after a
  // run the hidden records that end it are passed when there are at most
  // Count div 4 of them. Backward the same towards record 1. At most Count.
  int32_t CountPhysicalReadAhead(int32_t Count, uint8_t Direction) const;
  int32_t CountIndexReadAhead(int32_t Count, uint8_t Direction) const;
  int32_t CountListReadAhead(int32_t Count, uint8_t Direction) const;
  // Blocks a BLOB value of Length bytes needs from Offset on (1 for none).
  int32_t CalcBlobBlockCount(int32_t Length, int32_t Offset) const;
  int32_t TotalReadAheads() const { return FTotalReadAheads; }
  int32_t TotalSizeReadAheads() const { return FTotalSizeReadAheads; }

  // ---- Current record (data_cursor_records.cpp) ------------------------------------
  // Re-reads the current physical record (read-ahead in Direction); a
  // blank record numbered 0 without one.
  void RefreshCurrentRecord(uint8_t Direction);
  const TRecord& CurrentRecord() const { return *FCurrentRecord; }
  // The current record's bytes, RecordSize long.
  const uint8_t* CurrentRecordBuffer() const;
  // True when the current record's key equals KeyBuffer over CompareLength.
  bool CompareCurrentRecordToKey(const uint8_t* KeyBuffer, uint32_t CompareLength);
  // Removes a record that cannot be kept while an index is built: its key
  // is deleted from every index where that key leads to this record, its
  // BLOBs are emptied and its full-text keys deleted, the record count
  // falls and the slot goes to the free chain. Runs in an operation bracket
  // over the table's files.
  void DiscardRecord(int32_t RecordNumber);

  // ---- Index selection (data_cursor_keys.cpp) --------------------------------------
  // 0 primary, 1..30 secondary, 31 full-text, 255 physical order.
  uint8_t IndexPos() const { return FIndexPos; }
  // Nothing when unchanged; else under the read lock the range is cleared,
  // the index chosen and the cursor stays on its record (unless the caller
  // places it: CallerPlaces). An open remote
  // cursor asks the server's cursor to follow by the index's name (180);
  // the protocol names no physical order, so such a cursor is in physical
  // order only where the server put it, and any position without an index
  // there is refused with 10022 before a request.
  void SetIndexPos(uint8_t Value, TCursorPlacement Placement = TCursorPlacement::Reposition);
  const std::string& IndexName() const { return FIndexName; }
  // The index of that name (case ignored; "" the primary), as SetIndexPos;
  // 10022 for a name no index has.
  void SetIndexName(const std::string& Value);
  // Switches and loads the key settings, nothing else: 8965 (and physical
  // order) for a slot whose values would overrun the key buffers.
  void InternalSetIndexPos(uint8_t Value);
  void LoadIndexSettings();
  bool GetIndexKeyUnique(uint8_t Position) const;
  uint8_t IndexCount() const;
  void SetIndexCount(uint8_t Value);
  bool AutoPrimaryIndex() const;
  // The table's definition in a slot (0..31); nullptr for other positions.
  const TIndexDefinition* GetIndexDefinition(uint8_t CurIndexPos) const;
  uint16_t KeySize() const { return FKeySize; }
  uint8_t KeyFieldCount() const { return FKeyFieldCount; }
  bool KeyUnique() const { return FKeyUnique; }
  bool KeyCaseInsensitive() const { return FKeyCaseInsensitive; }
  bool NoKeyStatistics() const { return FNoKeyStatistics; }
  const TKeyOrder& KeyOrder() const { return FKeyOrder; }

  // ---- Keys (data_cursor_keys.cpp) ---------------------------------------------------
  // The key of a record buffer for the current index, KeySize bytes into
  // a buffer of kMaxKeySize (4106) bytes. Full-text keys (slot 31) are one
  // per word and built by the text index: here they stay zero.
  void GetKeyValues(const uint8_t* RecordBuffer, uint8_t* KeyBuffer);
  // -1, 0, 1 over the first Length bytes of two keys of the current index.
  int CompareKeys(const uint8_t* Left, const uint8_t* Right, uint32_t Length) const;
  // The key bytes from Length to KeySize become the lowest (highest) the
  // remaining key fields can take in the index's order: string fields the
  // lowest (c0) or highest (c255) character of the table's locale, other
  // fields 00 or FF, each the other way round for a descending field.
  void PadKeyLow(uint8_t* KeyBuffer, uint32_t Length) const;
  void PadKeyHigh(uint8_t* KeyBuffer, uint32_t Length) const;
  // The bytes of the first FieldCount key fields (flag bytes included).
  uint32_t KeyFieldsLength(uint32_t FieldCount) const;

  // ---- B-tree (btree_search.h, btree_change.h) ------------------------------------
  // The key of the current entry of the private leaf copy (of the key
  // list's place the cursor stands on); nullptr when there is none.
  const uint8_t* CurrentKey() const;
  // Under the caller's lock; the position does not change.
  bool KeyExists(const uint8_t* Key);
  // Under the caller's write lock. The caller checks unique indexes
  // first (KeyExists, RaiseDuplicateKey): counts on the way down are
  // raised before the leaf takes the key, and the undo of a failed change
  // is the caller's (an operation bracket, or an index backup).
  void InsertKey(const uint8_t* Key, int32_t RecordNumber);
  // InsertKey into a unique index with the duplicate check on its descent:
  // false, nothing changed, when the key is there already.
  bool InsertUniqueKey(const uint8_t* Key, int32_t RecordNumber);
  // 8965, changing nothing, for a key that is not in the index.
  void DeleteKey(const uint8_t* Key);
  void ReplaceKey(const uint8_t* OldKey, const uint8_t* NewKey, int32_t RecordNumber);
  // 9729 naming the current index ("Primary" for the primary index).
  [[noreturn]] void RaiseDuplicateKey() const;
  // Places the cursor on Key or, with Nearest, on the next visible key;
  // true when the key itself was found. RestoreBounds keeps BOF/EOF as
  // they were (re-finding the current record).
  bool GotoKey(const uint8_t* Key, bool Nearest, bool RestoreBounds);
  // The records of the keys from the entry KeyCounter of Page up to EndKey
  // set in Bitmap, following the right links; Page is released (and nil)
  // at the end, Restart set when a fetch saw a change.
  void ScanKeysToBitmap(TPage*& Page, TDataBitmap& Bitmap, bool& Restart, uint32_t& KeyCounter,
                        const uint8_t* EndKey);

  // ---- Searching and ranges (key_search.h) ---------------------------------------
  // Buffer is a key (KeyProvided) or a record to build it from. Compares
  // SearchFieldCount key fields (0: all), the next field's first
  // PartialLength characters when given; a soft seek ends on the nearest
  // record at or after the key. True when a matching record was found;
  // NewRecordBuffer (RecordSize bytes) receives the current record.
  bool Find(bool KeyProvided, const uint8_t* Buffer, int32_t SearchFieldCount, bool IsSoftSeek,
            uint16_t PartialLength, uint8_t* NewRecordBuffer);
  // The record with the key of the record in Buffer, under the caller's
  // lock.
  bool ExactFind(const uint8_t* Buffer, uint8_t* NewRecordBuffer);
  // Key is a key of the current index. True when the cursor stands on a
  // key not above it over the first SearchFieldCount fields.
  bool CompareFind(const uint8_t* Key, int32_t SearchFieldCount);
  // The first record whose fields Fields[0..NumberOfFields-1] equal those
  // of RecordBuffer (the last one's first LastPartialLength characters),
  // found through the first index that starts with those fields; the
  // cursor keeps its own order. Without such an index a temporary filter
  // finds it (key_search.h); when nothing matches the cursor stays.
  bool Locate(uint16_t NumberOfFields, const std::array<uint16_t, kMaxKeyFields>& Fields,
              const uint8_t* RecordBuffer, bool IsCaseInsensitive, uint16_t LastPartialLength,
              uint8_t* NewRecordBuffer);
  bool IndexAvailableForFields(uint16_t NumberOfFields, const std::array<uint16_t, kMaxKeyFields>& Fields,
                               bool IsCaseInsensitive, bool MatchDescending, uint8_t& AvailableIndexPos);
  bool CompareIndexDefinitions(const TIndexDefinition& First, const TIndexDefinition& Second,
                               bool PartialFieldsMatch, bool DescendingFieldsMatch);
  // Begin and end keys (or records, without KeysProvided); nil opens that
  // side. A count of key fields below the index's pads the rest. Both find
  // the current record again in the new view unless the caller places the
  // cursor itself.
  void SetRange(bool KeysProvided, const uint8_t* BeginBuffer, int32_t BeginFieldCount, const uint8_t* EndBuffer,
                int32_t EndFieldCount, TCursorPlacement Placement = TCursorPlacement::Reposition);
  void ResetRange(TCursorPlacement Placement = TCursorPlacement::Reposition);
  bool RangeInEffect() const { return FRangeInEffect; }
  const uint8_t* BeginKey() const { return FBeginBuffer.data(); }
  const uint8_t* EndKey() const { return FEndBuffer.data(); }

  // ---- Moving and numbers (cursor_navigation.h) -------------------------------
  // Before the first / after the last visible record, under the read lock.
  void SetToBegin();
  void SetToEnd();
  // True when RecordNumber equals Value afterwards.
  bool SetToRecordNumber(int32_t Value);
  // Internal moves, under the caller's lock.
  void GotoFirst();
  void GotoLast();
  void MoveBy(int32_t Count);
  void SetToSequenceNumber(int32_t Value);
  void SetToPhysicalRecordNumber(int32_t RecordNumber);
  // Known: where the change just made put the current record's key in the
  // current index, taken instead of a search when it still holds that key.
  void RepositionCurrentRecord(const TKeyPlace& Known = {});
  // Where the cursor stands while its sequence number still holds
  // (TCursorNavigation::KeptPlace).
  TKeyPlace KeptPlace();
  // Direction 0 or 1 forward, 2 backward: moves off a record that is not
  // visible (deleted, out of range, filtered out).
  void VerifyCurrentRecord(uint8_t Direction);
  void RefreshRangeAndFilters();
  // After one record was stored or deleted: the range's numbers, and with
  // filters in effect that record's bits, the counts and its filter key.
  void RefreshRangeAndFilterUpdate(int32_t RecordUpdated, const uint8_t* RecordBuffer,
                                   const uint8_t* OldRecordBuffer);
  void RefreshRangeAndFilterDelete(int32_t RecordDeleted, const uint8_t* RecordBuffer);
  // The private copy of the current leaf and the entry the cursor stands
  // on (nil before the cursor opens).
  const TPage* CurrentPage() const { return FCurrentPage.get(); }
  int32_t CurKeyCounter() const { return FCurKeyCounter; }
  bool IsBOF() const { return FBOF; }
  bool IsEOF() const { return FEOF; }
  int32_t RecordCount() const;
  int32_t RecordNumber() const;
  int32_t PhysicalRecordNumber() const;
  int32_t SequenceNumber() const { return FSequenceNumber; }
  int32_t TotalRecordCount() const;
  void SetTotalRecordCount(int32_t Value);
  void IncRecordCount();
  void DecRecordCount();
  bool InTransaction() const;
  // 4 in physical order, else KeySize.
  uint16_t BookmarkSize() const;

  // ---- Indexes (index_builder.h, index_inspector.h) --------------------------------
  void AddPrimaryIndex(const TIndexDefinition& NewIndexDefinition, const TIndexBuildOptions& Options);
  void AddSecondaryIndex(const TIndexDefinition& NewIndexDefinition, const TIndexBuildOptions& Options);
  // Name compared trimmed, case ignored; 10022 for an unknown one.
  void DeleteIndex(const std::string& DeleteIndexName);
  void DeleteIndexByPos(uint8_t CurIndexPos, bool AddPrimaryIfNeeded, bool AdjustIndexDefinitions);
  void DeleteAllIndexes();
  void RebuildPrimaryIndex();
  void RebuildIndexKeys();
  std::string DumpIndex(int32_t IndexPosToDump);
  void GetIndexSpaceStats(uint8_t IndexPosToCheck, int32_t& InternalCount, int32_t& InternalSpace,
                          int32_t& ExternalCount, int32_t& ExternalSpace, int32_t& KeyCount);
  void GetIndexFreeSpaceStats(uint8_t IndexPosToCheck, int32_t& InternalCount, int32_t& InternalSpace,
                              int32_t& ExternalCount, int32_t& ExternalSpace);
  bool VerifyIndexKey(const uint8_t* Key, int32_t RecordNumber);
  bool VerifyIndexPage(int32_t PageNumber, const uint8_t* FirstKey, int32_t ExpectedCount);

  // ---- Table maintenance (data_cursor_maintenance.cpp, table_alteration.h, table_optimizer.h) ----
  friend class TTableAlteration;
  friend class TTableOptimizer;
  friend class TTableUpgrade;
  friend class TUpgradeRun;
  // The table's definition in slot CurIndexPos (SetIndexDefinition whole,
  // UpdateIndexDefinition its name and key fields); the cursor reloads its
  // key settings when that slot is its current index.
  void SetIndexDefinition(uint8_t CurIndexPos, const TIndexDefinition& Definition);
  void UpdateIndexDefinition(uint8_t CurIndexPos, const TIndexDefinition& Definition);
  // After an alteration: every key field number (slots 0 .. IndexCount and
  // 31) becomes the position of the stored field with that number, then
  // every stored field's number its position.
  void RenumberFieldsAndKeys();
  // The table (closed, exclusive, writable) given a new structure
  // (table_alteration.h has the rules).
  void AlterTable(const TAlterTableSettings& Settings);
  // The table (closed, exclusive, writable) rewritten in the order of the
  // index OptimizeIndexName ("" the primary); the number of records written
  // (table_optimizer.h).
  int32_t OptimizeTable(const std::string& OptimizeIndexName, bool SuppressBackups, bool SendProgress);
  // The table (closed, exclusive, writable) of version 0 to 5 brought to
  // version 6 (table_upgrade.h); true when upgraded, false when it was at
  // version 6 or above already (its line logged, nothing changed).
  bool UpgradeTable(bool SendProgress, bool SendLog);
  // The MD5 of Record (RecordLength bytes) from byte 25 on, taken over
  // Scratch: a copy holding only the null byte and value of every field
  // that is neither a BLOB nor hidden. 0, or the code of a field that does
  // not fit the record (Digest then unchanged).
  static uint16_t CalcFieldsRecordHash(const uint8_t* Record, std::vector<uint8_t>& Scratch, TMD5Digest& Digest,
                                   const TFieldDefinition* Fields, uint16_t FieldCount, uint16_t RecordLength);

  // ---- Filter state (cursor_filters.h) -------------------------------------------
  TCursorFilters& Filters() const { return *FFilters; }
  bool FiltersInEffect() const;

  // ---- Creating, deleting, renaming, emptying and copying tables (table_lifecycle.h, table_copy.h) ----
  friend class TTableLifecycle;
  friend class TTableCopy;
  void CreateTable(const TNewTableDefinition& Definition);
  void DeleteTable();
  void RenameTable(const std::string& NewTableName);
  void EmptyTable();
  void EmptyIndex();
  void CopyTable(const std::string& NewDataDirectoryName, const std::string& NewTableName,
                 const TCopyTableOptions& Options);
  void InternalBackupTable();
  void InternalRestoreTable(TDataDirectory& ActualDataDirectory, const std::string& ActualTableName);

 private:
  friend class TBTreeChange;
  friend class TBTreeSearch;
  friend class TCursorBlobs;
  friend class TCursorBookmarks;
  friend class TCursorFilters;
  friend class TCursorLocks;
  friend class TCursorNavigation;
  friend class TCursorRemote;
  friend class TFieldExpressions;
  friend class TIndexBuilder;
  friend class TIndexInspector;
  friend class TKeyRanges;
  friend class TKeySearch;
  friend class TRecordBlocks;
  friend class TRecordOperations;
  friend class TSortedIndexBuild;
  friend class TRecordValues;
  friend class TTextIndexKeys;
  friend class TTextSearch;

  // A read operation's bracket: ReadLockOrCheckChanges, then
  // ReadUnlockTable on every path.
  template <typename Step>
  auto UnderReadLock(Step&& StepToRun) {
    ReadLockOrCheckChanges();
    struct TUnlock {
      TDataCursor& Cursor;
      ~TUnlock() {
        try {
          Cursor.ReadUnlockTable();
        } catch (...) {
          // An unlock failure must not replace the operation's error.
        }
      }
    } unlock{*this};
    return StepToRun();
  }
  void RefreshCursor(TCursorPlacement Placement = TCursorPlacement::Reposition);
  // The table's read-only state, locale, field count and record size.
  void TakeTableSettings();
  void OpenLocal();
  // A remote cursor takes the table's settings and fields as OpenLocal
  // does, without buffers or a position of its own; IndexPos is the index
  // the server chose (kOpeningIndexPos: none yet).
  void OpenRemote(uint8_t IndexPos);
  void RebuildMissingIndex();
  // The header checks of the cursor's open (repairing, altering, writing).
  TTableOpenChecks OpenChecks() const;
  void ClearPosition();
  // Key's first Bytes bytes into the range's begin (End: end) buffer, every
  // byte after them zero; a nil Key clears the buffer.
  void PutRangeKey(bool End, const uint8_t* Key, size_t Bytes);
  [[noreturn]] void RaiseCursorError(uint16_t Code) const;
  [[noreturn]] void RaiseFieldError(uint16_t Code, const std::string& FieldName) const;
  [[noreturn]] void RaiseIndexError(uint16_t Code) const;
  // What LoadIndexSettings derives for a slot, with the definitions it was
  // derived from: a switch back to the slot whose index definition and key
  // fields (the members keys are built from) still compare equal takes it
  // without the slot's checks and without copying the field definitions
  // again. The kept field definitions serve the key's build only.
  struct TDerivedKey {
    TIndexDefinition Definition;
    std::vector<TFieldDefinition> KeyFieldDefinitions;
    TKeyOrder Order;
  };
  void ClearIndexSettings();
  // The current slot's derived key settings: kept ones while the
  // definitions they came from stand, else derived and checked anew.
  const TDerivedKey& DerivedKey(const TIndexDefinition& Definition);
  bool DerivedKeyStands(const TDerivedKey& Derived, const TIndexDefinition& Definition);
  // GetPhysicalFieldDefinition's field, nullptr for none.
  TFieldDefinition* FindPhysicalFieldDefinition(uint16_t FieldNum);
  void PadKey(uint8_t* KeyBuffer, uint32_t Length, bool High) const;
  void SetEmptyPosition();
  // Takes over the leaf position: the private copy is refreshed only when
  // the page or its content changed since it was copied. Releases the page.
  void TakePosition(TLeafPosition& Position);
  void ReleasePosition(TLeafPosition& Position);
  // No block of the index file changed or left the cache since the private
  // copy was taken: a fetch of its page would give the copy's content.
  bool CurrentPageCopyCached() const;
  // The key of the current record for the current index (the copy's key
  // when the record buffer holds another record): the key's KeySize bytes
  // of KeyBuffer are written, the rest left as they are.
  void CurrentRecordKey(uint8_t* KeyBuffer);
  // The header of a closed cursor's table (GetDataHeader with no password
  // wanted).
  TDataHeader ClosedDataHeader();
  // GetDataHeader's half for the 127-byte header of versions 0 to 5 (Size
  // bytes read).
  void GetOldDataHeader(const uint8_t* Bytes, int32_t Size, TDataHeader& Header, std::string& Password);
  // A copy of a record's stored bytes (one retry after a detected change);
  // 8965 for a number outside the records in use.
  void ReadRecordBytes(int32_t RecordNumber, std::vector<uint8_t>& Bytes);
  // An operation bracket over the table's open files; a bracket that will
  // not write (an exclusive cursor's, a transaction's) keeps images of
  // dirty buffers only.
  void BeginTableOperation(bool Writes = true);
  void EndTableOperation();
  void RollbackTableOperation();

  // ---- Owner and table ------------------------------------------------------------
  TDataDirectory& FDataDirectory;
  TDataTable* FDataTable = nullptr;
  bool FOwnsTableUse = false;
  std::string FTableName;
  std::string FErrorTableName;
  // ---- Change detection -------------------------------------------------------------
  int32_t FLastDataUpdateStamp = 0;
  int32_t FLastIndexUpdateStamp = 0;
  int32_t FLastBlobUpdateStamp = 0;
  // ---- Mode flags ----------------------------------------------------------------------
  bool FIsOpen = false;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FMarkedReadOnly = false;
  bool FResultSet = false;
  bool FSourceTable = false;
  bool FTemporary = false;
  bool FSystemOpen = false;
  bool FRepairing = false;
  bool FRebuildUnreadableIndex = false;
  bool FAlteringStructure = false;
  bool FNoCursorChangeDetection = false;
  bool FCachedUpdates = false;
  bool FSuppressRecordIDs = false;
  bool FSuppressTriggers = false;
  bool FWritesHeld = false;
  bool FServerSynched = true;
  // ---- Record buffers -----------------------------------------------------------------
  std::unique_ptr<TRecord> FCurrentRecord;
  std::unique_ptr<TRecord> FLastRecord;
  std::unique_ptr<TRecord> FScratchRecord;
  std::unique_ptr<TRecord> FHashRecord;
  std::vector<uint8_t> FHashScratch;
  // ---- Callbacks ----------------------------------------------------------------------
  void* FSteppedProgressClientData = nullptr;
  pSteppedProgressCallback FSteppedProgressCallback = nullptr;
  void* FLogClientData = nullptr;
  pLogCallback FLogCallback = nullptr;
  void* FProgressClientData = nullptr;
  pProgressCallback FProgressCallback = nullptr;
  void* FDataLostClientData = nullptr;
  pDataLostCallback FDataLostCallback = nullptr;
  // ---- B-tree position ----------------------------------------------------------------
  // A private copy of the current leaf, refreshed from the cache only when
  // the position moves to another page or that page changed
  // (TBuffer::Version).
  std::unique_ptr<TPage> FCurrentPage;
  uint64_t FCurrentPageVersion = 0;
  // The index file's cache stamp when the copy was last known current
  // (0 with no copy): while it stays, the copy is the cached page.
  uint64_t FCurrentPageStamp = 0;
  int32_t FSequenceNumber = 0;
  // TLeafPosition::CountedAt of the position the cursor took.
  uint64_t FSequenceCountedAt = 0;
  int32_t FCurKeyCounter = 0;
  int32_t FCurRecordNumber = 0;
  // A place taken in the key list by its record number alone: the page
  // copy, entry and sequence number above are still those of an earlier
  // place until TCursorNavigation::ResolveListPosition finds PendingKey
  // in the tree (only where they are asked for).
  bool FListPositionPending = false;
  std::vector<uint8_t> FPendingKey;
  uint8_t FCurIndexLevel = 1;
  std::array<int32_t, kMaxIndexLevels> FParentPages{};
  std::array<int32_t, kMaxIndexLevels> FIndexKeyCounters{};
  bool FBOF = false;
  bool FEOF = false;
  // ---- Current index ------------------------------------------------------------------
  uint8_t FIndexPos = kNoIndexPos;
  std::string FIndexName;
  uint16_t FKeySize = 0;
  uint8_t FKeyFieldCount = 0;
  std::array<uint16_t, kMaxKeyFields> FKeyFields{};
  // The key fields' definitions of the current index, held by its entry in
  // FDerivedKeys (an empty list without a keyed index).
  const std::vector<TFieldDefinition>* FKeyFieldDefinitions = &kNoKeyFields;
  bool FKeyDescending = false;
  std::array<bool, kMaxKeyFields> FKeyDescendingFields{};
  bool FKeyCaseInsensitive = false;
  bool FKeyUnique = false;
  uint8_t FKeyCompressionType = 0;
  bool FNoKeyStatistics = false;
  TKeyOrder FKeyOrder;
  std::vector<uint8_t> FKeyValue;
  std::array<std::unique_ptr<TDerivedKey>, kIndexDefinitionCount> FDerivedKeys;
  static const std::vector<TFieldDefinition> kNoKeyFields;
  // ---- Range --------------------------------------------------------------------------
  int32_t FBeginSequenceNumber = 0;
  int32_t FEndSequenceNumber = 0;
  std::vector<uint8_t> FBeginBuffer;
  std::vector<uint8_t> FEndBuffer;
  // The leading bytes of each that may be other than zero: a range key is
  // set or cleared over them (PutRangeKey), not over the largest key size.
  size_t FBeginKeyBytes = 0;
  size_t FEndKeyBytes = 0;
  bool FRangeInEffect = false;
  // ---- Fields -------------------------------------------------------------------------
  std::vector<TFieldDefinition> FFieldDefinitions;
  int32_t FLocaleID = 0;
  const uint8_t* FCharMap = nullptr;
  uint16_t FFieldCount = 0;
  uint16_t FRecordSize = 0;
  // Cached updates.
  std::unique_ptr<TCursorCache> FCachedUpdatesCache;
  void* FCacheErrorClientData = nullptr;
  pCacheErrorCallback FCacheErrorCallback = nullptr;
  TCallbackObjectSlot FCallbackRecordObject;
  bool FHasValidityChecks = false;
  bool FHasDefaultValues = false;
  bool FHasExpressionFields = false;
  bool FHasAutoIncFields = false;
  bool FCalculatingFields = false;
  // ---- Text index ---------------------------------------------------------------------
  TLocaleStringList FTextStopWords;
  TCharSet FTextSpaceChars{};
  TCharSet FTextIncludeChars{};
  bool FTextParamsDirty = false;
  bool FTextParamsRead = false;
  // ---- Read-ahead ---------------------------------------------------------------------
  int32_t FRecordsToRead = 1;
  int32_t FReadAheadRecords = 1;
  int32_t FTotalReadAheads = 0;
  int32_t FTotalSizeReadAheads = 0;
  // ---- Parts --------------------------------------------------------------------------
  std::unique_ptr<TCursorFilters> FFilters;
  std::unique_ptr<TBTreeSearch> FSearch;
  std::unique_ptr<TBTreeChange> FChange;
  std::unique_ptr<TCursorNavigation> FNavigation;
  std::unique_ptr<TKeySearch> FKeySearch;
  std::unique_ptr<TIndexBuilder> FIndexBuilder;
  std::unique_ptr<TIndexInspector> FIndexInspector;
  std::unique_ptr<TRecordValues> FRecordValues;
  std::unique_ptr<TRecordOperations> FRecordOperations;
  std::unique_ptr<TFieldExpressions> FFieldExpressions;
  std::unique_ptr<TCursorBookmarks> FBookmarks;
  std::unique_ptr<TCursorLocks> FLocks;
  std::unique_ptr<TCursorBlobs> FBlobs;
  std::unique_ptr<TTextIndexKeys> FTextIndexKeys;
  std::unique_ptr<TCursorRemote> FRemote;
};

}  // namespace nimbra
