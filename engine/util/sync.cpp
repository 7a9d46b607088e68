#include "engine/util/sync.h"

#include <chrono>

#include "platform/rtl/clock.h"

namespace nimbra {
namespace {

// Both acquire routines: a try conflicts when Conflicts(V); otherwise the
// word goes from V to Next(V).
template <class ConflictFn, class NextFn>
bool AcquireLock(TLockWord& Lock, uint32_t MaxTries, int32_t WaitTime, ConflictFn Conflicts, NextFn Next) {
  uint32_t tries = 0;
  while (tries < MaxTries) {
    int32_t value = Lock.load(std::memory_order_relaxed);
    if (Conflicts(value)) {
      if (tries > 1) plat::SleepFor(WaitTime);
      ++tries;
      continue;
    }
    if (Lock.compare_exchange_strong(value, Next(value), std::memory_order_acquire, std::memory_order_relaxed))
      return true;
  }
  return false;
}

}  // namespace

int32_t InterlockedSwapIfEqual(TLockWord& Target, int32_t NewValue, int32_t Comparand) {
  Target.compare_exchange_strong(Comparand, NewValue);
  return Comparand;
}

bool AcquireReadLock(TLockWord& Lock, uint32_t MaxTries, int32_t WaitTime) {
  return AcquireLock(
      Lock, MaxTries, WaitTime, [](int32_t v) { return v < 0; }, [](int32_t v) { return v + 1; });
}

bool AcquireWriteLock(TLockWord& Lock, uint32_t MaxTries, int32_t WaitTime) {
  return AcquireLock(
      Lock, MaxTries, WaitTime, [](int32_t v) { return v != 0; }, [](int32_t) { return -1; });
}

bool ReleaseReadLock(TLockWord& Lock) {
  int32_t value = Lock.load(std::memory_order_relaxed);
  while (value > 0) {
    if (Lock.compare_exchange_weak(value, value - 1, std::memory_order_release, std::memory_order_relaxed))
      return true;
  }
  return false;
}

bool ReleaseWriteLock(TLockWord& Lock) {
  // While the word holds -1 no other thread writes it: every acquirer only
  // swaps from a value it has just read as free. A plain store is enough.
  if (Lock.load(std::memory_order_relaxed) != -1) return false;
  Lock.store(0, std::memory_order_release);
  return true;
}

void TReadWriteSection::BeginRead(int32_t WaitTime) {
  while (!AcquireReadLock(FValue, UINT32_MAX, WaitTime)) {
  }
}

void TReadWriteSection::EndRead() { ReleaseReadLock(FValue); }

void TReadWriteSection::BeginWrite(int32_t WaitTime) {
  while (!AcquireWriteLock(FValue, UINT32_MAX, WaitTime)) {
  }
}

void TReadWriteSection::EndWrite() { ReleaseWriteLock(FValue); }

bool TEvent::Signal() {
  {
    std::lock_guard<std::mutex> guard(FMutex);
    FSignalled = true;
  }
  FCondition.notify_one();
  return true;
}

TWaitResult TEvent::WaitFor(uint32_t Milliseconds) {
  std::unique_lock<std::mutex> guard(FMutex);
  const auto signalled = [this] { return FSignalled; };
  if (Milliseconds == kInfinite) {
    FCondition.wait(guard, signalled);
  } else if (!FCondition.wait_for(guard, std::chrono::milliseconds(Milliseconds), signalled)) {
    return TWaitResult::TimedOut;
  }
  FSignalled = false;  // auto-reset: this waiter consumes the signal
  return TWaitResult::Signalled;
}

}  // namespace nimbra
