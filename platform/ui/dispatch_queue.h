// The queue under the Qt dispatcher, without Qt so that it is tested under
// ThreadSanitizer.
//
// Any thread may Push; the owning thread runs Drain. Tasks run in push
// order (so each poster's order holds). The wake callback runs on the
// pushing thread, under the queue's lock, whenever the queue turns from empty
// to non-empty; the Qt side uses it only to post a wake-up event (it must not
// call back into the queue). After Close(),
// pushes are dropped and Drain runs nothing more. A task that throws is
// handed to the error reporter and the queue goes on with the next task.
#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <mutex>

#include "platform/ui/dispatcher.h"

namespace plat {

class DispatchQueue final : public Dispatcher {
 public:
  using Wake = std::function<void()>;
  using ErrorReporter = std::function<void(std::exception_ptr)>;

  DispatchQueue(Wake wake, ErrorReporter report);

  // Runs the tasks queued so far (not those they queue); returns how many ran.
  size_t Drain();
  void Close();
  bool Closed() const;

 protected:
  void enqueue(Task fn) override;

 private:
  Wake wake_;
  ErrorReporter report_;
  mutable std::mutex mutex_;
  std::deque<Task> tasks_;
  bool closed_ = false;
};

}  // namespace plat
