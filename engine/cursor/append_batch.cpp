#include "engine/cursor/append_batch.h"

#include "engine/core/data_table.h"
#include "engine/core/data_table_locks.h"
#include "engine/core/ignoring_errors.h"
#include "engine/cursor/data_cursor.h"

namespace nimbra {

namespace {

bool WritesInBatches(const TDataCursor& Cursor) {
  return !Cursor.IsRemote() && !Cursor.Exclusive() && Cursor.HasDataTable() &&
         !Cursor.DataTable().InTransaction() && !Cursor.DataTable().MarkedReadOnly();
}

}  // namespace

TAppendBatch::TAppendBatch(TDataCursor& Cursor) : C(Cursor), FBatches(WritesInBatches(Cursor)) {}

TAppendBatch::~TAppendBatch() {
  if (FRunning) IgnoringErrors([this] { Finish(); });
}

// A write lock its caller holds already stays the caller's.
void TAppendBatch::BeforeAppend() {
  if (!FBatches || FRunning) return;
  const TDataTableLocks* Entry = C.DataTable().DataTableLocks();
  FUnlocks = Entry == nullptr || !Entry->HasLockState(lsWriteLocked);
  C.WriteLockTable();
  FRunning = true;
  FRows = 0;
  C.SetWritesHeld(true);
}

void TAppendBatch::AfterAppend() {
  if (FRunning && ++FRows >= kRowsPerBatch) Finish();
}

// The lock is given back also when the write fails: what was not written
// stays dirty in the cache, as after any failed flush.
void TAppendBatch::Finish() {
  if (!FRunning) return;
  FRunning = false;
  C.SetWritesHeld(false);
  try {
    C.FlushBuffers(true, true, true, true, C.DataTable().BlobFieldCount() > 0);
  } catch (...) {
    if (FUnlocks) IgnoringErrors([this] { C.WriteUnlockTable(); });
    throw;
  }
  if (FUnlocks) C.WriteUnlockTable();
}

}  // namespace nimbra
