// A table's structure as alteration settings, for a test or benchmark to
// change one thing of it and call AlterTable:
//
//   TAlterTableSettings s = testkit::AlterSettingsOf(*open_cursor);
//   s.Fields[2].DataType = kTypeSmallInt;
//
// The cursor is open on the table; fields, indexes, the full-text slot and
// the header values are copied as they stand.
#pragma once

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/table_alteration.h"

namespace testkit {

nimbra::TAlterTableSettings AlterSettingsOf(nimbra::TDataCursor& Cursor);

}  // namespace testkit
