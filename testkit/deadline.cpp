/*
 * Waits by polling; the condition is tested before the clock, so one that comes true during the
 * last sleep still counts as met.
 */
#include "testkit/deadline.h"

#include <thread>

namespace testkit {

std::string DeadlinePassed(const std::string& what) {
  return "deadline of " + std::to_string(kDeadlineMs / 1000) + " s passed: " + what;
}

bool WaitUntil(const std::function<bool()>& Condition) {
  const Deadline deadline;
  while (!Condition()) {
    if (deadline.Passed()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace testkit
