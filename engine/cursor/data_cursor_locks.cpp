// The cursor's table locks and its view of the table's update stamps (the
// contract is in data_cursor.h).
#include "engine/core/data_table.h"
#include "engine/cursor/data_cursor.h"

namespace nimbra {

bool TDataCursor::ReadLockOrCheckChanges() {
  if (FDataTable.StrictChangeDetection()) ReadLockTable();
  if (!PerformChangeDetection()) return false;
  SyncToTableChanges();
  return true;
}

bool TDataCursor::ReadLockTable() {
  if (FExclusive || FDataTable.MarkedReadOnly()) return false;
  return FDataTable.ReadLockTable();
}

void TDataCursor::ReadUnlockTable() {
  if (!FExclusive) FDataTable.ReadUnlockTable();
}

bool TDataCursor::PerformChangeDetection() {
  if (FExclusive || FDataTable.MarkedReadOnly()) return false;
  return FDataTable.LastDataUpdateStamp() != FDataUpdateStamp ||
         FDataTable.LastIndexUpdateStamp() != FIndexUpdateStamp || FDataTable.LastBlobUpdateStamp() != FBlobUpdateStamp;
}

void TDataCursor::SyncToTableChanges() {
  FDataUpdateStamp = FDataTable.LastDataUpdateStamp();
  FIndexUpdateStamp = FDataTable.LastIndexUpdateStamp();
  FBlobUpdateStamp = FDataTable.LastBlobUpdateStamp();
}

}  // namespace nimbra
