#include "platform/ui/manual_dispatcher.h"

#include <string>

namespace plat {
namespace {

// Marks the dispatcher busy for one runPending()/drainAll() call and refuses a
// call nested inside a running function.
class RunScope {
 public:
  explicit RunScope(bool& running) : running_(running) {
    if (running_) {
      throw Exception("ManualDispatcher: runPending/drainAll called from inside a running function");
    }
    running_ = true;
  }
  ~RunScope() { running_ = false; }
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;

 private:
  bool& running_;
};

}  // namespace

void ManualDispatcher::enqueue(Task fn) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(fn));
}

std::size_t ManualDispatcher::pending() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

// Popping the front exactly n times runs the n functions queued at the call:
// whatever they post goes behind them.
std::size_t ManualDispatcher::runPending() {
  RunScope scope(running_);
  const std::size_t n = pending();
  for (std::size_t i = 0; i < n; ++i) runOne();
  return n;
}

std::size_t ManualDispatcher::drainAll(std::size_t limit) {
  RunScope scope(running_);
  std::size_t ran = 0;
  while (pending() > 0) {
    if (ran == limit) {
      throw Exception("ManualDispatcher::drainAll: queue not empty after " + std::to_string(limit) +
                      " functions (" + std::to_string(pending()) +
                      " still queued); does a function re-post itself forever?");
    }
    runOne();
    ++ran;
  }
  return ran;
}

void ManualDispatcher::runOne() {
  Task fn;
  {
    std::lock_guard lock(mutex_);
    fn = std::move(queue_.front());
    queue_.pop_front();
  }
  fn();
}

}  // namespace plat
