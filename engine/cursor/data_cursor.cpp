#include "engine/cursor/data_cursor.h"

#include "engine/core/data_table.h"

namespace nimbra {

TDataCursor::TDataCursor(TDataTable& Table) : FDataTable(Table), FExclusive(Table.Exclusive()) {
  RegisterWithDataDirectory();
}

TDataCursor::~TDataCursor() { UnregisterFromDataDirectory(); }

bool TDataCursor::ReadLockTableNoRefresh() {
  if (FExclusive || FDataTable.MarkedReadOnly()) return false;
  return FDataTable.ReadLockTable();
}

}  // namespace nimbra
