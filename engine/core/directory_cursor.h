// TDirectoryCursor: what a database asks of the cursors registered with it.
// The cursor layer (engine/cursor) implements it, so the database frees,
// resets and re-targets its cursors, and answers a server's filter tests for
// them, without knowing the cursor library above it.
//
// A cursor registers itself with TDataDirectory::AddDataCursor when made and
// removes itself when freed; a database being freed deletes the cursors
// still registered, last to first (through this virtual destructor).
#pragma once

#include <cstdint>

#include "engine/wire/wire_callbacks.h"

namespace nimbra {

class TDirectoryCursor {
 public:
  virtual ~TDirectoryCursor() = default;
  // Closes the cursor (a remote one also on the server); it stays
  // registered.
  virtual void Reset() = 0;
  // Every callback the cursor has set takes NewClientData.
  virtual void CheckCallbacks(void* NewClientData) = 0;
  // The server's handle of a remote cursor; 0 for a local one.
  virtual int32_t RemoteCursorID() const = 0;
  // A server's filter test of a record (callback 1): the cursor's first
  // callback filter decides; False without one, or for a record of another
  // size than the cursor's.
  virtual bool CallFilterCallback(const TCallbackMessage& Message) = 0;
};

}  // namespace nimbra
