// The fake marketplace as a child process of the tour: started as
// "fake-marketplace --port 0", its first output line read as the port,
// scripted and read back over loopback HTTP, and stopped with SIGTERM.
// Every wait is bounded; a fake that does not come up raises.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tour {

// One recorded request, the fields the tour reads of the fake's recording.
struct LoggedRequest {
  std::string method;
  std::string path;
  std::string operation;  // Finding
  std::string keywords;
  int pageNumber = 0;
  std::string callName;  // Trading
  std::string itemId;
  std::string fault;
  // "GET /pad/hmrlook.xml", "POST findItemsAdvanced 'fixture tour' page 1", ...
  std::string Summary() const;
};

// The recording's JSON lines, each read into its fields.
std::vector<LoggedRequest> ParseRequestLog(const std::string& ndjson);

class FakeProcess {
 public:
  // Starts the program and waits (bounded) for its port; raises
  // std::runtime_error when it does not come up.
  explicit FakeProcess(const std::string& program);
  // Stops the child (SIGTERM, then SIGKILL after a bounded wait).
  ~FakeProcess();
  FakeProcess(const FakeProcess&) = delete;
  FakeProcess& operator=(const FakeProcess&) = delete;

  int Port() const { return port_; }
  pid_t Pid() const { return pid_; }
  std::string BaseUrl() const;
  // Sends control lines; raises when the fake refuses them.
  void Control(const std::string& script);
  std::vector<LoggedRequest> Requests();
  // SIGTERM and a bounded wait; true when it ended of its own.
  bool Stop();

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace tour
