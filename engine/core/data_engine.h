// TDataEngine: the one engine object of the process.
//
// It holds what is engine-wide rather than per session, database or table:
// the settings the engine instance forwards while the engine is stopped,
// the limits and the byte-range lock map derived from them at start, the
// engine signature and its digest, the last-error record, and the engine's
// sessions. The process-wide object is GetEngine()'s (get_engine.h); tests
// may build their own.
//
// Settings are written only while the engine is not initialized and are read
// without a lock. The error section guards the last-error record and is
// innermost; the session section guards the session list.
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
#include "engine/storage/error_record.h"
#include "engine/core/server_administration.h"
#include "engine/core/server_hooks.h"
#include "engine/storage/copy_format.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/md5.h"
#include "engine/storage/physical_file.h"
#include "engine/util/sync.h"
#include "platform/rtl/string_list.h"

namespace nimbra {

class TBaseFile;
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

class TDataEngine : public TLastErrorSource,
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

  // ---- Errors --------------------------------------------------------------
  // Records the error and raises ENIMBRAEngineError for it; never returns.
  // The operating-system and socket numbers pending on this thread go with
  // it and are cleared. Callers name the details they have:
  //   RaiseError(NIMBRA_TABLEOPEN, {.TableName = name});
  [[noreturn]] void RaiseError(uint16_t ErrorCode, const TErrorDetails& Details = {});
  // The engine code of this thread's last OS error (LastOSError of the file
  // layer, mapped by OSErrorToEngineError); the number is kept as the pending
  // operating-system number for the next RaiseError.
  uint16_t OSError();
  // Records a failed socket call's number for the next RaiseError of this
  // thread.
  void SetSocketErrorNumber(int32_t Number);
  // The message of ErrorCode filled from the last-error record, at most 254
  // cp1252 bytes.
  std::string GetErrorString(uint16_t ErrorCode) const;
  // A copy of the last-error record: the latest error of any thread.
  // Applications read an error's details from its exception instead.
  TErrorRecord LastError() const override;

  // ---- File registry (file_registry.cpp) -------------------------------------
  // One base file per name and process: disk files keyed on the canonical
  // path (the real directory plus the name the OS layer resolves), compared
  // exactly, so every spelling and symbolic link of one file reaches one
  // base file; memory files keyed on the trimmed name, case ignored. Results
  // are a handle or 0, or a negative engine code: -11010 no such file,
  // -11013 the name is in use in a way that excludes the operation, or an OS
  // failure's code. A disk base file lives while it has handles; a memory
  // file stays registered after its last close (it holds the data) until
  // deleted, renamed or Reset, unless it is temporary. A failed create or
  // open leaves nothing registered. Registry locks are held only for the
  // registry operation and never while a file section is held.
  bool FileExists(std::string_view Value, bool IsMemory, bool IsHidden);
  // Memory: the registered names matching DirMask ("*" any run, case
  // ignored), with or without path ("/"-terminated) and extension. Disk:
  // GetFileList of the OS layer (IncludePath has no effect).
  void GetFileNames(bool IsMemory, std::string_view DirMask, bool IncludePath, bool IncludeExtensions,
                    plat::TStrings& List);
  // TempDirectory + "/" + the first 5 digits of the thread id + i +
  // Extension, for the first i = 0, 1, ... that does not exist.
  std::string GetTempFileName(std::string_view TempDirectory, std::string_view Extension, bool IsMemory,
                              bool IsHidden);
  int32_t CreateFile(std::string_view Value, bool IsMemory, TBaseFile*& NewFile, bool IsTemporary,
                     bool IsHidden);
  // IsReadOnly in: the caller's wish; out: whether the handle is read-only.
  int32_t OpenFile(std::string_view Value, bool IsMemory, TBaseFile*& NewFile, bool& IsMarkedReadOnly,
                   bool& IsReadOnly, bool IsExclusive, bool IsTemporary, bool IsHidden);
  int32_t CloseFile(TBaseFile* ExistingFile, bool IsMemory, int32_t FileHandle);
  int32_t RenameFile(std::string_view Value, bool IsMemory, std::string_view NewName);
  // RenameFile for a file the caller holds open (exclusively): moved under
  // the hold, its registration following it; an existing or registered
  // target refuses.
  int32_t MoveHeldFile(std::string_view Value, bool IsMemory, std::string_view NewName);
  int32_t DeleteFile(std::string_view Value, bool IsMemory);
  // Registered base files (tests and diagnostics).
  int RegisteredFileCount(bool IsMemory);
  // The factory of disk base files; nullptr restores the plain TPhysicalFile.
  // Set while no disk file is registered.
  void SetPhysicalFileFactory(TPhysicalFileFactory Factory);

