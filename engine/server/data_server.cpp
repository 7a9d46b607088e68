/*
 * Holds the state that server connections share: two listeners, the session table, the
 * configuration, the log and three timers. A connection thread obtains its session here, and a
 * logged-in session outlives its connection so that a later one can take it over by handle and
 * identity. FSessionsSection protects the table, while each session has a lock of its own that is
 * tried without waiting inside that section. The timers remove dead sessions, release what they
 * hold and start due events. Construction reads the configuration but opens no listener;
 * destruction stops timers, events and listeners before it frees the sessions.
 */
#include "engine/server/data_server.h"

#include <algorithm>
#include <thread>

#include "engine/core/data_session.h"
#include "engine/storage/engine_error.h"
#include "engine/core/request_names.h"
#include "engine/server/admin_thread.h"
#include "engine/server/scheduled_events.h"
#include "engine/server/server_thread.h"
#include "engine/wire/wire_format.h"
#include "engine/util/calendar.h"
#include "engine/util/locale_compare.h"
#include "engine/util/os_services.h"
#include "engine/util/paths.h"
#include "engine/util/string_pieces.h"
#include "platform/rtl/clock.h"

namespace nimbra {
namespace {

constexpr int32_t kReadWaitTime = 1;
constexpr int32_t kWriteWaitTime = 2;
// Intervals in milliseconds. Events are examined once a minute, so one may start up to about a
// minute after it falls due; the holds of dead sessions are examined every second.
constexpr int32_t kScheduledEventInterval = 60000;
constexpr int32_t kHoldReleaseInterval = 1000;
constexpr std::string_view kDefaultConfigFile = "tarvosk.scf";

// An exception_ptr can be inspected only by throwing it again. It must not be null; the callers
// pass current_exception() from inside a catch block.
std::string MessageOf(std::exception_ptr E) {
  try {
    std::rethrow_exception(E);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// Strips spaces but not tabs or line ends. Once a first non-space is found, the search from the
// end must find one too, so the length is at least 1.
std::string Trimmed(const std::string& Text) {
  const size_t first = Text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return Text.substr(first, Text.find_last_not_of(' ') - first + 1);
}

// "server" and "server.SCF" become "server.scf"; any other extension keeps
// its name and gets ".scf" appended; no name is "tarvosk.scf".
std::string ConfigFileNameOf(const std::string& Given) {
  std::string name = Trimmed(Given);
  if (name.empty()) return std::string(kDefaultConfigFile);
  const size_t dot = name.find_last_of('.');
  const size_t slash = name.find_last_of('/');
  // A dot before the last slash belongs to a directory: "data.d/main" loses nothing and becomes
  // "data.d/main.scf".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash) &&
      SameTextIgnoreCase(std::string_view(name).substr(dot), kConfigFileExtension)) {
    name.resize(dot);
  }
  return name + std::string(kConfigFileExtension);
}

TConfigSchedule ScheduleOf(const TServerEvent& Event) {
  TConfigSchedule schedule;
  schedule.Description = Event.EventDescription;
  schedule.RunType = Event.EventRunType;
  schedule.StartDate = Event.EventStartDate;
  schedule.EndDate = Event.EventEndDate;
  schedule.StartTime = Event.EventStartTime;
  schedule.EndTime = Event.EventEndTime;
  schedule.Interval = Event.EventInterval;
  schedule.Days = Event.EventDays;
  // The event's enumerations start at 0 and the stored schedule at 1, so the 15th of a month,
  // value 14, is stored as 15. FillEvent takes the 1 off again. The last run is not copied here,
  // so adding or modifying an event does not pass on one sent by a client.
  schedule.DayOfMonth = static_cast<uint8_t>(Event.EventDayOfMonth + 1);
  schedule.DayOfWeek = static_cast<uint8_t>(Event.EventDayOfWeek + 1);
  schedule.Months = Event.EventMonths;
  return schedule;
}

void FillEvent(const TConfigSchedule& Schedule, plat::TDateTime LastRun, TServerEvent& Event) {
  Event.EventDescription = Schedule.Description;
  Event.EventRunType = Schedule.RunType;
  Event.EventStartDate = Schedule.StartDate;
  Event.EventEndDate = Schedule.EndDate;
  Event.EventStartTime = Schedule.StartTime;
  Event.EventEndTime = Schedule.EndTime;
  Event.EventInterval = Schedule.Interval;
  Event.EventDays = Schedule.Days;
  // A stored 0 is kept at 0 instead of becoming -1, so 0 and 1 both give the first day. Written
  // back through ScheduleOf, such a 0 turns into 1.
  Event.EventDayOfMonth = static_cast<TEventDayOfMonth>(Schedule.DayOfMonth == 0 ? 0 : Schedule.DayOfMonth - 1);
  Event.EventDayOfWeek = static_cast<TEventDayOfWeek>(Schedule.DayOfWeek == 0 ? 0 : Schedule.DayOfWeek - 1);
  Event.EventMonths = Schedule.Months;
  Event.EventLastRun = LastRun;
}

// Reader and writer sections of the session table.
class TReadSection {
 public:
  // The scans and FindSession return from inside their loops; leaving the section in the
  // destructor covers those returns and exceptions as well.
  explicit TReadSection(TReadWriteSection& Section) : FSection(Section) { FSection.BeginRead(kReadWaitTime); }
  ~TReadSection() { FSection.EndRead(); }

 private:
  TReadWriteSection& FSection;
};

class TWriteSection {
 public:
  // Sessions are created and deleted in a write section. A session pointer found in a read section
  // therefore stays valid until that section ends, and beyond it only while the session's own lock
  // is held.
  explicit TWriteSection(TReadWriteSection& Section) : FSection(Section) { FSection.BeginWrite(kWriteWaitTime); }
  ~TWriteSection() { FSection.EndWrite(); }

 private:
  TReadWriteSection& FSection;
};

}  // namespace

// ---- Construction -----------------------------------------------------------------

TDataServer::TDataServer(TDataEngine& Engine, const TServerStartParams& Params, TDataServerSeams Seams)
    : FEngine(Engine),
      FSeams(std::move(Seams)),
      FName(Params.ServerName),
      FDescription(Params.ServerDescription),
      FMainAddress(Params.ServerMainAddress),
      FMainPort(Params.ServerMainPort),
      FMainThreadCacheSize(Params.ServerMainThreadCacheSize),
      FAdminAddress(Params.ServerAdminAddress),
      FAdminPort(Params.ServerAdminPort),
      FAdminThreadCacheSize(Params.ServerAdminThreadCacheSize),
      FEncryptedOnly(Params.ServerEncryptedOnly),
      FSessions(FSeams.SessionCapacity, true),
      FMainServer([this]() -> std::unique_ptr<TBaseThread> {
        // A factory given in the seams replaces the thread class of the main listener; the admin
        // listener has no such choice.
        if (FSeams.MainConnectionFactory) return FSeams.MainConnectionFactory(*this);
        return std::make_unique<TServerThread>(*this);
      }, [this](const std::string& Text) { LogServer(lcError, leNone, Text); }),
      FAdminServer([this]() -> std::unique_ptr<TBaseThread> { return std::make_unique<TAdminThread>(*this); },
                   [this](const std::string& Text) { LogServer(lcError, leNone, Text); }) {
  // The cipher is set up with the 16 bytes of the password's MD5 digest, so the key has the same
  // length whatever the length of the password.
  uint8_t key[16];
  MD5DigestToBytes(MD5String(Params.ServerEncryptionPassword), key);
  FEncryptionData = FEngine.CryptoInit(key, sizeof key);
  FConfiguration = std::make_unique<TConfiguration>(FEngine);
  // The log callback, file name and password must be set before ReadFromFile, which needs the last
  // two and may have errors to report.
  FConfiguration->SetLogCallback([this](const std::string& Text) { LogServer(lcError, leConfiguration, Text); });
  FConfigFileName = ConfigFileNameOf(Params.ServerConfigFileName);
  FConfigPassword = Params.ServerConfigPassword.empty() ? std::string(kDefaultConfigPassword)
                                                        : Params.ServerConfigPassword;
  FConfiguration->SetConfigFileName(FConfigFileName);
  FConfiguration->SetPassword(FConfigPassword);
  FConfiguration->ReadFromFile();
  FConfiguration->CheckTemporaryDirectory();
  // The timers are enabled last because their callbacks may run at once and use the configuration
  // and the session table.
  FDeadSessionTimer.SetOnTimer([this](TThreadTimer*) { RemoveDeadSessions(); });
  // The setting is in seconds, so 30 becomes 30000. It is read once here; ModifyServerConfig does
  // not change the running timer.
  FDeadSessionTimer.SetInterval(int32_t{FConfiguration->GetServer().Settings.DeadSessionInterval} * 1000);
  FDeadSessionTimer.SetEnabled(true);
  FHoldReleaseTimer.SetOnTimer([this](TThreadTimer*) { ReleaseDeadSessionHolds(); });
  FHoldReleaseTimer.SetInterval(kHoldReleaseInterval);
  FHoldReleaseTimer.SetEnabled(true);
  FScheduledEventTimer.SetOnTimer([this](TThreadTimer*) { ScheduledEventTimerTimer(); });
  FScheduledEventTimer.SetInterval(kScheduledEventInterval);
  FScheduledEventTimer.SetEnabled(true);
}

TDataServer::~TDataServer() {
  // The order matters. With the timers off no new event can start while the running ones are
  // awaited, and the listeners are closed before the sessions that their threads use are freed.
  // The configuration is written last, after the events and sessions that still change it.
  FScheduledEventTimer.SetEnabled(false);
  FHoldReleaseTimer.SetEnabled(false);
  FDeadSessionTimer.SetEnabled(false);
  WaitForScheduledEvents();
  // An exception must not leave a destructor, as that would end the program. Each stop has its own
  // block so that a failure of the first does not keep the second from running.
  try {
    StopMainServer();
  } catch (...) {
    // Logged by the stop.
  }
  try {
    StopAdminServer();
  } catch (...) {
    // Logged by the stop.
  }
  FreeSessions();
  FConfiguration->WriteToFile();
}

void TDataServer::FreeSessions() {
  TWriteSection lock(FSessionsSection);
  FSessions.FreeObjects();
}

// ---- Listeners ------------------------------------------------------------------------

std::string TDataServer::ListenerText(const char* What, const std::string& Address, int32_t Port) const {
  const std::string port = std::to_string(Port);
  if (Address.empty()) return std::string(What) + " on all addresses and port " + port;
  return std::string(What) + " on address " + Address + " and port " + port;
}

void TDataServer::StartListener(TBindServerSocket& Listener, const std::string& Address, int32_t Port,
                                int32_t CacheSize) {
  TListenerOptions options;
  options.Address = Address;
  options.Port = static_cast<uint16_t>(Port);
  options.ThreadCacheSize = CacheSize;
  options.MaxWithoutSession = FSeams.MaxWithoutSession;
  // Passed as a function rather than as values, so the listener can ask again while it is open and
  // see a changed configuration.
  options.SessionlessLimits = [this] { return SessionlessLimits(); };
  Listener.Open(options);
}

TSessionlessLimits TDataServer::SessionlessLimits() const {
  return {.PerAddress = FConfiguration->GetLimits().MaxSessionlessPerAddress, .TimeoutMs = FSeams.SessionlessLimitMs};
}

void TDataServer::StartMainServer() {
  // A start while the server is running does nothing, as does a stop while it is stopped.
  if (!FStopped.load()) return;
  try {
    StartListener(FMainServer, FMainAddress, FMainPort, FMainThreadCacheSize);
    // Logged after the open so that the text can show the listener's own port. When the open
    // fails, the catch block writes this line with the configured port instead.
    LogServer(lcInformation, leServerStart, ListenerText("Starting server", FMainAddress, FMainServer.Port()));
    // The start time is stored before FStopped is cleared. GetUpTime tests FStopped first, so it
    // cannot pair a running server with the start time of an earlier run.
    FStartTime.store(plat::Now());
    FStopped.store(false);
    FEngine.ServerStart();
  } catch (...) {
    // An inactive listener means that the open failed and the "Starting server" line is still
    // missing; it is written now so that the error follows it in the log.
    if (!FMainServer.Active()) {
      LogServer(lcInformation, leServerStart, ListenerText("Starting server", FMainAddress, FMainPort));
    }
    LogServer(lcError, leServerStart, "Internal error starting server [" + MessageOf(std::current_exception()) + "]");
    FMainServer.Close();
    throw;
  }
}

void TDataServer::StopMainServer() {
  if (FStopped.load()) return;
  LogServer(lcInformation, leServerStop, ListenerText("Stopping server", FMainAddress, FMainServer.Port()));
  try {
    // Set before the listener closes, so GetUpTime reports the server as stopped while its
    // connections are still ending.
    FStopped.store(true);
    FMainServer.Close();
    FEngine.ServerStop();
  } catch (...) {
    LogServer(lcError, leServerStop, "Internal error stopping server [" + MessageOf(std::current_exception()) + "]");
    throw;
  }
}

void TDataServer::StartAdminServer() {
  try {
    StartListener(FAdminServer, FAdminAddress, FAdminPort, FAdminThreadCacheSize);
    LogServer(lcInformation, leServerStart, ListenerText("Starting admin server", FAdminAddress, FAdminServer.Port()));
  } catch (...) {
    LogServer(lcInformation, leServerStart, ListenerText("Starting admin server", FAdminAddress, FAdminPort));
    LogServer(lcError, leServerStart,
              "Internal error starting admin server [" + MessageOf(std::current_exception()) + "]");
    throw;
  }
}

void TDataServer::StopAdminServer() {
  // The destructor calls this whether or not the admin listener was started, so the configured
  // port stands in when there is no active listener to ask.
  LogServer(lcInformation, leServerStop,
            ListenerText("Stopping admin server", FAdminAddress, FAdminServer.Active() ? FAdminServer.Port() : FAdminPort));
  try {
    FAdminServer.Close();
  } catch (...) {
    LogServer(lcError, leServerStop,
              "Internal error stopping admin server [" + MessageOf(std::current_exception()) + "]");
    throw;
  }
}

int TDataServer::ConnectionTimeoutMs() const {
  // A positive value in the seams is already in milliseconds and wins. Otherwise the configured
  // seconds are converted, 180 to 180000.
  if (FSeams.ConnectionTimeoutMs > 0) return FSeams.ConnectionTimeoutMs;
  return int{FConfiguration->GetServer().Settings.Timeout} * 1000;
}

int TDataServer::SessionlessIdleMs() const {
  // A setting of 0 counts as one second, so the result is at least 1000 and a new connection has
  // some time to open a session.
  return std::max(1, int{FConfiguration->GetLimits().SessionlessTimeout}) * 1000;
}

// ---- Status ---------------------------------------------------------------------------

plat::TDateTime TDataServer::GetUTCDateTime() const { return CurrentUTCDateTime(); }

int64_t TDataServer::GetUpTime() const {
  // -1 means not running, because 0 is a real up time in the first second.
  if (FStopped.load()) return -1;
  return SecondsDiff(plat::Now(), FStartTime.load());
}

// ---- Display hooks --------------------------------------------------------------------

void* TDataServer::DisplayConnect(bool IsEncrypted, const std::string& UserAddress) {
  return FEngine.ServerConnect(IsEncrypted, UserAddress);
}

void TDataServer::DisplayReconnect(bool IsEncrypted, const std::string& UserAddress, void* UserData) {
  FEngine.ServerReconnect(IsEncrypted, UserAddress, static_cast<plat::TObject*>(UserData));
}

void TDataServer::DisplayLogin(const std::string& UserName, void* UserData) {
  FEngine.ServerLogin(UserName, static_cast<plat::TObject*>(UserData));
}

void TDataServer::DisplayLogout(void*& UserData) {
  // The engine may replace the pointer it is given, and a void pointer reference cannot bind to
  // its parameter type. Hence the typed local and the copy back.
  auto* object = static_cast<plat::TObject*>(UserData);
  FEngine.ServerLogout(object);
  UserData = object;
}

void TDataServer::DisplayDisconnect(void* UserData, const std::string& LastAddress) {
  FEngine.ServerDisconnect(static_cast<plat::TObject*>(UserData), LastAddress);
}

// ---- Finding sessions -------------------------------------------------------------------

namespace {

bool IdentityMatches(const TBaseSession& Session, const std::string& UniqueID, const std::string& Process) {
  // An empty unique ID matches nothing, not even a session whose own ID is empty. Otherwise
  // clients that send none could take over each other's sessions.
  return !UniqueID.empty() && SameTextIgnoreCase(Session.UserUniqueID(), UniqueID) &&
         SameTextIgnoreCase(Session.ProcessFact(), Process);
}

}  // namespace

// A reconnect must present the full identity (unique ID and process text);
// the identity is tested before CancelProgress may close anyone's connection.
bool TDataServer::FindSession(int32_t Handle, TBaseSession*& Session, const TIdentity& Identity,
                              const TFindOptions& Options) {
  // Each round looks the handle up afresh, tries the lock once and leaves the read section before
  // it sleeps. Waiting inside the section could block for good: the lock's holder may be in
  // FreeSession, which needs the write section to finish. With FindSessionTries 3 there are three
  // tries, each followed by a sleep, and then the error.
  for (int32_t tries = 0;;) {
    {
      TReadSection lock(FSessionsSection);
      auto* session = static_cast<TBaseSession*>(FSessions.FindObject(Handle));
      // False means that there is no such session for this caller. A session that exists but stays
      // busy ends in an exception instead, unless Once is set.
      if (session == nullptr) return false;
      // Only database sessions take part in scans.
      if (session->IncludeInScans() != (Options.Kind == TSessionKind::Database)) return false;
      if (Identity.Required && !IdentityMatches(*session, Identity.UserUniqueID, Identity.UserProcess)) return false;
      // A reconnect moves the session under its lock: checked again once held.
      const auto taken_over = [&] { return Options.Owner != nullptr && session->Connection() != Options.Owner; };
      if (taken_over()) return false;
      if (!Options.AcquireLock) {
        // Without the lock nothing holds the session once the read section ends, so the caller
        // must have its own reason why it cannot be freed meanwhile.
        Session = session;
        return true;
      }
      if (session->TryLock(1, 0)) {
        if (taken_over()) {
          session->Unlock();
          return false;
        }
        Session = session;
        return true;
      }
      if (FSeams.SessionBusy) FSeams.SessionBusy(Handle);
      if (Options.Once) return false;
      // A connection's own end (Owner) cancels nobody: the lock's holder
      // may be a reconnect moving the session to a new connection right
      // now, and the session's connection may already be that new one.
      if (Options.CancelProgress && Options.Owner == nullptr) session->CancelProgress();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(FSeams.FindSessionWaitTime));
    if (++tries >= FSeams.FindSessionTries) FEngine.RaiseError(kSessionLockFailed, {.SessionID = Handle});
  }
}

template <typename TSession>
TSession* TDataServer::AcquireSession(int32_t Handle, bool AcquireLock, const TSessionConnection* Owner) {
  // Handle 0 stands for "no session" and is answered without touching the table.
  if (Handle == 0) return nullptr;
  TBaseSession* session = nullptr;
  if (!FindSession(Handle, session, {}, {.AcquireLock = AcquireLock, .Kind = KindOf<TSession>(), .Owner = Owner})) {
    return nullptr;
  }
  auto* typed = dynamic_cast<TSession*>(session);
  // FindSession sorts by the scan flag and this cast by the class. If they disagree the session is
  // not returned, so a lock taken for it has to be given back here or nobody would release it.
  if (typed == nullptr && AcquireLock) session->Unlock();
  return typed;
}

TServerSession* TDataServer::AcquireServerSession(int32_t Handle, bool AcquireLock, const TSessionConnection* Owner) {
  return AcquireSession<TServerSession>(Handle, AcquireLock, Owner);
}

TAdminSession* TDataServer::AcquireAdminSession(int32_t Handle, bool AcquireLock, const TSessionConnection* Owner) {
  return AcquireSession<TAdminSession>(Handle, AcquireLock, Owner);
}

// A new session of that kind, locked; Prepare binds it before it is
// connected to the thread. On failure the session is freed and the
// exception raised again.
template <typename TSession>
TSession* TDataServer::NewSession(TBaseThread& Thread, const std::function<void(TSession&)>& Prepare) {
  TSession* session = nullptr;
  {
    // The write section covers just the creation. Prepare and Connect run after it, so other
    // connections can look up their sessions meanwhile.
    TWriteSection lock(FSessionsSection);
    session = new TSession(*this, true);
  }
  try {
    session->SetUserName("");
    if (Prepare) Prepare(*session);
    session->Connect(Thread);
    session->DisplayConnect();
    return session;
  } catch (...) {
    // The session is still locked by this thread, so it is told to release its lock while it is
    // being destroyed.
    session->SetReleaseLockOnFree(true);
    TWriteSection lock(FSessionsSection);
    delete session;
    throw;
  }
}

TServerSession* TDataServer::ConnectServerSession(TBaseThread& Thread) {
  return NewSession<TServerSession>(Thread, [&](TServerSession& Session) {
    TDataSession& data_session = Session.DataSession();
    // Both callbacks carry the thread's address as client data. It has to be replaced when another
    // thread takes the session over and cleared when the connection ends; CheckCallbacks does this
    // in ReconnectServerSession and DetachSession.
    data_session.SetPasswordCallback(&Thread, TServerThread::PasswordCallback);
    data_session.SetProcedureProgressCallback(&Thread, TServerThread::ProcedureProgressCallback);
  });
}

TAdminSession* TDataServer::ConnectAdminSession(TBaseThread& Thread) {
  return NewSession<TAdminSession>(Thread, {});
}

// Takes over the logged-in session of that kind whose identity the thread
// presents; Rebind moves its thread-bound callbacks to the thread. The
// session is unlocked before returning in every case.
template <typename TSession>
bool TDataServer::ReconnectSession(TBaseThread& Thread, int32_t Handle, TSession*& Session,
                                   const std::function<void(TSession&)>& Rebind) {
  if (Handle == 0) return false;
  TBaseSession* found = nullptr;
  // The values are positional. The client thread is carried along, but IdentityMatches compares
  // just the unique ID and the process text.
  const TIdentity identity{Thread.ClientThread(), Thread.ClientProcess(), Thread.ClientUniqueID(), true};
  // No Owner is given, so a session kept busy by its old connection has its progress cancelled
  // between tries, which lets the lock come free for the new connection.
  if (!FindSession(Handle, found, identity,
                   {.CancelProgress = true, .AcquireLock = true, .Kind = KindOf<TSession>()})) {
    return false;
  }
  const TSessionUnlock unlock(found, true);
  auto* session = dynamic_cast<TSession*>(found);
  // A session without a user name has not logged in and cannot be taken over; the caller gets the
  // same answer as for an unknown handle.
  if (session == nullptr || session->UserName().empty()) return false;
  // A connection still attached (closed by CancelProgress) is detached first.
  if (session->Connected()) DetachSession(*session, false);
  if (Rebind) Rebind(*session);
  session->Connect(Thread);
  session->DisplayReconnect();
  Session = session;
  return true;
}

bool TDataServer::ReconnectServerSession(TBaseThread& Thread, int32_t Handle, TServerSession*& Session) {
  return ReconnectSession<TServerSession>(Thread, Handle, Session, [&](TServerSession& S) {
    // The callbacks must point to the new thread before Connect makes the session usable through
    // it. The cursors are marked as out of step because the new connection cannot rely on the
    // positions left by the old one.
    S.DataSession().CheckCallbacks(&Thread);
    S.UnsyncDataCursors();
  });
}

bool TDataServer::ReconnectAdminSession(TBaseThread& Thread, int32_t Handle, TAdminSession*& Session) {
  return ReconnectSession<TAdminSession>(Thread, Handle, Session, {});
}

void TDataServer::LoginServerSession(TServerSession& Session, const std::string& User) {
  Session.SetUserName(User);
  // The handle makes the name unique among sessions of one user: "maria" on handle 12 becomes
  // "maria_12".
  Session.DataSession().SetName(User + "_" + std::to_string(Session.Handle()));
  Session.DataSession().SetUserName(User);
  Session.DisplayLogin();
}

void TDataServer::LoginAdminSession(TAdminSession& Session, const std::string& User) {
  Session.SetUserName(User);
  Session.DisplayLogin();
}

bool TDataServer::CheckMaxConnections() {
  // With a limit of 100, a count of 99 passes and 100 does not. Dead and admin sessions are not in
  // this count.
  return GetConnectedServerSessionCount() < FConfiguration->GetServer().Settings.MaxConnections;
}

TLoginBackOff TDataServer::LoginFailed(const std::string& Address) {
  // The delays are read at each failure, so a changed setting applies from the next one. The
  // failures themselves are remembered per address in FLoginFailures.
  const TConfigLimits limits = FConfiguration->GetLimits();
  const TLoginDelays delays{.FirstDelayMs = limits.LoginFailureDelay, .MaxDelayMs = limits.MaxLoginFailureDelay};
  return FLoginFailures.Fail(Address, delays, plat::TickMs());
}

// ---- Disconnecting and removing ------------------------------------------------------------

// The session is locked by the caller. Logs the closed connection, balances
// the user's connection count and detaches; with Remove, also logs the
// logout and clears the user name.
void TDataServer::DetachSession(TBaseSession& Session, bool Remove) {
  const bool admin = !Session.IncludeInScans();
  TSessionConnection* connection = Session.Connection();
  if (connection != nullptr) {
    // The cast gives null for a connection that is not a TBaseThread; the entry then shows version
    // 0. The entry is written first because it needs the address, the user and the connection that
    // the steps below clear.
    auto* thread = dynamic_cast<TBaseThread*>(connection);
    LogEvent({.Category = lcInformation,
              .EventType = leDisconnect,
              .Text = admin ? "Admin connection closed" : "Connection closed",
              .ClientVersion = thread != nullptr ? thread->ClientVersion() : 0,
              .ClientAddress = Session.UserAddress(),
              .ClientEncrypted = Session.IsEncrypted(),
              .ClientUser = Session.UserName(),
              .ClientThread = static_cast<int32_t>(GetThreadID()),
              .ClientSession = Session.Handle()});
  }
  // The flag makes sure that a login is taken off the user's count once: a second detach finds it
  // false and leaves the count alone.
  if (connection != nullptr && Session.UserCounted()) {
    FConfiguration->DisconnectUser(Session.UserName());
    Session.SetUserCounted(false);
  }
  if (Remove && !Session.UserName().empty()) {
    LogEvent({.Category = lcInformation,
              .EventType = leLogout,
              .Text = admin ? "Admin logout" : "Logout",
              .ClientAddress = Session.LastAddress(),
              .ClientUser = Session.UserName(),
              .ClientSession = Session.Handle()});
    Session.SetUserName("");
  }
  // The callbacks are cleared before the session is disconnected, so none is left pointing to a
  // thread that is about to end.
  if (auto* server_session = dynamic_cast<TServerSession*>(&Session)) server_session->DataSession().CheckCallbacks(nullptr);
  Session.Disconnect();
}

void TDataServer::FreeSession(TBaseSession* Session, int32_t Handle, TLogEventType EventType,
                              const std::string& Prefix) {
  // Copied before the delete because the catch block logs them when the session may no longer
  // exist; the handle is a parameter for the same reason. Prefix ends with an open bracket, which
  // the log text closes after the message.
  const std::string user = Session->UserName();
  const std::string address = Session->LastAddress();
  try {
    // The caller holds the session's lock and must not unlock or use the session afterwards, even
    // when the delete fails, since the error is logged and not passed on.
    Session->SetReleaseLockOnFree(true);
    TWriteSection lock(FSessionsSection);
    delete Session;
  } catch (...) {
    LogEvent({.Category = lcError,
              .EventType = EventType,
              .Text = Prefix + MessageOf(std::current_exception()) + "]",
              .ClientAddress = address,
              .ClientUser = user,
              .ClientThread = static_cast<int32_t>(GetThreadID()),
              .ClientSession = Handle});
  }
}

// The locked session of that handle and kind, or nil (a session of the
// other kind is unlocked again).
template <typename TSession>
TSession* TDataServer::LockSessionOfKind(int32_t Handle, const TSessionConnection* Owner) {
  if (Handle == 0) return nullptr;
  TBaseSession* found = nullptr;
  // Without an Owner a busy session has its progress cancelled. With one, FindSession just waits,
  // and returns false once the session belongs to another connection.
  if (!FindSession(Handle, found, {},
                   {.CancelProgress = true, .AcquireLock = true, .Kind = KindOf<TSession>(), .Owner = Owner})) {
    return nullptr;
  }
  auto* session = dynamic_cast<TSession*>(found);
  if (session == nullptr) found->Unlock();
  return session;
}

// A session that never logged in is freed; a logged-in one stays, unlocked.
bool TDataServer::DisconnectSession(TBaseSession* Session) {
  if (Session == nullptr) return false;
  // Whichever branch runs, the caller's lock is used up: the session is either freed or unlocked,
  // so the pointer must not be used after the call.
  const int32_t handle = Session->Handle();
  DetachSession(*Session, false);
  if (Session->UserName().empty()) {
    FreeSession(Session, handle, leDisconnect, "Internal error removing session [");
  } else {
    Session->Unlock();
  }
  return true;
}

bool TDataServer::RemoveSession(TBaseSession* Session) {
  if (Session == nullptr) return false;
  const int32_t handle = Session->Handle();
  // The logout is logged and the user name cleared before the session is freed, so an error entry
  // from FreeSession carries an empty user.
  DetachSession(*Session, true);
  FreeSession(Session, handle, leDisconnect, "Internal error removing session [");
  return true;
}

bool TDataServer::DisconnectServerSession(int32_t Handle) {
  return DisconnectSession(LockSessionOfKind<TServerSession>(Handle));
}

bool TDataServer::RemoveServerSession(int32_t Handle) { return RemoveSession(LockSessionOfKind<TServerSession>(Handle)); }

bool TDataServer::DisconnectServerSession(int32_t Handle, const TSessionConnection& Owner) {
  // A connection that ends passes itself as Owner. If a reconnect has already moved the session,
  // nothing is locked, the result is false and the new connection keeps its session.
  return DisconnectSession(LockSessionOfKind<TServerSession>(Handle, &Owner));
}

bool TDataServer::RemoveServerSession(int32_t Handle, const TSessionConnection& Owner) {
  return RemoveSession(LockSessionOfKind<TServerSession>(Handle, &Owner));
}

bool TDataServer::DisconnectAdminSession(int32_t Handle, const TSessionConnection& Owner) {
  return DisconnectSession(LockSessionOfKind<TAdminSession>(Handle, &Owner));
}

bool TDataServer::RemoveAdminSession(int32_t Handle, const TSessionConnection& Owner) {
  return RemoveSession(LockSessionOfKind<TAdminSession>(Handle, &Owner));
}

// ---- Counts and information -----------------------------------------------------------------

int32_t TDataServer::GetServerSessionCount() {
  TReadSection lock(FSessionsSection);
  // The handle is the scan position: 0 starts before the first session, and NextObject moves it on
  // to the next one in use.
  int32_t count = 0, handle = 0;
  THandleObject* object = nullptr;
  while (FSessions.NextObject(handle, object)) count += static_cast<TBaseSession*>(object)->IncludeInScans();
  return count;
}

int32_t TDataServer::GetConnectedServerSessionCount() {
  TReadSection lock(FSessionsSection);
  int32_t count = 0, handle = 0;
  THandleObject* object = nullptr;
  while (FSessions.NextObject(handle, object)) {
    auto* session = static_cast<TBaseSession*>(object);
    count += session->IncludeInScans() && session->Connected();
  }
  return count;
}

bool TDataServer::GetServerSessionInfo(int32_t SessionNum, TServerSessionInfo& Info) {
  if (SessionNum < 1) return false;
  TReadSection lock(FSessionsSection);
  int32_t number = 0, handle = 0;
  THandleObject* object = nullptr;
  while (FSessions.NextObject(handle, object)) {
    auto* session = static_cast<TBaseSession*>(object);
    // SessionNum is a place in the scan, not a handle. If handle 3 is a database session, 5 an
    // admin session and 9 a database session, number 2 is handle 9. The order of the two tests
    // keeps admin sessions from being counted.
    if (!session->IncludeInScans() || ++number != SessionNum) continue;
    session->Describe(Info);
    return true;
  }
  return false;
}

// ---- Dead-session sweep ----------------------------------------------------------------------

bool TDataServer::AnyDatabaseSession() { return GetServerSessionCount() > 0; }

bool TDataServer::NextSession(int32_t& Handle, TBaseSession*& Session, bool AcquireLock) {
  for (int32_t tries = 0;;) {
    {
      TReadSection lock(FSessionsSection);
      // A local copy, so a failed lock leaves the caller's position alone and the next try looks
      // from the same place again. A session freed during the sleep is then simply passed over.
      int32_t handle = Handle;
      THandleObject* object = nullptr;
      if (!FSessions.NextObject(handle, object)) return false;
      auto* session = static_cast<TBaseSession*>(object);
      if (!AcquireLock || session->TryLock(1, 0)) {
        Handle = handle;
        Session = session;
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(FSeams.SweepWaitTime));
    if (++tries >= FSeams.SweepTries) FEngine.RaiseError(kSessionLockFailed, {.SessionID = Handle});
  }
}

// One step of the sweep: false when it has finished.
bool TDataServer::SweepOne(int32_t& ScanPosition, int32_t& DeadCount) {
  const TConfigSettings settings = FConfiguration->GetServer().Settings;
  TBaseSession* session = nullptr;
  int32_t handle = ScanPosition;
  try {
    while (NextSession(handle, session, true)) {
      // Position and count belong to the caller, so the next step goes on after this session with
      // the dead sessions counted so far.
      ScanPosition = handle;
      if (session->Connected()) {
        session->Unlock();
        continue;
      }
      // Administration sessions are not counted; a dropped one goes when it
      // expires, so that dropped administrators cannot use up the handles.
      const bool counted = session->IncludeInScans();
      if (counted) ++DeadCount;
      // An expiry setting of 0 turns expiry off; dead database sessions are then limited by
      // MaxDeadSessions alone.
      const bool expired = settings.DeadSessionExpires != 0 &&
                           SecondsDiff(plat::Now(), session->LastConnected()) > settings.DeadSessionExpires;
      // With MaxDeadSessions 2 and three dead database sessions, none expired, the counts 1 and 2
      // stay and the third session is removed. Which ones stay is decided by scan order, not by
      // age.
      if ((!counted || DeadCount <= settings.MaxDeadSessions) && !expired) {
        session->Unlock();
        continue;
      }
      // Display and log come first because both need data of the session that FreeSession
      // destroys.
      session->DisplayLogout();
      LogEvent({.Category = lcWarning,
                .EventType = leDeadSession,
                .Text = "Dead session removed",
                .ClientAddress = session->LastAddress(),
                .ClientUser = session->UserName(),
                .ClientSession = handle});
      FreeSession(session, handle, leDeadSession, "Internal error removing dead session [");
      return true;
    }
    return false;
  } catch (...) {
    // Moves the position on by one, so a session that cannot be locked does not hold the sweep at
    // the same point for ever.
    ScanPosition = handle + 1;
    return true;
  }
}

void TDataServer::RemoveDeadSessions() {
  int32_t dead_count = 0, scan_position = 0;
  while (SweepOne(scan_position, dead_count)) {
  }
  // In-memory files are kept as long as a database session exists, even a dead one, since its
  // client may come back for them.
  if (!AnyDatabaseSession()) DeleteAllMemoryFiles();
}

// ---- Dead sessions' holds on the others -------------------------------------------------

void TDataServer::ReleaseDeadSessionHolds() {
  try {
    const int64_t grace = FConfiguration->GetLimits().DeadSessionLockGrace;
    // A grace of 0 turns the release off; dead sessions then keep their locks until they are
    // removed or taken over.
    if (grace == 0) return;
    // The handles are collected in a read section of their own and the sessions locked one by one
    // after it, so rolling back a transaction does not hold up the session table.
    for (int32_t handle : DeadSessionsToRelease()) ReleaseHoldOf(handle, grace);
  } catch (...) {
    LogServer(lcError, leDeadSession, "Internal error releasing dead session [" + MessageOf(std::current_exception()) + "]");
  }
}

// Logged-in database sessions without a connection whose hold is not given
// up yet.
std::vector<int32_t> TDataServer::DeadSessionsToRelease() {
  TReadSection lock(FSessionsSection);
  std::vector<int32_t> handles;
  int32_t handle = 0;
  THandleObject* object = nullptr;
  while (FSessions.NextObject(handle, object)) {
    const auto* session = dynamic_cast<const TServerSession*>(object);
    if (session != nullptr && !session->Connected() && !session->HoldReleased()) handles.push_back(handle);
  }
  return handles;
}

void TDataServer::ReleaseHoldOf(int32_t Handle, int64_t GraceSeconds) {
  TBaseSession* found = nullptr;
  // One try without waiting: a busy session is probably being used or taken over, and the timer
  // comes back to it a second later.
  if (!FindSession(Handle, found, {}, {.AcquireLock = true, .Once = true})) return;
  const TSessionUnlock unlock(found, true);
  auto* session = dynamic_cast<TServerSession*>(found);
  // Tested again under the session's lock, because the client may have reconnected since the list
  // of handles was made.
  if (session == nullptr || session->Connected() || session->HoldReleased()) return;
  // With a grace of 30 seconds, a session gone for 29 is left alone and one gone for 30 is
  // released.
  if (SecondsDiff(plat::Now(), session->LastConnected()) < GraceSeconds) return;
  // A false result means that there is nothing to report, so no log entry is written.
  if (!session->ReleaseHoldOnOthers()) return;
  LogEvent({.Category = lcWarning,
            .EventType = leDeadSession,
            .Text = "Dead session's transaction rolled back and locks released",
            .ClientAddress = session->LastAddress(),
            .ClientUser = session->UserName(),
            .ClientSession = Handle});
}

// ---- In-memory files --------------------------------------------------------------------------

void TDataServer::DeleteMemoryFiles(const std::string& Mask, const std::function<bool(const std::string&)>& Folder) {
  plat::TStringList names;
  FEngine.GetFileNames(true, Mask, true, true, names);
  for (int i = 0; i < names.Count(); ++i) {
    const std::string& name = names.Strings(i);
    // The folder is the part before the last slash: "a/b/t.dat" gives "a/b", and a name without a
    // slash gives an empty text. Without a Folder function each name that fits the mask is
    // deleted.
    const size_t slash = name.find_last_of('/');
    if (Folder && !Folder(slash == std::string::npos ? std::string() : name.substr(0, slash))) continue;
    FEngine.DeleteFile(name, true);
  }
}

void TDataServer::DeleteAllMemoryFiles() {
  // Creating a session needs this same section, so no new session can start to use in-memory files
  // while they are being deleted.
  TWriteSection lock(FSessionsSection);
  DeleteMemoryFiles("*/*.*");
}

// ---- Scheduled events -----------------------------------------------------------------------------

void TDataServer::ScheduledEventTimerTimer() { RunScheduledEvents(); }

void TDataServer::RunScheduledEvents() {
  std::vector<std::string> names;
  FConfiguration->GetEventList(names);
  for (const std::string& name : names) {
    TConfigSchedule schedule;
    plat::TDateTime last_run = 0;
    bool in_progress = false;
    // An event may have been deleted since the list was read; GetEvent then returns false. One
    // still in progress is passed over, so a long run does not overlap with its own next one.
    if (!FConfiguration->GetEvent(name, schedule, last_run, in_progress) || in_progress) continue;
    bool due = false;
    try {
      due = EventIsDue(schedule, last_run, plat::Now());
    } catch (...) {
      continue;  // a date the calendar cannot read: never due
    }
    if (due) StartScheduledEvent(name);
  }
}

void TDataServer::StartScheduledEvent(const std::string& EventName) {
  std::lock_guard<std::mutex> lock(FEventThreadsSection);
  // Threads that have finished are dropped when another event starts, which keeps the list from
  // growing over the server's life.
  std::erase_if(FEventThreads, [](const std::unique_ptr<TScheduledEventThread>& Thread) { return Thread->Finished(); });
  // The mark is set before the thread exists, so the next timer tick sees the event as running. If
  // it cannot be set, no thread is started.
  if (!FConfiguration->ModifyEventInProgress(EventName, true)) return;
  auto thread = std::make_unique<TScheduledEventThread>(*this, EventName);
  try {
    thread->Start();
  } catch (...) {
    // No thread is running that could take the mark back; left in place, it would make
    // RunScheduledEvents skip this event from now on.
    FConfiguration->ModifyEventInProgress(EventName, false);
    throw;
  }
  FEventThreads.push_back(std::move(thread));
}

void TDataServer::WaitForScheduledEvents() {
  std::vector<std::unique_ptr<TScheduledEventThread>> threads;
  {
    std::lock_guard<std::mutex> lock(FEventThreadsSection);
    // The list is emptied under the mutex but the threads are joined outside it, so a long event
    // does not block others that need the mutex.
    threads.swap(FEventThreads);
  }
  threads.clear();  // each joins its thread
}

// ---- Log ---------------------------------------------------------------------------------------

void TDataServer::LogServer(TLogCategory Category, TLogEventType EventType, const std::string& Text) {
  LogEvent({.Category = Category, .EventType = EventType, .Text = Text});
}

void TDataServer::LogEvent(const TServerLogEntry& Entry) {
  // The mutex keeps writing and reading of log records apart. It is not recursive, so the engine's
  // log function must not log through this server again.
  std::lock_guard<std::mutex> lock(FLogSection);
  TDataLogRecord record;
  record.DateTime = plat::Now();
  record.Category = Entry.Category;
  record.EventType = Entry.EventType;
  // Texts are cut to the lengths that a log record can hold, so a long exception message loses its
  // end and is still logged.
  record.Text = Entry.Text.substr(0, kLogTextLength);
  record.ServerVersion = plat::Currency::FromRaw(kWireEngineVersion);
  record.ClientVersion = plat::Currency::FromRaw(Entry.ClientVersion);
  record.ClientAddress = Entry.ClientAddress.substr(0, kLogClientAddressLength);
  record.ClientEncrypted = Entry.ClientEncrypted;
  record.ClientUser = Entry.ClientUser.substr(0, kLogClientUserLength);
  record.ClientRequest = Entry.ClientRequest;
  record.ClientRequestName = TranslateRequestConstant(Entry.ClientRequest).substr(0, kLogClientRequestNameLength);
  record.ClientThread = Entry.ClientThread;
  record.ClientSession = Entry.ClientSession;
  FEngine.LogServerEvent(record);
}

int32_t TDataServer::GetLogCount() {
  std::lock_guard<std::mutex> lock(FLogSection);
  return FEngine.GetServerLogCount();
}

TDataLogRecord TDataServer::GetLogRecord(int32_t Number) {
  std::lock_guard<std::mutex> lock(FLogSection);
  TDataLogRecord record;
  FEngine.GetServerLogRecord(Number, record);
  return record;
}

// ---- Configuration forwards ---------------------------------------------------------------------

void TDataServer::GetUserList(TServerNameList& List) const { FConfiguration->GetUserList(List); }

bool TDataServer::GetUser(const std::string& UserName, TServerUserFields& Fields) const {
  TConfigUserFields fields;
  if (!FConfiguration->GetUser(UserName, fields)) return false;
  // Filled by position, so the order must follow the declaration of TServerUserFields. On a false
  // return Fields has not been touched; the calls below convert the other way in the same order.
  Fields = {fields.Password, fields.Description, fields.Administrator, fields.MaxConnections};
  return true;
}

bool TDataServer::AddUser(const std::string& UserName, const TServerUserFields& Fields) {
  return FConfiguration->AddUser(UserName, {Fields.Password, Fields.Description, Fields.Administrator,
                                            Fields.MaxConnections});
}

bool TDataServer::ModifyUser(const std::string& UserName, const TServerUserFields& Fields) {
  return FConfiguration->ModifyUser(UserName, {Fields.Password, Fields.Description, Fields.Administrator,
                                               Fields.MaxConnections});
}

bool TDataServer::ModifyUserPassword(const std::string& UserName, const std::string& Password) {
  return FConfiguration->ModifyUserPassword(UserName, Password);
}

bool TDataServer::DeleteUser(const std::string& UserName) { return FConfiguration->DeleteUser(UserName); }

void TDataServer::GetDatabaseList(TServerNameList& List) const { FConfiguration->GetAllDatabaseList(List); }

bool TDataServer::GetDatabase(const std::string& DatabaseName, std::string& Description, std::string& Path) const {
  return FConfiguration->GetDatabase(DatabaseName, Description, Path);
}

bool TDataServer::AddDatabase(const std::string& DatabaseName, const std::string& Description,
                              const std::string& Path, bool& DirectoryError) {
  return FConfiguration->AddDatabase(DatabaseName, Description, Path, DirectoryError);
}

bool TDataServer::ModifyDatabase(const std::string& DatabaseName, const std::string& Description,
                                 const std::string& Path, bool& DirectoryError) {
  return FConfiguration->ModifyDatabase(DatabaseName, Description, Path, DirectoryError);
}

bool TDataServer::DeleteDatabase(const std::string& DatabaseName) {
  return FConfiguration->DeleteDatabase(DatabaseName);
}

bool TDataServer::GetDatabaseUserList(const std::string& DatabaseName, TServerNameList& List) const {
  return FConfiguration->GetDatabaseUserList(DatabaseName, List);
}

bool TDataServer::GetDatabaseUser(const std::string& DatabaseName, const std::string& UserName,
                                  uint32_t& Rights) const {
  // The configuration writes into its own rights type first, and the caller's value changes only
  // when the user was found. GetProcedureUser works the same way.
  TRightsSet rights = 0;
  if (!FConfiguration->GetDatabaseUser(DatabaseName, UserName, rights)) return false;
  Rights = rights;
  return true;
}

bool TDataServer::AddDatabaseUser(const std::string& DatabaseName, const std::string& UserName, uint32_t Rights) {
  return FConfiguration->AddDatabaseUser(DatabaseName, UserName, Rights);
}

bool TDataServer::ModifyDatabaseUser(const std::string& DatabaseName, const std::string& UserName, uint32_t Rights) {
  return FConfiguration->ModifyDatabaseUser(DatabaseName, UserName, Rights);
}

bool TDataServer::DeleteDatabaseUser(const std::string& DatabaseName, const std::string& UserName) {
  return FConfiguration->DeleteDatabaseUser(DatabaseName, UserName);
}

void TDataServer::GetProcedureList(TServerNameList& List) const { FConfiguration->GetAllProcedureList(List); }

bool TDataServer::GetProcedure(const std::string& ProcedureName, std::string& Description) const {
  return FConfiguration->GetProcedure(ProcedureName, Description);
}

bool TDataServer::AddProcedure(const std::string& ProcedureName, const std::string& Description) {
  return FConfiguration->AddProcedure(ProcedureName, Description);
}

bool TDataServer::ModifyProcedure(const std::string& ProcedureName, const std::string& Description) {
  return FConfiguration->ModifyProcedure(ProcedureName, Description);
}

bool TDataServer::DeleteProcedure(const std::string& ProcedureName) {
  return FConfiguration->DeleteProcedure(ProcedureName);
}

bool TDataServer::GetProcedureUserList(const std::string& ProcedureName, TServerNameList& List) const {
  return FConfiguration->GetProcedureUserList(ProcedureName, List);
}

bool TDataServer::GetProcedureUser(const std::string& ProcedureName, const std::string& UserName,
                                   uint32_t& Rights) const {
  TRightsSet rights = 0;
  if (!FConfiguration->GetProcedureUser(ProcedureName, UserName, rights)) return false;
  Rights = rights;
  return true;
}

bool TDataServer::AddProcedureUser(const std::string& ProcedureName, const std::string& UserName, uint32_t Rights) {
  return FConfiguration->AddProcedureUser(ProcedureName, UserName, Rights);
}

bool TDataServer::ModifyProcedureUser(const std::string& ProcedureName, const std::string& UserName,
                                      uint32_t Rights) {
  return FConfiguration->ModifyProcedureUser(ProcedureName, UserName, Rights);
}

bool TDataServer::DeleteProcedureUser(const std::string& ProcedureName, const std::string& UserName) {
  return FConfiguration->DeleteProcedureUser(ProcedureName, UserName);
}

void TDataServer::GetEventList(TServerNameList& List) const { FConfiguration->GetEventList(List); }

bool TDataServer::GetEvent(const std::string& EventName, TServerEvent& Event) const {
  TConfigSchedule schedule;
  plat::TDateTime last_run = 0;
  // Asked for because GetEvent delivers it, but not passed on: the caller sees the schedule and
  // the last run, not whether the event is running.
  bool in_progress = false;
  if (!FConfiguration->GetEvent(EventName, schedule, last_run, in_progress)) return false;
  FillEvent(schedule, last_run, Event);
  return true;
}

bool TDataServer::AddEvent(const std::string& EventName, const TServerEvent& Event) {
  return FConfiguration->AddEvent(EventName, ScheduleOf(Event));
}

bool TDataServer::ModifyEvent(const std::string& EventName, const TServerEvent& Event) {
  return FConfiguration->ModifyEvent(EventName, ScheduleOf(Event));
}

bool TDataServer::DeleteEvent(const std::string& EventName) { return FConfiguration->DeleteEvent(EventName); }

void TDataServer::GetServerConfig(TServerConfig& Config, TServerNameList& AuthorizedAddresses,
                                  TServerNameList& BlockedAddresses) const {
  // One call supplies the settings and both address lists, so they come from the same reading of
  // the configuration.
  const TConfigServer server = FConfiguration->GetServer();
  // The values go in by position, and several neighbours are plain numbers; a changed order could
  // compile and still put them in the wrong settings.
  Config = {server.Settings.DenyLogins,         server.Settings.MaxConnections,  server.Settings.Timeout,
            server.Settings.DeadSessionInterval, server.Settings.DeadSessionExpires, server.Settings.MaxDeadSessions,
            server.Settings.TemporaryDirectory};
  AuthorizedAddresses = server.AuthorizedAddresses;
  BlockedAddresses = server.BlockedAddresses;
}

void TDataServer::ModifyServerConfig(const TServerConfig& Config, const TServerNameList& AuthorizedAddresses,
                                     const TServerNameList& BlockedAddresses) {
  // Starts from a fresh object and not from the current settings, so the caller must supply the
  // complete configuration. An empty address list replaces the stored one instead of leaving it as
  // it is.
  TConfigServer server;
  server.Settings = {Config.DenyLogins,         Config.MaxConnections,  Config.ConnectTimeout,
                     Config.DeadSessionInterval, Config.DeadSessionExpires, Config.MaxDeadSessions,
                     Config.TempDirectory};
  server.AuthorizedAddresses = AuthorizedAddresses;
  server.BlockedAddresses = BlockedAddresses;
  FConfiguration->ModifyServer(server);
}

}  // namespace nimbra
