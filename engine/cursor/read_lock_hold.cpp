#include "engine/cursor/read_lock_hold.h"

#include <algorithm>
#include <exception>

#include "engine/core/data_table.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/index_file.h"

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
  // Under strict change detection every read locks the table anyway: a
  // hold taken at once costs a short loop nothing.
  const bool strict = std::any_of(FCursors.begin(), FCursors.end(),
                                  [](const TDataCursor* Cursor) { return Cursor->DataTable().StrictChangeDetection(); });
  FStarted = !Options.Deferred || strict;
  FLastMisses = CacheMisses();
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

uint32_t TReadLockHold::CacheMisses() const {
  uint32_t misses = 0;
  for (const TDataCursor* Cursor : FCursors) {
    const TDataTable& table = Cursor->DataTable();
    misses += static_cast<uint32_t>(table.DataFile().CacheMisses()) +
              static_cast<uint32_t>(table.IndexFile().CacheMisses()) +
              static_cast<uint32_t>(table.BlobFile().CacheMisses());
  }
  return misses;
}

bool TReadLockHold::MissedTwice() {
  const uint32_t misses = CacheMisses();
  if (misses != FLastMisses) ++FMissedSteps;
  FLastMisses = misses;
  return FMissedSteps >= 2;
}

void TReadLockHold::Renew() {
  if (!FStarted && !FCursors.empty() && MissedTwice()) {
    FStarted = true;
    Acquire();
    return;
  }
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
