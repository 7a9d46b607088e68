// TCursorRemote: the remote half of a TDataCursor whose session is remote.
// The cursor owns one; every operation of a remote cursor runs here as one
// request to the database server, and the reply's cursor information
// becomes the cursor's state. Nothing here touches a file.
//
// State: RemoteID (the server's handle of the cursor), the last bookmark
// the server sent (at most kMaxRemoteBookmark bytes), the record count,
// the sequence and physical record numbers, BOF and EOF (kept in the
// cursor), the header of the last request that moves or reads the cursor,
// and the saved reply of the read-ahead.
//
// Cursor information, one reply value each:
//   SequenceNumber 4, CurRecordNumber 4, RecordCount 4, the table's
//   variable information (records used 4, LastAutoIncID 4, LastUpdated 8,
//   the table's RecordCount 4), bookmark, BOF 1, EOF 1.
//
// Read-ahead: a next or prior read asks the server for RecordsToRead
// records at once and keeps the whole reply (SaveReply); the following
// reads of the same kind take one group each from it (result 2, cursor
// information, record) until it is used up. Requests that neither move nor
// read the cursor (flushes, unlocks, semaphores, the data header, BLOBs,
// text-index parameters, filters added, callback answers) keep the saved
// reply usable; every other request ends it. A saved value that passes the
// end of the reply raises NIMBRA_UNCOMPRESS (15002).
//
// Errors: the server's error is raised as the engine error it carries;
// a lost connection as NIMBRA_REMOTECOMMLOST (11276). One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/wire/wire_format.h"

namespace nimbra {

class TDataCursor;
class TRemoteConnection;

// The largest bookmark a server sends (a key of the largest size and its
// record number).
inline constexpr size_t kMaxRemoteBookmark = 4107;

class TCursorRemote {
 public:
  explicit TCursorRemote(TDataCursor& Cursor);

  // ---- The saved reply of the read-ahead ---------------------------------------
  // Keeps the current reply of the session whole, from its first value.
  void SaveReply(const TWireReader& Reply);
  void ClearSavedReply();
  TWireReader& LocalReply() { return FLocalReply; }
  // Values left in the saved reply.
  bool LocalDataAvailable() const { return FHasLocalReply && !FLocalReply.AtEnd(); }
  // The next saved value into Buffer, exactly Size bytes; 15002 otherwise.
  void UnpackLocal(void* Buffer, size_t Size) { FLocalReply.UnpackFixed(Buffer, Size); }
  // Passes over the next saved value.
  void SkipLocal() { FLocalReply.UnpackBytes(); }

 private:
  TDataCursor& FCursor;
  TWireReader FLocalReply;
  bool FHasLocalReply = false;
};

}  // namespace nimbra
