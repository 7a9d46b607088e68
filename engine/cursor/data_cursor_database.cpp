// The cursor's side of its database: reset and callback moves.
#include "engine/cursor/data_cursor.h"

#include "engine/core/data_directory.h"
#include "engine/core/data_table.h"

namespace nimbra {

void TDataCursor::RegisterWithDataDirectory() { FDataTable.DataDirectory().AddDataCursor(this); }

void TDataCursor::UnregisterFromDataDirectory() { FDataTable.DataDirectory().RemoveDataCursor(this); }

void TDataCursor::Reset() {}

void TDataCursor::CheckCallbacks(void* NewClientData) {
  if (FLogCallback != nullptr) FLogClientData = NewClientData;
}

}  // namespace nimbra
