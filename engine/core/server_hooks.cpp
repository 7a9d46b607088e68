/*
 * Keeps one slot per server notification and calls the host application's function from it.
 * Setters store client data and callback together; invokers fetch the pair through ServerHook,
 * which gives an empty hook outside server mode, so one test covers both a wrong mode and a
 * missing callback. Results travel back through references that the callback may write. Invokers
 * whose results must not be stale reset them before that test, and a procedure call also marks its
 * session while the callback runs.
 */
#include "engine/core/server_hooks.h"

#include "engine/core/data_session.h"

namespace nimbra {

// Both halves go into the slot in one call, as in all the setters here; setting them separately
// would let a running invoker pair a callback with another one's client data.
void TServerHooks::SetServerStartCallback(void* ClientData, pServerNotifyCallback Callback) {
  FServerStart.Set(ClientData, Callback);
}
void TServerHooks::SetServerStopCallback(void* ClientData, pServerNotifyCallback Callback) {
  FServerStop.Set(ClientData, Callback);
}
void TServerHooks::SetServerLogEventCallback(void* ClientData, pServerLogEventCallback Callback) {
  FServerLogEvent.Set(ClientData, Callback);
}
void TServerHooks::SetServerLogCountCallback(void* ClientData, pServerLogCountCallback Callback) {
  FServerLogCount.Set(ClientData, Callback);
}
void TServerHooks::SetServerLogRecordCallback(void* ClientData, pServerLogRecordCallback Callback) {
  FServerLogRecord.Set(ClientData, Callback);
}
void TServerHooks::SetServerConnectCallback(void* ClientData, pServerConnectCallback Callback) {
  FServerConnect.Set(ClientData, Callback);
}
void TServerHooks::SetServerReconnectCallback(void* ClientData, pServerReconnectCallback Callback) {
  FServerReconnect.Set(ClientData, Callback);
}
void TServerHooks::SetServerLoginCallback(void* ClientData, pServerLoginCallback Callback) {
  FServerLogin.Set(ClientData, Callback);
}
void TServerHooks::SetServerLogoutCallback(void* ClientData, pServerLogoutCallback Callback) {
  FServerLogout.Set(ClientData, Callback);
}
void TServerHooks::SetServerDisconnectCallback(void* ClientData, pServerDisconnectCallback Callback) {
  FServerDisconnect.Set(ClientData, Callback);
}
void TServerHooks::SetServerScheduledEventCallback(void* ClientData, pServerScheduledEventCallback Callback) {
  FServerScheduledEvent.Set(ClientData, Callback);
}
void TServerHooks::SetServerProcedureCallback(void* ClientData, pServerProcedureCallback Callback) {
  FServerProcedure.Set(ClientData, Callback);
}

void TServerHooks::ServerStart() const {
  // The hook is a local copy, so the test, the function and the client data all come from one
  // reading of the slot. A setter that runs in between affects only later calls.
  if (const auto hook = ServerHook(FServerStart)) hook.Function(hook.ClientData);
}

void TServerHooks::ServerStop() const {
  if (!HasServerObject()) return;
  if (const auto hook = ServerHook(FServerStop)) hook.Function(hook.ClientData);
}

void TServerHooks::LogServerEvent(const TDataLogRecord& LogRecord) const {
  const auto hook = ServerHook(FServerLogEvent);
  if (!hook) return;
  // Copied only once a callback is known to exist, so an event nobody listens to costs no copy.
  const TDataLogRecord copy = LogRecord;
  hook.Function(hook.ClientData, copy);
}

int32_t TServerHooks::GetServerLogCount() const {
  int32_t count = 0;
  if (const auto hook = ServerHook(FServerLogCount)) hook.Function(hook.ClientData, count);
  return count;
}

void TServerHooks::GetServerLogRecord(int32_t Number, TDataLogRecord& LogRecord) const {
  // The reset comes before the hook test, so a reused record loses its old values in client mode
  // too: a Category of 9 comes back as 0.
  LogRecord = TDataLogRecord{};
  if (const auto hook = ServerHook(FServerLogRecord)) hook.Function(hook.ClientData, Number, LogRecord);
}

plat::TObject* TServerHooks::ServerConnect(bool IsEncrypted, std::string_view ConnectAddress) const {
  plat::TObject* user_data = nullptr;
  if (const auto hook = ServerHook(FServerConnect)) hook.Function(hook.ClientData, IsEncrypted, ConnectAddress, user_data);
  return user_data;
}

void TServerHooks::ServerReconnect(bool IsEncrypted, std::string_view ConnectAddress,
                                   plat::TObject* UserData) const {
  if (const auto hook = ServerHook(FServerReconnect)) hook.Function(hook.ClientData, IsEncrypted, ConnectAddress, UserData);
}

void TServerHooks::ServerLogin(std::string_view UserName, plat::TObject* UserData) const {
  if (const auto hook = ServerHook(FServerLogin)) hook.Function(hook.ClientData, UserName, UserData);
}

void TServerHooks::ServerLogout(plat::TObject*& UserData) const {
  // UserData goes by reference, so the callback can release the object and set the caller's
  // pointer to nil. Without a callback the pointer keeps its value.
  if (const auto hook = ServerHook(FServerLogout)) hook.Function(hook.ClientData, UserData);
}

void TServerHooks::ServerDisconnect(plat::TObject* UserData, std::string_view LastConnectAddress) const {
  if (const auto hook = ServerHook(FServerDisconnect)) hook.Function(hook.ClientData, UserData, LastConnectAddress);
}

void TServerHooks::ServerScheduledEvent(std::string_view EventName, bool& Completed) const {
  // Completed is not reset here: when no callback runs, or it leaves the flag alone, the caller
  // gets back the value it passed in.
  if (const auto hook = ServerHook(FServerScheduledEvent)) hook.Function(hook.ClientData, EventName, Completed);
}

namespace {

// Clears the session's inside-engine mark when the procedure ends, however.
class TProcedureScope {
 public:
  // A nil session is accepted and simply not marked.
  explicit TProcedureScope(TDataSession* Session) : FSession(Session) {
    if (FSession != nullptr) FSession->SetInsideEngine(true);
  }
  // The destructor also runs while an exception unwinds, so a failing callback cannot leave the
  // session marked.
  ~TProcedureScope() {
    if (FSession != nullptr) FSession->SetInsideEngine(false);
  }
  TProcedureScope(const TProcedureScope&) = delete;
  TProcedureScope& operator=(const TProcedureScope&) = delete;

 private:
  // Borrowed, not owned; the session must outlive the callback.
  TDataSession* FSession;
};

}  // namespace

void TServerHooks::ServerProcedure(TDataSession* DataSession, std::string_view ProcedureName,
                                   std::string_view InParams, int32_t& OutParamCount,
                                   std::string& OutParams) const {
  // Both results are emptied before the callback reads its input, so InParams must not be a view
  // into OutParams.
  OutParamCount = 0;
  OutParams.clear();
  const auto hook = ServerHook(FServerProcedure);
  if (!hook) return;
  // Created only after the hook test, so a call that finds no callback leaves the session's mark
  // as it was.
  TProcedureScope scope(DataSession);
  hook.Function(hook.ClientData, DataSession, ProcedureName, InParams, OutParamCount, OutParams);
}

}  // namespace nimbra
