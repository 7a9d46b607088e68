// Cursors on tables a test opened or created itself, bound the way a server
// binds its cursors to tables another holder opened: the table is set,
// then the cursor opens with InitializeOnly. The cursor takes the table's
// exclusive mode; closing it only unbinds it (the test closes its table).
//
//   testkit::BoundCursor cursor(table);                   // positioned
//   testkit::BoundCursor raw(table, {.Unpositioned = true});
//
// Unpositioned binds it as a repairing cursor: no index chosen, nothing
// read, for tables whose files a test makes or damages by hand.
#pragma once

#include "engine/cursor/data_cursor.h"

namespace nimbra {
class TDataTable;
}

namespace testkit {

struct BindOptions {
  bool Unpositioned = false;
};

void BindCursor(nimbra::TDataCursor& Cursor, nimbra::TDataTable& Table, BindOptions Options = {});

class BoundCursor : public nimbra::TDataCursor {
 public:
  explicit BoundCursor(nimbra::TDataTable& Table, BindOptions Options = {});
};

}  // namespace testkit
