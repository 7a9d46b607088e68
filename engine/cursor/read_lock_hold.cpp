#include "engine/cursor/read_lock_hold.h"

#include <algorithm>
#include <exception>

#include "engine/cursor/data_cursor.h"

namespace nimbra {

namespace {

// The clock is read once per this many steps.
constexpr int32_t kStepsPerClockRead = 64;

}  // namespace

TReadLockHold::TReadLockHold(const std::vector<TDataCursor*>& Cursors, TReadLockHoldOptions Options) {
  for (TDataCursor* Cursor : Cursors) {
    if (Cursor == nullptr || !Cursor->HasDataTable()) continue;
    const bool Shared = std::any_of(FCursors.begin(), FCursors.end(), [&](const TDataCursor* Other) {
      return &Other->DataTable() == &Cursor->DataTable();
    });
    if (!Shared) FCursors.push_back(Cursor);
  }
  FStarted = !Options.Deferred;
  Acquire();
}

TReadLockHold::~TReadLockHold() {
  try {
    Release();
  } catch (...) {
    // An unlock failure must not replace the loop's own outcome.
  }
}

void TReadLockHold::Acquire() {
  if (!FStarted || !FHeld.empty()) return;
  try {
    for (TDataCursor* Cursor : FCursors) {
      if (Cursor->HoldReadLock()) FHeld.push_back(Cursor);
    }
  } catch (...) {
    Release();
    throw;
  }
  ++FAcquisitions;
  FSince = std::chrono::steady_clock::now();
  FSteps = 0;
}

void TReadLockHold::Release() {
  // Every hold is given back even when one unlock fails; the first failure
  // passes on.
  std::exception_ptr Failure;
  while (!FHeld.empty()) {
    TDataCursor* Cursor = FHeld.back();
    FHeld.pop_back();
    try {
      Cursor->ReleaseReadLockHold();
    } catch (...) {
      if (!Failure) Failure = std::current_exception();
    }
  }
  if (Failure) std::rethrow_exception(Failure);
}

void TReadLockHold::Renew() {
  if (++FSteps < kStepsPerClockRead) return;
  FSteps = 0;
  if (!FStarted) {
    FStarted = true;
    Acquire();
    return;
  }
  if (FHeld.empty() || std::chrono::steady_clock::now() - FSince < kMaxHold) return;
  Release();
  Acquire();
}

}  // namespace nimbra
