/*
 * Forwards progress and log lines from a database operation to the client. A guard installs the
 * two functions with the connection as their data; each call casts that pointer back and sends one
 * callback message.
 */
#include "engine/server/server_callbacks.h"

#include "engine/core/data_directory.h"
#include "engine/server/server_thread.h"

namespace nimbra {

void SteppedProgressToClient(void* ClientData, const std::string& Step, uint16_t PercentDone) {
  static_cast<TBaseThread*>(ClientData)->DoCallback(
      {.Type = ctSteppedProgress, .PercentDone = PercentDone, .Text = Step});
}

void LogToClient(void* ClientData, const std::string& LogMessage) {
  static_cast<TBaseThread*>(ClientData)->DoCallback({.Type = ctLogMessage, .Text = LogMessage});
}

TDirectoryCallbackGuard::TDirectoryCallbackGuard(TDataDirectory& Directory, void* Connection, bool SendProgress,
                                                 bool SendLog)
    : FDirectory(Directory) {
  // With its flag off, the function and its data are both set to null.
  FDirectory.SetSteppedProgressCallback(SendProgress ? Connection : nullptr,
                                        SendProgress ? SteppedProgressToClient : nullptr);
  FDirectory.SetLogCallback(SendLog ? Connection : nullptr, SendLog ? LogToClient : nullptr);
}

// Clears both callbacks without restoring earlier ones, so guards on one directory must not be
// nested.
TDirectoryCallbackGuard::~TDirectoryCallbackGuard() {
  FDirectory.SetSteppedProgressCallback(nullptr, nullptr);
  FDirectory.SetLogCallback(nullptr, nullptr);
}

}  // namespace nimbra
