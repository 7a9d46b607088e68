// Synchronisation primitives of the engine.
//
// - Lock words: a 32-bit atomic that is 0 when free, n > 0 while n readers
//   hold it and -1 while one writer holds it. Taken by compare-exchange with
//   a bounded number of tries; used where the guarded work is short (file
//   lists, session lists, per-object locks of handle tables). They have no
//   owner and are not re-entrant, and a stream of readers can keep a writer
//   waiting. Sleeps between tries go through the process clock, so tests can
//   count them.
// - TReadWriteSection: one lock word with blocking begin/end calls.
// - TCriticalSection: a mutex that its owning thread may enter again.
// - TEvent: an auto-reset event; one waiter is released per signal.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace nimbra {

using TLockWord = std::atomic<int32_t>;

// Stores NewValue when Target holds Comparand; returns what Target held before.
int32_t InterlockedSwapIfEqual(TLockWord& Target, int32_t NewValue, int32_t Comparand);

// Adds one reader / takes the word from 0 to -1. A try that finds the word
// taken counts; the first two such tries retry at once, every later one
// sleeps WaitTime ms first. A compare-exchange lost to another thread is
// retried at once and does not count. False after MaxTries counted tries.
bool AcquireReadLock(TLockWord& Lock, uint32_t MaxTries, int32_t WaitTime);
bool AcquireWriteLock(TLockWord& Lock, uint32_t MaxTries, int32_t WaitTime);
// Remove one reader / free a word held by a writer. False, and no change,
// when the word is not held that way.
bool ReleaseReadLock(TLockWord& Lock);
bool ReleaseWriteLock(TLockWord& Lock);

// A reader/writer spin lock whose Begin calls wait until they succeed.
class TReadWriteSection {
 public:
  void BeginRead(int32_t WaitTime);
  void EndRead();
  void BeginWrite(int32_t WaitTime);
  void EndWrite();

 private:
  TLockWord FValue{0};
};

// A re-entrant critical section. Enter/Leave, or lock/unlock so that
// std::lock_guard and std::unique_lock work.
class TCriticalSection {
 public:
  TCriticalSection() = default;
  TCriticalSection(const TCriticalSection&) = delete;
  TCriticalSection& operator=(const TCriticalSection&) = delete;

  void Enter() { FMutex.lock(); }
  void Leave() { FMutex.unlock(); }
  void lock() { FMutex.lock(); }
  void unlock() { FMutex.unlock(); }
  bool try_lock() { return FMutex.try_lock(); }

 private:
  std::recursive_mutex FMutex;
};

enum class TWaitResult : uint8_t { Signalled = 1, TimedOut = 2 };

// An unnamed auto-reset event, created not signalled. A signal releases one
// waiter (or the next one to wait) and resets the event. Waits are timed on
// the steady clock.
class TEvent {
 public:
  static constexpr uint32_t kInfinite = 0xFFFFFFFF;

  TEvent() = default;
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  bool Signal();
  // Milliseconds kInfinite waits without a limit.
  TWaitResult WaitFor(uint32_t Milliseconds);

 private:
  std::mutex FMutex;
  std::condition_variable FCondition;
  bool FSignalled = false;
};

}  // namespace nimbra
