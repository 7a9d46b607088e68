// The Dispatcher port: runs functions on one thread (the UI thread in the
// program), whichever thread hands them over.
//
// Contract of every implementation:
//   - post() may be called from any thread; it only queues, it never runs the
//     function itself, not even when called on the dispatcher's thread.
//   - Functions run on the dispatcher's thread, one at a time, in the order
//     they were posted; a function posted while another runs runs after it.
//   - postIfAlive() runs the function only if its owner still lives when the
//     function's turn comes, so no completion reaches a destroyed object. The
//     owner is watched through a weak reference: a weak_ptr to the owner
//     itself, or the weak() of a LivenessToken the owner holds as a member.
//     While the function runs it holds the owner alive.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "platform/rtl/exceptions.h"

namespace plat {

class Dispatcher {
 public:
  using Task = std::function<void()>;

  virtual ~Dispatcher() = default;

  // Raises plat::Exception for an empty function, on the caller's side where
  // the fault is, rather than later on the dispatcher's thread.
  void post(Task fn) {
    if (!fn) throw Exception("Dispatcher::post: empty function");
    enqueue(std::move(fn));
  }

  void postIfAlive(std::weak_ptr<void> owner, Task fn) {
    if (!fn) throw Exception("Dispatcher::postIfAlive: empty function");
    enqueue([owner = std::move(owner), fn = std::move(fn)] {
      if (auto alive = owner.lock()) fn();
    });
  }

 protected:
  Dispatcher() = default;
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Queues fn (never empty) for the dispatcher's thread. Thread-safe.
  virtual void enqueue(Task fn) = 0;
};

// Lives exactly as long as the object that holds it as a member; hands out
// weak references for postIfAlive. Neither copyable nor movable: a copy would
// outlive or stand for another object.
class LivenessToken {
 public:
  LivenessToken() : alive_(std::make_shared<char>()) {}
  LivenessToken(const LivenessToken&) = delete;
  LivenessToken& operator=(const LivenessToken&) = delete;

  // Take it on the owner's thread while the owner lives, then pass it along.
  std::weak_ptr<void> weak() const { return alive_; }

 private:
  std::shared_ptr<char> alive_;
};

}  // namespace plat
