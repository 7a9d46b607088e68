// Runs a function in a forked child process, for tests of behaviour between
// processes (locks, share modes, crashes).
//
// The child runs `body`, sends the text it returns back to the parent and
// exits with status 0; an exception in the child sends "exception: <what>"
// and exits with status 1. The wait is bounded: a child still running after
// `timeout_ms` (by default the tests' deadline) is killed with SIGKILL and
// reported as timed out.
// The child leaves with _exit, so no test-framework state is flushed twice.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "testkit/deadline.h"

namespace testkit {

struct ChildResult {
  bool timed_out = false;
  bool exited = false;   // exited normally (see exit_code)
  int exit_code = -1;
  // The signal that ended it, when it did not exit; 0 for a child killed at
  // the deadline (timed_out), so that a test expecting its child's own
  // SIGKILL never takes the deadline's for it.
  int signal = 0;
  std::string message;   // what the body returned (or the exception text)
};

ChildResult RunInChild(const std::function<std::string()>& body, int timeout_ms = kDeadlineMs);

// Races: forks `count` children that all wait on one barrier until every one
// of them exists, then run body(index) at once. Results are in index order;
// the wait for all of them together is bounded by `timeout_ms`.
std::vector<ChildResult> RunTogether(int count, const std::function<std::string(int index)>& body,
                                     int timeout_ms = kDeadlineMs);

}  // namespace testkit
