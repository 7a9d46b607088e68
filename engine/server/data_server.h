// TDataServer: the engine's database server. It exists while the engine
// object runs as a server; the engine object builds it through the factory
// of server_factory.h and reaches it through TServerHost.
//
// It owns the database listener and the administration listener
// (bind_server_socket.h), the session table with its reader/writer section,
// the configuration (configuration.h), the transport cipher state made from
// the encryption password, the dead-session, hold-release and scheduled-event
// timers and
// the log lock through which every log record reaches the engine's log hook.
//
// Session table: a session's handle is its slot (the lowest free one). A
// thread works on a session only while holding the session's lock in the
// table; the table's section is never held while waiting for a session lock
// (look up, one try, release, sleep). Administration sessions take no part
// in counts, lists or the sweep.
//
// Threads: the listeners' accept and connection threads, the three timer
// threads and the engine component's thread enter the server. FStopped and
// FStartTime are atomics. Each running scheduled event has a thread of its
// own, which the server keeps until it ends. Destruction runs in this order:
// timers, the running event threads (waited for, however long their
// handlers take), database listener, administration listener, sessions,
// configuration (written only when changed), cipher state.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_log_record.h"
#include "engine/core/server_host.h"
#include "engine/server/bind_server_socket.h"
#include "engine/server/configuration.h"
#include "engine/server/login_failures.h"
#include "engine/server/server_session.h"
#include "engine/util/sync.h"
#include "engine/util/thread_timer.h"

namespace nimbra {

class TBaseThread;
class TDataServer;
class TScheduledEventThread;
class TServerSession;

// What tests may change; the defaults are the protocol's.
struct TDataServerSeams {
  // Connection objects of the database port; TServerThread when empty.
  std::function<std::unique_ptr<TBaseThread>(TDataServer&)> MainConnectionFactory{};
  int32_t SessionCapacity = 4096;
  int32_t FindSessionWaitTime = 10;
  int32_t FindSessionTries = 3000;
  // Called when a session's lock was found held by another thread, before
  // the wait: a test does there what another thread may do meanwhile.
  std::function<void(int32_t Handle)> SessionBusy{};
  int32_t SweepWaitTime = 10;
  int32_t SweepTries = 100;
  int32_t MaxWithoutSession = 64;
  // The whole time a connection may stay without a session.
  int SessionlessLimitMs = 30000;
  // A connection's wait for the next request or the rest of one, in place of
  // the configuration's time-out (whole seconds, at least 1); 0: that one.
  int ConnectionTimeoutMs = 0;
};

// The client facts of a log record; everything else the server fills.
struct TServerLogEntry {
  TLogCategory Category = lcInformation;
  TLogEventType EventType = leNone;
  std::string Text{};
  int64_t ClientVersion = 0;
  std::string ClientAddress{};
  bool ClientEncrypted = false;
  std::string ClientUser{};
  uint16_t ClientRequest = 0;
  int32_t ClientThread = 0;
  int32_t ClientSession = 0;
};

class TDataServer : public TServerHost, public TSessionHost {
 public:
  // Reads the configuration; the listeners stay inactive.
  TDataServer(TDataEngine& Engine, const TServerStartParams& Params, TDataServerSeams Seams = {});
  ~TDataServer() override;
  TDataServer(const TDataServer&) = delete;
  TDataServer& operator=(const TDataServer&) = delete;

  // ---- TServerHost: listeners and status ---------------------------------------
  std::string Name() const override { return FName; }
  const std::string& Description() const { return FDescription; }
  void StartMainServer() override;
  void StopMainServer() override;
  void StartAdminServer() override;
  void StopAdminServer() override;
  plat::TDateTime GetUTCDateTime() const override;
  int64_t GetUpTime() const override;
  double GetMemoryUsage() const override { return 0; }
  int32_t GetServerSessionCount() override;
  int32_t GetConnectedServerSessionCount() override;
  bool GetServerSessionInfo(int32_t SessionNum, TServerSessionInfo& Info) override;
  bool DisconnectServerSession(int32_t Handle) override;
  bool RemoveServerSession(int32_t Handle) override;
  int32_t DeadSessionTimerInterval() const override { return FDeadSessionTimer.Interval(); }
  void SetDeadSessionTimerInterval(int32_t Milliseconds) override { FDeadSessionTimer.SetInterval(Milliseconds); }

