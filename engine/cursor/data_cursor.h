// TDataCursor: one cursor on an open table (TDataTable).
//
// So far it carries what the block cache and the table files call back: its
// table, its open mode, the table read lock taken on a cache miss without
// refreshing the cursor, the stored fields of record buffers and the record
// hash, its current index with the keys built, compared and padded for it,
// index pages taken from and given back to the free chain, the full-text
// parameters, the log of verify and repair, and the read-ahead counts.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/cursor/cursor_callbacks.h"
#include "engine/storage/data_records.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/index_records.h"
#include "engine/storage/md5.h"
#include "engine/util/char_sets.h"
#include "engine/util/locale_string_list.h"

namespace nimbra {

class TDataTable;
class TPage;

class TDataCursor {
 public:
  explicit TDataCursor(TDataTable& Table);
  TDataCursor(const TDataCursor&) = delete;
  TDataCursor& operator=(const TDataCursor&) = delete;
  virtual ~TDataCursor();

  TDataTable& DataTable() const { return FDataTable; }
  bool Exclusive() const { return FExclusive; }
  void SetExclusive(bool Value) { FExclusive = Value; }

  // Unless the cursor is exclusive or its table marked read-only, takes the
  // table read lock and returns whether another process changed the table;
  // false when no lock is taken. The cursor is not refreshed.
  bool ReadLockTableNoRefresh();

  // ---- The cursor and its database (data_cursor_database.cpp) -------------
  // A cursor is registered with its table's database from construction to
  // destruction; the database frees the cursors still registered when it
  // is freed, so a cursor made with new needs no delete of its own.
  void RegisterWithDataDirectory();
  void UnregisterFromDataDirectory();
  // Closes the cursor and releases what it holds; the database resets its
  // cursors when its session resets them.
  void Reset();
  // Every callback the cursor has set takes NewClientData.
  void CheckCallbacks(void* NewClientData);
  // ---- end of the database block ------------------------------------------

  // ---- Services of the table files (data_cursor_services.cpp) --------------
  // The physical record number (bytes 1..4) and the record ID (bytes 5..8)
  // of a record buffer of at least 9 bytes.
  static int32_t GetRecordNo(const uint8_t* RecordBuffer);
  static int32_t GetRecordID(const uint8_t* RecordBuffer);

  // The log of verify and repair: nil removes the callback; DoLog passes
  // one line to it, nothing without one.
  void SetLogCallback(void* ClientData, pLogCallback Callback);
  void DoLog(const std::string& LogMessage);

  // BLOB blocks the value being read or written still needs; set before a
  // block is fetched, it bounds the BLOB file's read-ahead.
  int32_t ReadAheadBlocks() const { return FReadAheadBlocks; }
  void SetReadAheadBlocks(int32_t Value) { FReadAheadBlocks = Value; }
  // Records to read on a data-file miss: 1 until the cursor navigates.
  int32_t CalcReadAheadCount(int32_t Count, uint8_t Direction);
  // The table's BLOB block size less the 18-byte block header.
  int32_t BlobBlockBufferSize() const;

  // Stored fields (data_cursor_fields.cpp). A field is found by position
  // (by number while the table's structure is being altered); 0xFFFF and
  // 0xFFFE are RecordID and RecordHash. 9985 for a field the table lacks.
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
  bool ResultSet() const { return FResultSet; }
  void SetResultSet(bool Value) { FResultSet = Value; }
  bool AlteringStructure() const { return FAlteringStructure; }
  void SetAlteringStructure(bool Value) { FAlteringStructure = Value; }

  // The current index (data_cursor_keys.cpp): 0 primary, 1..30 secondary,
  // 31 full-text, 255 physical order (no key settings). Changing it loads
  // the slot's key settings: 8965 for a slot whose values would overrun
  // the key buffers or disagree with its key fields.
  uint8_t IndexPos() const { return FIndexPos; }
  void SetIndexPos(uint8_t Value);
  // Switches without the refresh the writer does; nothing when unchanged.
  void InternalSetIndexPos(uint8_t Value);
  // The table's definition in a slot (0..31); nullptr for other positions.
  const TIndexDefinition* GetIndexDefinition(uint8_t CurIndexPos) const;
  const std::string& IndexName() const { return FIndexName; }
  uint16_t KeySize() const { return FKeySize; }
  uint8_t KeyFieldCount() const { return FKeyFieldCount; }
  bool KeyUnique() const { return FKeyUnique; }
  bool KeyCaseInsensitive() const { return FKeyCaseInsensitive; }
  // The key of a record buffer for the current index, KeySize bytes into
  // a buffer of kMaxKeySize (4106) bytes. Full-text keys (slot 31) are one
  // per word and built by the text index: here they stay zero.
  void GetKeyValues(const uint8_t* RecordBuffer, uint8_t* KeyBuffer);
  // -1, 0, 1 over the first Length bytes of two keys of the current index.
  int CompareKeys(const uint8_t* Left, const uint8_t* Right, uint32_t Length) const;
  // The key bytes from Length to KeySize become the lowest (highest) the
  // remaining key fields can take in the index's order, so a partial key
  // stands for the first (last) full key it begins.
  void PadKeyLow(uint8_t* KeyBuffer, uint32_t Length) const;
  void PadKeyHigh(uint8_t* KeyBuffer, uint32_t Length) const;

