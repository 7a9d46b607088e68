// TNIMBRASession: the session component. It carries the session settings,
// starts and stops an engine session (TDataSession), keeps the database
// components attached to it with their reference counts, supplies table
// passwords on demand, and registers itself with the engine instance.
//
// Start (Active := True): the engine is activated, OnStartup runs, an empty
// SessionName raises "Session name is missing", the default session starts
// first, then the engine session is created and configured (name
// SessionName + "_" + number, private folder, locks, progress, the password
// callback GetPassword); a failure after its creation stops the session
// again. Stop: attached databases are closed (temporary ones freed, wrappers
// skipped), the engine session is closed (or, for an acquired handle, only
// released), then OnShutdown runs.
//
// An acquired handle: BindHandle binds the component to an engine session
// it does not own (the wrapper of an engine callback); the engine session's
// slot then owns the component, and stopping only detaches.
//
// A remote session (SessionType stRemote) is a client of a database
// server: the start hands the Remote settings to the engine session,
// connects, installs the seven bridges (send and receive progress, trace,
// time-out, reconnect, procedure progress, and around the login only the
// login bridge), logs in and sends the session parameters; the stop logs
// out, removes the bridges and closes the engine session. Each bridge calls
// its event when assigned, on the thread that runs the request. Without
// OnRemoteLogin there is no login dialog: the login ends with a silent
// abort unless RemoteUser and RemotePassword are both set.
//
// Names compare case-insensitively (UTF-8 case folding). Passwords, user
// names and the engine session's name are handed to the engine as cp1252;
// PrivateDir is a path and passes unconverted. The remote-administration
// operations and CallRemoteProcedure require an active session ("Cannot
// perform this operation on an inactive session"), send their request on
// a remote session, and do nothing on a local one.
//
// Locks: starting takes the instance's session-start lock (two sessions
// started on two threads both start the default session, which must start
// once); stopping takes none, since engine deactivation stops sessions under
// the activation lock that starting takes after the start lock; the database
// list is guarded by a re-entrant lock (stopping frees temporary
// databases, whose destructors detach under it). Otherwise one thread uses a
// session at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/components/nimbra_params.h"
#include "engine/components/rights_masks.h"
#include "engine/core/data_log_record.h"
#include "engine/core/data_session.h"
#include "engine/core/data_trace_record.h"
#include "engine/core/server_administration.h"
#include "engine/wire/event_schedule.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/component.h"
#include "platform/rtl/string_list.h"

namespace nimbra {

class TNIMBRADatabase;
class TNIMBRAEngineInstance;
class TRemoteAdministration;
class TRemoteConnection;

enum TSessionType : uint8_t { stLocal = 0, stRemote = 1 };

// A scheduled server event, a server's settings and one server session, as
// the administration operations pass them (texts UTF-8 here).
using TRemoteEvent = TServerEvent;
using TRemoteConfig = TServerConfig;
using TRemoteSessionInfo = TServerSessionInfo;
// One traced step of a remote session (engine/core/data_trace_record.h for
// its packed layout), its texts as UTF-8.
using TTraceRecord = TDataTraceRecord;

class TNIMBRASession : public plat::TComponent {
 public:
  using TNotifyEvent = std::function<void(TNIMBRASession& Sender)>;
  using TPasswordEvent = std::function<void(TNIMBRASession& Sender, bool& Continue)>;
  using TRemoteLoginEvent =
      std::function<void(TNIMBRASession& Sender, std::string& UserName, std::string& Password, bool& Continue)>;
  using TRemoteTimeoutEvent = std::function<void(TNIMBRASession& Sender, bool& StayConnected)>;
  using TRemoteProgressEvent = std::function<void(TNIMBRASession& Sender, int32_t NumBytes, uint16_t PercentDone)>;
  using TRemoteTraceEvent = std::function<void(TNIMBRASession& Sender, const TTraceRecord& TraceRecord)>;
  using TRemoteReconnectEvent = std::function<void(TNIMBRASession& Sender, bool& Continue, bool& StopAsking)>;
  using TRemoteProcedureProgressEvent =
      std::function<void(TNIMBRASession& Sender, const std::string& Status, uint16_t PercentDone, bool& Abort)>;

  // "This auto-session already exists" when another session of AOwner has
  // AutoSessionName set.
  explicit TNIMBRASession(plat::TComponent* AOwner = nullptr);
  ~TNIMBRASession() override;

