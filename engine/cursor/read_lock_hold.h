// TReadLockHold: the table read locks of a long read loop (a query's row
// generation over its source tables) taken once instead of once per read
// or block miss. Every read of the loop then skips the lock-file round
// trip and the change detection (no one can write while the lock is held).
//
// A deferred hold (a loop that may be short) starts once a second step of
// the loop missed a held table's cache (each miss outside a hold takes the
// lock and reads the data header again), or at the loop's 64th step; under
// strict change detection (every read locks) it starts at once.
//
// Writers of other sessions and processes wait for the hold as for any
// read: Renew, called once per loop step, gives the locks back and takes
// them again when they were held kMaxHold, so a writer waits about that
// long at most, and a change made in between is seen at the retake (the
// cursor refreshes as after any read lock). The loop gives them back while
// something outside the engine runs (a progress callback). Nothing the
// loop's reads see differs from reads that lock one by one between two
// changes of another process.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

namespace nimbra {

class TDataCursor;

struct TReadLockHoldOptions {
  bool Deferred = false;
};

class TReadLockHold {
 public:
  static constexpr std::chrono::milliseconds kMaxHold{10};

  // Cursors that share one table hold it once; cursors that take no table
  // lock (exclusive, read-only tables) are left out. Deferred: the locks are
  // first taken by the Renew after the second step that missed a held
  // table's cache, or by the Renew of the loop's 64th step, so a short loop
  // reads as without a hold (no lock when its reads hit the cache). A hold
  // of a table under strict change detection, whose every read locks it,
  // is taken at once, deferred or not.
  explicit TReadLockHold(const std::vector<TDataCursor*>& Cursors, TReadLockHoldOptions Options = {});
  ~TReadLockHold();
  TReadLockHold(const TReadLockHold&) = delete;
  TReadLockHold& operator=(const TReadLockHold&) = delete;

  void Renew();
  // Given back while something outside the engine runs (Release, then
  // Acquire), and taken again with a refresh on a change seen; Acquire
  // takes nothing while a deferred hold has not started.
  void Release();
  void Acquire();
  // How often the locks were taken: once, plus once per renewal or pause.
  int32_t Acquisitions() const { return FAcquisitions; }

 private:
  // The cache misses of the held tables' files so far (a wrapping count).
  uint32_t CacheMisses() const;
  // A deferred hold not yet started: whether the steps so far missed the
  // cache twice.
  bool MissedTwice();

  std::vector<TDataCursor*> FCursors;
  std::vector<TDataCursor*> FHeld;
  bool FStarted = false;
  std::chrono::steady_clock::time_point FSince;
  int32_t FSteps = 0;
  int32_t FAcquisitions = 0;
  uint32_t FLastMisses = 0;
  int32_t FMissedSteps = 0;
};

}  // namespace nimbra
