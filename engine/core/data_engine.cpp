#include "engine/core/data_engine.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include "engine/core/data_session.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_table.h"
#include "engine/core/get_engine.h"
#include "engine/core/random.h"
#include "engine/core/server_host.h"
#include "engine/util/os_error_map.h"
#include "engine/util/os_file.h"

namespace nimbra {
namespace {

// The operating-system and socket numbers of this thread's failed operation,
// waiting for the RaiseError that reports it. Per thread, so they never reach
// another thread's error.
thread_local int32_t tPendingOSErrorNumber = 0;
thread_local int32_t tPendingSocketErrorNumber = 0;

// Lock-map regions (see SetLimitsAndLockMap).
constexpr int64_t kNormalTopByte = 0xFFFFFFFF;
constexpr int64_t kLargeFileTopByte = 0x7FFFFFFFFFFFFFFF;
constexpr int64_t kNormalMaximumFileSize = 4000000000;
constexpr int64_t kLargeFileMaximumFileSize = 128000000000;
constexpr int32_t kNormalMaximumNumRecords = 200000000;
constexpr int32_t kLargeFileMaximumNumRecords = 1000000000;
constexpr int64_t kFileLockRange = 0xFFFF;
constexpr int64_t kTransLockRange = 0x1000;
constexpr int64_t kReadWriteLockRange = 0xFFFF;
constexpr int64_t kSemaphoreLockRange = 1024;

}  // namespace

TDataEngine::TDataEngine() { SetSignature(kDefaultEngineSignature); }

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

// The lock map places every inter-process lock beyond the largest file
// offset a table can reach, counting down from the top byte T.
void TDataEngine::SetLimitsAndLockMap() {
  int64_t top;
  if (FLargeFileSupport) {
    FMaximumFileSize = kLargeFileMaximumFileSize;
    FMaximumNumRecords = kLargeFileMaximumNumRecords;
    top = kLargeFileTopByte;
  } else {
    FMaximumFileSize = kNormalMaximumFileSize;
    FMaximumNumRecords = kNormalMaximumNumRecords;
    top = kNormalTopByte;
  }
  FFileLockByte = top;
  FRecordLockByte = top;
  FFileLockRange = kFileLockRange;
  FTransLockRange = kTransLockRange;
  FReadLockRange = kReadWriteLockRange;
  FWriteLockRange = kReadWriteLockRange;
  FTransWriteLockRange = 4096 * FWriteLockRange;
  FRecordLockRange = FMaximumNumRecords;
  FTransLockByte = FFileLockByte - FFileLockRange;
  // Read, write and transaction-write locks share one base.
  FReadLockByte = FTransLockByte - FTransLockRange;
  FWriteLockByte = FReadLockByte;
  FTransWriteLockByte = FReadLockByte;
  FSemaphoreLockByte = FRecordLockByte - FRecordLockRange;
  FSemaphoreLockRange = kSemaphoreLockRange;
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

// The exception is built complete under the error section and thrown after
// the section is left: no lock is held while the stack unwinds, where a
// handler that raises again would otherwise deadlock.
void TDataEngine::RaiseError(uint16_t ErrorCode, const TErrorDetails& Details) {
  std::optional<ENIMBRAEngineError> error;
  {
    std::lock_guard guard(FErrorSection);
    FLastError = TErrorRecord{};
    FLastError.ErrorNumber = ErrorCode;
    FLastError.OSErrorNumber = tPendingOSErrorNumber;
    FLastError.SocketErrorNumber = tPendingSocketErrorNumber;
    FLastError.Details = Details;
    tPendingOSErrorNumber = 0;
    tPendingSocketErrorNumber = 0;
    error.emplace(ErrorCode, FLastError);
  }
  throw *error;
}

uint16_t TDataEngine::OSError() {
  const int os_error = LastOSError();
  tPendingOSErrorNumber = os_error;
  return OSErrorToEngineError(os_error);
}

void TDataEngine::SetSocketErrorNumber(int32_t Number) { tPendingSocketErrorNumber = Number; }

std::string TDataEngine::GetErrorString(uint16_t ErrorCode) const {
  return FormatErrorText(ErrorCode, LastError());
}

TErrorRecord TDataEngine::LastError() const {
  std::lock_guard guard(FErrorSection);
  return FLastError;
}

bool TDataEngine::ValidVersion(uint8_t VersionByte) { return VersionByte < 7; }

std::string TDataEngine::VersionToStr(uint8_t VersionByte) {
  static constexpr const char* kVersions[] = {"1.00", "1.02", "1.04", "1.08", "2.00", "3.00", "4.00"};
  return VersionByte < std::size(kVersions) ? kVersions[VersionByte] : std::string();
}

void TDataEngine::SetSignature(std::string_view Value) {
  FSignature = Value;
  FSignatureDigest = MD5String(FSignature);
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