  // ---- State -------------------------------------------------------------------
  bool Active() const;
  void SetActive(bool Value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  // The engine session; reading it starts the session.
  TDataSession* Handle();
  bool AcquiredHandle() const { return FAcquiredHandle; }
  // Binds an engine session this component does not own and stores the
  // component in its slot; the component takes the engine session's name
  // and settings and installs its password callback.
  void BindHandle(TDataSession& Session);
  bool IsDefault() const { return FDefault; }
  void Loaded() override;
  void SetName(const std::string& NewName) override;
  std::string EngineVersion() const;
  void SetEngineVersion(const std::string&) {}

  TNotifyEvent OnStartup;
  TNotifyEvent OnShutdown;
  TPasswordEvent OnPassword;
  TRemoteLoginEvent OnRemoteLogin;
  TRemoteTimeoutEvent OnRemoteTimeout;
  TRemoteProgressEvent OnRemoteSendProgress;
  TRemoteProgressEvent OnRemoteReceiveProgress;
  TRemoteTraceEvent OnRemoteTrace;
  TRemoteReconnectEvent OnRemoteReconnect;
  TRemoteProcedureProgressEvent OnRemoteProcedureProgress;

  // ---- Settings ----------------------------------------------------------------
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::string& Value);
  bool AutoSessionName() const { return FAutoSessionName; }
  void SetAutoSessionName(bool Value);
  int32_t SessionNumber() const { return FSessionNumber; }
  bool ForceBufferFlush() const { return FForceBufferFlush; }
  void SetForceBufferFlush(bool Value);
  bool KeepConnections() const { return FKeepConnections; }
  void SetKeepConnections(bool Value) { FKeepConnections = Value; }
  uint8_t LockRetryCount() const { return FLockRetryCount; }
  void SetLockRetryCount(uint8_t Value);
  uint16_t LockWaitTime() const { return FLockWaitTime; }
  void SetLockWaitTime(uint16_t Value);
  TLockProtocol LockProtocol() const { return FLockProtocol; }
  void SetLockProtocol(TLockProtocol Value);
  const std::string& PrivateDir() const { return FPrivateDir; }
  void SetPrivateDir(const std::string& Value);
  uint16_t ProgressSteps() const { return FProgressSteps; }
  void SetProgressSteps(uint16_t Value);
  bool StrictChangeDetection() const { return FStrictChangeDetection; }
  void SetStrictChangeDetection(bool Value);

  TSessionType SessionType() const { return FSessionType; }
  void SetSessionType(TSessionType Value);
  bool RemoteEncryption() const { return FRemoteEncryption; }
  void SetRemoteEncryption(bool Value);
  const std::string& RemoteEncryptionPassword() const { return FRemoteEncryptionPassword; }
  void SetRemoteEncryptionPassword(const std::string& Value);
  uint8_t RemoteCompression() const { return FRemoteCompression; }
  // The settings below that may change any time reach an active engine
  // session at once.
  void SetRemoteCompression(uint8_t Value);
  const std::string& RemoteHost() const { return FRemoteHost; }
  void SetRemoteHost(const std::string& Value);
  const std::string& RemoteAddress() const { return FRemoteAddress; }
  void SetRemoteAddress(const std::string& Value);
  int32_t RemotePort() const { return FRemotePort; }
  void SetRemotePort(int32_t Value);
  const std::string& RemoteService() const { return FRemoteService; }
  void SetRemoteService(const std::string& Value);
  bool RemoteTrace() const { return FRemoteTrace; }
  void SetRemoteTrace(bool Value);
  const std::string& RemoteUser() const { return FRemoteUser; }
  void SetRemoteUser(const std::string& Value);
  const std::string& RemotePassword() const { return FRemotePassword; }
  void SetRemotePassword(const std::string& Value);
  uint16_t RemoteTimeout() const { return FRemoteTimeout; }
  void SetRemoteTimeout(uint16_t Value);
  bool RemotePing() const { return FRemotePing; }
  void SetRemotePing(bool Value);
  uint16_t RemotePingInterval() const { return FRemotePingInterval; }
  void SetRemotePingInterval(uint16_t Value);

  // The engine session's user and its session ID on the server while
  // active (empty and 0 otherwise, and 0 for a local session).
  std::string CurrentRemoteUser() const;
  int32_t CurrentRemoteID() const;
  // The user and client address of a server session an engine callback
  // runs on (empty otherwise).
  std::string CurrentServerUser() const;
  std::string CurrentServerUserAddress() const;

  // ---- Databases ---------------------------------------------------------------
  // The attached database of that name, or a temporary one created, opened
  // and counted; a name with a path ("/" after "\" became "/") other than
  // "Memory" becomes its Directory.
  TNIMBRADatabase& OpenDatabase(const std::string& DatabaseName);
  // One reference less; at 0, unless it keeps its connection, a temporary
  // database is freed and another closed.
  void CloseDatabase(TNIMBRADatabase* Database);
  TNIMBRADatabase* FindDatabase(const std::string& DatabaseName) const;
  // Frees every temporary database without references, last to first.
  void DropConnections();
  // The names of the attached databases that are not temporary, sorted.
  void GetDatabaseNames(plat::TStrings& List) const;
  // The table names of the database's folder.
  void GetTableNames(const std::string& DatabaseName, plat::TStrings& List);
  int DatabaseCount() const;
  TNIMBRADatabase* Databases(int Index) const;
  // Used by the database component.
  void AttachDatabase(TNIMBRADatabase* Database);
  void DetachDatabase(TNIMBRADatabase* Database);

