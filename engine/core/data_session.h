// An engine session: one user's working context, with the settings that
// govern its locking, change detection, progress reporting and temporary
// tables, and the callbacks the host installs. Sessions are created and
// freed only by the engine object (TDataEngine::StartDataSession,
// CloseDataSession, Reset).
//
// Passwords: the list holds the passwords in force in the order they were
// added; a deleted password is parked on the stack rather than freed, since
// tables opened with it share its cipher state, and an added text takes its
// parked object back. Texts compare case-sensitively.
//
// Open databases: OpenDataDirectory returns the session's database of that
// folder (and name, with CompareNames), creating it on first use, and
// raises its use count; CloseDataDirectory lowers it and frees the database
// when it reaches 0. Folders are compared by their canonical path
// (realpath), exactly, since two spellings may name one folder and two
// folders may differ only in letter case; a folder that does not exist is
// compared as given. "Memory" databases compare their folder text with case
// ignored. The session holds at most 512 databases.
//
// Remote sessions: the connection, its exchange, login and pings are the
// session's TRemoteConnection (Remote()). The settings with a remote echo
// (Progress, ForceBufferFlush, StrictChangeDetection, LockRetries, LockWait,
// LockProtocol) send the whole set to the server once per real change
// while a remote session is logged in. A remote session's databases are the
// server's, opened by name (request 60, or none with NoRemoteCall) and
// matched by name; they have no folder and no lock file. Its passwords live
// on the server: AddPassword, DeletePassword and DeleteAllPasswords are
// requests and keep nothing here.
//
// Callbacks are a procedure and a client-data pointer; installing a nil
// procedure removes the callback. Setting InsideEngine (an engine callback
// starts running on the session) copies the password callback into a saved
// slot and clearing it puts the saved one back, so a callback installed from
// inside a trigger does not outlive it. One thread works with a session at a
// time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/callback_object_slot.h"
#include "engine/core/inside_engine.h"
#include "engine/core/remote_connection.h"
#include "engine/util/handle_objects.h"

namespace nimbra {

class TDataEngine;
class TDataDirectory;
class TDataPassword;

enum TLockProtocol : uint8_t { lpPessimistic = 0, lpOptimistic = 1 };

using pGetPathCallback = void (*)(void* ClientData, const std::string& DataDirectoryName, std::string& Path);
using pGetRightsCallback = void (*)(void* ClientData, const std::string& DataDirectoryName, int32_t& Rights);
// Raises when the right is missing.
using pCheckRightsCallback = void (*)(void* ClientData, TDataDirectory* DataDirectory, uint8_t RightToCheck);
// The path of a file that a client named for a statement's import or export
// in DataDirectory's folder; raises when the name may not be used there.
using pGetFilePathCallback = void (*)(void* ClientData, TDataDirectory& DataDirectory, const std::string& FileName,
                                      std::string& Path);
// True: a password was added, try again.
using pPasswordCallback = bool (*)(void* ClientData);
using pProcedureProgressCallback = void (*)(void* ClientData, const std::string& Status, uint16_t PercentDone,
                                            bool& Abort);

class TDataSession : public TInsideEngineFlag {
 public:
  static constexpr uint16_t kDefaultProgress = 20;
  static constexpr uint8_t kDefaultLockRetries = 15;
  static constexpr uint16_t kDefaultLockWait = 100;

  // PrivateDirectory starts as the system temporary folder. The temporary
  // tables a killed process left there go (RemoveAbandonedTempTables).
  explicit TDataSession(TDataEngine& Engine);
  TDataSession(const TDataSession&) = delete;
  TDataSession& operator=(const TDataSession&) = delete;
  // Frees its component wrapper, resets its databases (keeping, then closing
  // their cursors), frees every password, in force or parked, and then the
  // databases still open.
  ~TDataSession() override;

  TDataEngine& DataEngine() const { return FDataEngine; }
  const std::string& Name() const { return FName; }
  void SetName(std::string Value) { FName = std::move(Value); }
  // In a server: the logged-in user and the client's address (empty while
  // no connection is attached).
  const std::string& UserName() const { return FUserName; }
  void SetUserName(std::string Value) { FUserName = std::move(Value); }
  const std::string& Address() const { return FAddress; }
  void SetAddress(std::string Value) { FAddress = std::move(Value); }

