#include "engine/util/thread_timer.h"

#include <atomic>
#include <thread>
#include <utility>

#include "engine/util/sync.h"

namespace nimbra {

struct TThreadTimer::TTimerThread {
  TEvent FEvent;
  std::atomic<bool> FStopped{false};
  std::atomic<bool> FFinished{false};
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
  worker->FFinished.store(true);
}

bool IsCurrentThread(const std::shared_ptr<TThreadTimer::TTimerThread>& worker) {
  return worker->FThread.get_id() == std::this_thread::get_id();
}

}  // namespace

TThreadTimer::~TThreadTimer() {
  TWorkers workers;
  {
    std::lock_guard<std::mutex> guard(FLock);
    FEnabled = false;
    FDestroying = true;  // a handler still running may not start a new worker
    workers = UpdateTimer();
    workers.insert(workers.end(), FRetired.begin(), FRetired.end());
    FRetired.clear();
  }
  for (const auto& worker : workers) {
    // Destroyed from its own handler: that worker ends once the handler
    // returns and touches nothing of the timer on the way.
    if (IsCurrentThread(worker)) worker->FThread.detach();
  }
  Join(workers);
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
  TWorkers workers;
  {
    std::lock_guard<std::mutex> guard(FLock);
    if (Value == FInterval) return;
    FInterval = Value;
    workers = UpdateTimer();
  }
  Join(workers);
}

void TThreadTimer::SetEnabled(bool Value) {
  TWorkers workers;
  {
    std::lock_guard<std::mutex> guard(FLock);
    if (Value == FEnabled) return;
    FEnabled = Value;
    workers = UpdateTimer();
  }
  Join(workers);
}

void TThreadTimer::SetOnTimer(TNotifyEvent Value) {
  TWorkers workers;
  {
    std::lock_guard<std::mutex> guard(FLock);
    FOnTimer = std::move(Value);
    workers = UpdateTimer();
  }
  Join(workers);
}

TThreadTimer::TWorkers TThreadTimer::UpdateTimer() {
  TWorkers to_join;
  // Retired workers whose handler has returned are joined now, so the list
  // stays short.
  for (auto it = FRetired.begin(); it != FRetired.end();) {
    if ((*it)->FFinished.load()) {
      to_join.push_back(std::move(*it));
      it = FRetired.erase(it);
    } else {
      ++it;
    }
  }
  if (std::shared_ptr<TTimerThread> old = std::move(FThread)) {
    FThread = nullptr;
    // Marked stopped under the lock, so that it starts no further call even
    // before it is joined.
    old->FStopped.store(true);
    old->FEvent.Signal();
    if (IsCurrentThread(old)) {
      FRetired.push_back(std::move(old));  // stopped from its own handler
    } else {
      to_join.push_back(std::move(old));
    }
  }
  if (FInterval > 0 && FEnabled && FOnTimer && !FDestroying) {
    auto worker = std::make_shared<TTimerThread>();
    worker->FTimer = this;
    worker->FOnTimer = FOnTimer;
    worker->FInterval = static_cast<uint32_t>(FInterval);
    worker->FThread = std::thread([worker] { Execute(worker); });
    FThread = std::move(worker);
  }
  return to_join;
}

void TThreadTimer::Join(const TWorkers& Workers) {
  for (const auto& worker : Workers) {
    if (worker->FThread.joinable()) worker->FThread.join();
  }
}

}  // namespace nimbra
