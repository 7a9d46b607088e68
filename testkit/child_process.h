// A long-running child process for tests of behaviour between processes:
// a forked child that prepares itself, reports ready, then answers commands
// sent over a pipe until told to stop, killed, or its parent goes away.
//
//   ChildProcess child(
//       [&] { handle = OSFileOpen(path, ...); return std::string("opened"); },
//       [&](const std::string& command) { return RunCommand(handle, command); });
//   ASSERT_EQ(child.Ready(), "opened");
//   EXPECT_EQ(child.Call("lock 0 10"), "ok");
//   child.Kill();  // SIGKILL, then waitpid: its locks are gone afterwards
//
// Rules the class keeps: the child closes every descriptor it inherited
// (except stdin/out/err and its own pipes) before `setup` runs, so it never
// shares an open file description, and with it the locks, of the parent;
// it leaves with _exit; every wait of the parent is bounded, and a child that
// does not answer in time is killed. Messages are single lines (a newline in
// a reply is sent as a blank). An exception in `setup` or a command handler
// is answered as "exception: <what>".
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "testkit/deadline.h"

namespace testkit {

class ChildProcess {
 public:
  using Setup = std::function<std::string()>;
  using Handler = std::function<std::string(const std::string& command)>;

  ChildProcess(Setup setup, Handler handler);
  // Closes the command pipe (the child ends), waits a bounded time, then kills.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The ready message (what `setup` returned); kDeadlineReply when none
  // came in time, "exited" when the child ended first. Read once; later
  // calls return the same text.
  const std::string& Ready(int timeout_ms = kDeadlineMs);
  // Sends one command and returns the reply, kDeadlineReply (the child is
  // then killed) or "exited".
  std::string Call(const std::string& command, int timeout_ms = kDeadlineMs);
  // Sends one command without waiting for its reply (for a child the test
  // kills while it works); false when the child is gone.
  bool Send(const std::string& command);
  // SIGKILL and waitpid (bounded); true when the child is gone.
  bool Kill(int timeout_ms = kDeadlineMs);
  // Ends the child by closing its command pipe and waits for it; returns its
  // exit code, or -1 when it had to be killed or was signalled.
  int Stop(int timeout_ms = kDeadlineMs);

  pid_t pid() const { return pid_; }

 private:
  bool ReadLine(std::string& line, int timeout_ms);
  bool Reap(int timeout_ms, int* status);

  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  bool ready_read_ = false;
  std::string ready_;
  std::string pending_;  // bytes after the last line read
};

}  // namespace testkit
