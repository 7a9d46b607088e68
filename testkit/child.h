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

#include <sys/types.h>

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

// RunInChild for a child forked from the fork server: a copy of this
// process made as main began (StartForkServer), before the test framework
// and the fixtures grew its heap. Forking a grown test process costs the
// kernel (copying and then faulting in its page tables) and the sanitizer's
// runtime many times the child's own work; a copy of the small image costs
// little. The body is a plain function (the server is a copy of this very
// program, so the function's address holds the same code there) and gets
// `args`; it sees this process's environment and working folder and
// nothing else of its state made after main began: what it needs comes in
// `args`. Without a server (a program whose main starts none, or a child
// asking for a child of its own) the child is forked from this process.
// A test binary gets the server with add_module_tests(... FORK_SERVER).
using ForkedBody = std::string (*)(const std::vector<std::string>& args);
ChildResult RunForked(ForkedBody body, const std::vector<std::string>& args, int timeout_ms = kDeadlineMs);

// Called once, first thing in main, to fork the server; StopForkServer, as
// main ends, waits for it to end (so that the CPU time of the children it
// forked counts as this process's, as that of its own children does).
void StartForkServer();
void StopForkServer();

// Races: forks `count` children that all wait on one barrier until every one
// of them exists, then run body(index) at once. Results are in index order;
// the wait for all of them together is bounded by `timeout_ms`.
std::vector<ChildResult> RunTogether(int count, const std::function<std::string(int index)>& body,
                                     int timeout_ms = kDeadlineMs);

// A child forked now and collected later, for a test that acts while it
// runs. The destructor collects it (killed at the deadline) unless Wait did.
class ChildRun {
 public:
  explicit ChildRun(const std::function<std::string()>& body);
  ~ChildRun();
  ChildRun(const ChildRun&) = delete;
  ChildRun& operator=(const ChildRun&) = delete;
  // Once; later calls return the same result.
  const ChildResult& Wait(int timeout_ms = kDeadlineMs);

 private:
  pid_t pid_ = -1;
  int from_child_ = -1;
  std::string failure_;
  bool collected_ = false;
  ChildResult result_;
};

// A point where a forked child stops until its parent lets it go on, made
// before the fork and used by both sides:
//
//   testkit::Gate gate;
//   testkit::ChildRun child([&] { ...; gate.Arrive(); ...; return text; });
//   ASSERT_TRUE(gate.WaitForArrival());   // the child stands at the point
//   ...                                   // act while it stands there
//   gate.Open();
// Every wait is bounded by the deadline. A child still standing at the gate
// goes on when the parent's gate goes; so that a failed check cannot leave
// the test waiting for it, destroy the gate before the child's ChildRun
// (declare an std::optional<ChildRun> first, emplace it after the gate).
class Gate {
 public:
  Gate();
  ~Gate();
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  // In the child: tells the parent, then waits for Open.
  void Arrive();
  // In the parent: true once the child has arrived.
  bool WaitForArrival(int timeout_ms = kDeadlineMs);
  void Open();

 private:
  int arrived_[2] = {-1, -1};
  int go_[2] = {-1, -1};
};

}  // namespace testkit
