// The engine callbacks a handler installs to forward progress, log lines and
// questions to its client (callback messages, wire_callbacks.h). ClientData
// is the connection (TBaseThread*). Each is installed for one request only,
// through a guard that removes it on every path.
#pragma once

#include <cstdint>
#include <string>

namespace nimbra {

class TDataDirectory;

// Types 4 and 5.
void SteppedProgressToClient(void* ClientData, const std::string& Step, uint16_t PercentDone);
void LogToClient(void* ClientData, const std::string& LogMessage);

// The database's stepped-progress and log callbacks, each installed when
// its flag is set and removed when the guard ends.
class TDirectoryCallbackGuard {
 public:
  TDirectoryCallbackGuard(TDataDirectory& Directory, void* Connection, bool SendProgress, bool SendLog);
  ~TDirectoryCallbackGuard();
  TDirectoryCallbackGuard(const TDirectoryCallbackGuard&) = delete;
  TDirectoryCallbackGuard& operator=(const TDirectoryCallbackGuard&) = delete;

 private:
  TDataDirectory& FDirectory;
};

}  // namespace nimbra