  // The folder of temporary tables, with a trailing "/"; the current
  // directory when none is stored. Empty text clears the stored folder; a
  // new folder loses the temporary tables a killed process left there
  // (RemoveAbandonedTempTables).
  std::string PrivateDirectory() const;
  void SetPrivateDirectory(std::string_view Value);

  uint16_t Progress() const { return FProgress; }
  void SetProgress(uint16_t Value) { EchoSetting(FProgress, Value); }
  // 100 div Progress; 100 when Progress is 0.
  uint16_t ProgressPercent() const { return FProgress == 0 ? 100 : static_cast<uint16_t>(100 / FProgress); }
  bool ForceBufferFlush() const { return FForceBufferFlush; }
  void SetForceBufferFlush(bool Value) { EchoSetting(FForceBufferFlush, Value); }
  bool StrictChangeDetection() const { return FStrictChangeDetection; }
  void SetStrictChangeDetection(bool Value) { EchoSetting(FStrictChangeDetection, Value); }
  // Retries after a failed record, table or semaphore lock, LockWait ms apart.
  uint8_t LockRetries() const { return FLockRetries; }
  void SetLockRetries(uint8_t Value) { EchoSetting(FLockRetries, Value); }
  uint16_t LockWait() const { return FLockWait; }
  void SetLockWait(uint16_t Value) { EchoSetting(FLockWait, Value); }
  TLockProtocol LockProtocol() const { return FLockProtocol; }
  void SetLockProtocol(TLockProtocol Value) { EchoSetting(FLockProtocol, Value); }

  bool IsRemote() const { return FIsRemote; }
  // Ignored while connected.
  void SetIsRemote(bool Value);
  bool Connected() const { return FRemote->Connected(); }
  // Host when set, else Address, for a remote session; empty for a local
  // one. The remote name of every client-side engine error.
  std::string GetRemoteLocation() const;
  // The client end of a remote session.
  TRemoteConnection& Remote() { return *FRemote; }
  const TRemoteConnection& Remote() const { return *FRemote; }
  // The engine runs as a database server and no engine callback runs here.
  bool IsServer() const;
  int32_t SessionLastAutoInc() const { return FSessionLastAutoInc; }
  void SetSessionLastAutoInc(int32_t Value) { FSessionLastAutoInc = Value; }

  void SetGetPathCallback(void* ClientData, pGetPathCallback Callback);
  void SetGetRightsCallback(void* ClientData, pGetRightsCallback Callback);
  void SetCheckRightsCallback(void* ClientData, pCheckRightsCallback Callback);
  void SetGetFilePathCallback(void* ClientData, pGetFilePathCallback Callback);
  void SetPasswordCallback(void* ClientData, pPasswordCallback Callback);
  void SetProcedureProgressCallback(void* ClientData, pProcedureProgressCallback Callback);
  bool HasPasswordCallback() const { return FPasswordCallback != nullptr; }

  // Each calls its callback when one is installed and does nothing else.
  void DoGetPath(const std::string& DataDirectoryName, std::string& Path);
  void DoGetRights(const std::string& DataDirectoryName, int32_t& Rights);
  void DoCheckRights(TDataDirectory* DataDirectory, uint8_t RightToCheck);
  void DoGetFilePath(TDataDirectory& DataDirectory, const std::string& FileName, std::string& Path);
  void DoProcedureProgress(const std::string& Status, uint16_t PercentDone, bool& Abort);
  // The password callback's answer; false without one.
  bool AskForPassword();

  // Nothing for an empty or present text; otherwise the parked object of
  // that text, or a new one (a failing crypto hook leaves the list as it
  // was), is appended. Remote: request 80 with the text, even an empty one.
  void AddPassword(std::string_view Password);
  // Parks the first password of that text; nothing when none is in force.
  // Remote: request 90.
  void DeletePassword(std::string_view Password);
  // Remote: request 100.
  void DeleteAllPasswords();
  bool CheckForPassword(std::string_view Password) const { return GetDataPassword(Password) != nullptr; }
  // The first password of that text in force, nil when none.
  TDataPassword* GetDataPassword(std::string_view Password) const;
  // The first password in force, in list order, matching a stored digest.
  TDataPassword* FindPasswordByDigest(const std::array<uint8_t, 16>& Digest) const;
  int PasswordCount() const { return static_cast<int>(FPasswordList.size()); }
  int StackedPasswordCount() const { return static_cast<int>(FPasswordStack.size()); }

