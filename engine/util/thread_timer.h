// TThreadTimer: a timer that needs no message loop. While it is Enabled, has
// a non-zero Interval and an OnTimer handler, a worker thread of its own calls
// the handler every Interval milliseconds, measured from the end of one call
// to the next tick. Every change of Interval, Enabled or the handler (even
// assigning the same handler again) replaces the worker, so the next tick
// comes a full Interval after the change. A negative Interval never ticks.
//
// Stopping waits: a setter or the destructor that stops the worker returns
// only after a handler call in flight has ended, and no call starts after it
// returns. So never stop a timer while holding a lock that its handler
// takes. The one exception is a handler that disables, re-times or destroys
// its own timer: that call cannot wait for the handler it is made from. The
// worker then ends after its handler returns, keeping what it needs alive
// itself; the timer's destructor, called from another thread, still waits
// for it.
//
// An exception thrown by the handler is caught on the worker, and the timer
// keeps ticking. The properties are meant to be set from the owner's thread
// (and from the handler); they are internally synchronised.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace nimbra {

class TThreadTimer {
 public:
  using TNotifyEvent = std::function<void(TThreadTimer* Sender)>;

  TThreadTimer() = default;  // Interval 1000, disabled, no handler
  ~TThreadTimer();
  TThreadTimer(const TThreadTimer&) = delete;
  TThreadTimer& operator=(const TThreadTimer&) = delete;

  int32_t Interval() const;
  void SetInterval(int32_t Value);
  bool Enabled() const;
  void SetEnabled(bool Value);
  TNotifyEvent OnTimer() const;
  void SetOnTimer(TNotifyEvent Value);

  struct TTimerThread;  // the worker's state, shared with its thread

 private:
  using TWorkers = std::vector<std::shared_ptr<TTimerThread>>;
  // Under FLock: takes the worker out (to be stopped by the caller) and
  // starts a new one when the timer should run. Returns the workers the
  // caller must join once it has left FLock.
  TWorkers UpdateTimer();
  static void Join(const TWorkers& Workers);

  mutable std::mutex FLock;
  int32_t FInterval = 1000;
  bool FEnabled = false;
  bool FDestroying = false;
  TNotifyEvent FOnTimer;
  std::shared_ptr<TTimerThread> FThread;
  // Workers stopped from their own handler, which may still be running it.
  TWorkers FRetired;
};

}  // namespace nimbra
