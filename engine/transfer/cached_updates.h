// Cached updates: a cursor's records copied into a private in-memory table
// (the cache cursor), edited there and applied to the real table in one
// step.
//
// The cache lives in the engine's "Memory" database on a session of its
// own; the owning cursor owns it (TCursorCache) and frees it, with its
// table, database and session, when it closes (or FreeCachedUpdatesCursor).
// The cache table has the owner's visible fields in order and the indexes
// whose key fields are all visible (or the record ID or hash), renumbered to
// the cache's fields; its cursor is exclusive, suppresses triggers, names
// the owner's table in its errors and runs in cached-updates mode: its
// records keep, in bytes 1-4, the number of the record they came from (0
// for an insert) and the real record's ID and hash; changed records get
// status 3, deleted ones status 1 and stay in place.
//
// Apply saves the changed records (stream mode 2) and loads them into the
// real table's cursor: inserts, deletes (status 1) and changes, each
// checked against the record's kept hash (8708 when another session changed
// or deleted it). A failing change goes to the destination cursor's
// CacheError (cursor_cache.h has the responses); without a callback the
// error is raised and the apply stops, the changes before it applied. The
// cache still holds every change then; callers end caching after an apply.
#pragma once

#include "engine/cursor/data_cursor.h"

namespace nimbra {

// The cache cursor, built on first use, (re)filled from Owner's records
// (in Owner's order, range and filters), on Owner's index. A failure while
// it is built, or while a cache built by this call is first filled, frees
// everything built so far.
TDataCursor& GetCachedUpdatesCursor(TDataCursor& Owner);
// Empties the cache table and copies Owner's records into it again (edits
// are discarded).
void PopulateCachedUpdates(TDataCursor& Owner);
// Called with the cache cursor: writes its changes into DestCursor, the
// real table's cursor. Nothing unless CacheCursor is in cached-updates mode.
void ApplyCachedUpdatesToCursor(TDataCursor& CacheCursor, TDataCursor& DestCursor);

}  // namespace nimbra
