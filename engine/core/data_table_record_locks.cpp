// The locks of a shared table: its lock-file read and write locks with
// change detection, and its record, table and semaphore locks on the data
// file (the contract is in data_table.h).
#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/core/data_table_locks.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/index_file.h"
#include "engine/util/lock_wait.h"

namespace nimbra {
namespace {

// The size the record bitmaps start with; they grow to the largest record
// locked.
constexpr int32_t kInitialRecordLockBits = 8192;

// How many record locks a transaction's append past the end of the data file
// takes at once (see LockAppendRun).
constexpr int32_t kAppendLockRun = 256;

bool BitOf(const TDataBitmap& Bitmap, int32_t Number) {
  return Number >= 1 && Number <= Bitmap.BitCount() && Bitmap.BitSet(Number);
}

void SetBitOf(TDataBitmap& Bitmap, int32_t Number) {
  if (Number > Bitmap.BitCount()) Bitmap.SetBitCount(std::max(Number, kInitialRecordLockBits));
  Bitmap.SetBit(Number);
}

void ClearBitOf(TDataBitmap& Bitmap, int32_t Number) {
  if (BitOf(Bitmap, Number)) Bitmap.ClearBit(Number);
}

bool AnyBitSet(const TDataBitmap& Bitmap) {
  int32_t first = 0;
  return Bitmap.NextBitSet(first);
}

// Change detection right after a lock was taken. When it raises, the lock
// goes again: the caller sees the raise and never releases it, and a lock
// kept so would shut out every other writer (a read byte) or reader and
// writer (the write region, the table range) until the table closes.
template <typename Detect, typename Release>
bool DetectOrRelease(Detect DetectChanges, Release ReleaseLock) {
  try {
    return DetectChanges();
  } catch (...) {
    try {
      ReleaseLock();
    } catch (...) {
      // The detection's own error is the one to report.
    }
    throw;
  }
}

}  // namespace

template <typename TryLock>
bool TDataTable::RetryDataFileLock(TryLock Try) const {
  for (int attempt = 0;; ++attempt) {
    if (Try()) return true;
    if (attempt >= DataSession().LockRetries() || !WaitForNextLockTry(DataSession().LockWait())) return false;
  }
}

// ---- Lock-file locks and change detection --------------------------------------------

bool TDataTable::ReadLockTable() {
  if (FDataTableLocks == nullptr || FTableLock) return false;
  if (!FDataTableLocks->ReadLock()) return false;
  return DetectOrRelease([this] { return PerformChangeDetection(); }, [this] { FDataTableLocks->ReadUnlock(); });
}

void TDataTable::ReadUnlockTable() {
  if (FReadLockHolds == 0 && FDataTableLocks != nullptr && !FTableLock) FDataTableLocks->ReadUnlock();
}

void TDataTable::ReleaseReadLockHold() {
  if (FReadLockHolds == 0) return;
  --FReadLockHolds;
  ReadUnlockTable();
}

bool TDataTable::WriteLockTable() {
  if (FDataTableLocks == nullptr || FTableLock) return false;
  // Inside a transaction the transaction byte is held already, so nobody
  // else can have written since: no change detection.
  if (!FDataTableLocks->WriteLock(!InTransaction())) return false;
  return DetectOrRelease([this] { return PerformChangeDetection(); },
                         [this] { FDataTableLocks->WriteUnlock(!InTransaction()); });
}

void TDataTable::WriteUnlockTable() {
  if (FDataTableLocks != nullptr && !FTableLock) FDataTableLocks->WriteUnlock(!InTransaction());
}

// Every flush that writes the index or BLOB header rewrites the data header
// too, so its stamp alone tells whether anything changed. A detection that
// fails after the new stamp was read puts the old data header back: taken
// as done, it would leave stale index pages, BLOB blocks and headers cached
// for good, since the next detection would find the stamp unchanged.
bool TDataTable::PerformChangeDetection() {
  // Headers and blocks a rolled-back change still has to write back are
  // this table's state; the file's would replace them.
  if (HasPendingWrites()) return false;
  const std::vector<uint8_t> held = FDataFile->SaveHeaderState();
  if (!FDataFile->CheckForChanges()) return false;
  try {
    FDataFile->FreeBuffers();
    if (FIndexFile->IsOpen()) {
      FIndexFile->ReadHeader();
      FIndexFile->FreeBuffers();
    }
    if (HasBlobFields() && FBlobFile->IsOpen()) {
      FBlobFile->ReadHeader();
      FBlobFile->FreeBuffers();
    }
  } catch (...) {
    FDataFile->RestoreHeaderState(held);
    throw;
  }
  return true;
}

// ---- Record locks -----------------------------------------------------------------------

bool TDataTable::CheckForRecordLock(int32_t RecordNum) const { return BitOf(FRecordLocks, RecordNum); }

bool TDataTable::CheckForTransactionRecordLock(int32_t RecordNum) const {
  return BitOf(FTransactionRecordLocks, RecordNum);
}

bool TDataTable::LockRecord(int32_t RecordToLock) {
  if (FTableLock || FTransactionTableLock) return false;
  // A number past the record range would lock a semaphore's byte.
  if (RecordToLock < 1 || RecordToLock > DataEngine().RecordLockRange() || CheckForRecordLock(RecordToLock)) {
    RaiseTableError(NIMBRA_RECLOCKFAILED);
  }
  bool changed = false;
  if (!CheckForTransactionRecordLock(RecordToLock) && !IsRemote()) {
    if (!StrictChangeDetection()) changed = ReadLockTable();
    for (int attempt = 0; !LockAppendRun(RecordToLock) && !FDataFile->LockRecord(RecordToLock); ++attempt) {
      // Let a writer waiting for the table get through between attempts.
      ReadUnlockTable();
      if (attempt >= DataSession().LockRetries() || !WaitForNextLockTry(DataSession().LockWait())) {
        RaiseTableError(NIMBRA_RECLOCKFAILED);
      }
      const bool changed_now = ReadLockTable();
      changed = changed || changed_now;
    }
  }
  SetBitOf(FRecordLocks, RecordToLock);
  ClearBitOf(FTransactionRecordLocks, RecordToLock);
  return changed;
}

// Inside a transaction a record past the end of the data file is one the
// transaction appends: nobody else sees it, or appends, before the
// transaction ends. Its lock takes the locks of the numbers after it along
// (kAppendLockRun in all at most: none this table holds, none past the record
// range) in one OS call, as deferred transaction locks: the appends that
// follow cost no OS call, and the end of the transaction releases the run
// with its other record locks. False, taking nothing, for any other record or
// when the run cannot be locked at once.
bool TDataTable::LockAppendRun(int32_t First) {
  if (!InTransaction() || First <= FDataFile->IOBlocksUsed()) return false;
  const int64_t limit = std::min<int64_t>(int64_t{First} + kAppendLockRun - 1, DataEngine().RecordLockRange());
  int32_t last = First;
  while (last < limit && !CheckForRecordLock(last + 1) && !CheckForTransactionRecordLock(last + 1)) ++last;
  if (last == First || !FDataFile->LockRecords(First, last)) return false;
  for (int32_t record = First + 1; record <= last; ++record) SetBitOf(FTransactionRecordLocks, record);
  return true;
}

void TDataTable::UnlockRecord(int32_t RecordToUnlock) {
  if (FTableLock || FTransactionTableLock) return;
  if (!CheckForRecordLock(RecordToUnlock) && !CheckForTransactionRecordLock(RecordToUnlock)) {
    RaiseTableError(NIMBRA_UNLOCKFAILED);
  }
  if (InTransaction()) {
    SetBitOf(FTransactionRecordLocks, RecordToUnlock);
  } else {
    if (!IsRemote() && !FDataFile->UnlockRecord(RecordToUnlock)) RaiseTableError(NIMBRA_UNLOCKFAILED);
    ClearBitOf(FTransactionRecordLocks, RecordToUnlock);
  }
  ClearBitOf(FRecordLocks, RecordToUnlock);
}

void TDataTable::UnlockAll(bool TransactionLocks) {
  const TDataBitmap& records = TransactionLocks ? FTransactionRecordLocks : FRecordLocks;
  const bool by_runs = TransactionLocks && !InTransaction() && !FTableLock && !FTransactionTableLock;
  for (int32_t record = 0; records.NextBitSet(record);) {
    if (!by_runs) {
      UnlockRecord(record);
      continue;
    }
    int32_t after = record;
    const int32_t last = records.NextBitClear(after) ? after - 1 : records.BitCount();
    UnlockTransactionRun(record, last);
    record = last;
  }
  if (TransactionLocks ? FTransactionTableLock : FTableLock) UnlockTable();
}

// A transaction that appended or changed many records holds a long run of
// neighbouring record bytes: one OS call gives the run back.
void TDataTable::UnlockTransactionRun(int32_t First, int32_t Last) {
  if (!IsRemote() && !FDataFile->UnlockRecords(First, Last)) RaiseTableError(NIMBRA_UNLOCKFAILED);
  for (int32_t record = First; record <= Last; ++record) {
    FTransactionRecordLocks.ClearBit(record);
    ClearBitOf(FRecordLocks, record);
  }
}

// ---- Table lock -------------------------------------------------------------------------

bool TDataTable::LockTable() {
  if (FTableLock || AnyBitSet(FRecordLocks) || AnyBitSet(FTransactionRecordLocks)) RaiseTableError(NIMBRA_LOCKED);
  bool changed = false;
  if (!FTransactionTableLock && !IsRemote()) {
    if (!RetryDataFileLock([&] { return FDataFile->LockTable(); })) RaiseTableError(NIMBRA_LOCKED);
    // Under its own lock-file locks the table has detected changes already.
    if (FDataTableLocks != nullptr && FDataTableLocks->LockStates() == 0) {
      changed = DetectOrRelease([this] { return PerformChangeDetection(); }, [this] { FDataFile->UnlockTable(); });
    }
  }
  // Taken again inside the transaction that deferred its unlock: the lock is
  // the caller's again, not to be released when the transaction ends.
  FTransactionTableLock = false;
  FTableLock = true;
  return changed;
}

void TDataTable::UnlockTable() {
  if (!FTableLock && !FTransactionTableLock) RaiseTableError(NIMBRA_UNLOCKFAILED);
  if (InTransaction()) {
    FTransactionTableLock = true;
  } else {
    if (!IsRemote() && !FDataFile->UnlockTable()) RaiseTableError(NIMBRA_UNLOCKFAILED);
    FTransactionTableLock = false;
  }
  FTableLock = false;
}

// ---- Semaphores -------------------------------------------------------------------------

bool TDataTable::LockSemaphore(int32_t SemaphoreToLock) {
  if (SemaphoreToLock < 1 || SemaphoreToLock > DataEngine().SemaphoreLockRange()) return false;
  // Held through this table already: the OS would refuse every retry.
  if (BitOf(FSemaphoreLocks, SemaphoreToLock)) return false;
  if (!IsRemote() && !RetryDataFileLock([&] { return FDataFile->LockSemaphore(SemaphoreToLock); })) return false;
  if (FSemaphoreLocks.BitCount() < DataEngine().SemaphoreLockRange()) {
    FSemaphoreLocks.SetBitCount(static_cast<int32_t>(DataEngine().SemaphoreLockRange()));
  }
  FSemaphoreLocks.SetBit(SemaphoreToLock);
  return true;
}

bool TDataTable::UnlockSemaphore(int32_t SemaphoreToUnlock) {
  if (SemaphoreToUnlock < 1 || SemaphoreToUnlock > DataEngine().SemaphoreLockRange()) return false;
  // The OS handle is the process's: unlocking a semaphore another session
  // of this process holds would release it under that session.
  if (!BitOf(FSemaphoreLocks, SemaphoreToUnlock)) return false;
  if (!IsRemote() && !FDataFile->UnlockSemaphore(SemaphoreToUnlock)) return false;
  ClearBitOf(FSemaphoreLocks, SemaphoreToUnlock);
  return true;
}

bool TDataTable::HoldsUserLocks() const {
  return FTableLock || FTransactionTableLock || AnyBitSet(FRecordLocks) || AnyBitSet(FTransactionRecordLocks) ||
         AnyBitSet(FSemaphoreLocks);
}

void TDataTable::UnlockAllSemaphores() {
  for (int32_t semaphore = 0; FSemaphoreLocks.NextBitSet(semaphore);) UnlockSemaphore(semaphore);
}

}  // namespace nimbra
