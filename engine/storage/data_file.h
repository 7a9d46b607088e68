// TDataFile: a table's data file on the block cache; its blocks are the
// records (TRecord). Layout: the 512-byte TDataHeader, FieldCount 768-byte
// field definitions from offset 512, then record n at 512 + 768 x FieldCount
// + (n - 1) x RecordLength (the byte formats are in data_records.h).
//
// Creating: CreateFile gives a version 6 header with the engine's signature
// and NextEndingRecord 1; the creator then sets the definitions
// (SetFieldDefinitions) and header values (UpdateHeader) and writes both.
// Opening refuses, and leaves the file closed: another version (12035 for an
// older one the engine knows, else 12036), a foreign signature (12036), more
// than 1024 fields (8961), an encrypted table whose stored digest is not the
// table password's (10498), a header or definition area cut short (9217). A
// RecordLength below 25 serves no record (8962).
//
// Encrypted tables: the header stays plain; the definition area is
// enciphered as one unit, each record on its own (through the table).
//
// The counters are kept in the header; every writer marks it dirty. Record,
// table and semaphore locks are byte ranges of the engine's lock map
// (data_lock_ranges.h); each returns whether the lock was granted.
//
// A remote table's data file opens no file: it holds what the server sends
// (TakeRemoteHeader, SetVariableTableInfo), read from the replies by the
// engine core (engine/core/remote_table_info.h).
//
// The free-record chain, kept by the cursor with these primitives: a new
// record takes NextFreeRecordNumber; when that is NextEndingRecord the cache
// appends it, otherwise TakeFreeRecord takes it off the chain. A deleted
// record gets status 1 and becomes the head (FreeRecord).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/buffered_file.h"
#include "engine/storage/data_record.h"
#include "engine/storage/data_records.h"
#include "engine/storage/index_records.h"

namespace nimbra {

inline constexpr int kMaxBlobFieldCount = 256;
inline constexpr int32_t kMaxRecordLength = 65534;

// The counters of a remote table that every cursor reply carries, as sent:
// RecordsUsed, LastAutoIncID, LastUpdated (the stored value + 693594.0) and
// RecordCount.
struct TVariableTableInfo {
  int32_t RecordsUsed = 0;
  int32_t LastAutoIncID = 0;
  double LastUpdated = 0;
  int32_t RecordCount = 0;
};

class TDataFile : public TBufferedFile {
 public:
  explicit TDataFile(TStorageTable& Table);

  void CreateFile() override;
  void OpenFile() override;
  void CloseFile() override;

  // ---- The block cache's values ----------------------------------------------
  std::unique_ptr<TBuffer> NewBuffer() override;
  [[noreturn]] void RaiseBuffersCorrupt() override;
  void CheckFileFull() override;
  void IncBlocksUsed() override;
  // The engine's data buffer size and count; a query's result table keeps
  // at least kResultSetCacheBytes of records (its rows are written once and
  // read back in another order, and nobody else reads the file).
  int32_t MaxBufferCount() override;
  static constexpr int64_t kResultSetCacheBytes = 16 << 20;
  void SetResultSetCache(bool Value) { FResultSetCache = Value; }
  int32_t ReadAheadBufferCount() override;
  int32_t IOBlockSize() override { return FHeader.RecordLength; }
  int32_t BufferSize() override { return FHeader.RecordLength; }
  int64_t HeaderSize() override;
  int32_t IOBlocksUsed() override { return FHeader.NextEndingRecord - 1; }
  int32_t LastUpdateStamp() override { return FHeader.UpdateStamp; }
  uint8_t MRUBuffers() override { return 4; }
  uint8_t BufferExpand() override { return 64; }
  // The calling cursor's count for its position (1 without a cursor).
  int32_t ReadAheadCount(TStorageCursor* Cursor, uint8_t Direction) override;
  // The records of 4,096 bytes of the file (a record read in an order that
  // is not the records' own, such as a key search or an index walk over
  // scattered records, brings its neighbours along while the cache has
  // room).
  int32_t ClusterSize() override;
  int32_t BufferObjectSize() override;

