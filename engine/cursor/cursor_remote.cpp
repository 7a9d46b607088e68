#include "engine/cursor/cursor_remote.h"

#include "engine/cursor/data_cursor.h"

namespace nimbra {

TCursorRemote::TCursorRemote(TDataCursor& Cursor) : FCursor(Cursor) {}

// ---- The saved reply -----------------------------------------------------------------------------

void TCursorRemote::SaveReply(const TWireReader& Reply) {
  FLocalReply = Reply;
  FHasLocalReply = true;
}

void TCursorRemote::ClearSavedReply() {
  FLocalReply = TWireReader();
  FHasLocalReply = false;
}

}  // namespace nimbra