  // Moves the installed callbacks to NewClientData (the password callback's
  // saved copy while InsideEngine is set), then those of every open database.
  void CheckCallbacks(void* NewClientData);

  // ---- Open databases ------------------------------------------------------
  static constexpr int32_t kMaxDataDirectories = 512;
  THandleObjects& DataDirectories() { return FDataDirectories; }
  bool HasOpenDirectories() const;
  // The database of that folder (no path: the current directory; "Memory":
  // the path given or none), with its use count raised; KeepSharedTablesOpen
  // applies to a database created now. Raises what opening the lock file
  // raises, and the handle table's error beyond 512 databases.
  // Remote: the session's database of that name (trimmed, case ignored).
  // One not open here yet is opened on the server first, unless
  // NoRemoteCall (request 60, which raises the server's error), and takes
  // the server's handle and read-only flag from the reply.
  TDataDirectory* OpenDataDirectory(std::string_view DataDirectoryName, std::string_view DataDirectoryPath,
                                    bool KeepSharedTablesOpen, bool NoRemoteCall, bool CompareNames);
  // Lowers the use count and frees the database when no user is left
  // (unless it is being reset). Nothing for a database without a handle or
  // users. Remote, unless NoRemoteCall: the server closes it too (request
  // 70); a failure of that request is ignored.
  void CloseDataDirectory(TDataDirectory* ExistingDataDirectory, bool NoRemoteCall);
  // Resets every open database, in handle order.
  void ResetDataDirectories(bool ResetCursors);

  // The session component standing for this session in user events; freed
  // with the session.
  TCallbackObjectSlot& CallbackSessionObject() { return FCallbackSessionObject; }

 protected:
  void InsideEngineChanged(bool Value) override;

 private:
  TDataDirectory* FindRemoteDataDirectory(std::string_view DataDirectoryName) const;
  TDataDirectory* AddDataDirectory(std::unique_ptr<TDataDirectory> Directory, bool KeepSharedTablesOpen);
  TDataDirectory* OpenRemoteDataDirectory(std::string_view DataDirectoryName, bool KeepSharedTablesOpen,
                                          bool NoRemoteCall);
  // Parks every password in force.
  void ParkAllPasswords();

  template <typename T>
  void EchoSetting(T& Field, T Value) {
    if (Field == Value) return;
    Field = Value;
    if (FIsRemote && FRemote->LoggedIn()) FRemote->SetSessionParams();
  }

  TDataEngine& FDataEngine;
  std::string FName;
  std::string FUserName;
  std::string FAddress;
  std::string FPrivateDirectory;
  uint16_t FProgress = kDefaultProgress;
  bool FForceBufferFlush = false;
  bool FStrictChangeDetection = false;
  uint8_t FLockRetries = kDefaultLockRetries;
  uint16_t FLockWait = kDefaultLockWait;
  TLockProtocol FLockProtocol = lpPessimistic;
  bool FIsRemote = false;
  int32_t FSessionLastAutoInc = 0;
  std::vector<std::unique_ptr<TDataPassword>> FPasswordList;
  std::vector<std::unique_ptr<TDataPassword>> FPasswordStack;
  THandleObjects FDataDirectories{kMaxDataDirectories, false};
  TCallbackObjectSlot FCallbackSessionObject;
  std::unique_ptr<TRemoteConnection> FRemote = std::make_unique<TRemoteConnection>(*this);

  void* FGetPathClientData = nullptr;
  pGetPathCallback FGetPathCallback = nullptr;
  void* FGetRightsClientData = nullptr;
  pGetRightsCallback FGetRightsCallback = nullptr;
  void* FCheckRightsClientData = nullptr;
  pCheckRightsCallback FCheckRightsCallback = nullptr;
  void* FGetFilePathClientData = nullptr;
  pGetFilePathCallback FGetFilePathCallback = nullptr;
  void* FPasswordClientData = nullptr;
  pPasswordCallback FPasswordCallback = nullptr;
  void* FSavePasswordClientData = nullptr;
  pPasswordCallback FSavePasswordCallback = nullptr;
  void* FProcedureProgressClientData = nullptr;
  pProcedureProgressCallback FProcedureProgressCallback = nullptr;
};

}  // namespace nimbra