  // ---- TServerHost: configuration --------------------------------------------------
  void GetUserList(TServerNameList& List) const override;
  bool GetUser(const std::string& UserName, TServerUserFields& Fields) const override;
  bool AddUser(const std::string& UserName, const TServerUserFields& Fields) override;
  bool ModifyUser(const std::string& UserName, const TServerUserFields& Fields) override;
  bool ModifyUserPassword(const std::string& UserName, const std::string& Password) override;
  bool DeleteUser(const std::string& UserName) override;
  void GetDatabaseList(TServerNameList& List) const override;
  bool GetDatabase(const std::string& DatabaseName, std::string& Description, std::string& Path) const override;
  bool AddDatabase(const std::string& DatabaseName, const std::string& Description, const std::string& Path,
                   bool& DirectoryError) override;
  bool ModifyDatabase(const std::string& DatabaseName, const std::string& Description, const std::string& Path,
                      bool& DirectoryError) override;
  bool DeleteDatabase(const std::string& DatabaseName) override;
  bool GetDatabaseUserList(const std::string& DatabaseName, TServerNameList& List) const override;
  bool GetDatabaseUser(const std::string& DatabaseName, const std::string& UserName, uint32_t& Rights) const override;
  bool AddDatabaseUser(const std::string& DatabaseName, const std::string& UserName, uint32_t Rights) override;
  bool ModifyDatabaseUser(const std::string& DatabaseName, const std::string& UserName, uint32_t Rights) override;
  bool DeleteDatabaseUser(const std::string& DatabaseName, const std::string& UserName) override;
  void GetProcedureList(TServerNameList& List) const override;
  bool GetProcedure(const std::string& ProcedureName, std::string& Description) const override;
  bool AddProcedure(const std::string& ProcedureName, const std::string& Description) override;
  bool ModifyProcedure(const std::string& ProcedureName, const std::string& Description) override;
  bool DeleteProcedure(const std::string& ProcedureName) override;
  bool GetProcedureUserList(const std::string& ProcedureName, TServerNameList& List) const override;
  bool GetProcedureUser(const std::string& ProcedureName, const std::string& UserName,
                        uint32_t& Rights) const override;
  bool AddProcedureUser(const std::string& ProcedureName, const std::string& UserName, uint32_t Rights) override;
  bool ModifyProcedureUser(const std::string& ProcedureName, const std::string& UserName, uint32_t Rights) override;
  bool DeleteProcedureUser(const std::string& ProcedureName, const std::string& UserName) override;
  void GetEventList(TServerNameList& List) const override;
  bool GetEvent(const std::string& EventName, TServerEvent& Event) const override;
  bool AddEvent(const std::string& EventName, const TServerEvent& Event) override;
  bool ModifyEvent(const std::string& EventName, const TServerEvent& Event) override;
  bool DeleteEvent(const std::string& EventName) override;
  void GetServerConfig(TServerConfig& Config, TServerNameList& AuthorizedAddresses,
                       TServerNameList& BlockedAddresses) const override;
  void ModifyServerConfig(const TServerConfig& Config, const TServerNameList& AuthorizedAddresses,
                          const TServerNameList& BlockedAddresses) override;

  // ---- TSessionHost ----------------------------------------------------------------
  THandleObjects& Sessions() override { return FSessions; }
  TDataEngine& Engine() override { return FEngine; }
  TConfiguration& Configuration() override { return *FConfiguration; }
  void* DisplayConnect(bool IsEncrypted, const std::string& UserAddress) override;
  void DisplayReconnect(bool IsEncrypted, const std::string& UserAddress, void* UserData) override;
  void DisplayLogin(const std::string& UserName, void* UserData) override;
  void DisplayLogout(void*& UserData) override;
  void DisplayDisconnect(void* UserData, const std::string& LastAddress) override;

