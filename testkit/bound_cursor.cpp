/*
 * Binds a cursor to a table that is already open. BindCursor does the work for any cursor, and
 * BoundCursor calls it from its constructor.
 */
#include "testkit/bound_cursor.h"

#include "engine/core/data_table.h"

namespace testkit {

void BindCursor(nimbra::TDataCursor& Cursor, nimbra::TDataTable& Table, BindOptions Options) {
  // Name, mode, repair flag and table are set first, because OpenCursor works from them.
  Cursor.SetTableName(Table.TableName());
  Cursor.SetExclusive(Table.Exclusive());
  Cursor.SetRepairing(Options.Unpositioned);
  Cursor.SetDataTable(&Table);
  Cursor.OpenCursor(false, true);
}

BoundCursor::BoundCursor(nimbra::TDataTable& Table, BindOptions Options)
    : nimbra::TDataCursor(Table.DataDirectory(), false) {
  BindCursor(*this, Table, Options);
}

}  // namespace testkit
