// TDataEngine: the one engine object of the process.
//
// It holds what is engine-wide rather than per session, database or table:
// the settings the engine instance forwards while the engine is stopped and
// the engine's sessions. What the files and tables of storage use of it (the
// error raiser and last-error record, the file registry and copies, the
// signature, the limits and lock map, the extensions and the block cache
// limits) is its base TStorageEngine (engine/storage/storage_engine.h).
// The process-wide object is GetEngine()'s (get_engine.h); tests may build
// their own.
//
// Settings are written only while the engine is not initialized and are read
// without a lock. The session section guards the session list.
//
// Every engine failure is raised through RaiseError as ENIMBRAEngineError.
// Engine texts are cp1252 bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/engine_defaults.h"
#include "engine/core/engine_hooks.h"
#include "engine/core/locales.h"
#include "engine/core/server_administration.h"
#include "engine/core/server_hooks.h"
#include "engine/storage/error_record.h"
#include "engine/storage/storage_engine.h"
#include "engine/util/sync.h"

namespace nimbra {

class TDataSession;
class TServerHost;
class TDataEngine;

// What a server engine needs to create its server object; unused by a client
// engine.
struct TServerStartParams {
  std::string ServerName{kDefaultServerName};
  std::string ServerDescription{kDefaultServerDescription};
  std::string ServerMainAddress{kDefaultServerMainAddress};
  int32_t ServerMainPort = kDefaultServerMainPort;
  int32_t ServerMainThreadCacheSize = kDefaultServerMainThreadCacheSize;
  std::string ServerAdminAddress{kDefaultServerAdminAddress};
  int32_t ServerAdminPort = kDefaultServerAdminPort;
  int32_t ServerAdminThreadCacheSize = kDefaultServerAdminThreadCacheSize;
  bool ServerEncryptedOnly = kDefaultServerEncryptedOnly;
  std::string ServerEncryptionPassword{kDefaultServerEncryptionPassword};
  std::string ServerConfigFileName{kDefaultServerConfigFileName};
  std::string ServerConfigPassword{kDefaultServerConfigPassword};
};

// Builds the server object of a server engine (engine/server installs it).
struct TServerStartParams;
using TServerFactory = std::function<std::unique_ptr<TServerHost>(TDataEngine& Engine,
                                                                  const TServerStartParams& Params)>;

class TDataEngine : public TStorageEngine,
                    public TEngineHooks,
                    public TEngineLocales,
                    public TServerHooks,
                    public TServerAdministration {
 public:
  TDataEngine();
  TDataEngine(const TDataEngine&) = delete;
  TDataEngine& operator=(const TDataEngine&) = delete;
  // Reset, then frees what the constructor made.
  ~TDataEngine() override;

  // ---- Lifecycle --------------------------------------------------------
  // Starts the engine: limits and lock map from LargeFileSupport, lock file
  // name, and (in server mode) the server object from Server, built by the
  // installed server factory. A server engine without a factory runs without
  // a server object (nothing listens; the administration changes nothing);
  // one whose server cannot be built raises and stays stopped.
  void Initialize(std::string_view LockFile, const TServerStartParams& Server = {});
  // Stops the engine: frees the sessions and everything Initialize built.
  // The engine may be initialized again afterwards.
  void Reset();
  bool Initialized() const { return FInitialized; }
  // Set while the engine is not initialized; nullptr removes it.
  void SetServerFactory(TServerFactory Factory) { FServerFactory = std::move(Factory); }
  bool HasServerFactory() const { return static_cast<bool>(FServerFactory); }
  // The server object of a running server engine, else nil.
  TServerHost* Server() const { return FServer.get(); }

  // ---- Sessions ----------------------------------------------------------
  // A new session owned by the engine.
  TDataSession* StartDataSession();
  // Frees a session of this engine; a session it does not own is ignored
  // (left alone, not freed).
  void CloseDataSession(TDataSession* Session);
  int DataSessionCount() const;

  // ---- Compression: the host's hooks where set (engine_hooks.h) --------------
  using TEngineHooks::Compress;
  using TEngineHooks::Decompress;
  void Compress(const uint8_t* InBuffer, size_t InBytes, int Level, TZlibStreams& Streams,
                std::vector<uint8_t>& Out) const override;
  void Decompress(const uint8_t* InBuffer, size_t InBytes, size_t MaxOutBytes, TZlibStreams& Streams,
                  std::vector<uint8_t>& Out) const override;

  // ---- Settings (change only while not initialized) ---------------------------
  bool IsServer() const override { return FIsServer; }
  void SetIsServer(bool Value) { FIsServer = Value; }
  bool IsWindows95() const { return FIsWindows95; }

  const std::string& LockFileName() const { return FLockFileName; }
  void SetLockFileName(std::string_view Value) { FLockFileName = Value; }

  bool TempTablesInDataDirectory() const { return FTempTablesInDataDirectory; }
  void SetTempTablesInDataDirectory(bool Value) { FTempTablesInDataDirectory = Value; }

  uint8_t FilterIndexThreshhold() const { return FFilterIndexThreshhold; }
  void SetFilterIndexThreshhold(uint8_t Value) { FFilterIndexThreshhold = Value; }

  uint16_t ReadLockWaitTime() const { return FReadLockWaitTime; }
  void SetReadLockWaitTime(uint16_t Value) { FReadLockWaitTime = Value; }
  uint16_t ReadLockRetries() const { return FReadLockRetries; }
  void SetReadLockRetries(uint16_t Value) { FReadLockRetries = Value; }
  uint16_t WriteLockWaitTime() const { return FWriteLockWaitTime; }
  void SetWriteLockWaitTime(uint16_t Value) { FWriteLockWaitTime = Value; }
  uint16_t WriteLockRetries() const { return FWriteLockRetries; }
  void SetWriteLockRetries(uint16_t Value) { FWriteLockRetries = Value; }
  uint16_t TransLockWaitTime() const { return FTransLockWaitTime; }
  void SetTransLockWaitTime(uint16_t Value) { FTransLockWaitTime = Value; }
  uint16_t TransLockRetries() const { return FTransLockRetries; }
  void SetTransLockRetries(uint16_t Value) { FTransLockRetries = Value; }
  uint16_t MaxReadLockCount() const { return FMaxReadLockCount; }
  void SetMaxReadLockCount(uint16_t Value) { FMaxReadLockCount = Value; }

  // Serialises swaps of the process's format settings for a locale.
  TCriticalSection& LocaleSection() { return FLocaleSection; }
  void LockLocaleSettings() { FLocaleSection.Enter(); }
  void UnlockLocaleSettings() { FLocaleSection.Leave(); }

 private:
  // Initialize and Reset steps whose subjects are built elsewhere.
  void CreateServer(const TServerStartParams& Server);
  void FreeServer();

  [[noreturn]] void RaiseHookError(uint16_t ErrorCode) const override;
  TServerHost* ServerHost() const override { return FServer.get(); }
  [[noreturn]] void RaiseAdministrationError(uint16_t ErrorCode, const TErrorDetails& Details) const override;
  bool HasServerObject() const override { return FServer != nullptr; }

  void FreeSessions();

  bool FInitialized = false;
  bool FIsServer = kDefaultEngineType == etServer;
  TCriticalSection FLocaleSection;
  bool FIsWindows95 = false;

  std::string FLockFileName{kDefaultLockFileName};

  bool FTempTablesInDataDirectory = kDefaultTempTablesInDataDirectory;

  uint8_t FFilterIndexThreshhold = kDefaultFilterIndexThreshhold;

  uint16_t FReadLockWaitTime = kDefaultLockWaitTime;
  uint16_t FReadLockRetries = kDefaultLockRetries;
  uint16_t FWriteLockWaitTime = kDefaultLockWaitTime;
  uint16_t FWriteLockRetries = kDefaultLockRetries;
  uint16_t FTransLockWaitTime = kDefaultLockWaitTime;
  uint16_t FTransLockRetries = kDefaultLockRetries;
  uint16_t FMaxReadLockCount = kDefaultMaxReadLockCount;

  TServerFactory FServerFactory;
  std::unique_ptr<TServerHost> FServer;

  std::vector<std::unique_ptr<TDataSession>> FDataSessionList;
  // Held while a session is freed (CloseDataSession, Reset): freeing it
  // closes its files (registry locks inside) and frees the objects bound to
  // its callback slots, whose own locks (the component layer's session list)
  // come after this one. No caller holds such a lock while it starts or
  // closes a session or resets the engine.
  mutable TCriticalSection FDataSessionSection;
};

}  // namespace nimbra
