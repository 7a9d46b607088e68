// SaveToStream and LoadFromStream: a cursor's records into the table
// stream (engine/cursor/table_stream.h has the format) and a stream's
// records into a cursor's table (the cursor's SaveToStream/LoadFromStream;
// the components, the server and the cached updates call them).
//
// Modes: AllRecords (0) copies records (a load appends them with new record
// IDs, hashes and auto-increment values); WithRecordHeader (1) copies them
// with their record number, ID, hash and status (a load keeps ID and hash,
// and the number as data in bytes 1-4); ChangedRecords (2) saves only the
// records whose status byte is not 0, in physical order, and a load applies
// them as changes (see TStreamChangeHandler).
//
// Save honours the cursor's index order, range and filters (modes 0 and 1).
// Load matches stream fields to the cursor's by name (9985 for a name the
// cursor lacks, before any record); a table field the stream lacks gets its
// default in a new record and keeps its value in a changed one (mode 2); a
// value whose type or size differs is converted.
//
// Errors of a load: 11312 (NIMBRA_LOADSTREAMERROR) with the detail text of
// the item that is cut or bad (table_stream.h: StreamItemDetail) and, for a
// value, the field's name: a description whose type is no engine type or
// whose size that type cannot have, a BLOB value for a field that is not a
// BLOB or the reverse, a value that does not convert. Every size is checked
// against the remaining bytes before use. The complete records before the
// failing one stay loaded (no transaction of its own); nothing of the
// failing record is stored and any BLOB written for it is freed. A stream cut
// exactly between two records loads as a shorter one. Into a shared table
// outside a transaction, modes 0 and 1 append in batches (TAppendBatch):
// the records before a failure are written when it raises, and a crash in
// the middle leaves the batches written before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/cursor/table_stream.h"

namespace nimbra {

// A change of a mode-2 load that failed. OperationType 0 insert, 1 update,
// 2 delete. Response: 0 raise the error, 1 abort silently, 2 retry the same
// record, anything else skip it.
struct TStreamChangeError {
  int32_t RecordNumber = 0;
  uint8_t* RecordBuffer = nullptr;
  uint8_t* OldRecordBuffer = nullptr;
  uint8_t OperationType = 0;
  bool Retrying = false;
  const std::exception* Error = nullptr;
};
using TStreamChangeHandler = uint8_t (*)(void* ClientData, TStreamChangeError& Change);
// The handler that hands each failing change to the cache-error callback of
// the cursor ClientData (TDataCursor::CacheError).
uint8_t ReportChangeToCursor(void* ClientData, TStreamChangeError& Change);

struct TStreamLoadOptions {
  TStreamMode Mode = TStreamMode::AllRecords;
  bool SendProgress = false;
  // Mode 2: failing changes go to the handler; none: the error is raised.
  void* ChangeClientData = nullptr;
  TStreamChangeHandler ChangeHandler = nullptr;
};

std::vector<uint8_t> SaveToStream(TDataCursor& Cursor, TStreamMode Mode, bool SendProgress);
void LoadFromStream(TDataCursor& Cursor, const uint8_t* Source, size_t SourceSize, const TStreamLoadOptions& Options);

}  // namespace nimbra
