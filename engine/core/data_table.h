// TDataTable: one table as one open database of one session has it open,
// shared by that session's cursors on it. It owns the table's three files,
// data (records), index (B-tree pages) and BLOB (block chains), each a block
// cache, and decides how they are named, opened, created, renamed and
// deleted, when cached changes are written and when cached blocks are
// dropped. Cursors and the index and BLOB code reach the files through the
// pass-through accessors below, never directly.
//
// The BLOB file is open exactly while the table is open and its data header
// counts BLOB fields; the accessors of a table without BLOB fields answer 0
// for the BLOB file's values.
//
// An encrypted table's files are enciphered with the table's password
// (DataPassword): each unit (a record, a block, a page, a header or
// definition area) one CBC message from the zero chaining value. For now
// VerifyDigest accepts only the table's own password; the session's
// password list comes with the database owner.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/data_password.h"

namespace nimbra {

class TBlobFile;
class TBlock;
class TDataCursor;
class TDataEngine;
class TDataFile;
class TIndexFile;
class TPage;
class TRecord;
struct TBlobHeader;
struct TDataHeader;
struct TFieldDefinition;
struct TIndexDefinition;
struct TIndexHeader;

class TDataTable {
 public:
  TDataTable(TDataEngine& Engine, std::string TableName, std::string DataDirectoryName);
  TDataTable(const TDataTable&) = delete;
  TDataTable& operator=(const TDataTable&) = delete;
  virtual ~TDataTable();

  TDataEngine& DataEngine() const { return FDataEngine; }
  const std::string& TableName() const { return FTableName; }
  // The name errors use.
  const std::string& ProperTableName() const { return FTableName; }
  const std::string& ProperDataDirectoryName() const { return FDataDirectoryName; }

  // ---- The owned files -------------------------------------------------------------
  TDataFile& DataFile() const { return *FDataFile; }
  TIndexFile& IndexFile() const { return *FIndexFile; }
  TBlobFile& BlobFile() const { return *FBlobFile; }

  // Set by the table's open.
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value) { FExclusive = Value; }
  bool MarkedReadOnly() const { return FMarkedReadOnly; }
  void SetMarkedReadOnly(bool Value) { FMarkedReadOnly = Value; }

  bool InTransaction() const { return FInTransaction; }
  bool WrittenTo() const { return FWrittenTo; }
  void SetWrittenTo(bool Value) { FWrittenTo = Value; }
  // Local tables only, so far.
  bool IsRemote() const { return false; }

  // The session's settings; their defaults while the table has no session.
  bool StrictChangeDetection() const { return FStrictChangeDetection; }
  bool ForceBufferFlush() const { return FForceBufferFlush; }

  TDataPassword& DataPassword() { return FDataPassword; }
  const TDataPassword& DataPassword() const { return FDataPassword; }
  // Whole 8-byte blocks of Buffer in place; a shorter tail stays plain.
  void Encrypt(uint8_t* Buffer, size_t Size) const { FDataPassword.Encrypt(Buffer, Size); }
  void Decrypt(uint8_t* Buffer, size_t Size) const { FDataPassword.Decrypt(Buffer, Size); }
  // The stored digest of an encrypted file must be the table password's:
  // 10498 naming the table and database otherwise.
  void VerifyDigest(const std::array<uint8_t, 16>& Digest);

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
  bool GetPage(TDataCursor* DataCursor, uint8_t DefinitionPos, int32_t PageNum, TPage*& PageToGet);
  void PutPage(TPage* PageToRelease);
  std::unique_ptr<TPage> CreatePage(uint8_t IndexPos);
  static void FreePage(std::unique_ptr<TPage>& ExistingPage);
  std::unique_ptr<TRecord> CreateRecord();
  static void FreeRecord(std::unique_ptr<TRecord>& ExistingRecord);
  bool GetRecord(TDataCursor* DataCursor, int32_t RecordNum, bool ReadAhead, uint8_t Direction,
                 TRecord*& RecordToGet);
  void PutRecord(TRecord* RecordToRelease);
  bool GetBlock(TDataCursor* DataCursor, int32_t BlockNum, bool ReadAhead, uint8_t Direction, TBlock*& BlockToGet);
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
  // The table read lock; true when it was taken now and another process
  // changed the table. False without a lock-file entry.
  virtual bool ReadLockTable();
  // ---- End of locks and change detection ----------------------------------------------

  // Tests only, until sessions and transactions exist.
  void SetInTransactionForTest(bool Value) { FInTransaction = Value; }
  void SetSessionSettingsForTest(bool StrictChangeDetection, bool ForceBufferFlush) {
    FStrictChangeDetection = StrictChangeDetection;
    FForceBufferFlush = ForceBufferFlush;
  }

 private:
  bool HasBlobFields() const;

  TDataEngine& FDataEngine;
  std::string FTableName;
  std::string FDataDirectoryName;
  bool FExclusive = false;
  bool FMarkedReadOnly = false;
  bool FInTransaction = false;
  bool FWrittenTo = false;
  bool FStrictChangeDetection = false;
  bool FForceBufferFlush = false;
  TDataPassword FDataPassword;
  // The index and BLOB files keep references into the data file, so it is
  // made first and freed last.
  std::unique_ptr<TDataFile> FDataFile;
  std::unique_ptr<TIndexFile> FIndexFile;
  std::unique_ptr<TBlobFile> FBlobFile;
};

}  // namespace nimbra
