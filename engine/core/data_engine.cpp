#include "engine/core/data_engine.h"

#include <algorithm>
#include <mutex>

#include "engine/core/data_session.h"
#include "engine/core/get_engine.h"
#include "engine/core/random.h"
#include "engine/core/server_host.h"

namespace nimbra {

TDataEngine::TDataEngine() = default;

TDataEngine::~TDataEngine() {
  if (ProcessErrorSource() == this) SetProcessErrorSource(nullptr);
  Reset();
}

// Steps in this order: locales; random numbers; platform; lock file name;
// limits and lock map; custom functions; server object.
void TDataEngine::Initialize(std::string_view LockFile, const TServerStartParams& Server) {
  PopulateLocales();
  Randomize();
  FIsWindows95 = false;
  FLockFileName = LockFile;
  SetLimitsAndLockMap();
  LoadFunctionDefinitions();
  if (FIsServer) {
    try {
      CreateServer(Server);
    } catch (...) {
      Reset();
      throw;
    }
  }
  FInitialized = true;
}

void TDataEngine::Reset() {
  if (FIsServer) FreeServer();
  FreeSessions();
  FreeFunctionDefinitions();
  FreePhysicalFiles();
  FreeMemoryFiles();
  FreeLocales();
  FInitialized = false;
}

TDataSession* TDataEngine::StartDataSession() {
  std::lock_guard guard(FDataSessionSection);
  FDataSessionList.push_back(std::make_unique<TDataSession>(*this));
  return FDataSessionList.back().get();
}

void TDataEngine::CloseDataSession(TDataSession* Session) {
  std::lock_guard guard(FDataSessionSection);
  auto it = std::find_if(FDataSessionList.begin(), FDataSessionList.end(),
                         [Session](const auto& s) { return s.get() == Session; });
  if (it != FDataSessionList.end()) FDataSessionList.erase(it);
}

int TDataEngine::DataSessionCount() const {
  std::lock_guard guard(FDataSessionSection);
  return static_cast<int>(FDataSessionList.size());
}

void TDataEngine::FreeSessions() {
  std::lock_guard guard(FDataSessionSection);
  FDataSessionList.clear();
}

void TDataEngine::Compress(const uint8_t* InBuffer, size_t InBytes, int Level, TZlibStreams& Streams,
                           std::vector<uint8_t>& Out) const {
  TEngineHooks::Compress(InBuffer, InBytes, Level, Streams, Out);
}

void TDataEngine::Decompress(const uint8_t* InBuffer, size_t InBytes, size_t MaxOutBytes, TZlibStreams& Streams,
                             std::vector<uint8_t>& Out) const {
  TEngineHooks::Decompress(InBuffer, InBytes, MaxOutBytes, Streams, Out);
}

// Compression failures of the hooks are engine errors like any other; the
// last-error record is the engine's one mutable part they touch.
void TDataEngine::RaiseHookError(uint16_t ErrorCode) const {
  const_cast<TDataEngine*>(this)->RaiseError(ErrorCode);
}

void TDataEngine::RaiseAdministrationError(uint16_t ErrorCode, const TErrorDetails& Details) const {
  TErrorDetails details = Details;
  details.RemoteName = FServer->Name();
  const_cast<TDataEngine*>(this)->RaiseError(ErrorCode, details);
}

// Without a factory a server engine has no server object: its
// administration then acts like a client engine's (see data_engine.h).
// The server's threads reach the process's engine as well (errors, socket
// error numbers): made before this server, that engine is destroyed after
// it even when an object of static storage holds this one, whose
// destruction at the process's exit stops the server and joins its threads.
void TDataEngine::CreateServer(const TServerStartParams& Server) {
  static_cast<void>(GetEngine());
  if (FServerFactory) FServer = FServerFactory(*this, Server);
}

// The server object stays reachable while it is destroyed: its stop logs and
// the stop hook run during the destruction.
void TDataEngine::FreeServer() {
  if (FServer == nullptr) return;
  delete FServer.get();
  static_cast<void>(FServer.release());
}

}  // namespace nimbra
