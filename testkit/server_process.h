// ServerProcess: the nimbra-server program run by a test. It starts the
// program with the test's arguments, reads its start lines ("main
// HOST:PORT", "admin HOST:PORT", "ready") from standard output, keeps its
// standard error in a file, and stops it with SIGTERM or kills it with
// SIGKILL. Every wait is bounded (by default by the tests' deadline); a
// child still running when the object goes away is killed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "testkit/deadline.h"

namespace testkit {

class ServerProcess {
 public:
  // StderrFile receives the program's standard error.
  ServerProcess(std::string Binary, std::vector<std::string> Args, std::string StderrFile);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Starts the program and waits for "ready"; false when it ended first or
  // did not get ready in time.
  bool Start(int TimeoutMs = kDeadlineMs);
  // The exit status after SIGTERM, or -1 when it did not end in time (it is
  // killed then).
  int Stop(int TimeoutMs = kDeadlineMs);
  void Kill();
  // The exit status once the program ends by itself, -1 on timeout.
  int WaitExit(int TimeoutMs = kDeadlineMs);
  std::string Stderr() const;
  const std::vector<std::string>& StdoutLines() const { return lines_; }
  pid_t Pid() const { return pid_; }

  uint16_t MainPort = 0;
  uint16_t AdminPort = 0;

 private:
  bool ReadLine(std::string& Line, int TimeoutMs);

  std::string binary_;
  std::vector<std::string> args_;
  std::string stderr_file_;
  pid_t pid_ = -1;
  int stdout_ = -1;
  std::string pending_;
  std::vector<std::string> lines_;
};

}  // namespace testkit
