// ForkedServer: a database server hosted by a forked child process
// (ChildProcess), so that a test's clients meet it over loopback as they
// would meet another program, and a test can ask it how it stands. The
// child builds an InProcessServer with the given options, lets the test
// configure it (users, databases, procedures) and serves until stopped.
//
// Its statistics command reports, read inside the child:
//   sessions          the server's database sessions (not administration)
//   engine sessions   the engine's sessions
//   threads           the database listener's connection threads, and
//                     how many of them serve a connection now
//   buffer bytes      what the parked threads' message buffers hold
//   registered files  the engine's registered base files
//   peak RSS          the child's peak resident size (KiB)
// and its sessions command lists the server's sessions, each with the log
// records of its handle (which of them stays behind, and why).
//
// Create it before any thread of the test runs (it forks). Every wait is
// bounded; the destructor ends the server and the child.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "testkit/child_process.h"
#include "testkit/in_process_server.h"

namespace testkit {

struct ServerStatistics {
  int Sessions = -1;
  int EngineSessions = -1;
  int ConnectionThreads = -1;
  int ServingThreads = -1;
  int64_t BufferBytes = -1;
  int RegisteredFiles = -1;
  int64_t PeakResidentKiB = -1;
};

struct ForkedServerOptions {
  InProcessServerOptions Server{};
  // Runs in the child once the server is up.
  std::function<void(InProcessServer&)> Configure{};
};

class ForkedServer {
 public:
  explicit ForkedServer(ForkedServerOptions Options);
  ~ForkedServer();
  ForkedServer(const ForkedServer&) = delete;
  ForkedServer& operator=(const ForkedServer&) = delete;

  // False when the child did not come up; Error() says why.
  bool Started() const { return main_port_ != 0; }
  const std::string& Error() const { return error_; }
  uint16_t MainPort() const { return main_port_; }
  uint16_t AdminPort() const { return admin_port_; }
  // The statistics command; every field -1 when the child did not answer.
  ServerStatistics Statistics();
  // The sessions command's line; empty when stopped.
  std::string Sessions();
  // Ends the server in the child (its folder removed) and the child.
  void Stop();

 private:
  ChildProcess child_;
  uint16_t main_port_ = 0;
  uint16_t admin_port_ = 0;
  std::string error_;
  bool stopped_ = false;
};

// "sessions 0 engine-sessions 0 ..." for a failure message.
std::string ToString(const ServerStatistics& Statistics);

}  // namespace testkit