  // Index pages of the current index (data_cursor_pages.cpp). False (and
  // no page) when the cache found that another process changed the table:
  // the caller refreshes and starts again.
  bool Page(int32_t PageNum, TPage*& PageToGet);
  void PutPage(TPage* Page);
  // The free chain's head, else a new page at the end: held, empty, dirty,
  // set up for the current index. A damaged chain raises 8965.
  bool AllocatePage(TPage*& Page);
  // Links a held page into the free chain as its head and gives it back.
  void DeallocatePage(TPage* Page);

  // Full-text parameters (data_cursor_text_params.cpp), kept in the index
  // file's chain of type 4 pages; the engine's defaults when there is none.
  // Read raises 8965 for a damaged chain and clears the dirty mark; Write
  // stores them only when marked dirty; Get reads them once.
  void ReadTextIndexParams();
  void WriteTextIndexParams();
  void GetTextIndexParams();
  // Copies (nil StopWords: none) and marks them dirty.
  void SetTextIndexParams(const plat::TStrings* StopWords, const TCharSet& SpaceChars, const TCharSet& IncludeChars);
  const TLocaleStringList& TextStopWords() const { return FTextStopWords; }
  const TCharSet& TextSpaceChars() const { return FTextSpaceChars; }
  const TCharSet& TextIncludeChars() const { return FTextIncludeChars; }
  bool TextParamsDirty() const { return FTextParamsDirty; }
  // ---- end of the table-file services --------------------------------------

  // ---- Table locks and change detection (data_cursor_locks.cpp) ---------------
  // The cursor remembers the table's data, index and BLOB update stamps as it
  // saw them last (a new cursor takes them at its first check); a stamp that
  // differs means another cursor of the session, or a change detection of
  // the shared table, brought in changes, and the cursor resynchronises.
  //
  // Before a read: with the session's strict change detection takes the
  // table read lock (which detects other processes' changes); otherwise only
  // compares the stamps. True when the cursor resynchronised. Paired with
  // ReadUnlockTable.
  bool ReadLockOrCheckChanges();
  // The table read lock; nothing for an exclusive cursor, and the lock also
  // nothing for a cursor on a table marked read-only.
  bool ReadLockTable();
  void ReadUnlockTable();
  // True when the table's stamps differ from the stored ones; always false
  // for an exclusive cursor or a table marked read-only.
  bool PerformChangeDetection();
  // ---- end of the table locks block ----------------------------------------

 private:
  // ---- Table locks and change detection -----------------------------------
  // Takes the table's stamps (the range, filters and position join this when
  // the cursor has them).
  void SyncToTableChanges();
  int32_t FDataUpdateStamp = 0;
  int32_t FIndexUpdateStamp = 0;
  int32_t FBlobUpdateStamp = 0;
  // ---- end of the table locks block ----------------------------------------

  TDataTable& FDataTable;
  bool FExclusive = false;
  void* FLogClientData = nullptr;
  pLogCallback FLogCallback = nullptr;
  int32_t FReadAheadBlocks = 0;

  [[noreturn]] void RaiseFieldError(uint16_t Code, const std::string& FieldName) const;
  [[noreturn]] void RaiseIndexError(uint16_t Code) const;
  void LoadIndexSettings();
  void ClearIndexSettings();
  void PadKey(uint8_t* KeyBuffer, uint32_t Length, bool High) const;
  // Runs Step between ReadLockOrCheckChanges and ReadUnlockTable, which
  // also runs when Step raises.
  template <typename Step>
  void UnderReadLock(Step&& StepToRun) {
    ReadLockOrCheckChanges();
    struct TUnlock {
      TDataCursor& Cursor;
      ~TUnlock() { Cursor.ReadUnlockTable(); }
    } unlock{*this};
    StepToRun();
  }

  bool FResultSet = false;
  bool FAlteringStructure = false;
  std::vector<uint8_t> FHashRecord;
  std::vector<uint8_t> FKeyValue;

  uint8_t FIndexPos = kNoIndexPos;
  std::string FIndexName;
  uint16_t FKeySize = 0;
  uint8_t FKeyFieldCount = 0;
  std::array<uint16_t, kMaxKeyFields> FKeyFields{};
  std::vector<TFieldDefinition> FKeyFieldDefinitions;
  bool FKeyDescending = false;
  std::array<bool, kMaxKeyFields> FKeyDescendingFields{};
  bool FKeyCaseInsensitive = false;
  bool FKeyUnique = false;
  uint8_t FKeyCompressionType = 0;
  bool FNoKeyStatistics = false;
  TKeyOrder FKeyOrder;

  TLocaleStringList FTextStopWords;
  TCharSet FTextSpaceChars{};
  TCharSet FTextIncludeChars{};
  bool FTextParamsDirty = false;
  bool FTextParamsRead = false;
};

}  // namespace nimbra
