/*
 * Sleeps between lock tries unless the calling thread's thread-local pointer leads to a set stop
 * flag.
 */
#include "engine/util/lock_wait.h"

#include "platform/rtl/clock.h"

namespace nimbra {
namespace {

thread_local const std::atomic<bool>* tStop = nullptr;

bool StopRequested() { return tStop != nullptr && tStop->load(); }

}  // namespace

TLockWaitStop::TLockWaitStop(const std::atomic<bool>& Stop) : FPrevious(tStop) { tStop = &Stop; }

// Nested scopes must end in reverse order, or an outdated pointer comes back.
TLockWaitStop::~TLockWaitStop() { tStop = FPrevious; }

bool WaitForNextLockTry(int64_t WaitTime) {
  if (StopRequested()) return false;
  plat::SleepFor(WaitTime);
  return !StopRequested();
}

}  // namespace nimbra
