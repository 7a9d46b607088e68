// TDataTable: one table as one open database (TDataDirectory) of one
// session has it open, shared by that session's cursors on it. It owns the
// table's three files, data (records), index (B-tree pages) and BLOB (block
// chains), each a block cache, and decides how they are named, opened,
// created, renamed and deleted, when cached changes are written and when
// cached blocks are dropped. Cursors and the index and BLOB code reach the
// files through the pass-through accessors below, never directly.
//
// Files: the database's Directory + the table name with the engine's data,
// index and BLOB extensions (the temporary ones for a Temporary table). The
// BLOB file is open exactly while the table is open and its data header
// counts BLOB fields; the accessors of a table without BLOB fields answer 0
// for the BLOB file's values.
//
// Opening: a missing index file (11010) is re-created with the default
// definitions (the automatic primary index and the full-text slot) and
// MissingIndex is set, so the opening cursor rebuilds the primary index; a
// re-creation that fails deletes its half-made file, so the next open tries
// again. Any other failure closes the table again, passes the error on and
// leaves the files as they were. The headers are read under the table's lock-file read
// lock (none for an exclusive or marked read-only table).
//
// Writing: FlushBuffers writes the changed blocks, headers and definitions;
// any index or BLOB header write also rewrites the data header, whose
// UpdateStamp is the one stamp other sessions compare. A forced flush
// (ForceOSFlush or the session's ForceBufferFlush) writes the blocks of all
// open files, syncs them, then the headers and definitions with the data
// header last, and syncs again, so no synced header describes unsynced
// blocks. Inside a transaction nothing is written: the stamps only advance
// in memory.
//
// Encrypted tables: every unit but the data header is enciphered with the
// table's password (DataPassword), one CBC message per unit. The password is
// found among the session's passwords by the digest the data header stores,
// else through the session's password callback, else 10498.
//
// Remote tables (the session is remote): no file is opened. Open and close
// only count the users and set IsOpen, a close releases the in-memory lock
// bookkeeping; the files' objects hold what the server sends
// (UnpackStaticTableInfo: read-only flags, headers, password from 4.16,
// definitions; UnpackVariableTableInfo: the counters that move).
//
// Use counts are 32-bit: a wrap would close the table under its users. One
// session, one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/data_password.h"
#include "engine/core/table_open_checks.h"
#include "engine/storage/btree_counters.h"
#include "engine/storage/data_records.h"
#include "engine/storage/index_records.h"
#include "engine/storage/storage_table.h"
#include "engine/util/data_bitmap.h"

namespace nimbra {

class TBlobFile;
class TBufferedFile;
class TBlock;
class TDataDirectory;
class TDataEngine;
class TDataFile;
struct TVariableTableInfo;
class TDataSession;
class TDataTableLocks;
class TIndexFile;
class TPage;
class TRecord;
class TStorageCursor;
class TWireReader;
struct TBlobHeader;

// What a new table is made of: the values of its data header, its fields
// (offsets and data sizes already computed) and its index definitions
// (slot 0 the primary index, 1..NumberOfIndexes the secondary ones, 31 the
// full-text slot). LastAutoIncID -1 stands for 0.
struct TDataTableDefinition {
  TDataTableDefinition();

  int32_t LocaleID = 0;
  uint16_t UserMajorVersion = 0;
  uint16_t UserMinorVersion = 0;
  bool Encrypted = false;
  std::string Password;
  std::string Description;
  int32_t IndexPageSize = 1024;
  int32_t BlobBlockSize = 512;
  int32_t LastAutoIncID = 0;
  std::vector<TFieldDefinition> FieldDefinitions;
  uint8_t NumberOfIndexes = 0;
  // Slot 0 starts as the automatic primary index, slot 31 as the default
  // full-text slot.
  std::array<TIndexDefinition, kIndexDefinitionCount> IndexDefinitions{};
};

class TDataTable : public TStorageTable {
 public:
  // The table named TableName of Owner; nothing is opened.
  explicit TDataTable(TDataDirectory& Owner, std::string TableName = {});
  TDataTable(const TDataTable&) = delete;
  TDataTable& operator=(const TDataTable&) = delete;
  // CloseTable (FreeIfTemporary, not a system close), also with users left:
  // nothing could release its locks later. Errors are dropped.
  virtual ~TDataTable();

