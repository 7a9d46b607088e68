// InProcessServer: an engine of its own in server mode on 127.0.0.1 with
// ports the kernel picks, in a temporary working folder that holds the
// configuration, with short timeouts set on the configuration object and a
// capture of every log record, which it also serves as the host's log
// (count and records numbered from 1). Each test gets a fresh one. While it
// lives, nothing is synced to the disk (NoDiskSyncs): no test cuts the
// power under a server that runs inside the test, and the configuration's
// saves and the tables' creates would otherwise wait for the disk at every
// step.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_log_record.h"
#include "engine/server/data_server.h"
#include "testkit/deadline.h"
#include "testkit/no_disk_syncs.h"
#include "testkit/temp_dir.h"

namespace testkit {

// The password of the configuration's default user "Admin".
inline constexpr const char* kDefaultAdminPassword = "QRwelko";

struct InProcessServerOptions {
  nimbra::TDataServerSeams Seams{};
  bool EncryptedOnly = false;
  std::string EncryptionPassword = "quimbyfrost";
  // The server ends a connection whose next request does not come within
  // this wait. By default the tests' deadline: a loaded machine can hold a
  // test's thread back for seconds between two requests. Tests of that end
  // set a short one.
  uint16_t TimeoutSeconds = kDeadlineMs / 1000;
  uint16_t MaxConnections = 32;
  // The reply to a failed login waits this long (doubling with each further
  // failure): none by default, so that the tests of refused logins spend no
  // minutes waiting; the tests of the back-off set it.
  uint16_t LoginFailureDelayMs = 0;
  std::string Address = "127.0.0.1";
  bool Start = true;  // both listeners
};

class InProcessServer {
 public:
  explicit InProcessServer(InProcessServerOptions Options = {});
  ~InProcessServer();
  InProcessServer(const InProcessServer&) = delete;
  InProcessServer& operator=(const InProcessServer&) = delete;

  nimbra::TDataEngine& Engine() { return engine_; }
  nimbra::TDataServer& Server() { return *server_; }
  nimbra::TConfiguration& Config() { return server_->Configuration(); }
  uint16_t MainPort() const { return server_->BoundMainPort(); }
  uint16_t AdminPort() const { return server_->BoundAdminPort(); }
  TempDir& Dir() { return dir_; }
  // Changes the configuration's server settings (written through).
  void SetSettings(const std::function<void(nimbra::TConfigSettings&)>& Change);

  // The texts of the captured log records, optionally of one event type.
  std::vector<nimbra::TDataLogRecord> Log();
  std::vector<std::string> LogTexts();
  bool Logged(const std::string& Text);
  void ClearLog();

 private:
  static void OnLog(void* Self, const nimbra::TDataLogRecord& Record);
  // The log as the host keeps it: records numbered from 1.
  static void OnLogCount(void* Self, int32_t& Count);
  static void OnLogRecord(void* Self, int32_t Number, nimbra::TDataLogRecord& Record);

  NoDiskSyncs no_syncs_;
  TempDir dir_;
  nimbra::TDataEngine engine_;
  nimbra::TDataServer* server_ = nullptr;
  std::mutex log_section_;
  std::vector<nimbra::TDataLogRecord> log_;
};

}  // namespace testkit
