// TDirectAppend: records appended to a table that no one else sees (a
// query's result: a local, exclusive, temporary table) straight into its
// data file, a chunk of them with one write and no cached buffer of their
// own, instead of one by one through the record path (trigger, write and
// record locks, savepoint, a cached buffer per record, the current record
// taken anew).
//
// Each record is stored as AppendRecord stores it with SkipKeyChecks and
// SkipAutoInc: its number the next one at the file's end, its link bytes
// 0, a new record ID (its own under SuppressRecordIDs), its hash; the
// table's counters (record count, last record ID, last auto-increment
// value, the update stamps) move as they would. The keys of the records
// written go to the caller's TSortedIndexBuild, which puts them into the
// indexes after the last row.
//
// A chunk is written when it is full and at Finish. A failed write raises
// and leaves the table's counters as they were before its chunk; the
// chunks written before stay, their keys collected. Rows staged and not
// written when the appender goes without Finish are dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/cursor/sorted_index_build.h"

namespace nimbra {

class TDataCursor;

class TDirectAppend {
 public:
  // Whether Cursor's table takes direct appends: local, open exclusive and
  // temporary, writable, outside a transaction, without triggers, BLOB
  // fields, a full-text index, validity checks or cached updates, and no
  // deleted record to be reused first.
  static bool Serves(const TDataCursor& Cursor);

  // Rows: the rows the caller means to append (a chunk holds no more).
  TDirectAppend(TDataCursor& Cursor, TSortedIndexBuild& Keys, int64_t Rows);
  TDirectAppend(const TDirectAppend&) = delete;
  TDirectAppend& operator=(const TDirectAppend&) = delete;

  // Row: at least the table's record length (the stored fields) in bytes;
  // the caller's buffer is not changed. Key: Row's key in one index, built
  // by the caller (it must stay until the row is written); the record ID
  // taken on the way is put into a copy of it (a table whose appends set
  // auto-increment values builds it again).
  void Append(const uint8_t* Row, TBuiltKey Key = {});
  // Writes the rows staged.
  void Finish();

 private:
  uint8_t* Staged(int32_t Index) { return FChunk.data() + static_cast<size_t>(Index) * FRecordSize; }
  void WriteChunk();

  TDataCursor& C;
  TSortedIndexBuild& FKeys;
  size_t FRecordSize;
  int32_t FChunkRecords;
  int32_t FStaged = 0;
  std::vector<uint8_t> FChunk;
  std::vector<TBuiltKey> FChunkKeys;  // per staged row
  uint16_t FHashedPrefixEnd = 0;  // see HashedPrefixEnd
};

}  // namespace nimbra