  TDataDirectory& DataDirectory() const { return FDataDirectory; }
  TDataSession& DataSession() const;
  TDataEngine& DataEngine() const;
  // TableName, ErrorTableName and ProperTableName: TStorageTable.
  std::string ProperDataDirectoryName() const override;
  bool IsRemote() const;
  bool Connected() const;

  // ---- The owned files -------------------------------------------------------------
  TDataFile& DataFile() const { return *FDataFile; }
  TIndexFile& IndexFile() const { return *FIndexFile; }
  TBlobFile& BlobFile() const { return *FBlobFile; }

  // ---- State -------------------------------------------------------------------------
  uint32_t UseCount() const { return FUseCount; }
  uint32_t ClientUseCount() const { return FClientUseCount; }
  void IncUseCount() { ++FUseCount; }
  void DecUseCount() {
    if (FUseCount > 0) --FUseCount;
  }
  void IncClientUseCount() { ++FClientUseCount; }
  void DecClientUseCount() {
    if (FClientUseCount > 0) --FClientUseCount;
  }
  bool IsOpen() const { return FIsOpen; }
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value) { FExclusive = Value; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  // A file of the table is marked read-only; the table is then read-only.
  bool MarkedReadOnly() const { return FMarkedReadOnly; }
  void SetMarkedReadOnly(bool Value) { FMarkedReadOnly = Value; }
  bool Temporary() const { return FTemporary; }
  void SetTemporary(bool Value) { FTemporary = Value; }
  // The index file was missing at open (or, opened to be rebuilt, could not
  // be read) and was re-created empty.
  bool MissingIndex() const { return FMissingIndex; }
  // Why the index file re-created by an open that rebuilds unreadable
  // indexes could not be read (the error's text); empty otherwise. Its
  // definitions were kept, or replaced by the automatic primary index.
  const std::string& UnreadableIndexError() const { return FUnreadableIndexError; }
  bool UnreadableIndexDefinitionsKept() const { return FUnreadableIndexDefinitionsKept; }
  // The lock-file entry; nullptr for an exclusive or marked read-only table.
  TDataTableLocks* DataTableLocks() const { return FDataTableLocks; }
  // InTransaction, WrittenTo and SetWrittenTo: TStorageTable.

  // The session's settings.
  bool StrictChangeDetection() const override;
  bool ForceBufferFlush() const override;

  // ---- Opening, closing, creating, deleting, renaming ------------------------------------
  void Reset() {}
  // Names the files and gives them the table's open mode and the
  // database's storage; a result set's index file keeps every page cached.
  void AssignTableParams(bool UseTemporaryFlag, bool IsResultSet);
  // Unless SystemOpen the use count rises; an open table stays as it is.
  void OpenTable(bool SystemOpen, TTableOpenChecks Checks);
  // Unless SystemOpen the use count falls; the last user outside a
  // transaction closes the table: an exclusive writable one writes its
  // changes first (a temporary one drops them with FreeIfTemporary), the
  // locks go, and the files close unless the database keeps tables open
  // (not for a system close or an exclusive table).
  void CloseTable(bool FreeIfTemporary, bool SystemOpen);
  // Creates the three files (the BLOB file only with BLOB fields) and
  // leaves the table open with one user; a failure closes and deletes what
  // was created. An encrypted table's password is added to the session.
  void CreateTable(const TDataTableDefinition& Definition, bool UseTemporaryFlag, bool IsResultSet);
  // The data and index files (each raises when it fails, 11010 when
  // missing), and the BLOB file when it exists.
  void DeleteTable();
  // Each file that exists moves to NewDataDirectory's folder under
  // NewTableName, with the backup extensions when BackupExtensions (an
  // existing file of that name is deleted first).
  void RenameTable(TDataDirectory& NewDataDirectory, const std::string& NewTableName, bool BackupExtensions);
  // Empties the table: headers cleared, every cached buffer dropped.
  void EmptyTable();
  // Clears the index header and drops the cached pages.
  void EmptyIndex();
  // A plain copy of the index file in TempDataDirectory (the index backup
  // extension), kept while the table is restructured or repaired.
  void InternalBackupIndex(TDataDirectory& TempDataDirectory);
  // Unless RemoveOnly the copy goes back over the open index file; then
  // with RemoveBackup it is deleted, otherwise a copy kept in another
  // database moves to the table's own folder.
  void InternalRestoreIndex(TDataDirectory& TempDataDirectory, bool RemoveOnly, bool RemoveBackup);

  // ---- A remote table ------------------------------------------------------------------------
  // ReadOnly (1), MarkedReadOnly (1; it makes the table read-only), then
  // the data, index and BLOB files' static information, in that order.
  // 15002 for counts past their bounds or values of other widths.
  void UnpackStaticTableInfo(TWireReader& Reader, int64_t RemoteEngineVersion);
  // The data file's four variable values from a reply (the session's
  // current one) or from the cursor's saved reply.
  void UnpackVariableTableInfo(TWireReader& Reader);
  // The four values read before (ReadVariableTableInfo,
  // remote_table_info.h), kept once the rest of their reply has passed its
  // checks.
  void SetVariableTableInfo(const TVariableTableInfo& Info);

  // ---- Writing and dropping cached changes ------------------------------------------------
  void FlushBuffers(bool AdjustBuffers, bool ForceDataHeader, bool ForceIndexHeader, bool ForceBlobHeader,
                    bool ForceOSFlush);
  // Advances the selected open files' stamps in memory; headers dirty.
  void UpdateHeaderStamps(bool UpdateDataHeader, bool UpdateIndexHeader, bool UpdateBlobHeader);
  // Drops every cached block of the open files, changed or not.
  void FreeBuffers(bool AdjustBuffers, bool ReadHeaders, bool ReadIndexes);
  // Syncs the open files, unless the table is read-only or the session
  // syncs after every write anyway.
  void FlushOSBuffers();

  // ---- Headers -------------------------------------------------------------------------------
  void ReadHeaders();
  // The data file's, the index file's unless MissingIndex, the BLOB file's
  // with BLOB fields.
  void CheckHeaders();
  // Each file's repair, or with VerifyOnly its verification, which writes
  // nothing and leaves nothing to write later. BlobValid is true without
  // BLOB fields. False when the data header's repair is refused (a finding
  // no rule fixes, TDataFile::RepairHeader): then nothing is written, and
  // the index and BLOB headers, which that header's layout and sizes
  // describe, are left unjudged and invalid.
  bool RepairHeaders(TStorageCursor* Cursor, bool VerifyOnly, bool& DataValid, bool& IndexValid, bool& BlobValid);
  void ClearHeaders();
  void ClearIndexHeader();
  // The data header's settings; the digest of NewPassword when NewEncrypted
  // (the password must be the session's or come from the callback).
  void UpdateDataHeader(int32_t NewLocaleID, uint16_t NewUserMajorVersion, uint16_t NewUserMinorVersion,
                        bool NewEncrypted, const std::string& NewPassword, const std::string& NewDescription,
                        int32_t NewIndexPageSize, int32_t NewBlobBlockSize, int32_t NewLastAutoIncID);

  // ---- Passwords -----------------------------------------------------------------------------
  // The table's password; its text is Password().
  TDataPassword& DataPassword() { return FDataPassword; }
  const TDataPassword& DataPassword() const { return FDataPassword; }
  const std::string& Password() const { return FDataPassword.Password(); }
  // Whole 8-byte blocks of Buffer in place; a shorter tail stays plain.
  void Encrypt(uint8_t* Buffer, size_t Size) const override { FDataPassword.Encrypt(Buffer, Size); }
  void Decrypt(uint8_t* Buffer, size_t Size) const override { FDataPassword.Decrypt(Buffer, Size); }
  // The session's password matching a stored digest becomes the table's;
  // without one the password callback is asked until it gives up: 10498.
  void VerifyDigest(const std::array<uint8_t, 16>& Value) override;
  TDataPassword* CheckForDigest(const std::array<uint8_t, 16>& Value) const;
  // The session's password of that text becomes the table's (asking as
  // above); returns its digest in the stored, enciphered form.
  std::array<uint8_t, 16> GetDigestForPassword(const std::string& Value);
  TDataPassword* GetDataPassword(const std::string& Value) const;
  // The session's password callback: true when a password was added.
  bool AskForPassword();

  // ---- Accessors: one-line forwards to the files -------------------------------------
  // Header values of the data file.
  int32_t RecordCount() const;
  void SetRecordCount(int32_t Value);
  void IncRecordCount();
  void DecRecordCount();
  uint16_t FieldCount() const;
  uint16_t BlobFieldCount() const;
  uint16_t RecordSize() const;
  uint16_t RecordBufferSize() const;
  int32_t BlobBlockSize() const;
  int32_t BlobBlockBufferSize() const;
  int32_t IndexPageSize() const;
  int32_t IndexPageBufferSize() const;
  int32_t LocaleID() const;
  uint16_t UserMajorVersion() const;
  uint16_t UserMinorVersion() const;
  uint8_t VersionNum() const;
  const std::string& Description() const;
  double LastUpdated() const;
  bool Encrypted() const;
  // Header values of the index file.
  uint8_t IndexCount() const;
  void SetIndexCount(uint8_t Value);
  bool AutoPrimaryIndex() const;

  // Blocks in use, stamps, cache counters and sizes; the BLOB file's are 0
  // without BLOB fields.
  int32_t PhysicalRecordsUsed() const;
  int32_t PhysicalPagesUsed() const;
  int32_t PhysicalBlocksUsed() const;
  int32_t LastDataUpdateStamp() const;
  int32_t LastIndexUpdateStamp() const;
  int32_t LastBlobUpdateStamp() const;
  int32_t DataCacheHits() const;
  int32_t DataCacheMisses() const;
  int32_t DataReads() const;
  int32_t DataWrites() const;
  int32_t IndexCacheHits() const;
  int32_t IndexCacheMisses() const;
  int32_t IndexReads() const;
  int32_t IndexWrites() const;
  int32_t BlobCacheHits() const;
  int32_t BlobCacheMisses() const;
  int32_t BlobReads() const;
  int32_t BlobWrites() const;
  int64_t DataFileSize() const;
  int64_t IndexFileSize() const;
  int64_t BlobFileSize() const;

  // Field definitions (position 1..FieldCount, or the implicit RecordID
  // 0xFFFF and RecordHash 0xFFFE); nullptr / 0 when absent.
  TFieldDefinition* GetFieldDefinitionByPos(uint16_t FieldIndex);
  void UpdateFieldDefinitionByPos(uint16_t FieldIndex, const TFieldDefinition& Definition);
  TFieldDefinition* GetFieldDefinitionByNumber(uint16_t FieldNum);
  TFieldDefinition* GetFieldDefinitionByName(const std::string& NameOfField);
  uint16_t GetFieldNumber(const std::string& NameOfField);

  // Index definitions: 0 primary, 1..30 secondary, 31 full-text; nullptr
  // for any other position.
  const TIndexDefinition* GetIndexDefinition(uint8_t CurIndexPos) const;
  void SetIndexDefinition(uint8_t CurIndexPos, const TIndexDefinition& Definition);
  void UpdateIndexDefinition(uint8_t CurIndexPos, const TIndexDefinition& Definition);
  bool IndexExists(const std::string& NewName) const;
  void AddPrimaryIndex(const TIndexDefinition& NewIndexDefinition);
  void AddSecondaryIndex(const TIndexDefinition& NewIndexDefinition);
  void DeleteIndex(uint8_t CurIndexPos, bool AdjustIndexDefinitions);
  int32_t GetRootPageNumber(uint8_t IndexPos) const;
  void SetRootPageNumber(uint8_t IndexPos, int32_t Value);
  int32_t GetDataRootPageNumber(uint8_t IndexPos) const;
  void SetDataRootPageNumber(uint8_t IndexPos, int32_t Value);
  int32_t GetNextFreePageNumber() const;
  void SetNextFreePageNumber(int32_t Value);

  // Cached pages, records and blocks: Get holds one (false, nothing held,
  // when another process changed the table: refresh and retry), Put gives
  // it back. Create makes an uncached, initialised object; Free frees it
  // and clears the variable.
  bool GetPage(TStorageCursor* Cursor, uint8_t DefinitionPos, int32_t PageNum, TPage*& PageToGet);
  void PutPage(TPage* PageToRelease);
  std::unique_ptr<TPage> CreatePage(uint8_t IndexPos);
  static void FreePage(std::unique_ptr<TPage>& ExistingPage);
  std::unique_ptr<TRecord> CreateRecord();
  static void FreeRecord(std::unique_ptr<TRecord>& ExistingRecord);
  bool GetRecord(TStorageCursor* Cursor, int32_t RecordNum, bool ReadAhead, uint8_t Direction,
                 TRecord*& RecordToGet);
  void PutRecord(TRecord* RecordToRelease);
  // A record's bytes to copy, valid until the next call into the data
  // cache (TBufferedFile::PeekBlock); nullptr when a miss found another
  // process's change.
  const uint8_t* PeekRecord(TStorageCursor* Cursor, int32_t RecordNum, uint8_t Direction);
  bool GetBlock(TStorageCursor* Cursor, int32_t BlockNum, bool ReadAhead, uint8_t Direction, TBlock*& BlockToGet);
  void PutBlock(TBlock* BlockToRelease);

  // Counters of the data header; the Next... values wrap from 2,147,483,647
  // to 1, are stored and flag the header.
  int32_t GetLastRecordID() const;
  void SetLastRecordID(int32_t Value);
  int32_t GetNextRecordID();
  int32_t GetLastAutoIncID() const;
  void SetLastAutoIncID(int32_t Value);
  int32_t GetLastBlobSignature() const;
  void SetLastBlobSignature(int32_t Value);
  int32_t GetNextBlobSignature();
  // The free chain's head, else the next number at the end of the file.
  int32_t GetNextFreeRecordNumber() const;
  void SetNextFreeRecordNumber(int32_t Value);
  int32_t GetNextFreeBlockNumber() const;
  void SetNextFreeBlockNumber(int32_t Value);

  // Copies of the in-memory headers; GetBlobHeader leaves Header untouched
  // without BLOB fields.
  void GetDataHeader(TDataHeader& Header) const;
  void GetIndexHeader(TIndexHeader& Header) const;
  void GetBlobHeader(TBlobHeader& Header) const;

  // ---- Locks and change detection ----------------------------------------------------
  // Two layers (bodies in data_table_record_locks.cpp):
  // - the lock-file locks of the table's entry (DataTableLocks; without one,
  //   for an exclusive or marked read-only table, they are no-ops returning
  //   false): the read lock for reads from disk, the write lock (with the
  //   transaction byte outside a transaction) for changes. Newly taking
  //   either runs change detection;
  // - the data-file locks users ask for: record locks, the table lock and
  //   semaphores 1..1024, retried the session's LockRetries times LockWait
  //   ms apart (through the clock's SleepFor).
  // Change detection re-reads the data header; only when its update stamp
  // moved are the cached records, index pages and BLOB blocks dropped and
  // the index and BLOB headers re-read. True then: the cursors resync.
  //
  // Bitmaps keep this table's own repeated requests from the OS: a record
  // locked twice through one table raises 10258, LockTable with records
  // locked or the table locked raises 10241, a semaphore held already gives
  // false at once. Inside a transaction unlocks are deferred (the OS lock
  // stays) until UnlockAll(true) at its end. Record numbers outside 1..the
  // engine's record lock range raise 10258 on lock and 10242 on unlock;
  // semaphore numbers outside 1..1024 give false, and so does unlocking a
  // semaphore this table does not hold (another session's stays held).
  //
  // A lock whose change detection raises is given back before the error
  // passes on, and a detection that fails half-way leaves the old data
  // header in place, so the next lock detects the change again.
  //
  // The table read lock; true when it was taken now and another process
  // changed the table. False without a lock-file entry or under the table
  // lock.
  virtual bool ReadLockTable();
  void ReadUnlockTable();
  // A long read (a query's row loop) keeps the read lock from one read to
  // the next: while held, ReadUnlockTable leaves it taken, so reads in
  // between lock nothing and detect no change (nobody can write). Holds
  // nest (cursors of one session share the table); the last release gives
  // the lock back. The holder takes the lock itself (ReadLockTable).
  void HoldReadLock() { ++FReadLockHolds; }
  void ReleaseReadLockHold();
  bool ReadLockHeld() const { return FReadLockHolds > 0; }
  // 10227 (at once while this table holds its own read lock) when refused.
  bool WriteLockTable();
  void WriteUnlockTable();
  bool PerformChangeDetection();
  // True when change detection found changes; the read lock taken here
  // stays for the caller (ReadUnlockTable). A refused lock leaves the table
  // without its read lock.
  bool LockRecord(int32_t RecordToLock);
  void UnlockRecord(int32_t RecordToUnlock);
  // Every record lock and the table lock; with TransactionLocks the ones
  // whose unlock was deferred in the transaction just ended (outside a
  // transaction, each run of consecutive records goes to the OS at once).
  void UnlockAll(bool TransactionLocks);
  bool LockTable();
  void UnlockTable();
  bool CheckForRecordLock(int32_t RecordNum) const;
  bool CheckForTransactionRecordLock(int32_t RecordNum) const;
  bool RecordIsLocked(int32_t RecordNum) const { return RecordNum != 0 && CheckForRecordLock(RecordNum); }
  bool TableIsLocked() const { return FTableLock; }
  bool LockSemaphore(int32_t SemaphoreToLock);
  bool UnlockSemaphore(int32_t SemaphoreToUnlock);
  void UnlockAllSemaphores();
  // A record lock, the table lock or a semaphore that users took and still
  // hold (the deferred unlocks of a transaction included).
  bool HoldsUserLocks() const;
  // ---- End of locks and change detection ----------------------------------------------

  // How often the cursors' B-tree code took its rarer paths.
  TBTreeCounters& BTreeCounters() { return FBTreeCounters; }

  // ---- Transactions (called by the database and by its OpenDataTable) ------------------
  // Nothing for a read-only table or one already in a transaction. An
  // exclusive table writes its earlier changes first; a table with a
  // lock-file entry takes its transaction byte (a restricted transaction) or
  // is covered by the database's transaction lock, and detects changes.
  // From then on nothing of the table reaches a file until the commit.
  void StartTransaction();
  // Writes the transaction's changes (with ForceFlush synced as a forced
  // flush is). A restricted transaction's table takes its write region for
  // the flush. With ReleaseLocks the table leaves the transaction, gives
  // its transaction byte back and releases the deferred unlocks; without
  // it the table stays in the transaction with its locks.
  //
  // A flush that fails drops every cached change (the headers are read
  // again), gives its write region back, keeps its transaction byte and
  // leaves the table in the transaction, so the database's rollback ends
  // it; the error passes on. What the failed flush wrote stays written.
  void CommitTransaction(bool ForceFlush, bool ReleaseLocks);
  // Leaves the transaction: every cached block is dropped and the headers
  // are read again, the deferred unlocks are released and a restricted
  // transaction's byte is given back, also when dropping fails (the error
  // passes on).
  void RollbackTransaction();

 private:
  bool HasBlobFields() const;
  // A file still has queued writes or blocks to cut (a rollback whose
  // write-back failed).
  bool HasPendingWrites() const;
  // The open files, the BLOB file only with BLOB fields.
  std::vector<TBufferedFile*> OpenFiles() const;
  void OpenIndexFile(TTableOpenChecks Checks);
  // The empty index file holds Keep's definitions, or without them the
  // automatic primary index and the full-text slot.
  void RecreateIndexFile(const std::optional<TIndexDefinitionSet>& Keep);
  void ReleaseTableLocks();
  void CloseFiles();
  void FlushInPlace(bool AdjustBuffers, bool ForceDataHeader, bool ForceIndexHeader, bool ForceBlobHeader);
  void FlushSynced(bool AdjustBuffers, bool ForceDataHeader, bool ForceIndexHeader, bool ForceBlobHeader);
  std::string IndexBackupName(const TDataDirectory& Directory) const;
  // The commit's flush; with Region the write region taken for it is
  // given back afterwards, also when the flush fails.
  void FlushCommit(bool ForceFlush, bool ReleaseLocks, bool Region);
  [[noreturn]] void RaiseTableError(uint16_t Code) const;

  TDataDirectory& FDataDirectory;
  uint32_t FUseCount = 0;
  uint32_t FClientUseCount = 0;
  bool FIsOpen = false;
  bool FExclusive = false;
  bool FReadOnly = false;
  bool FMarkedReadOnly = false;
  bool FTemporary = false;
  TDataTableLocks* FDataTableLocks = nullptr;
  bool FMissingIndex = false;
  std::string FUnreadableIndexError;
  bool FUnreadableIndexDefinitionsKept = false;
  TDataPassword FDataPassword;
  TBTreeCounters FBTreeCounters;
  // The index and BLOB files keep references into the data file, so it is
  // made first and freed last.
  std::unique_ptr<TDataFile> FDataFile;
  std::unique_ptr<TIndexFile> FIndexFile;
  std::unique_ptr<TBlobFile> FBlobFile;

  // ---- Locks and change detection ----------------------------------------------------
  // Tries a data-file lock once and then up to the session's LockRetries
  // times.
  template <typename TryLock>
  bool RetryDataFileLock(TryLock Try) const;
  // Releases the deferred locks of records First .. Last, all held.
  void UnlockTransactionRun(int32_t First, int32_t Last);
  bool LockAppendRun(int32_t First);
  TDataBitmap FRecordLocks;
  TDataBitmap FTransactionRecordLocks;
  TDataBitmap FSemaphoreLocks;
  bool FTableLock = false;
  int32_t FReadLockHolds = 0;
  bool FTransactionTableLock = false;
  // ---- End of locks and change detection ----------------------------------------------
};

}  // namespace nimbra
