#include "engine/cursor/table_optimizer.h"

#include <utility>
#include <vector>

#include "engine/core/data_table.h"
#include "engine/cursor/batch_savepoint.h"
#include "engine/cursor/cursor_remote.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/sorted_index_build.h"
#include "engine/cursor/table_rewrite.h"

namespace nimbra {

TTableOptimizer::TTableOptimizer(TDataCursor& Cursor, TOptimizeOptions Options)
    : C(Cursor), FOptions(std::move(Options)) {}

int32_t TTableOptimizer::Run() {
  CheckRewriteGuards(C);
  if (C.IsRemote()) {
    C.Remote().OptimizeTable(FOptions.IndexName, FOptions.SuppressBackups, FOptions.SendProgress);
    return 0;
  }
  const TOpenForRewrite open(C);
  C.SetIndexName(FOptions.IndexName);
  TTableRewrite rewrite(C);
  TDataCursor& target = rewrite.Create(CopyTableDefinition(C), false);
  target.SetTextIndexParams(&C.TextStopWords(), C.TextSpaceChars(), C.TextIncludeChars());
  const int32_t written = CopyRecords(target);
  target.DataTable().SetLastAutoIncID(C.DataTable().GetLastAutoIncID());
  target.DataTable().SetLastRecordID(C.DataTable().GetLastRecordID());
  rewrite.Replace(FOptions.SuppressBackups);
  if (FOptions.SendProgress && FReported != 100) C.DoProgress(100);
  return written;
}

int32_t TTableOptimizer::CopyRecords(TDataCursor& Target) {
  const int32_t total = C.RecordCount();
  const uint16_t fields = C.PhysicalFieldCount();
  std::vector<uint8_t> record(C.RecordSize(), 0);
  std::vector<uint8_t> copy(Target.RecordSize(), 0);
  int32_t written = 0;
  // The new table's indexes are built from their sorted keys at the end (a
  // failure drops the new table).
  TSortedIndexBuild keys(Target, TSortedIndexBuild::EveryIndex(Target), {});
  TBatchSavepoint batch(Target);
  C.SetToBegin();
  while (C.GetNextRecord(record.data()) == kRecordRead) {
    Target.InitRecord(copy.data());
    for (uint16_t pos = 1; pos <= fields; ++pos) CopyFieldValue(C, pos, record.data(), Target, pos, copy.data());
    TDataCursor::PutRecordID(copy.data(), TDataCursor::GetRecordID(record.data()));
    batch.Append(copy.data(), {.RefreshFilter = false,
                               .SetRecordHash = true,
                               .SkipKeyChecks = true,
                               .SkipAutoInc = true,
                               .CopyRecordNo = false,
                               .CollectKeys = &keys});
    Target.FreeAllBlobs(true);
    C.FreeAllBlobs(true);
    ReportProgress(++written, total);
  }
  batch.Commit();
  keys.BuildAndFlush();
  return written;
}

void TTableOptimizer::ReportProgress(int32_t Done, int32_t Total) {
  if (!FOptions.SendProgress || Total <= 0) return;
  const auto percent = static_cast<uint16_t>(static_cast<int64_t>(Done) * 100 / Total);
  if (percent - FReported >= C.ProgressPercent()) {
    C.DoProgress(percent);
    FReported = percent;
  }
}

}  // namespace nimbra
