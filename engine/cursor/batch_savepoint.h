// TBatchSavepoint: the appends of an exclusive bulk path (a table copy, an
// optimisation, a full-rebuild alteration) under one savepoint per batch of
// records instead of one per record.
//
// A record's own savepoint keeps a before-image of every dirty buffer it
// fetches and each file's header; nested in a batch's bracket it joins
// that one (buffered_file.h), so a buffer is imaged once per batch. A
// failure anywhere in a batch rolls the whole batch back: file and cache
// hold the table as it was before the batch's first record, and the keys
// the batch collected for a sorted build (TAppendOptions::CollectKeys) are
// dropped. The records of the batches before stay.
//
// Only a path whose failed append ends the operation may batch: the target
// cursor is exclusive and runs no triggers (so the engine's error callback
// is never asked to retry an append), and its caller rethrows. Otherwise,
// and with Rows 1, every append is a batch of its own: the record's
// savepoint as without a batch.
//
// A batch ends after Rows appends, when a file's cache holds more than
// CacheSlackBytes of buffers beyond its budget (the bracket keeps it from
// writing to make room; the next batch's start writes a crowded cache out,
// as each record's savepoint did), and before an
// append whose keys would make the sorted build put the keys collected so
// far into the indexes (that flush runs in the record's own savepoint, as
// without a batch).
#pragma once

#include <cstdint>

namespace nimbra {

class TDataCursor;
class TSortedIndexBuild;
struct TAppendOptions;

struct TBatchSavepointOptions {
  int32_t Rows = 256;                     // appends per batch
  int64_t CacheSlackBytes = int64_t{1} << 20;  // buffers a file's cache may hold beyond its budget
};

class TBatchSavepoint {
 public:
  explicit TBatchSavepoint(TDataCursor& Target, TBatchSavepointOptions Options = {});
  // An open batch is rolled back.
  ~TBatchSavepoint();
  TBatchSavepoint(const TBatchSavepoint&) = delete;
  TBatchSavepoint& operator=(const TBatchSavepoint&) = delete;

  // TDataCursor::AppendRecord inside the open batch (one is opened when
  // none is); a failure rolls the batch back and is rethrown.
  void Append(uint8_t* RecordBuffer, const TAppendOptions& Options);
  // Ends the open batch: its records stay.
  void Commit();

 private:
  void Begin(TSortedIndexBuild* Keys);
  void Rollback();
  bool Full() const;

  TDataCursor& C;
  TBatchSavepointOptions FOptions;
  bool FBatches = false;
  bool FOpen = false;
  int32_t FRows = 0;
  TSortedIndexBuild* FKeys = nullptr;
  int64_t FKeptRecords = 0;  // FKeys' records when the batch began
};

}  // namespace nimbra
