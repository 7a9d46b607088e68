// TAppendBatch: the appends of a bulk load into a shared table (outside a
// transaction) written in batches instead of one by one.
//
// A record appended on its own takes the table's write lock, writes its
// blocks and the three headers and gives the lock back. Inside a batch the
// cursor holds the write lock from the batch's first append to its end,
// each append's change (under its own savepoint, which still undoes a
// failing record alone) stays in the cache, and the batch's end writes
// them all with one flush in the usual order (blocks before the headers
// that describe them) and gives the lock back. A batch ends after
// kRowsPerBatch appends, so other sessions and processes wait at most one
// batch for the table, and at Finish. When the load fails, the records
// appended before the failure are written all the same (the destructor,
// while unwinding): a load keeps what it appended, as one record at a time
// did. A crash in the middle leaves the records up to the last written
// batch.
//
// An exclusive cursor (whose changes are written at its flush points and
// close anyway), a table inside a transaction (written at the commit), a
// remote cursor and a table marked read-only append one by one as before.
#pragma once

#include <cstdint>

namespace nimbra {

class TDataCursor;

class TAppendBatch {
 public:
  static constexpr int32_t kRowsPerBatch = 1024;

  explicit TAppendBatch(TDataCursor& Cursor);
  // Writes a running batch; its errors are dropped (the load's own error
  // is the one reported).
  ~TAppendBatch();
  TAppendBatch(const TAppendBatch&) = delete;
  TAppendBatch& operator=(const TAppendBatch&) = delete;

  // Before an append: a batch starts (the write lock taken) when none runs.
  void BeforeAppend();
  // After an append: the batch ends when it holds kRowsPerBatch records.
  void AfterAppend();
  // Writes the running batch and gives the lock back.
  void Finish();

 private:
  TDataCursor& C;
  const bool FBatches;
  bool FRunning = false;
  bool FUnlocks = false;
  int32_t FRows = 0;
};

}  // namespace nimbra
