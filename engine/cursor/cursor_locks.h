// TCursorLocks: the locks a cursor's user takes on its shared table (record
// locks, the table lock, semaphores), the OS flush of the table's files and
// their sizes.
//
// An exclusive cursor, and a cursor on a table marked read-only, takes no
// record or table lock: every such call succeeds and holds nothing (the
// table's read and write locks follow the same rule, data_cursor.h).
// Semaphores, flushes and sizes have no such exception.
//
// LockRecord(0) locks the current record. A lock that finds another
// process's change (its read lock's change detection, or stamps that moved)
// refreshes the cursor; the read lock it took is given back unless the
// caller held it already. Failures are the shared table's: 10258 for a
// record that stays locked (or is locked by this table already), 10241 for
// the table lock while this table holds a record or the table lock, 10242
// for unlocking what is not locked. Inside a transaction unlocks last until
// it ends (the table defers them). Semaphores answer false, never raise:
// for a number outside 1..1024, one held elsewhere after the retries, or
// one this table already holds.
//
// FlushOSBuffers syncs the data, index and BLOB files (fdatasync), nothing
// for a read-only table or when the session syncs every write already.
// TableSize is the sum of the three file sizes (the BLOB file counts 0
// without BLOB fields), 0 for a closed cursor.
#pragma once

#include <cstdint>

namespace nimbra {

class TDataCursor;

class TCursorLocks {
 public:
  explicit TCursorLocks(TDataCursor& Cursor);

  bool RecordIsLocked() const;
  bool TableIsLocked() const;
  void LockRecord(int32_t RecordToLock);
  void UnlockRecord(int32_t RecordToUnlock);
  void LockTable();
  void UnlockTable();
  bool LockSemaphore(int32_t SemaphoreToLock);
  bool UnlockSemaphore(int32_t SemaphoreToUnlock);
  void FlushOSBuffers();
  int64_t TableSize() const;

 private:
  // True when the cursor takes record and table locks at all.
  bool Locks() const;
  // The number a lock call means: 0 is the current record's.
  int32_t RecordNumberOf(int32_t Record) const;
  bool HoldsReadLock() const;

  TDataCursor& C;
};

}  // namespace nimbra
