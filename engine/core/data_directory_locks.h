// TDataDirectoryLocks: the lock file of one open local database ("nimbra.lck"
// by default, the engine's LockFileName), shared by every process and
// session that opens tables there. It is the directory of table slots (a
// slot's 1-based position is the table ID, 1..4096) and the file on which the
// database and table locks between sessions and processes are placed, as
// byte-range locks far beyond its contents.
//
// Lock file format (little-endian; nothing else is stored):
//   offset 0  int32   UpdateCount: 1 when written first, +1 with every
//                     rewrite, 1 again after 2,147,483,647
//   offset 4  uint32  Size: 4 + the length of the slot area
//   offset 8  Size-4  the slots in table-ID order: a length byte L (<= 255),
//                     then L bytes of the table name (cp1252, no terminator)
// The file is 4 + Size bytes long. Slots are only ever appended: a table
// keeps its ID for the life of the file. Names compare case-insensitively.
//
// Lock map (T: 0xFFFFFFFF, or 0x7FFFFFFFFFFFFFFF with large files;
// TL = T - 65,535; RW = TL - 4,096; t a table ID, s a read slot 1..65534):
//   lock-file read lock            TL + s - 1, 1 byte
//   lock-file write lock           TL, 65,535 bytes
//   database transaction lock      TL - 4,096, 4,096 bytes
//   table t transaction lock       TL - t, 1 byte
//   table t read lock              RW - t x 65,535 + s - 1, 1 byte
//   table t write lock             RW - t x 65,535, 65,535 bytes
//   database transaction-write     RW - 268,431,360, 268,431,360 bytes
// Record, table and semaphore locks lie on the data file (the table's own).
// Every lock goes through the one OS handle per path and process, so two
// sessions of one process exclude each other as two processes do.
//
// Creation is atomic: the complete contents are written under a hidden
// temporary name in the same folder, synced, and moved to the lock file's
// name; a process that loses the race opens the winner's file. Nobody ever
// meets a lock file empty or half-written.
//
// Every lock offset depends on LargeFileSupport, so the lock file's handle
// claims the mode marker of its mode; a database open elsewhere in the other
// mode raises 11013 from Open, the one failure Open does not turn into a
// read-only database. A lock file that is marked read-only, cannot be
// created or cannot be read gives a read-only database: every lock succeeds
// without an OS call, nothing is written, and the swallowed cause is kept in
// OpenErrorCode/OpenOSError.
//
// A damaged lock file (Size below 4, Size past the file, a slot past Size,
// more than 4,096 slots) raises 9217 naming it, with nothing appended. Lock
// failures after all retries raise 10221..10224 (lock-file locks, 32,768
// retries 3 ms apart) and 10229/10230 (database transaction locks, the
// engine's settings). One session, one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_table_locks.h"
#include "engine/storage/engine_file.h"
#include "platform/rtl/string_list.h"

namespace nimbra {

class TDataEngine;

// What a lock file needs of the database it belongs to.
class TLockFileDatabase {
 public:
  virtual ~TLockFileDatabase() = default;
  virtual TDataEngine& DataEngine() const = 0;
  // The folder with its trailing "/" (or the memory database's prefix).
  virtual std::string DataDirectoryName() const = 0;
  virtual bool InMemory() const = 0;
  // The database's name for error messages.
  virtual std::string ProperDataDirectoryName() const = 0;
  // The database's table names, in the order the lock file lists them when
  // it is created.
  virtual void ListTableNames(plat::TStrings& List) = 0;
};

class TDataDirectoryLocks {
 public:
  static constexpr int32_t kMaxTables = 4096;
  static constexpr uint16_t kLockFileRetries = 32768;
  static constexpr uint16_t kLockFileWaitTime = 3;

  explicit TDataDirectoryLocks(TLockFileDatabase& Owner);
  TDataDirectoryLocks(const TDataDirectoryLocks&) = delete;
  TDataDirectoryLocks& operator=(const TDataDirectoryLocks&) = delete;
  // Closes the lock file; releases no lock itself (closing the handle's last
  // user drops them).
  ~TDataDirectoryLocks();

