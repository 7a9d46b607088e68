#include "engine/cursor/batch_savepoint.h"

#include "engine/core/ignoring_errors.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/sorted_index_build.h"
#include "engine/cursor/table_files.h"

namespace nimbra {

TBatchSavepoint::TBatchSavepoint(TDataCursor& Target, TBatchSavepointOptions Options)
    : C(Target),
      FOptions(Options),
      FBatches(Options.Rows > 1 && Target.Exclusive() && Target.SuppressTriggers() && !Target.IsRemote()) {}

TBatchSavepoint::~TBatchSavepoint() {
  if (FOpen) Rollback();
}

void TBatchSavepoint::Append(uint8_t* RecordBuffer, const TAppendOptions& Options) {
  if (!FBatches) return C.AppendRecord(RecordBuffer, Options);
  TSortedIndexBuild* keys = Options.CollectKeys;
  if (keys != nullptr && keys->WritesAtNextRecord()) {
    Commit();
    return C.AppendRecord(RecordBuffer, Options);
  }
  if (!FOpen) Begin(keys);
  try {
    C.AppendRecord(RecordBuffer, Options);
  } catch (...) {
    Rollback();
    throw;
  }
  if (++FRows >= FOptions.Rows || Full()) Commit();
}

// The bracket a record's savepoint on an exclusive cursor opens, kept
// open across the batch's records.
void TBatchSavepoint::Begin(TSortedIndexBuild* Keys) {
  ForOpenTableFiles(C.DataTable(),
                    [](TBufferedFile& File) { File.BeginOperation(TBufferedFile::TImages::DirtyOnly); });
  FOpen = true;
  FRows = 0;
  FKeys = Keys;
  FKeptRecords = Keys != nullptr ? Keys->CollectedRecords() : 0;
}

void TBatchSavepoint::Commit() {
  if (!FOpen) return;
  FOpen = false;
  ForOpenTableFiles(C.DataTable(), [](TBufferedFile& File) { File.EndOperation(); });
}

// The record's own rollback may have undone the batch already; then this
// one finds no bracket open.
void TBatchSavepoint::Rollback() {
  FOpen = false;
  IgnoringErrors(
      [&] { ForOpenTableFiles(C.DataTable(), [](TBufferedFile& File) { File.RollbackOperation(); }); });
  if (FKeys != nullptr) FKeys->KeepRecords(FKeptRecords);
}

// Inside the bracket the cache cannot write to make room: a file whose
// cache outgrew its budget by the slack ends the batch.
bool TBatchSavepoint::Full() const {
  bool over = false;
  ForOpenTableFiles(C.DataTable(), [&](TBufferedFile& File) {
    const int64_t beyond = int64_t{File.BufferCount()} - File.MaxBufferCount();
    over = over || beyond * File.BufferSize() > FOptions.CacheSlackBytes;
  });
  return over;
}

}  // namespace nimbra
