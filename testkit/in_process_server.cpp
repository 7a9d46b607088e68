/*
 * Runs a database engine as a server inside the test's own process. The constructor registers the
 * log callbacks, initializes the engine, applies the options through the configuration and starts
 * the listeners last. Log records arrive in OnLog, while the count and record callbacks and the
 * test's own queries read the same list, so each access takes log_section_.
 */
#include "testkit/in_process_server.h"

#include <algorithm>

#include "engine/server/server_factory.h"

namespace testkit {

InProcessServer::InProcessServer(InProcessServerOptions Options) {
  engine_.SetIsServer(true);
  // Registered before Initialize, so that records logged during startup are captured too.
  engine_.SetServerLogEventCallback(this, OnLog);
  engine_.SetServerLogCountCallback(this, OnLogCount);
  engine_.SetServerLogRecordCallback(this, OnLogRecord);
  nimbra::InstallServerFactory(engine_, Options.Seams);
  nimbra::TServerStartParams params;
  params.ServerMainAddress = Options.Address;
  params.ServerMainPort = 0;
  params.ServerAdminAddress = Options.Address;
  params.ServerAdminPort = 0;
  params.ServerEncryptedOnly = Options.EncryptedOnly;
  params.ServerEncryptionPassword = Options.EncryptionPassword;
  params.ServerConfigFileName = dir_.file("server");
  engine_.Initialize("nimbra.lck", params);
  // Config() goes through server_, so the settings and limits below can only be changed after this
  // line.
  server_ = nimbra::DataServerOf(engine_);
  SetSettings([&](nimbra::TConfigSettings& S) {
    S.Timeout = Options.TimeoutSeconds;
    S.MaxConnections = Options.MaxConnections;
    S.TemporaryDirectory = dir_.path();
  });
  nimbra::TConfigLimits limits = Config().GetLimits();
  limits.LoginFailureDelay = Options.LoginFailureDelayMs;
  Config().ModifyLimits(limits);
  // The listeners start last, so the first connection already meets the timeout and limits set
  // above.
  if (Options.Start) {
    engine_.StartAdminServer();
    engine_.StartMainServer();
  }
}

InProcessServer::~InProcessServer() {
  // The engine shuts down while the callbacks are still registered, so its last records still
  // reach log_.
  engine_.Reset();
  engine_.SetServerLogEventCallback(nullptr, nullptr);
  engine_.SetServerLogCountCallback(nullptr, nullptr);
  engine_.SetServerLogRecordCallback(nullptr, nullptr);
}

void InProcessServer::SetSettings(const std::function<void(nimbra::TConfigSettings&)>& Change) {
  nimbra::TConfigServer server = Config().GetServer();
  // Change edits a copy, which takes effect only through ModifyServer; if Change throws, nothing
  // is stored.
  Change(server.Settings);
  Config().ModifyServer(server);
}

void InProcessServer::OnLog(void* Self, const nimbra::TDataLogRecord& Record) {
  auto* server = static_cast<InProcessServer*>(Self);
  std::lock_guard<std::mutex> lock(server->log_section_);
  server->log_.push_back(Record);
}

void InProcessServer::OnLogCount(void* Self, int32_t& Count) {
  auto* server = static_cast<InProcessServer*>(Self);
  std::lock_guard<std::mutex> lock(server->log_section_);
  Count = static_cast<int32_t>(server->log_.size());
}

void InProcessServer::OnLogRecord(void* Self, int32_t Number, nimbra::TDataLogRecord& Record) {
  auto* server = static_cast<InProcessServer*>(Self);
  std::lock_guard<std::mutex> lock(server->log_section_);
  // Number 1 is log_[0]. A number outside the list leaves Record as the caller passed it.
  if (Number >= 1 && static_cast<size_t>(Number) <= server->log_.size()) Record = server->log_[Number - 1];
}

std::vector<nimbra::TDataLogRecord> InProcessServer::Log() {
  // The caller gets a copy, so it can walk the records without the lock while the server logs
  // more.
  std::lock_guard<std::mutex> lock(log_section_);
  return log_;
}

std::vector<std::string> InProcessServer::LogTexts() {
  std::vector<std::string> texts;
  for (const nimbra::TDataLogRecord& record : Log()) texts.push_back(record.Text);
  return texts;
}

bool InProcessServer::Logged(const std::string& Text) {
  const std::vector<std::string> texts = LogTexts();
  // The whole text must be equal; a part of a record's text does not match.
  return std::find(texts.begin(), texts.end(), Text) != texts.end();
}

void InProcessServer::ClearLog() {
  std::lock_guard<std::mutex> lock(log_section_);
  log_.clear();
}

}  // namespace testkit
