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
// its own timer: that worker ends after the handler returns, without being
// waited for (it keeps what it needs alive itself).
//
// An exception thrown by the handler is caught on the worker, and the timer
// keeps ticking. The properties are meant to be set from the owner's thread
// (and from the handler); they are internally synchronised.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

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
  // Under FLock: the worker to stop (taken out of FThread) after replacing
  // it when the timer should run.
  std::shared_ptr<TTimerThread> UpdateTimer();
  static void Stop(const std::shared_ptr<TTimerThread>& Worker);

  mutable std::mutex FLock;
  int32_t FInterval = 1000;
  bool FEnabled = false;
  TNotifyEvent FOnTimer;
  std::shared_ptr<TTimerThread> FThread;
};

}  // namespace nimbra
