/*
 * Counts changed rows and turns the count into commits on the target's database. The constructor
 * settles once who owns the transaction, and the later calls act on that. FEnded keeps the
 * destructor from rolling back work already finished or aborted.
 */
#include "engine/sql/implicit_transaction.h"

#include <algorithm>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/cursor/data_cursor.h"
#include "platform/rtl/string_list.h"

namespace nimbra {

int32_t TImplicitTransaction::ComputedInterval(TDataCursor& Target) {
  const TDataEngine& Engine = Target.DataEngine();
  const int64_t Length = std::max<int64_t>(Target.PhysicalRecordSize(), 1);
  // Doubling in 64 bits avoids overflow; a 1,000,000-byte buffer and 300-byte records give 6666
  // before the caps.
  const int64_t ByBytes = 2 * static_cast<int64_t>(Engine.MaxDataBufferSize()) / Length;
  return static_cast<int32_t>(std::max<int64_t>(std::min<int64_t>(ByBytes, Engine.MaxDataBufferCount()), 1));
}

TImplicitTransaction::TImplicitTransaction(TDataCursor& Target, int32_t Interval, bool FlushCommits)
    : FTarget(Target), FDatabase(Target.DataDirectory()), FFlush(FlushCommits) {
  FOwn = !FDatabase.InTransaction();
  FIntervalCommits = FOwn || Interval > 0;
  FInterval = Interval > 0 ? Interval : ComputedInterval(Target);
  if (!FOwn) return;
  plat::TStringList Tables;
  Tables.Add(Target.TableName());
  FDatabase.StartTransaction(false, &Tables);
}

TImplicitTransaction::~TImplicitTransaction() {
  if (!FOwn || FEnded) return;
  try {
    FDatabase.RollbackTransaction(false);
  } catch (...) {
  }
}

void TImplicitTransaction::Commit(bool ReleaseLocks) {
  FDatabase.CommitTransaction(FFlush, ReleaseLocks, false);
  if (!ReleaseLocks) FTarget.SynchLastUpdateStamps();
}

void TImplicitTransaction::RowChanged() {
  ++FCount;
  if (!FOwn) FRowsAffected = FCount;
  if (!FIntervalCommits || FCount % FInterval != 0) return;
  Commit(false);
  // Moves only after the commit succeeds: with interval 100, aborting an own transaction at row
  // 250 reports 200.
  FRowsAffected = FCount;
}

void TImplicitTransaction::Finish() {
  FRowsAffected = FCount;
  if (!FOwn || FEnded) return;
  Commit(true);
  // Set last, so a throwing commit still gets the destructor's rollback.
  FEnded = true;
}

void TImplicitTransaction::Abort() {
  if (!FOwn || FEnded) return;
  // Set first, so a throwing rollback is not repeated by the destructor.
  FEnded = true;
  FDatabase.RollbackTransaction(false);
}

}  // namespace nimbra