  // ---- Settings ----------------------------------------------------------------------
  const std::string& MainAddress() const { return FMainAddress; }
  int32_t MainPort() const { return FMainPort; }
  const std::string& AdminAddress() const { return FAdminAddress; }
  int32_t AdminPort() const { return FAdminPort; }
  // The bound ports (the kernel's choice for port 0); 0 while inactive.
  uint16_t BoundMainPort() const { return FMainServer.Port(); }
  uint16_t BoundAdminPort() const { return FAdminServer.Port(); }
  // The database listener's connection threads and their buffers.
  TListenerStatistics MainListenerStatistics() const { return FMainServer.Statistics(); }
  bool EncryptedOnly() const { return FEncryptedOnly; }
  const TCryptoState& EncryptionData() const { return FEncryptionData; }
  const std::string& ConfigFileName() const { return FConfigFileName; }
  bool Stopped() const { return FStopped.load(); }
  // The configured connection timeout in milliseconds.
  int ConnectionTimeoutMs() const;
  // How long a connection without a session may wait for its next request
  // (the configuration's SessionlessTimeout, at least a second).
  int SessionlessIdleMs() const;
  TThreadTimer& DeadSessionTimer() { return FDeadSessionTimer; }
  TThreadTimer& HoldReleaseTimer() { return FHoldReleaseTimer; }
  TThreadTimer& ScheduledEventTimer() { return FScheduledEventTimer; }

  // ---- Sessions ----------------------------------------------------------------------
  // A new session bound to the connection, returned locked.
  TServerSession* ConnectServerSession(TBaseThread& Thread);
  // The database session of that handle, locked when AcquireLock; nil when
  // there is none, or, with Owner, when the session is no longer attached to
  // that connection (a reconnect took it over while the old connection still
  // had a request to run: that request must not touch it).
  TServerSession* AcquireServerSession(int32_t Handle, bool AcquireLock, const TSessionConnection* Owner = nullptr);
  // A connection's own session detached (a logged-in one stays for a
  // reconnect) or removed; false when a reconnect took it over meanwhile, so
  // the old connection's end leaves the new one alone.
  bool DisconnectServerSession(int32_t Handle, const TSessionConnection& Owner);
  bool RemoveServerSession(int32_t Handle, const TSessionConnection& Owner);
  // Takes a detached session over for Thread when its identity matches.
  bool ReconnectServerSession(TBaseThread& Thread, int32_t Handle, TServerSession*& Session);
  void LoginServerSession(TServerSession& Session, const std::string& User);
  bool CheckMaxConnections();
  // Counts a failed login (either port) from Address: the wait its reply
  // takes under the configuration's LoginFailureDelay and
  // MaxLoginFailureDelay.
  TLoginBackOff LoginFailed(const std::string& Address);

  // ---- Administration sessions (never counted or listed; a dropped one is swept once
  // it expires) -----------------------------------------------------------------------
  // A new session bound to the connection, returned locked.
  TAdminSession* ConnectAdminSession(TBaseThread& Thread);
  TAdminSession* AcquireAdminSession(int32_t Handle, bool AcquireLock, const TSessionConnection* Owner = nullptr);
  // Takes a detached logged-in session over for Thread when its identity
  // matches; the session comes back unlocked.
  bool ReconnectAdminSession(TBaseThread& Thread, int32_t Handle, TAdminSession*& Session);
  void LoginAdminSession(TAdminSession& Session, const std::string& User);
  // "Admin connection closed"; a session that never logged in is freed.
  // Both leave a session alone that a reconnect took over from Owner.
  bool DisconnectAdminSession(int32_t Handle, const TSessionConnection& Owner);
  // "Admin connection closed", "Admin logout"; the session is freed.
  bool RemoveAdminSession(int32_t Handle, const TSessionConnection& Owner);
  // The dead-session sweep (the timer's tick).
  void RemoveDeadSessions();
  // The hold-release tick (every second): a dead database session whose
  // connection went DeadSessionLockGrace seconds ago or longer gives up its
  // transactions and locks (TServerSession::ReleaseHoldOnOthers). A session
  // locked by another thread waits for the next tick.
  void ReleaseDeadSessionHolds();
  // Deletes the in-memory files matching Mask ("/" separates the folder);
  // with Folder given, only those whose folder it accepts. Failures are
  // ignored file by file.
  void DeleteMemoryFiles(const std::string& Mask, const std::function<bool(const std::string&)>& Folder = {});
  void DeleteAllMemoryFiles();

