// TImplicitTransaction: the transaction an INSERT ... SELECT, UPDATE or
// DELETE runs in, with its commit interval.
//
// Outside a transaction of the caller it starts one restricted to the
// target table and commits it after every Interval changed rows (the
// transaction goes on with its locks) and once more at Finish; Abort (the
// caller's abort request) and destruction before Finish (an exception) roll
// back to the last intermediate commit. Inside the caller's transaction it
// neither commits at the end nor rolls back; only a COMMIT INTERVAL written
// in the statement makes it commit the caller's transaction at the
// interval. RowsAffected counts what is committed (or, in the caller's
// transaction, every changed row).
//
// The computed interval bounds the memory a long statement holds: twice the
// engine's data buffer size over the target's record length, at most the
// engine's data buffer count, and at least 1.
#pragma once

#include <cstdint>

namespace nimbra {

class TDataCursor;
class TDataDirectory;

class TImplicitTransaction {
 public:
  // Interval 0: computed; FlushCommits: each commit flushes the files.
  TImplicitTransaction(TDataCursor& Target, int32_t Interval, bool FlushCommits);
  ~TImplicitTransaction();
  TImplicitTransaction(const TImplicitTransaction&) = delete;
  TImplicitTransaction& operator=(const TImplicitTransaction&) = delete;

  static int32_t ComputedInterval(TDataCursor& Target);

  void RowChanged();
  void Finish();
  void Abort();
  int32_t RowsAffected() const { return FRowsAffected; }
  int32_t Interval() const { return FInterval; }
  bool OwnTransaction() const { return FOwn; }

 private:
  void Commit(bool ReleaseLocks);

  TDataCursor& FTarget;
  TDataDirectory& FDatabase;
  bool FOwn = false;
  bool FIntervalCommits = false;
  bool FFlush = false;
  bool FEnded = false;
  int32_t FInterval = 1;
  int32_t FCount = 0;
  int32_t FRowsAffected = 0;
};

}  // namespace nimbra
