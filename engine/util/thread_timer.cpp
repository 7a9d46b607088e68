#include "engine/util/thread_timer.h"

#include <atomic>
#include <thread>
#include <utility>

#include "engine/util/sync.h"

namespace nimbra {

struct TThreadTimer::TTimerThread {
  TEvent FEvent;
  std::atomic<bool> FStopped{false};
  TThreadTimer* FTimer = nullptr;  // the Sender; never dereferenced here
  TNotifyEvent FOnTimer;           // the worker's own copy of the handler
  uint32_t FInterval = 0;
  std::thread FThread;
};

namespace {

void Execute(const std::shared_ptr<TThreadTimer::TTimerThread>& worker) {
  while (!worker->FStopped.load()) {
    if (worker->FEvent.WaitFor(worker->FInterval) != TWaitResult::TimedOut) break;
    if (worker->FStopped.load()) break;
    try {
      worker->FOnTimer(worker->FTimer);
    } catch (...) {
      // A failing handler must not end the process or the timer.
    }
  }
}

}  // namespace

TThreadTimer::~TThreadTimer() {
  std::shared_ptr<TTimerThread> old;
  {
    std::lock_guard<std::mutex> guard(FLock);
    FEnabled = false;
    old = UpdateTimer();
  }
  Stop(old);
}

int32_t TThreadTimer::Interval() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FInterval;
}

bool TThreadTimer::Enabled() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FEnabled;
}

TThreadTimer::TNotifyEvent TThreadTimer::OnTimer() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FOnTimer;
}

void TThreadTimer::SetInterval(int32_t Value) {
  std::shared_ptr<TTimerThread> old;
  {
    std::lock_guard<std::mutex> guard(FLock);
    if (Value == FInterval) return;
    FInterval = Value;
    old = UpdateTimer();
  }
  Stop(old);
}

void TThreadTimer::SetEnabled(bool Value) {
  std::shared_ptr<TTimerThread> old;
  {
    std::lock_guard<std::mutex> guard(FLock);
    if (Value == FEnabled) return;
    FEnabled = Value;
    old = UpdateTimer();
  }
  Stop(old);
}

void TThreadTimer::SetOnTimer(TNotifyEvent Value) {
  std::shared_ptr<TTimerThread> old;
  {
    std::lock_guard<std::mutex> guard(FLock);
    FOnTimer = std::move(Value);
    old = UpdateTimer();
  }
  Stop(old);
}

std::shared_ptr<TThreadTimer::TTimerThread> TThreadTimer::UpdateTimer() {
  std::shared_ptr<TTimerThread> old = std::move(FThread);
  FThread = nullptr;
  if (old) {
    // Mark it stopped now, under the lock, so that it starts no further call
    // even before Stop has joined it.
    old->FStopped.store(true);
    old->FEvent.Signal();
  }
  if (FInterval > 0 && FEnabled && FOnTimer) {
    auto worker = std::make_shared<TTimerThread>();
    worker->FTimer = this;
    worker->FOnTimer = FOnTimer;
    worker->FInterval = static_cast<uint32_t>(FInterval);
    worker->FThread = std::thread([worker] { Execute(worker); });
    FThread = std::move(worker);
  }
  return old;
}

void TThreadTimer::Stop(const std::shared_ptr<TTimerThread>& Worker) {
  if (!Worker || !Worker->FThread.joinable()) return;
  if (Worker->FThread.get_id() == std::this_thread::get_id()) {
    // Called from the worker's own handler: it ends once the handler returns.
    Worker->FThread.detach();
  } else {
    Worker->FThread.join();
  }
}

}  // namespace nimbra