  // Opens or creates the lock file and loads the slots. Raises only 11013
  // (the other lock mode holds the database); anything else leaves the
  // object read-only.
  void Open();
  // 9480 when the list already holds 4,096 entries.
  void CheckTableLimit();
  // 0-based position of the entry named TableName (case ignored), -1 if none.
  int32_t FindDataTable(const std::string& TableName) const;
  // The entry for the table, appending a slot when the name is new.
  TDataTableLocks& AddDataTable(const std::string& TableName);
  // The 4,096-byte range over every table's transaction byte; every entry,
  // and every entry appended while it is held, is lsTransLocked through it.
  void TransLockDataDirectory();
  void TransUnlockDataDirectory();
  bool TransLocked() const { return FTransLocked; }
  void TransWriteLockDataDirectory();
  void TransWriteUnlockDataDirectory();

  // Lock primitives (also used by the entries); True at once, without an OS
  // call, when read-only. LockReadSlot draws a byte 1..65534 of the region
  // at Base for every attempt and stores it in Slot.
  bool LockReadSlot(uint16_t& Slot, uint16_t Retries, uint16_t WaitTime, int64_t Base);
  bool UnlockReadSlot(uint16_t Slot, int64_t Base);
  bool LockRange(uint16_t Retries, uint16_t WaitTime, int64_t Length, int64_t Offset);
  bool UnlockRange(int64_t Length, int64_t Offset);

  void ReadLockLockFile();
  void ReadUnlockLockFile();
  void WriteLockLockFile();
  void WriteUnlockLockFile();
  // The caller holds a lock-file lock (or has just created the file).
  void ReadLockFileContents();
  // The caller holds the lock-file write lock (or is creating the file).
  void WriteLockFileContents();

  TLockFileDatabase& DataDirectory() const { return FDataDirectory; }
  TDataEngine& DataEngine() const { return FDataDirectory.DataEngine(); }
  TEngineFile& LockFile() { return FLockFile; }
  int32_t Count() const { return static_cast<int32_t>(FDataTableLocksList.size()); }
  TDataTableLocks& DataTableLocks(int32_t Index) const { return *FDataTableLocksList[static_cast<size_t>(Index)]; }
  bool ReadOnly() const { return FReadOnly; }
  int32_t UpdateCount() const { return FUpdateCount; }
  std::string ProperDataDirectoryName() const { return FDataDirectory.ProperDataDirectoryName(); }
  // Why Open fell back to read-only: the engine error code and the OS error
  // number (0 when Open succeeded or the file was marked read-only).
  uint16_t OpenErrorCode() const { return FOpenErrorCode; }
  int32_t OpenOSError() const { return FOpenOSError; }

  // Lock positions (the lock map).
  int64_t LockFileLockOffset() const;  // TL: the lock-file lock region
  int64_t TransLockByte() const;
  int64_t TransWriteLockOffset() const;

 private:
  bool CreateLockFile(uint16_t Retries, uint16_t WaitTime);
  void WriteContents(TEngineFile& File);
  void PublishLockFile();
  void OpenLockFile();
  void ClaimModeMarker();
  void LoadTableNames();
  void ClearDataTableLocks();
  TDataTableLocks& AppendEntry(std::string TableName);
  void SetAllStates(TLockState State, bool Set);
  [[noreturn]] void RaiseDatabaseError(uint16_t Code) const;
  [[noreturn]] void RaiseLockFileError(uint16_t Code) const;

  TLockFileDatabase& FDataDirectory;
  TEngineFile FLockFile;
  int32_t FUpdateCount = 0;
  uint16_t FLockSlot = 0;
  std::vector<std::unique_ptr<TDataTableLocks>> FDataTableLocksList;
  bool FReadOnly = false;
  // This session holds the database transaction / transaction-write lock.
  bool FTransLocked = false;
  bool FTransWriteLocked = false;
  uint16_t FOpenErrorCode = 0;
  int32_t FOpenOSError = 0;
};

}  // namespace nimbra
