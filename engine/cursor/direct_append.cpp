/*
 * Collects rows in memory and writes them to the end of the data file a chunk at a time. Append
 * copies and hashes a row into the staging area, and a full chunk or Finish leads to WriteChunk,
 * which gives out record IDs and auto-increment values, writes the chunk and then hands each
 * record's key to the index build. The caller checks Serves first and calls Finish last, before
 * the index build is completed.
 */
#include "engine/cursor/direct_append.h"

#include <algorithm>
#include <cstring>

#include "engine/core/data_table.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/record_fields.h"
#include "engine/cursor/sorted_index_build.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_record.h"
#include "engine/storage/md5.h"
#include "engine/storage/index_definitions.h"

namespace nimbra {

namespace {

// A chunk's records take about this many bytes: one write each, the
// staging area reused chunk after chunk.
constexpr size_t kChunkBytes = 256 * 1024;

}  // namespace

bool TDirectAppend::Serves(const TDataCursor& Cursor) {
  if (Cursor.IsRemote() || !Cursor.IsOpen() || !Cursor.Exclusive() || !Cursor.Temporary() || Cursor.ReadOnly() ||
      !Cursor.SuppressTriggers() || Cursor.CachedUpdates() || Cursor.HasValidityChecks()) {
    return false;
  }
  const TDataTable& table = Cursor.DataTable();
  if (table.InTransaction() || table.BlobFieldCount() > 0) return false;
  const TIndexDefinition* text = Cursor.GetIndexDefinition(kTextIndexPos);
  if (text != nullptr && text->KeyFieldCount > 0 && text->KeySize > 0) return false;
  const TDataFile& data = table.DataFile();
  // Equal numbers mean the next record would go to the file's end. After a delete they differ, and
  // appending past the free record would break the order the record path keeps.
  return data.NextFreeRecordNumber() == data.Header().NextEndingRecord;
}

// Whole runs of the file's cache to a chunk, so each chunk's runs start
// at a run's first block; a smaller batch in one chunk of its own size.
TDirectAppend::TDirectAppend(TDataCursor& Cursor, TSortedIndexBuild& Keys, int64_t Rows)
    : C(Cursor), FKeys(Keys), FRecordSize(std::max<size_t>(Cursor.DataTable().RecordSize(), kRecordFixedSize)) {
  TDataTable& table = Cursor.DataTable();
  const auto run = static_cast<size_t>(std::max(table.DataFile().ClusterSize(), 1));
  // With 72-byte records and runs of 56, a run takes 4,032 bytes, 65 runs fit into 256 KB and a
  // chunk holds 3,640 records. A run larger than that still gives one whole run.
  const size_t whole_runs = run * std::max<size_t>(kChunkBytes / (run * FRecordSize), 1);
  FChunkRecords = static_cast<int32_t>(std::clamp<int64_t>(Rows, 1, static_cast<int64_t>(whole_runs)));
  FChunk.resize(static_cast<size_t>(FChunkRecords) * FRecordSize);
  FChunkKeys.resize(static_cast<size_t>(FChunkRecords));
  FHashedPrefixEnd = HashedPrefixEnd([&](uint16_t Pos) { return table.GetFieldDefinitionByPos(Pos); },
                                     Cursor.PhysicalFieldCount(), table.RecordSize());
}

// A record that is its own blanked copy (0 after the bytes its hashed
// fields cover) is hashed over its own bytes, without the copy.
void TDirectAppend::Append(const uint8_t* Row, TBuiltKey Key) {
  // Auto-increment values are set only in WriteChunk, after this key was built, so such a table's
  // key is dropped here.
  FChunkKeys[static_cast<size_t>(FStaged)] = C.HasAutoIncFields() ? TBuiltKey{} : Key;
  uint8_t* record = Staged(FStaged);
  std::memcpy(record, Row, FRecordSize);
  TDataCursor::PutRecordNo(record, 0);
  const uint8_t* tail = record + FHashedPrefixEnd;
  const uint8_t* end = record + FRecordSize;
  const bool own_bytes = FHashedPrefixEnd > 0 && std::all_of(tail, end, [](uint8_t B) { return B == 0; });
  TDataCursor::PutRecordHash(record, own_bytes ? MD5Buffer(record + kRecordFixedSize, FRecordSize - kRecordFixedSize)
                                               : C.CalcRecordHash(record));
  if (++FStaged == FChunkRecords) WriteChunk();
}

void TDirectAppend::Finish() { WriteChunk(); }

void TDirectAppend::WriteChunk() {
  if (FStaged == 0) return;
  const int32_t count = FStaged;
  // Reset before anything can raise, so a chunk that failed isn't written again by a later Finish.
  FStaged = 0;
  TDataTable& table = C.DataTable();
  TDataFile& data = table.DataFile();
  // Read before AppendRecords moves the file's end: after a first chunk of 3,640 records it is
  // 3641, and the row at index 2 becomes record 3643.
  const int32_t first = data.Header().NextEndingRecord;
  const int32_t record_count = data.RecordCount();
  const int32_t last_id = data.LastRecordID();
  const int32_t last_auto_inc = data.LastAutoIncID();
  try {
    for (int32_t i = 0; i < count; ++i) {
      uint8_t* record = Staged(i);
      C.SetRecordID(record, false);
      C.SetRecordID(record, true);
      C.IncRecordCount();
      if (C.HasAutoIncFields()) C.SetAutoIncFields(record, true);
    }
    data.AppendRecords(FChunk.data(), count);
  } catch (...) {
    data.SetRecordCount(record_count);
    data.SetLastRecordID(last_id);
    data.SetLastAutoIncID(last_auto_inc);
    throw;
  }
  // Keys are collected only once the write has succeeded, so the indexes get no entry for a record
  // that isn't in the file.
  for (int32_t i = 0; i < count; ++i) {
    FKeys.AddRecord(Staged(i), first + i, FChunkKeys[static_cast<size_t>(i)]);
    C.FlushBuffers(false, true, true, true, false);
  }
}

}  // namespace nimbra
