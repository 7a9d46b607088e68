/*
 * Passes a cursor's lock, semaphore, flush and size requests on to its FDataTable. Requests to
 * take or release a record or table lock first pass Locks(), which turns them into silent no-ops
 * for an exclusive cursor, a cursor without a table or a table marked read-only. Taking a lock
 * ends in RefreshCursor when the table reports a change or the cursor detects one, so the caller
 * goes on with current data.
 */
#include "engine/cursor/cursor_locks.h"

#include "engine/core/data_table.h"
#include "engine/core/data_table_locks.h"
#include "engine/cursor/data_cursor.h"

namespace nimbra {

TCursorLocks::TCursorLocks(TDataCursor& Cursor) : C(Cursor) {}

bool TCursorLocks::Locks() const { return !C.FExclusive && C.HasDataTable() && !C.FDataTable->MarkedReadOnly(); }

int32_t TCursorLocks::RecordNumberOf(int32_t Record) const {
  return Record != 0 ? Record : TDataCursor::GetRecordNo(C.CurrentRecordBuffer());
}

bool TCursorLocks::HoldsReadLock() const {
  const TDataTableLocks* entry = C.FDataTable->DataTableLocks();
  return entry != nullptr && entry->HasLockState(lsReadLocked);
}

bool TCursorLocks::RecordIsLocked() const {
  return C.HasDataTable() && C.FCurrentRecord != nullptr && C.FDataTable->RecordIsLocked(RecordNumberOf(0));
}

bool TCursorLocks::TableIsLocked() const { return C.HasDataTable() && C.FDataTable->TableIsLocked(); }

void TCursorLocks::LockRecord(int32_t RecordToLock) {
  if (!Locks()) return;
  const bool held = HoldsReadLock();
  // Runs on every exit, the throw of a failed lock included, so that a read lock not held on entry
  // does not outlive the call. The catch keeps a failing unlock from throwing out of the
  // destructor, which would end the program.
  struct TRelease {
    TDataCursor& Cursor;
    bool Keep;
    ~TRelease() {
      if (Keep) return;
      try {
        Cursor.ReadUnlockTable();
      } catch (...) {
        // The lock's own outcome is the one to report.
      }
    }
  } release{C, held};
  const bool changed = C.FDataTable->LockRecord(RecordNumberOf(RecordToLock));
  if (changed || C.PerformChangeDetection()) C.RefreshCursor();
}

void TCursorLocks::UnlockRecord(int32_t RecordToUnlock) {
  if (Locks()) C.FDataTable->UnlockRecord(RecordNumberOf(RecordToUnlock));
}

void TCursorLocks::LockTable() {
  if (!Locks()) return;
  const bool changed = C.FDataTable->LockTable();
  if (changed || C.PerformChangeDetection()) C.RefreshCursor();
}

void TCursorLocks::UnlockTable() {
  if (Locks()) C.FDataTable->UnlockTable();
}

bool TCursorLocks::LockSemaphore(int32_t SemaphoreToLock) { return C.FDataTable->LockSemaphore(SemaphoreToLock); }

bool TCursorLocks::UnlockSemaphore(int32_t SemaphoreToUnlock) {
  return C.FDataTable->UnlockSemaphore(SemaphoreToUnlock);
}

void TCursorLocks::FlushOSBuffers() { C.FDataTable->FlushOSBuffers(); }

int64_t TCursorLocks::TableSize() const {
  if (!C.IsOpen()) return 0;
  return C.FDataTable->DataFileSize() + C.FDataTable->IndexFileSize() + C.FDataTable->BlobFileSize();
}

}  // namespace nimbra
