// The cursor's side of its database: reset and callback moves.
#include "engine/cursor/data_cursor.h"

namespace nimbra {

void TDataCursor::Reset() {}

void TDataCursor::CheckCallbacks(void* NewClientData) {
  if (FLogCallback != nullptr) FLogClientData = NewClientData;
}

}  // namespace nimbra
