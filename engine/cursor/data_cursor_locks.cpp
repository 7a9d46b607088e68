// The cursor's table locks, change detection and buffer flushing (the
// contract is in data_cursor.h).
#include "engine/core/data_table.h"
#include "engine/cursor/cursor_filters.h"
#include "engine/cursor/cursor_navigation.h"
#include "engine/cursor/cursor_remote.h"
#include "engine/cursor/data_cursor.h"

namespace nimbra {

namespace {

// Exclusive cursors and tables marked read-only take no table lock.
bool LocksTable(const TDataCursor& Cursor) {
  return !Cursor.Exclusive() && Cursor.HasDataTable() && !Cursor.DataTable().MarkedReadOnly();
}

}  // namespace

// The changes taken without a refresh (the cursor's own) may have changed
// the records the key list kept.
void TDataCursor::SynchLastUpdateStamps() {
  FFilters->ForgetListedRecords();
  FLastDataUpdateStamp = FDataTable->LastDataUpdateStamp();
  FLastIndexUpdateStamp = FDataTable->LastIndexUpdateStamp();
  FLastBlobUpdateStamp = FDataTable->LastBlobUpdateStamp();
}

bool TDataCursor::PerformChangeDetection() {
  if (!LocksTable(*this)) return false;
  return FDataTable->LastDataUpdateStamp() != FLastDataUpdateStamp ||
         FDataTable->LastIndexUpdateStamp() != FLastIndexUpdateStamp ||
         FDataTable->LastBlobUpdateStamp() != FLastBlobUpdateStamp;
}

// The refresh after a detected change: stamps, range and filters, and the
// position found again. A cursor still opening (or repairing) only takes the
// stamps.
void TDataCursor::RefreshCursor(TCursorPlacement Placement) {
  SynchLastUpdateStamps();
  if (!FIsOpen || FIndexPos == kOpeningIndexPos || FCurrentPage == nullptr) return;
  RefreshRangeAndFilters();
  if (Placement == TCursorPlacement::Reposition) RepositionCurrentRecord();
}

// The refresh reads as every read does: a cache miss takes the table's read
// lock for its change detection, and the bracket gives it back (else the
// cursor's next change would meet its own read lock: 10227).
void TDataCursor::ForceRefresh(TCursorPlacement Placement) {
  UnderReadLock([&] { RefreshCursor(Placement); });
}

bool TDataCursor::CheckForChanges() {
  if (FNoCursorChangeDetection || !PerformChangeDetection()) return false;
  RefreshCursor();
  return true;
}

// A read operation begins: a step a reposition took in an earlier one is
// not this one's.
bool TDataCursor::ReadLockOrCheckChanges() {
  if (FDataTable == nullptr) return false;
  FNavigation->BeginWalk();
  return FDataTable->StrictChangeDetection() ? ReadLockTable() : CheckForChanges();
}

void TDataCursor::Refresh() {
  if (IsRemote()) return FRemote->Refresh();
  ReadLockTable();
  ReadUnlockTable();
}

bool TDataCursor::ReadLockTable() {
  if (!LocksTable(*this)) return false;
  const bool changed = FDataTable->ReadLockTable();
  // A callback filter's answers may change without any stamp moving.
  if (!changed && !PerformChangeDetection() && !FFilters->HasActiveCallbackFilter()) return false;
  RefreshCursor();
  return true;
}

void TDataCursor::ReadUnlockTable() {
  if (LocksTable(*this)) FDataTable->ReadUnlockTable();
}

bool TDataCursor::WriteLockTable() {
  if (!LocksTable(*this)) return false;
  const bool changed = FDataTable->WriteLockTable();
  if (!changed && !PerformChangeDetection()) return false;
  RefreshCursor();
  return true;
}

void TDataCursor::WriteUnlockTable() {
  if (LocksTable(*this)) FDataTable->WriteUnlockTable();
}

bool TDataCursor::ReadLockTableNoRefresh() {
  if (!LocksTable(*this)) return false;
  return FDataTable->ReadLockTable();
}

bool TDataCursor::HoldReadLock() {
  if (!LocksTable(*this)) return false;
  try {
    ReadLockTable();
  } catch (...) {
    ReadUnlockTable();
    throw;
  }
  FDataTable->HoldReadLock();
  return true;
}

void TDataCursor::ReleaseReadLockHold() { FDataTable->ReleaseReadLockHold(); }

void TDataCursor::FlushBuffers(bool ForceFlush, bool AdjustBuffers, bool ForceDataHeader, bool ForceIndexHeader,
                               bool ForceBlobHeader) {
  if (IsRemote()) {
    return FRemote->FlushBuffers(ForceFlush, AdjustBuffers, ForceDataHeader, ForceIndexHeader, ForceBlobHeader);
  }
  if (ForceFlush || (!FExclusive && !FWritesHeld))
    FDataTable->FlushBuffers(AdjustBuffers, ForceDataHeader, ForceIndexHeader, ForceBlobHeader, false);
  else
    FDataTable->UpdateHeaderStamps(ForceDataHeader, ForceIndexHeader, ForceBlobHeader);
  SynchLastUpdateStamps();
}

void TDataCursor::FreeBuffers(bool AdjustBuffers, bool ReadHeaders, bool ReadIndexes) {
  FDataTable->FreeBuffers(AdjustBuffers, ReadHeaders, ReadIndexes);
}

void TDataCursor::InternalBackupIndex(TDataDirectory& TempDataDirectory) {
  FDataTable->InternalBackupIndex(TempDataDirectory);
}

void TDataCursor::InternalRestoreIndex(TDataDirectory& TempDataDirectory, bool RemoveOnly, bool RemoveBackup) {
  FDataTable->InternalRestoreIndex(TempDataDirectory, RemoveOnly, RemoveBackup);
}

}  // namespace nimbra
