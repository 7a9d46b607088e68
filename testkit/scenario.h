// A scenario runner for tests of behaviour between sessions and processes:
// named actors answer one-line commands, and a script steps them in turn
// ("A locks; B tries; A releases; B tries").
//
// An actor is
//   - a forked process (AddProcess, on ChildProcess): its own engine, its own
//     open file descriptions, so its locks are another process's locks; it
//     can be killed with SIGKILL, which leaves every lock it held;
//   - a session of this process run on the caller's thread (AddSession);
//   - a session of this process run on a thread of its own (AddThread), for
//     the threaded variants run under tsan.
// Setup runs where the actor lives (in the child, on the thread) before the
// first command; its text is the actor's ready message.
//
// Together hands several process or thread actors one command each; every
// one of them waits on a barrier until all have theirs, then they run at
// once (races). The barrier lives in memory shared with every child forked
// after the scenario was created.
//
// A command's reply waits at most the scenario's timeout (by default the
// tests' deadline; a test of silence sets a short one): a process that does
// not answer in time is killed and answers kDeadlineReply; a thread that does not answer in time answers
// kDeadlineReply (it is joined when the scenario ends); a barrier that does
// not fill answers "barrier: " + kDeadlineReply. What must come whatever
// the timeout (an actor's ready message, a killed process's end) waits the
// tests' deadline: a loaded machine can take seconds to start a child. An
// exception in a handler is answered "exception: <what>". Replies are
// single lines.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testkit/deadline.h"

namespace testkit {

struct ScenarioBarrier;
class ScenarioActor;

class Scenario {
 public:
  using Setup = std::function<std::string()>;
  using Handler = std::function<std::string(const std::string& command)>;

  struct Step {
    std::string actor;
    std::string command;  // "kill" ends a process actor with SIGKILL
    std::string expect;   // "*" accepts any reply
  };

  explicit Scenario(int timeout_ms = kDeadlineMs);
  // Ends every actor: processes are stopped (killed when they do not end in
  // time), threads are told to end and joined.
  ~Scenario();
  Scenario(const Scenario&) = delete;
  Scenario& operator=(const Scenario&) = delete;

  // Each returns the actor's ready message (what Setup returned).
  std::string AddProcess(const std::string& name, Setup setup, Handler handler);
  std::string AddSession(const std::string& name, Setup setup, Handler handler);
  std::string AddThread(const std::string& name, Setup setup, Handler handler);

  // One command to one actor and its reply; "no actor <name>" for an unknown
  // name.
  std::string Call(const std::string& actor, const std::string& command);
  // SIGKILL for a process actor and a bounded wait for its end; false for
  // other actors or when it did not end.
  bool Kill(const std::string& actor);
  // One command per actor, run at once behind a barrier; the replies in the
  // order of Calls. Only process and thread actors, each at most once.
  std::vector<std::string> Together(const std::vector<std::pair<std::string, std::string>>& Calls);

  // Runs the steps in order and returns one line per step whose reply was
  // not the expected one: "step 3: B lock 5 -> refused (expected ok)".
  std::vector<std::string> Run(const std::vector<Step>& steps);

 private:
  ScenarioActor* Find(const std::string& name) const;
  std::string Add(const std::string& name, std::unique_ptr<ScenarioActor> actor);

  int timeout_ms_;
  ScenarioBarrier* barrier_;
  std::vector<std::string> order_;
  std::map<std::string, std::unique_ptr<ScenarioActor>> actors_;
};

}  // namespace testkit