  // ---- File copies (file_copy.cpp; format in copy_format.h) ------------------
  // Copies hold the file sections of their files for the whole run. Reading,
  // writing or inflating failures raise 9217, 9218 or 15002 naming the file
  // read or written; a stored copy that ends before its length, a piece
  // length outside 1..131,072 or past the end, or a piece that inflates to
  // other than its share of the stated size, raises 9217. A copy into an
  // existing file cuts it at the end of what was written.
  int32_t CopyToFile(TBaseFile* FromFile, int32_t FromHandle, bool ToIsMemory, std::string_view ToName,
                     uint8_t Compression, void* ClientData, pCopyFileCallback CopyFileCallback,
                     uint16_t ProgressPercent);
  int32_t CopyFromFile(TBaseFile* ToFile, int32_t ToHandle, bool FromIsMemory, std::string_view FromName,
                       void* ClientData, pCopyFileCallback CopyFileCallback, uint16_t ProgressPercent);
  int32_t CopyToHandle(TBaseFile* FromFile, int32_t FromHandle, TBaseFile* ToFile, int32_t ToHandle,
                       uint8_t Compression, void* ClientData, pCopyFileCallback CopyFileCallback,
                       uint16_t ProgressPercent);
  int32_t CopyFromHandle(TBaseFile* ToFile, int32_t ToHandle, TBaseFile* FromFile, int32_t FromHandle,
                         int64_t TotalBytes, void* ClientData, pCopyFileCallback CopyFileCallback,
                         uint16_t ProgressPercent);
  int32_t SkipFromHandle(TBaseFile* FromFile, int32_t FromHandle, int64_t TotalBytes);

  // ---- Table format versions -------------------------------------------------
  static bool ValidVersion(uint8_t VersionByte);
  // "1.00" ... "4.00" for 0 ... 6; empty text for anything else.
  static std::string VersionToStr(uint8_t VersionByte);

  // ---- Settings (change only while not initialized) ---------------------------
  bool IsServer() const override { return FIsServer; }
  void SetIsServer(bool Value) { FIsServer = Value; }
  bool IsWindows95() const { return FIsWindows95; }

  const std::string& Signature() const { return FSignature; }
  // Stores the text and recomputes SignatureDigest from its bytes.
  void SetSignature(std::string_view Value);
  const TMD5Digest& SignatureDigest() const { return FSignatureDigest; }

  bool LargeFileSupport() const { return FLargeFileSupport; }
  void SetLargeFileSupport(bool Value) { FLargeFileSupport = Value; }
  const std::string& LockFileName() const { return FLockFileName; }
  void SetLockFileName(std::string_view Value) { FLockFileName = Value; }

  const std::string& DataExtension() const { return FDataExtension; }
  void SetDataExtension(std::string_view Value) { FDataExtension = Value; }
  const std::string& IndexExtension() const { return FIndexExtension; }
  void SetIndexExtension(std::string_view Value) { FIndexExtension = Value; }
  const std::string& BlobExtension() const { return FBlobExtension; }
  void SetBlobExtension(std::string_view Value) { FBlobExtension = Value; }
  const std::string& DataBackupExtension() const { return FDataBackupExtension; }
  void SetDataBackupExtension(std::string_view Value) { FDataBackupExtension = Value; }
  const std::string& IndexBackupExtension() const { return FIndexBackupExtension; }
  void SetIndexBackupExtension(std::string_view Value) { FIndexBackupExtension = Value; }
  const std::string& BlobBackupExtension() const { return FBlobBackupExtension; }
  void SetBlobBackupExtension(std::string_view Value) { FBlobBackupExtension = Value; }
  const std::string& DataUpgradeExtension() const { return FDataUpgradeExtension; }
  void SetDataUpgradeExtension(std::string_view Value) { FDataUpgradeExtension = Value; }
  const std::string& IndexUpgradeExtension() const { return FIndexUpgradeExtension; }
  void SetIndexUpgradeExtension(std::string_view Value) { FIndexUpgradeExtension = Value; }
  const std::string& BlobUpgradeExtension() const { return FBlobUpgradeExtension; }
  void SetBlobUpgradeExtension(std::string_view Value) { FBlobUpgradeExtension = Value; }
  const std::string& DataTempExtension() const { return FDataTempExtension; }
  void SetDataTempExtension(std::string_view Value) { FDataTempExtension = Value; }
  const std::string& IndexTempExtension() const { return FIndexTempExtension; }
  void SetIndexTempExtension(std::string_view Value) { FIndexTempExtension = Value; }
  const std::string& BlobTempExtension() const { return FBlobTempExtension; }
  void SetBlobTempExtension(std::string_view Value) { FBlobTempExtension = Value; }

