// The one bound of the tests' waits. A test waits for what must come (a
// reply, a child's end, a condition, every client's work done); the bound
// only turns a hang into a failure that says so. It is the same under every
// preset and long enough that no machine the tests run on reaches it while
// the code works: a two-core runner under the thread sanitizer, with every
// core busy, takes seconds where a quiet machine takes milliseconds.
//
// A wait whose verdict is silence (no reply comes, a lock stays refused)
// keeps its own short bound: a slow machine makes nothing arrive sooner.
// A check that a step does not wait for a delay gives the delay kDeadline
// and checks that the step ends before it.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace testkit {

inline constexpr std::chrono::milliseconds kDeadline = std::chrono::minutes(5);
inline constexpr int kDeadlineMs = static_cast<int>(kDeadline.count());

// What a helper answers for a wait that ran out (a child's or a thread
// actor's reply, a barrier).
inline constexpr const char* kDeadlineReply = "deadline passed";

// "deadline of 300 s passed: <what>", the message of a wait that ran out.
std::string DeadlinePassed(const std::string& what);

// Started now, passed kDeadline later.
class Deadline {
 public:
  Deadline() = default;
  bool Passed() const { return std::chrono::steady_clock::now() >= end_; }

 private:
  std::chrono::steady_clock::time_point end_ = std::chrono::steady_clock::now() + kDeadline;
};

// Checks Condition every millisecond until it holds (true) or the deadline
// passes (false; the caller fails with what it waited for).
bool WaitUntil(const std::function<bool()>& Condition);

}  // namespace testkit