  // ---- Header --------------------------------------------------------------------
  void ReadHeader() override;
  // When ForceHeader or dirty: stamp + 1, LastUpdated from the clock, the
  // 512 bytes written; true. Otherwise false and nothing written.
  bool WriteHeader(bool ForceHeader) override;
  void UpdateHeaderStamp() override;
  // Empties the table; LastBlobSignature stays.
  void ClearHeader() override;
  // 8961 (or 15878 for a locale not installed) when header and
  // definitions disagree with each other or the file's size.
  void CheckHeader() override;
  // Logs through the cursor's DoLog (nothing without a cursor). Repair
  // cuts a partial record at the end and writes header and definitions;
  // verify writes nothing and leaves nothing dirty. A repair that meets a
  // finding no rule fixes (the field layout, the page or block size
  // unknown) is refused: it logs the findings, those marked ", error cannot
  // be fixed", changes nothing and HeaderRepairRefused tells.
  bool RepairHeader(TStorageCursor* Cursor, bool VerifyOnly) override;
  bool HeaderRepairRefused() const { return FHeaderRepairRefused; }
  bool CheckForChanges() override;
  void SetUpdateStamp(int32_t Value) override;
  void SaveHeaderStateTo(std::vector<uint8_t>& State) override;
  void RestoreHeaderState(const std::vector<uint8_t>& State) override;
  void KeepOperationHeader() override { FOperationHeaderCopy = FHeader; }
  void RestoreOperationHeader() override { FHeader = FOperationHeaderCopy; }

  const TDataHeader& Header() const { return FHeader; }
  bool HeaderIsDirty() const { return FHeader.IsDirty; }
  void UpdateHeader(int32_t NewLocaleID, uint16_t NewUserMajorVersion, uint16_t NewUserMinorVersion,
                    bool NewEncrypted, const std::array<uint8_t, 16>& NewDigest, const std::string& NewDescription,
                    int32_t NewIndexPageSize, int32_t NewBlobBlockSize, int32_t NewLastAutoIncID);

  // ---- Field definitions ------------------------------------------------------
  // For a new file: the definitions as given (DataSize and Offset already
  // computed), FieldCount, BlobFieldCount (9498 past 256) and RecordLength
  // (9477 past 65534).
  void SetFieldDefinitions(const std::vector<TFieldDefinition>& Definitions);
  // Reads FieldCount definitions in one read (9217 when cut short).
  void ReadFieldDefinitions();
  // Only when they changed; true when written.
  bool WriteFieldDefinitions();
  bool FieldsAreDirty() const { return FFieldsAreDirty; }
  // Field 1 first; the same vector object for the file's lifetime.
  const std::vector<TFieldDefinition>& FieldDefinitions() const { return FFieldDefinitions; }
  // Position 1..FieldCount, or the implicit 0xFFFF / 0xFFFE; nullptr else.
  TFieldDefinition* GetFieldDefinitionByPos(uint16_t FieldIndex);
  // Sets the found definition's FieldPos; nullptr when absent.
  TFieldDefinition* GetFieldDefinitionByNumber(uint16_t FieldNum);
  // "RecordID", "RecordHash", else the first name equal ignoring case.
  TFieldDefinition* GetFieldDefinitionByName(const std::string& NameOfField);
  // 0xFFFF / 0xFFFE for the implicit names, the position, or 0.
  uint16_t GetFieldNumber(const std::string& NameOfField);
  // Name, subtype, description, required, minimum, maximum and default of
  // the definition at FieldIndex; type, sizes and offset stay.
  void UpdateFieldDefinitionByPos(uint16_t FieldIndex, const TFieldDefinition& Definition);

  // ---- A remote table ----------------------------------------------------------
  // The header and field definitions its server sent, taken over whole
  // (not dirty).
  void TakeRemoteHeader(TDataHeader Header, std::vector<TFieldDefinition> Definitions);
  // Records used (NextEndingRecord is one more), LastAutoIncID, the
  // last-updated date-time (stored less 693594.0) and RecordCount.
  void SetVariableTableInfo(const TVariableTableInfo& Info);

