/*
 * Takes and releases one table's byte ranges in the lock file through the owning directory object,
 * with FLockStates deciding whether a request gets that far. The positions are computed from the
 * table ID on each call, so the ID must be set before the first lock and must not change while one
 * is held. A state bit is set only after its lock succeeded, and the unlock methods clear it only
 * after the release succeeded, so an unlock that raises can be tried again.
 */
#include "engine/core/data_table_locks.h"

#include <algorithm>
#include <cstring>

#include "engine/core/data_directory_locks.h"
#include "engine/core/data_engine.h"
#include "engine/storage/error_codes.h"

namespace nimbra {

int32_t TDataTableLocks::Read(const uint8_t* Buffer) {
  const uint8_t length = Buffer[0];
  // The explicit length is needed because the name has no terminator; the next slot may follow
  // directly.
  FTableName.assign(reinterpret_cast<const char*>(Buffer + 1), length);
  return 1 + length;
}

int32_t TDataTableLocks::Write(uint8_t* Buffer) const {
  // SlotSize has already capped the name, so the length fits its byte: a 300-byte name is stored
  // as 255 bytes in a 256-byte slot.
  const int32_t length = SlotSize() - 1;
  Buffer[0] = static_cast<uint8_t>(length);
  std::memcpy(Buffer + 1, FTableName.data(), static_cast<size_t>(length));
  return 1 + length;
}

int32_t TDataTableLocks::SlotSize() const {
  return 1 + static_cast<int32_t>(std::min<size_t>(255, FTableName.size()));
}

std::string TDataTableLocks::ProperDataDirectoryName() const {
  return FDataDirectoryLocks.ProperDataDirectoryName();
}

int64_t TDataTableLocks::TransLockOffset() const { return FDataDirectoryLocks.TransLockByte() - FTableID; }

int64_t TDataTableLocks::RegionOffset() const {
  TDataEngine& engine = FDataDirectoryLocks.DataEngine();
  // Regions run downwards from the base: with a range of 65,535, table 1 starts 65,535 below it
  // and table 2 131,070 below, so neighbours touch without overlapping.
  return engine.ReadLockByte() - FTableID * engine.ReadLockRange();
}

void TDataTableLocks::RaiseTableError(uint16_t Code) const {
  FDataDirectoryLocks.DataEngine().RaiseError(
      Code, {.DatabaseName = ProperDataDirectoryName(), .TableName = ProperTableName()});
}

// Only records what the owner did, without any OS call, so it belongs after the database range was
// really taken or released.
void TDataTableLocks::SetDatabaseTransLocked(bool Value) {
  FDatabaseTransLocked = Value;
  if (Value) {
    AddLockState(lsTransLocked);
  } else {
    RemoveLockState(lsTransLocked);
  }
}

bool TDataTableLocks::ReadLock() {
  // False means that nothing new was taken, not that locking failed; a failure raises.
  if (FLockStates != 0) return false;
  TDataEngine& engine = FDataDirectoryLocks.DataEngine();
  if (!FDataDirectoryLocks.LockReadSlot(FReadLockSlot, engine.ReadLockRetries(), engine.ReadLockWaitTime(),
                                        RegionOffset())) {
    RaiseTableError(NIMBRA_READLOCK);
  }
  AddLockState(lsReadLocked);
  return true;
}

void TDataTableLocks::ReadUnlock() {
  if (!HasLockState(lsReadLocked)) return;
  if (!FDataDirectoryLocks.UnlockReadSlot(FReadLockSlot, RegionOffset())) RaiseTableError(NIMBRA_READUNLOCK);
  RemoveLockState(lsReadLocked);
}

bool TDataTableLocks::WriteLock(bool TransLock) {
  if (HasLockState(lsWriteLocked)) return false;
  // The region would meet this entry's own read byte on every retry.
  if (HasLockState(lsReadLocked)) RaiseTableError(NIMBRA_WRITELOCK);
  TDataEngine& engine = FDataDirectoryLocks.DataEngine();
  bool result = false;
  if (TransLock && !HasLockState(lsTransLocked)) {
    if (!FDataDirectoryLocks.LockRange(engine.WriteLockRetries(), engine.WriteLockWaitTime(), 1,
                                       TransLockOffset())) {
      RaiseTableError(NIMBRA_WRITELOCK);
    }
    AddLockState(lsTransLocked);
    result = true;
  }
  if (FDataDirectoryLocks.LockRange(engine.WriteLockRetries(), engine.WriteLockWaitTime(), engine.WriteLockRange(),
                                    RegionOffset())) {
    AddLockState(lsWriteLocked);
    return result;
  }
  // Only a byte taken by this very call goes back; one held from an earlier TransLock stays with
  // its holder.
  if (TransLock && result) {
    FDataDirectoryLocks.UnlockRange(1, TransLockOffset());
    RemoveLockState(lsTransLocked);
  }
  RaiseTableError(NIMBRA_WRITELOCK);
}

void TDataTableLocks::WriteUnlock(bool TransUnlock) {
  if (!HasLockState(lsWriteLocked)) return;
  TDataEngine& engine = FDataDirectoryLocks.DataEngine();
  if (!FDataDirectoryLocks.UnlockRange(engine.WriteLockRange(), RegionOffset())) RaiseTableError(NIMBRA_WRITEUNLOCK);
  RemoveLockState(lsWriteLocked);
  // The region is already free here, so if releasing the byte raises, the write state is gone and
  // only lsTransLocked remains.
  if (TransUnlock && HasLockState(lsTransLocked) && !FDatabaseTransLocked) {
    if (!FDataDirectoryLocks.UnlockRange(1, TransLockOffset())) RaiseTableError(NIMBRA_WRITEUNLOCK);
    RemoveLockState(lsTransLocked);
  }
}

bool TDataTableLocks::TransLock() {
  if (HasLockState(lsTransLocked)) return false;
  TDataEngine& engine = FDataDirectoryLocks.DataEngine();
  if (!FDataDirectoryLocks.LockRange(engine.TransLockRetries(), engine.TransLockWaitTime(), 1, TransLockOffset())) {
    engine.RaiseError(NIMBRA_TRANSLOCK, {.DatabaseName = ProperDataDirectoryName()});
  }
  AddLockState(lsTransLocked);
  return true;
}

void TDataTableLocks::TransUnlock() {
  if (!HasLockState(lsTransLocked) || FDatabaseTransLocked) return;
  if (!FDataDirectoryLocks.UnlockRange(1, TransLockOffset())) {
    FDataDirectoryLocks.DataEngine().RaiseError(NIMBRA_TRANSUNLOCK, {.DatabaseName = ProperDataDirectoryName()});
  }
  RemoveLockState(lsTransLocked);
}

}  // namespace nimbra
