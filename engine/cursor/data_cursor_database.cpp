// The cursor's side of its database: reset and callback moves.
#include "engine/cursor/data_cursor.h"

namespace nimbra {

void TDataCursor::Reset() {}

void TDataCursor::CheckCallbacks(void* /*NewClientData*/) {}

}  // namespace nimbra