  // ---- Passwords ---------------------------------------------------------------
  void AddPassword(const std::string& Password);
  void RemovePassword(const std::string& Password);
  void RemoveAllPasswords();
  // The engine session's password callback: OnPassword's answer (Continue
  // starts False); False without a handler.
  bool GetPassword();

  // The parameters of a server procedure call: filled from the request
  // before OnServerProcedure runs, sent back as the reply after it; on a
  // client, sent by CallRemoteProcedure and replaced by its output.
  TNIMBRAParams& RemoteParams() { return FRemoteParams; }
  TNIMBRAParam& RemoteParamByName(const std::string& Name) { return FRemoteParams.ParamByName(Name); }
  static constexpr int kMaxRemoteProcedureParams = 1023;
  // Runs the server procedure with RemoteParams and replaces them by its
  // output. More than 1,023 parameters are refused before any request; a
  // malformed output (15002) leaves RemoteParams as they were. Nothing
  // happens on a local session.
  void CallRemoteProcedure(const std::string& ProcedureName);

  // Only for a wrapper of a server session in a server engine; nothing here.
  void SendProcedureProgress(const std::string& Status, uint16_t PercentDone, bool& Abort);

  // ---- Remote administration ----------------------------------------------------
  // Each requires an active session ("Cannot perform this operation on an
  // inactive session"). A local session has no server: lists come back
  // empty, numbers 0, out values unchanged, and changes do nothing.
  void GetRemoteUserNames(plat::TStrings& List);
  void GetRemoteUser(const std::string& UserName, std::string& UserPassword, std::string& UserDescription,
                     bool& IsAdministrator, uint16_t& MaxConnections);
  void AddRemoteUser(const std::string& UserName, const std::string& UserPassword,
                     const std::string& UserDescription, bool IsAdministrator, uint16_t MaxConnections);
  void ModifyRemoteUser(const std::string& UserName, const std::string& UserPassword,
                        const std::string& UserDescription, bool IsAdministrator, uint16_t MaxConnections);
  void ModifyRemoteUserPassword(const std::string& UserName, const std::string& UserPassword);
  void DeleteRemoteUser(const std::string& UserName);
  void GetRemoteDatabaseNames(plat::TStrings& List);
  void GetRemoteDatabase(const std::string& DatabaseName, std::string& DatabaseDescription, std::string& ServerPath);
  void AddRemoteDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                         const std::string& ServerPath);
  void ModifyRemoteDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                            const std::string& ServerPath);
  void DeleteRemoteDatabase(const std::string& DatabaseName);
  void GetRemoteDatabaseUserNames(const std::string& DatabaseName, plat::TStrings& List);
  void GetRemoteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                             TDatabaseRights& UserRights);
  void AddRemoteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                             const TDatabaseRights& RightsToAssign);
  void ModifyRemoteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                const TDatabaseRights& RightsToAssign);
  void DeleteRemoteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser);
  void GetRemoteProcedureNames(plat::TStrings& List);
  void GetRemoteProcedure(const std::string& ProcedureName, std::string& ProcedureDescription);
  void AddRemoteProcedure(const std::string& ProcedureName, const std::string& ProcedureDescription);
  void ModifyRemoteProcedure(const std::string& ProcedureName, const std::string& ProcedureDescription);
  void DeleteRemoteProcedure(const std::string& ProcedureName);
  void GetRemoteProcedureUserNames(const std::string& ProcedureName, plat::TStrings& List);
  void GetRemoteProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                              TProcedureRights& UserRights);
  void AddRemoteProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                              const TProcedureRights& RightsToAssign);
  void ModifyRemoteProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                                 const TProcedureRights& RightsToAssign);
  void DeleteRemoteProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser);
  void GetRemoteEventNames(plat::TStrings& List);
  void GetRemoteEvent(const std::string& EventName, TRemoteEvent& Event);
  void AddRemoteEvent(const std::string& EventName, const TRemoteEvent& Event);
  void ModifyRemoteEvent(const std::string& EventName, const TRemoteEvent& Event);
  void DeleteRemoteEvent(const std::string& EventName);
  // Clears both lists.
  void GetRemoteConfig(TRemoteConfig& Config, plat::TStrings& AuthorizedAddresses, plat::TStrings& BlockedAddresses);
  void ModifyRemoteConfig(const TRemoteConfig& Config, const plat::TStrings& AuthorizedAddresses,
                          const plat::TStrings& BlockedAddresses);
  int32_t GetRemoteLogCount();
  // Zero-filled on a local session.
  TDataLogRecord GetRemoteLogRecord(int32_t Number);
  void StartRemoteServer();
  void StopRemoteServer();
  std::string GetRemoteEngineVersion();
  plat::TDateTime GetRemoteDateTime();
  plat::TDateTime GetRemoteUTCDateTime();
  int64_t GetRemoteUpTime();
  double GetRemoteMemoryUsage();
  std::string GetRemoteServerName();
  std::string GetRemoteServerDescription();
  std::string GetRemoteMainAddress();
  int32_t GetRemoteMainPort();
  int32_t GetRemoteMainThreadCacheSize();
  std::string GetRemoteAdminAddress();
  int32_t GetRemoteAdminPort();
  int32_t GetRemoteAdminThreadCacheSize();
  int32_t GetRemoteSessionCount();
  int32_t GetRemoteConnectedSessionCount();
  // False, with Info untouched, for a session the server lacks and on a
  // local session.
  bool GetRemoteSessionInfo(int32_t SessionNum, TRemoteSessionInfo& Info);
  bool DisconnectRemoteSession(int32_t SessionID);
  bool RemoveRemoteSession(int32_t SessionID);
  void RemoveAllRemoteMemoryTables();

 protected:
  void Notification(plat::TComponent* AComponent, plat::TOperation Operation) override;

 private:
  friend class TNIMBRAEngineInstance;

  TNIMBRAParams FRemoteParams{this};

  void Start();
  void Stop();
  void ConfigureHandle(TDataSession& Session);
  void CloseDatabases();
  void CheckInactiveSession() const;
  void CheckActiveSession() const;
  // The administration of the active engine session.
  TRemoteAdministration Administration();
  void StartRemote(TDataSession& Session);
  void LogIn(TRemoteConnection& Remote);
  void StopRemote(TDataSession& Session);
  void InstallBridges(TDataSession& Session);
  static void RemoveBridges(TDataSession& Session);
  static bool LoginBridge(void* ClientData, std::string& UserName, std::string& Password);
  static void TimeoutBridge(void* ClientData, bool& StayConnected);
  static void SendProgressBridge(void* ClientData, int32_t NumBytes, uint16_t PercentDone);
  static void ReceiveProgressBridge(void* ClientData, int32_t NumBytes, uint16_t PercentDone);
  static void TraceBridge(void* ClientData, const TDataTraceRecord& Record);
  static void ReconnectBridge(void* ClientData, bool& Continue, bool& StopAsking);
  static void ProcedureProgressBridge(void* ClientData, const std::string& Status, uint16_t PercentDone,
                                      bool& Abort);
  void DeriveAutoSessionName();
  void RenameSiblings();
  template <typename T>
  void WriteInactiveOnly(T& Field, const T& Value);
  static bool PasswordCallback(void* ClientData);

  // Read without a lock (Active); starting is serialised by the instance's
  // session-start lock.
  std::atomic<TDataSession*> FHandle{nullptr};
  bool FAcquiredHandle = false;
  std::vector<TNIMBRADatabase*> FDatabases;
  mutable std::recursive_mutex FDatabaseSection;
  bool FStreamedActive = false;
  bool FKeepConnections = true;
  bool FDefault = false;
  bool FAutoSessionName = false;
  bool FUpdatingAutoSessionName = false;
  std::string FSessionName;
  int32_t FSessionNumber = -1;
  std::string FPrivateDir;
  uint16_t FProgressSteps = TDataSession::kDefaultProgress;
  bool FForceBufferFlush = false;
  bool FStrictChangeDetection = false;
  uint8_t FLockRetryCount = TDataSession::kDefaultLockRetries;
  uint16_t FLockWaitTime = TDataSession::kDefaultLockWait;
  TLockProtocol FLockProtocol = lpPessimistic;
  TSessionType FSessionType = stLocal;
  bool FRemoteEncryption = false;
  std::string FRemoteEncryptionPassword{"quimbyfrost"};
  uint8_t FRemoteCompression = 0;
  std::string FRemoteHost;
  std::string FRemoteAddress{"127.0.0.1"};
  int32_t FRemotePort = 12005;
  std::string FRemoteService;
  bool FRemoteTrace = false;
  std::string FRemoteUser;
  std::string FRemotePassword;
  uint16_t FRemoteTimeout = 300;
  bool FRemotePing = false;
  uint16_t FRemotePingInterval = 60;
};

// The session component with AutoSessionName among Owner's components; nil
// when none (or no owner). Components made later on that owner take its name.
TNIMBRASession* FindOwnersAutoSession(const plat::TComponent* Owner);

}  // namespace nimbra
