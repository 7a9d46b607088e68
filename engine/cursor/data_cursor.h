// TDataCursor: one cursor on an open table (TDataTable).
//
// So far it carries what the block cache and the table files call back: its
// table, its open mode, the table read lock taken on a cache miss without
// refreshing the cursor, the log of verify and repair, the read-ahead
// counts, and the record header fields of a record buffer.
#pragma once

#include <cstdint>
#include <string>

namespace nimbra {

class TDataTable;

// One line of a verify, repair or upgrade log, with the client object given
// when the callback was set.
using pLogCallback = void (*)(void* ClientData, const std::string& LogMessage);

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
  // ---- end of the table-file services --------------------------------------

 private:
  TDataTable& FDataTable;
  bool FExclusive = false;
  void* FLogClientData = nullptr;
  pLogCallback FLogCallback = nullptr;
  int32_t FReadAheadBlocks = 0;
};

}  // namespace nimbra
