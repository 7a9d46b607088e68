#include "platform/ui/dispatch_queue.h"

namespace plat {

DispatchQueue::DispatchQueue(Wake wake, ErrorReporter report)
    : wake_(std::move(wake)), report_(std::move(report)) {}

void DispatchQueue::enqueue(Task fn) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return;
  bool was_empty = tasks_.empty();
  tasks_.push_back(std::move(fn));
  // Inside the lock, so that once Close() has returned no wake reaches the
  // owner, which may then be destroyed.
  if (was_empty && wake_) wake_();
}

size_t DispatchQueue::Drain() {
  std::deque<Task> batch;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return 0;
    batch.swap(tasks_);
  }
  size_t ran = 0;
  for (Task& task : batch) {
    if (Closed()) break;
    try {
      task();
    } catch (...) {
      if (report_) report_(std::current_exception());
    }
    ++ran;
  }
  return ran;
}

void DispatchQueue::Close() {
  std::deque<Task> dropped;
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  dropped.swap(tasks_);
}

bool DispatchQueue::Closed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

}  // namespace plat