  bool TempTablesInDataDirectory() const { return FTempTablesInDataDirectory; }
  void SetTempTablesInDataDirectory(bool Value) { FTempTablesInDataDirectory = Value; }

  int32_t MaxDataBufferSize() const { return FMaxDataBufferSize; }
  void SetMaxDataBufferSize(int32_t Value) { FMaxDataBufferSize = Value; }
  int32_t MaxDataBufferCount() const { return FMaxDataBufferCount; }
  void SetMaxDataBufferCount(int32_t Value) { FMaxDataBufferCount = Value; }
  int32_t MaxIndexBufferSize() const { return FMaxIndexBufferSize; }
  void SetMaxIndexBufferSize(int32_t Value) { FMaxIndexBufferSize = Value; }
  int32_t MaxIndexBufferCount() const { return FMaxIndexBufferCount; }
  void SetMaxIndexBufferCount(int32_t Value) { FMaxIndexBufferCount = Value; }
  int32_t MaxBlobBufferSize() const { return FMaxBlobBufferSize; }
  void SetMaxBlobBufferSize(int32_t Value) { FMaxBlobBufferSize = Value; }
  int32_t MaxBlobBufferCount() const { return FMaxBlobBufferCount; }
  void SetMaxBlobBufferCount(int32_t Value) { FMaxBlobBufferCount = Value; }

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

  // ---- Limits and lock map (set by Initialize) -----------------------------
  int64_t MaximumFileSize() const { return FMaximumFileSize; }
  int32_t MaximumNumRecords() const { return FMaximumNumRecords; }
  int64_t FileLockByte() const { return FFileLockByte; }
  int64_t RecordLockByte() const { return FRecordLockByte; }
  int64_t FileLockRange() const { return FFileLockRange; }
  int64_t TransLockRange() const { return FTransLockRange; }
  int64_t ReadLockRange() const { return FReadLockRange; }
  int64_t WriteLockRange() const { return FWriteLockRange; }
  int64_t TransWriteLockRange() const { return FTransWriteLockRange; }
  int64_t RecordLockRange() const { return FRecordLockRange; }
  int64_t TransLockByte() const { return FTransLockByte; }
  int64_t ReadLockByte() const { return FReadLockByte; }
  int64_t WriteLockByte() const { return FWriteLockByte; }
  int64_t TransWriteLockByte() const { return FTransWriteLockByte; }
  int64_t SemaphoreLockByte() const { return FSemaphoreLockByte; }
  int64_t SemaphoreLockRange() const { return FSemaphoreLockRange; }

  // Serialises swaps of the process's format settings for a locale.
  TCriticalSection& LocaleSection() { return FLocaleSection; }
  void LockLocaleSettings() { FLocaleSection.Enter(); }
  void UnlockLocaleSettings() { FLocaleSection.Leave(); }

 private:
  // Initialize and Reset steps whose subjects are built elsewhere.
  void CreateServer(const TServerStartParams& Server);
  void FreeServer();
  void FreePhysicalFiles();
  void FreeMemoryFiles();

  [[noreturn]] void RaiseHookError(uint16_t ErrorCode) const override;
  TServerHost* ServerHost() const override { return FServer.get(); }
  [[noreturn]] void RaiseAdministrationError(uint16_t ErrorCode, const TErrorDetails& Details) const override;
  bool HasServerObject() const override { return FServer != nullptr; }

  void SetLimitsAndLockMap();