  // ---- Counters ------------------------------------------------------------------
  int32_t RecordCount() const { return FHeader.RecordCount; }
  void SetRecordCount(int32_t Value);
  void IncRecordCount();
  void DecRecordCount();
  // NextFreeRecord when the chain is not empty, else NextEndingRecord.
  int32_t NextFreeRecordNumber() const;
  void SetNextFreeRecordNumber(int32_t Value);
  int32_t LastRecordID() const { return FHeader.LastRecordID; }
  void SetLastRecordID(int32_t Value);
  // The next ID (2147483647 is followed by 1).
  int32_t NextRecordID();
  int32_t LastAutoIncID() const { return FHeader.LastAutoIncID; }
  void SetLastAutoIncID(int32_t Value);
  int32_t LastBlobSignature() const { return FHeader.LastBlobSignature; }
  void SetLastBlobSignature(int32_t Value);
  int32_t NextBlobSignature();

  // ---- Appending records at once ------------------------------------------------
  // Count records (RecordLength bytes each, as a record's buffer holds
  // them) after the last one, with one write and no buffer per record
  // (TBufferedFile::AppendBlocks: an exclusive table outside a transaction
  // and an operation); an encrypted table's are enciphered on the way.
  // The header's RecordCount and record IDs are the caller's.
  void AppendRecords(const uint8_t* Records, int32_t Count);

  // ---- Free-record chain ---------------------------------------------------------
  // Record is the chain's head (NextFreeRecord): its link becomes the new
  // head. A link that is neither 0 nor a record in the file raises 8962, so
  // a damaged chain never hands out a live record.
  void TakeFreeRecord(const TRecord& Record);
  // Record becomes deleted and the chain's new head.
  void FreeRecord(TRecord& Record);

  // ---- Read-only header values ----------------------------------------------
  uint16_t FieldCount() const { return FHeader.FieldCount; }
  uint16_t BlobFieldCount() const { return FHeader.BlobFieldCount; }
  int32_t BlobBlockSize() const { return FHeader.BlobBlockSize; }
  int32_t IndexPageSize() const { return FHeader.IndexPageSize; }
  int32_t LocaleID() const { return FHeader.LocaleID; }
  uint16_t UserMajorVersion() const { return FHeader.UserMajorVersion; }
  uint16_t UserMinorVersion() const { return FHeader.UserMinorVersion; }
  uint8_t VersionNum() const { return FHeader.VersionNum; }
  bool Encrypted() const { return FHeader.Encrypted; }
  const std::string& Description() const { return FHeader.Description; }
  // The stored value + 693594.0: the local date-time of the last write.
  double LastUpdated() const;
  uint16_t RecordLength() const { return FHeader.RecordLength; }

  // ---- Locks --------------------------------------------------------------------
  bool LockRecord(int32_t RecordToLock);
  bool UnlockRecord(int32_t RecordToUnlock);
  // Takes the locks of records First .. Last, none held, at once: each a
  // lock of its own, as LockRecord takes it.
  bool LockRecords(int32_t First, int32_t Last);
  // Releases the locks of records First .. Last, each held, at once.
  bool UnlockRecords(int32_t First, int32_t Last);
  bool LockTable();
  bool UnlockTable();
  bool LockSemaphore(int32_t SemaphoreToLock);
  bool UnlockSemaphore(int32_t SemaphoreToUnlock);

  // The engine's error Code naming the table and its database.
  [[noreturn]] void RaiseTableError(uint16_t Code);

 protected:
  void DecodeRunBlock(uint8_t* Bytes) override;

 private:
  std::optional<THeaderLayout> HeaderLayout() const override;
  bool FResultSetCache = false;
  void ResetHeader();
  void ReadHeaderBytes();
  void MarkHeaderDirty() { FHeader.IsDirty = true; }

  TDataHeader FHeader;
  std::vector<uint8_t> FEnciphered;  // AppendRecords' file bytes of an encrypted table
  TDataHeader FOperationHeaderCopy;  // the header when the running operation began
  bool FFieldsAreDirty = false;
  bool FHeaderRepairRefused = false;
  std::vector<TFieldDefinition> FFieldDefinitions;  // position 1 at index 0
  TFieldDefinition FRecordIDField;
  TFieldDefinition FRecordHashField;
};

}  // namespace nimbra