  // ---- Scheduled events ------------------------------------------------------------
  // The scheduled-event timer's tick (every 60 s): RunScheduledEvents.
  void ScheduledEventTimerTimer();
  // Starts every event that is due now and not in progress.
  void RunScheduledEvents();
  // Marks the event in progress and runs it on a thread of its own; nothing
  // when the event is gone. The server keeps the thread until it ends.
  void StartScheduledEvent(const std::string& EventName);
  // Blocks until every event thread has ended.
  void WaitForScheduledEvents();

  // ---- Log ---------------------------------------------------------------------------
  void LogEvent(const TServerLogEntry& Entry);
  int32_t GetLogCount();
  TDataLogRecord GetLogRecord(int32_t Number);

 private:
  struct TIdentity {
    uint32_t UserThread = 0;
    std::string UserProcess{};
    std::string UserUniqueID{};
    bool Required = false;
  };
  // Which sessions a look-up may return: a session of the other kind is
  // neither locked nor cancelled.
  enum class TSessionKind { Database, Admin };
  struct TFindOptions {
    bool CancelProgress = false;
    bool AcquireLock = false;
    TSessionKind Kind = TSessionKind::Database;
    // Only the session attached to this connection (nil: any).
    const TSessionConnection* Owner = nullptr;
    // One try at the lock: false when another thread holds it.
    bool Once = false;
  };
  template <typename TSession>
  static constexpr TSessionKind KindOf() {
    return std::is_same_v<TSession, TAdminSession> ? TSessionKind::Admin : TSessionKind::Database;
  }

  bool FindSession(int32_t Handle, TBaseSession*& Session, const TIdentity& Identity, const TFindOptions& Options);
  bool NextSession(int32_t& Handle, TBaseSession*& Session, bool AcquireLock);
  template <typename TSession>
  TSession* AcquireSession(int32_t Handle, bool AcquireLock, const TSessionConnection* Owner);
  template <typename TSession>
  TSession* NewSession(TBaseThread& Thread, const std::function<void(TSession&)>& Prepare);
  template <typename TSession>
  bool ReconnectSession(TBaseThread& Thread, int32_t Handle, TSession*& Session,
                        const std::function<void(TSession&)>& Rebind);
  template <typename TSession>
  TSession* LockSessionOfKind(int32_t Handle, const TSessionConnection* Owner = nullptr);
  bool DisconnectSession(TBaseSession* Session);
  bool RemoveSession(TBaseSession* Session);
  void DetachSession(TBaseSession& Session, bool Remove);
  void FreeSession(TBaseSession* Session, int32_t Handle, TLogEventType EventType, const std::string& Prefix);
  bool AnyDatabaseSession();
  bool SweepOne(int32_t& ScanPosition, int32_t& DeadCount);
  std::vector<int32_t> DeadSessionsToRelease();
  void ReleaseHoldOf(int32_t Handle, int64_t GraceSeconds);
  void LogServer(TLogCategory Category, TLogEventType EventType, const std::string& Text);
  std::string ListenerText(const char* What, const std::string& Address, int32_t Port) const;
  void StartListener(TBindServerSocket& Listener, const std::string& Address, int32_t Port, int32_t CacheSize);
  TSessionlessLimits SessionlessLimits() const;
  void FreeSessions();

  TDataEngine& FEngine;
  TDataServerSeams FSeams;
  std::string FName;
  std::string FDescription;
  std::string FConfigFileName;
  std::string FConfigPassword;
  std::unique_ptr<TConfiguration> FConfiguration;
  std::string FMainAddress;
  int32_t FMainPort = 0;
  int32_t FMainThreadCacheSize = 0;
  std::string FAdminAddress;
  int32_t FAdminPort = 0;
  int32_t FAdminThreadCacheSize = 0;
  bool FEncryptedOnly = false;
  TCryptoState FEncryptionData;
  std::atomic<double> FStartTime{0};
  std::atomic<bool> FStopped{true};
  THandleObjects FSessions;
  TReadWriteSection FSessionsSection;
  std::mutex FLogSection;
  TBindServerSocket FMainServer;
  TBindServerSocket FAdminServer;
  TThreadTimer FDeadSessionTimer;
  TThreadTimer FHoldReleaseTimer;
  TThreadTimer FScheduledEventTimer;
  TLoginFailures FLoginFailures;
  std::mutex FEventThreadsSection;  // guards FEventThreads
  std::vector<std::unique_ptr<TScheduledEventThread>> FEventThreads;
};

}  // namespace nimbra