  struct TFileRegistry {
    std::vector<std::unique_ptr<TBaseFile>> Files;  // sorted by key
    TReadWriteSection Section;
  };
  TFileRegistry& Registry(bool IsMemory) { return IsMemory ? FMemoryFiles : FPhysicalFiles; }
  // Binary search; the caller holds the registry lock. IndexPos: the position
  // found, or where Key belongs.
  bool FindFile(std::string_view Key, bool IsMemory, size_t& IndexPos);
  void Rekey(TFileRegistry& Registry, size_t Pos, const std::string& NewKey, bool IsMemory);
  // RenameFile, or MoveHeldFile when CallerHolds.
  int32_t RenameRegistered(std::string_view Value, bool IsMemory, std::string_view NewName, bool CallerHolds);
  std::string RegistryKey(std::string_view Value, bool IsMemory) const;
  std::unique_ptr<TBaseFile> NewBaseFile(bool IsMemory, const std::string& Key);
  void FreeRegistry(bool IsMemory);
  void FreeSessions();

  bool FInitialized = false;
  bool FIsServer = kDefaultEngineType == etServer;
  TCriticalSection FLocaleSection;
  bool FIsWindows95 = false;

  mutable TCriticalSection FErrorSection;
  TErrorRecord FLastError;

  bool FLargeFileSupport = kDefaultLargeFileSupport;
  int64_t FMaximumFileSize = 0;
  int32_t FMaximumNumRecords = 0;
  std::string FLockFileName{kDefaultLockFileName};

  int64_t FFileLockByte = 0;
  int64_t FRecordLockByte = 0;
  int64_t FFileLockRange = 0;
  int64_t FTransLockRange = 0;
  int64_t FReadLockRange = 0;
  int64_t FWriteLockRange = 0;
  int64_t FTransWriteLockRange = 0;
  int64_t FRecordLockRange = 0;
  int64_t FTransLockByte = 0;
  int64_t FReadLockByte = 0;
  int64_t FWriteLockByte = 0;
  int64_t FTransWriteLockByte = 0;
  int64_t FSemaphoreLockByte = 0;
  int64_t FSemaphoreLockRange = 0;

  std::string FSignature;
  TMD5Digest FSignatureDigest;

  std::string FDataExtension{kDefaultDataExtension};
  std::string FIndexExtension{kDefaultIndexExtension};
  std::string FBlobExtension{kDefaultBlobExtension};
  std::string FDataBackupExtension{kDefaultDataBackupExtension};
  std::string FIndexBackupExtension{kDefaultIndexBackupExtension};
  std::string FBlobBackupExtension{kDefaultBlobBackupExtension};
  std::string FDataUpgradeExtension{kDefaultDataUpgradeExtension};
  std::string FIndexUpgradeExtension{kDefaultIndexUpgradeExtension};
  std::string FBlobUpgradeExtension{kDefaultBlobUpgradeExtension};
  std::string FDataTempExtension{kDefaultDataTempExtension};
  std::string FIndexTempExtension{kDefaultIndexTempExtension};
  std::string FBlobTempExtension{kDefaultBlobTempExtension};
  bool FTempTablesInDataDirectory = kDefaultTempTablesInDataDirectory;

  int32_t FMaxDataBufferSize = kDefaultMaxDataBufferSize;
  int32_t FMaxDataBufferCount = kDefaultMaxDataBufferCount;
  int32_t FMaxIndexBufferSize = kDefaultMaxIndexBufferSize;
  int32_t FMaxIndexBufferCount = kDefaultMaxIndexBufferCount;
  int32_t FMaxBlobBufferSize = kDefaultMaxBlobBufferSize;
  int32_t FMaxBlobBufferCount = kDefaultMaxBlobBufferCount;
  uint8_t FFilterIndexThreshhold = kDefaultFilterIndexThreshhold;

  uint16_t FReadLockWaitTime = kDefaultLockWaitTime;
  uint16_t FReadLockRetries = kDefaultLockRetries;
  uint16_t FWriteLockWaitTime = kDefaultLockWaitTime;
  uint16_t FWriteLockRetries = kDefaultLockRetries;
  uint16_t FTransLockWaitTime = kDefaultLockWaitTime;
  uint16_t FTransLockRetries = kDefaultLockRetries;
  uint16_t FMaxReadLockCount = kDefaultMaxReadLockCount;

  TFileRegistry FPhysicalFiles;
  TFileRegistry FMemoryFiles;
  TPhysicalFileFactory FPhysicalFileFactory;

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
