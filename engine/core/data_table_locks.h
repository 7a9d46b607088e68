// TDataTableLocks: one table slot of a database's lock file and this
// session's lock-file locks on that table.
//
// The slot's 1-based position is the table ID t, which places the table's
// locks in the lock file (lock map in data_directory_locks.h): the
// transaction byte TL - t and the 65,535-byte read/write region at
// RW - t x 65,535. A read lock is one random byte of the region, the write
// lock the whole region, so readers exclude a writer and a writer excludes
// readers, across sessions and processes alike.
//
// The lock states keep repeated requests of this session away from the OS:
// while any state is set ReadLock does nothing, while lsWriteLocked is set
// WriteLock does nothing, while lsTransLocked is set the transaction byte is
// not taken again. The database-level transaction locks set the states of
// every entry at once (TDataDirectoryLocks).
//
// An entry's lsTransLocked stands either for its own transaction byte or for
// the database transaction lock, which covers every table's byte in one
// range; the entry records which. Only TransUnlockDataDirectory releases the
// database range: a table-level unlock (TransUnlock, WriteUnlock with
// TransUnlock) of a state the database range holds makes no OS call and
// leaves the state in place, since unlocking one byte inside the range would
// cut a hole into the database lock.
//
// Errors name the slot's table (ProperTableName when the table set one) and
// the database. A failed WriteLock leaves the write lock untaken and, when it
// took the transaction byte itself, releases that again; every other failure
// leaves the states as they were. One session, one thread at a time.
#pragma once

#include <cstdint>
#include <string>

namespace nimbra {

class TDataDirectoryLocks;

enum TLockState : uint8_t { lsReadLocked = 1, lsWriteLocked = 2, lsTransLocked = 4 };
using TLockStates = uint8_t;

class TDataTableLocks {
 public:
  explicit TDataTableLocks(TDataDirectoryLocks& Owner) : FDataDirectoryLocks(Owner) {}
  TDataTableLocks(const TDataTableLocks&) = delete;
  TDataTableLocks& operator=(const TDataTableLocks&) = delete;

  // Slot codec: a length byte L, then L name bytes. Read takes the slot at
  // Buffer (the caller checked that it fits) and returns its length 1 + L;
  // Write stores min(255, name length) name bytes and returns the length.
  int32_t Read(const uint8_t* Buffer);
  int32_t Write(uint8_t* Buffer) const;
  // 1 + min(255, name length): the slot's size in the lock file.
  int32_t SlotSize() const;

  // True when the read lock was taken now; False when any state was set.
  bool ReadLock();
  void ReadUnlock();
  // True only when the transaction byte was taken now (TransLock and not yet
  // held). Raises 10227 at once while this entry holds its own read lock:
  // the region would collide with its own read byte until the retries run
  // out.
  bool WriteLock(bool TransLock);
  void WriteUnlock(bool TransUnlock);
  bool TransLock();
  void TransUnlock();

  // Changed only by the database-level locks of the owner.
  void AddLockState(TLockState State) { FLockStates |= State; }
  void RemoveLockState(TLockState State) { FLockStates &= static_cast<TLockStates>(~State); }
  // The database transaction lock holds this entry's transaction byte.
  void SetDatabaseTransLocked(bool Value);
  bool DatabaseTransLocked() const { return FDatabaseTransLocked; }

  TDataDirectoryLocks& DataDirectoryLocks() const { return FDataDirectoryLocks; }
  int32_t TableID() const { return FTableID; }
  void SetTableID(int32_t Value) { FTableID = Value; }
  const std::string& TableName() const { return FTableName; }
  void SetTableName(std::string Value) { FTableName = std::move(Value); }
  // The name errors use; the slot's name unless the table gave another.
  const std::string& ProperTableName() const { return FProperTableName.empty() ? FTableName : FProperTableName; }
  void SetProperTableName(std::string Value) { FProperTableName = std::move(Value); }
  TLockStates LockStates() const { return FLockStates; }
  bool HasLockState(TLockState State) const { return (FLockStates & State) != 0; }
  uint16_t ReadLockSlot() const { return FReadLockSlot; }
  std::string ProperDataDirectoryName() const;

  // Lock positions of this table (the lock map).
  int64_t TransLockOffset() const;
  int64_t RegionOffset() const;

 private:
  [[noreturn]] void RaiseTableError(uint16_t Code) const;

  TDataDirectoryLocks& FDataDirectoryLocks;
  int32_t FTableID = 0;
  std::string FTableName;
  std::string FProperTableName;
  TLockStates FLockStates = 0;
  bool FDatabaseTransLocked = false;
  uint16_t FReadLockSlot = 0;
};

}  // namespace nimbra
