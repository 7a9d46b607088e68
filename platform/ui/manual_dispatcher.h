// A Dispatcher for tests: functions wait in a queue until the test runs them
// on its own thread with runPending() or drainAll().
//
// post() is thread-safe. If a function throws, the exception leaves
// runPending()/drainAll(); that function is consumed and the rest of the queue
// stays, in order, for the next call. Neither call may be made from inside a
// running function (it would run later functions before the current one ends).
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>

#include "platform/ui/dispatcher.h"

namespace plat {

class ManualDispatcher final : public Dispatcher {
 public:
  static constexpr std::size_t kDefaultDrainLimit = 10000;

  ManualDispatcher() = default;

  // Runs the functions queued at the time of the call; what they post waits
  // for the next call. Returns how many ran.
  std::size_t runPending();

  // Runs functions until the queue is empty and returns how many ran. If it
  // is still not empty after `limit` functions (e.g. a function that re-posts
  // itself forever), raises plat::Exception instead of hanging the test; the
  // queue is kept.
  std::size_t drainAll(std::size_t limit = kDefaultDrainLimit);

  // Number of functions waiting.
  std::size_t pending() const;

 protected:
  void enqueue(Task fn) override;

 private:
  // Pops the front function (the queue is not empty) and runs it outside the
  // lock, so that it may post.
  void runOne();

  mutable std::mutex mutex_;
  std::deque<Task> queue_;
  bool running_ = false;  // only the dispatcher's thread touches it
};

}  // namespace plat
