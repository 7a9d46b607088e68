/*
 * Serves the requests of one administration connection: it admits the client, logs an
 * administrator in, and turns each later request code into a call on the server. Connect or
 * reconnect gives the connection a session handle; DispatchOnSession then uses that handle to
 * fetch the session, and passes the code through the login check and the table lookup to
 * RunHandler, which frames the reply. Handlers take their values from the request strictly in wire
 * order, call either FOperations or the data server, and pack the results in the order the client
 * reads them. Because reading moves through one shared request, swapping two Unpack calls changes
 * what both return. The client's version, read at admission, decides later whether a user's
 * connection limit is part of the layout.
 */
#include "engine/server/admin_thread.h"

#include <algorithm>
#include <cmath>

#include "engine/core/data_engine.h"
#include "engine/storage/error_codes.h"
#include "engine/core/server_host.h"
#include "engine/server/data_server.h"
#include "engine/wire/admin_values.h"
#include "engine/wire/login_block.h"
#include "engine/wire/request_table.h"
#include "engine/server/server_session.h"
#include "engine/util/calendar.h"
#include "platform/rtl/clock.h"

namespace nimbra {
namespace {

// Client versions carry the major number above four decimal digits, so integer division isolates
// it: 40900 / 10000 is 4 and 39999 / 10000 is 3.
constexpr int64_t kVersionDivisor = 10000;
constexpr int64_t kAcceptedMajorVersion = 4;
// Stands in for the limit when the client's version does not send one; UnpackUser applies it.
constexpr uint16_t kDefaultUserMaxConnections = 100;
// The procedure counterpart of NIMBRA_REMOTEINVDBUSER: AddProcedureUser raises it for an empty
// user name.
constexpr uint16_t kBlankProcedureUser = 11302;

}  // namespace

// The engine object's administration, bound to this server: it raises the
// protocol's errors with the server's name and acts on this server even
// while the engine is taking it down.
class TAdminThread::TOperations : public TServerAdministration {
 public:
  // Holds a plain reference, so the server must outlive this object. The owning thread is built
  // from the same server.
  explicit TOperations(TDataServer& Server) : FServer(Server) {}

 protected:
  // A reference member does not make its target const inside a const method, so the host can be
  // returned as a mutable pointer.
  TServerHost* ServerHost() const override { return &FServer; }
  // Works on a copy because the details arrive const. RemoteName is overwritten with this server's
  // name and the other fields go out as the base class filled them. Nothing follows the RaiseError
  // call, so the noreturn promise rests on that call throwing.
  [[noreturn]] void RaiseAdministrationError(uint16_t ErrorCode, const TErrorDetails& Details) const override {
    TErrorDetails details = Details;
    details.RemoteName = FServer.Name();
    FServer.Engine().RaiseError(ErrorCode, details);
  }

 private:
  TDataServer& FServer;
};

// The base class and the operations object are bound to the same server, so errors and changes
// made through FOperations concern the server that accepted this connection.
TAdminThread::TAdminThread(TDataServer& Server)
    : TBaseThread(Server), FOperations(std::make_unique<TOperations>(Server)) {}

// Defaulted here rather than in the header because the unique_ptr member needs the complete
// TOperations to delete it, and that class is defined in this file alone.
TAdminThread::~TAdminThread() = default;

// ---- Handler table -------------------------------------------------------------------------------

std::span<const TAdminThread::THandlerEntry> TAdminThread::HandlerTable() {
  // Rows must stay in ascending code order, since FindHandler searches them by halving; a row put
  // in the wrong place can make its own code or its neighbours' unreachable. REQUEST_SESSIONPARAMS
  // comes first and so has to be below 850. Several codes may share one handler, which then tells
  // them apart by the request code.
  static constexpr THandlerEntry kTable[] = {
      {REQUEST_SESSIONPARAMS, &TAdminThread::SessionParams},
      {850, &TAdminThread::GetUserNames},
      {860, &TAdminThread::AddUser},
      {870, &TAdminThread::ModifyUser},
      {880, &TAdminThread::DeleteUser},
      {890, &TAdminThread::GetUser},
      {900, &TAdminThread::SharedInformation},
      {901, &TAdminThread::SharedInformation},
      {910, &TAdminThread::AddDatabase},
      {911, &TAdminThread::AddProcedure},
      {920, &TAdminThread::ModifyDatabase},
      {921, &TAdminThread::ModifyProcedure},
      {930, &TAdminThread::DeleteDatabase},
      {931, &TAdminThread::DeleteProcedure},
      {940, &TAdminThread::GetDatabase},
      {941, &TAdminThread::GetProcedure},
      {950, &TAdminThread::GetDatabaseUserNames},
      {951, &TAdminThread::GetProcedureUserNames},
      {960, &TAdminThread::AddDatabaseUser},
      {961, &TAdminThread::AddProcedureUser},
      {970, &TAdminThread::ModifyDatabaseUser},
      {971, &TAdminThread::ModifyProcedureUser},
      {980, &TAdminThread::DeleteDatabaseUser},
      {981, &TAdminThread::DeleteProcedureUser},
      {990, &TAdminThread::GetDatabaseUser},
      {991, &TAdminThread::GetProcedureUser},
      {1000, &TAdminThread::GetEventNames},
      {1010, &TAdminThread::AddEvent},
      {1020, &TAdminThread::ModifyEvent},
      {1030, &TAdminThread::DeleteEvent},
      {1040, &TAdminThread::GetEvent},
      {1050, &TAdminThread::ModifyConfig},
      {1060, &TAdminThread::GetConfig},
      {1070, &TAdminThread::GetLogCount},
      {1080, &TAdminThread::GetLogRecord},
      {1090, &TAdminThread::SharedInformation},
      {1100, &TAdminThread::SharedInformation},
      {1110, &TAdminThread::StartServer},
      {1120, &TAdminThread::StopServer},
      {1130, &TAdminThread::GetUpTime},
      {1140, &TAdminThread::GetMemoryUsage},
      {1150, &TAdminThread::GetMainPort},
      {1160, &TAdminThread::GetAdminPort},
      {1170, &TAdminThread::GetMainAddress},
      {1180, &TAdminThread::GetAdminAddress},
      {1190, &TAdminThread::GetSessionCount},
      {1200, &TAdminThread::GetConnectedSessionCount},
      {1210, &TAdminThread::GetSessionInfo},
      {1220, &TAdminThread::DisconnectSession},
      {1230, &TAdminThread::RemoveSession},
      {1240, &TAdminThread::SharedInformation},
      {1250, &TAdminThread::SharedInformation},
  };
  // The span points at static storage, so callers may keep it.
  return kTable;
}

TAdminThread::THandler TAdminThread::FindHandler(uint16_t Code) {
  // The search stops at the first row whose code is not below the wanted one, which need not be an
  // equal row. For 1171 it stops at 1180, the comparison fails and the result is null; for 65535
  // it reaches the end, which is tested before the row is read.
  const auto table = HandlerTable();
  auto it = std::lower_bound(table.begin(), table.end(), Code,
                             [](const THandlerEntry& Entry, uint16_t C) { return Entry.Code < C; });
  return it != table.end() && it->Code == Code ? it->Handler : nullptr;
}

// ---- Dispatch ----------------------------------------------------------------------------------------

void TAdminThread::Reset() {
  // The handle is fetched after the base class has reset, so the base reset has to leave it in
  // place. The session is disconnected, not removed, which keeps it for a later reconnect.
  // Clearing the handle afterwards makes a second Reset skip the disconnect, as it also does after
  // HandleLogout has cleared it.
  TBaseThread::Reset();
  const int32_t handle = SessionHandle();
  if (handle != 0) DataServer().DisconnectAdminSession(handle, *this);
  SetSessionHandle(0);
}

// A session lock that cannot be had raises 10243 out of here: the
// connection then closes.
void TAdminThread::DispatchOnSession(uint16_t RequestCode, bool Callback) {
  // The flag passed here and the one given to TSessionUnlock must stay the same expression. A
  // callback request passes false to both, so it neither takes the session lock nor releases one
  // at the end.
  TAdminSession* session = DataServer().AcquireAdminSession(SessionHandle(), !Callback, this);
  // Reached for instance when the connection has no session yet; the client gets the
  // invalid-request reply.
  if (session == nullptr) {
    PackInvalidRequest();
    return;
  }
  // Declared before the first use of the session so that each return below, and an exception,
  // passes through its destructor.
  const TSessionUnlock unlock(session, !Callback);
  // Login has to come ahead of the logged-in check, which would otherwise refuse the very request
  // that makes the session logged in.
  if (RequestCode == REQUEST_LOGIN) {
    HandleLogin(*session);
    return;
  }
  if (!CheckLoggedIn(session)) return;
  // A code must pass both the port's request list and the handler table. A new row in the table is
  // therefore not reachable until PortServes also accepts its code for the administration port.
  const THandler handler = PortServes(TServerPort::Admin, RequestCode) ? FindHandler(RequestCode) : nullptr;
  if (handler == nullptr) {
    PackInvalidRequest();
    return;
  }
  RunHandler(handler, *session);
}

// The common frame: the handler reads its values and packs its reply values
// between BeginPack and EndPack; any exception becomes the error reply. The
// information requests both ports serve frame their replies themselves.
void TAdminThread::RunHandler(THandler Handler, TAdminSession& Session) {
  // Returns before BeginPack: framing here as well would wrap a second frame around the one that
  // HandleInformationRequest makes.
  if (Handler == &TAdminThread::SharedInformation) return SharedInformation(Session);
  try {
    SetResultCode(0);
    BeginPack();
    (this->*Handler)(Session);
    EndPack();
  } catch (...) {
    HandleException(std::current_exception(), Session.UserName());
  }
}

// ---- Connect, reconnect, login, logout ----------------------------------------------------------------

void TAdminThread::LogRefusal(uint16_t Code, TLogEventType Type, const std::string& Text, const std::string& User) {
  // Builds the reply and writes a warning to the log in one step. The last field, where other
  // events put a session handle, is 0 because a refusal is not tied to a session.
  PackRefusal(Code);
  LogConnectionEvent({lcWarning, Type, Text, User, 0});
}

// The refusals shared by connect and reconnect; true when one was built.
bool TAdminThread::AdmissionRefusal(bool Reconnect) {
  const std::string prefix = Reconnect ? "Admin re-connection rejected, " : "Admin connection rejected, ";
  // A non-zero handle means that this connection already owns a session. This case comes first
  // and, unlike the refusals below, leaves no log record.
  if (SessionHandle() != 0) {
    PackRefusal(NIMBRA_REMOTEINVREQUEST);
    return true;
  }
  // The tests run in a fixed order and the first that fails picks the code, so an unencrypted 3.99
  // client is told about its version, not about encryption. A reconnect skips the version test but
  // passes through the other two.
  if (!Reconnect && FClientVersion / kVersionDivisor != kAcceptedMajorVersion) {
    LogRefusal(NIMBRA_REMOTEVERSION, leVersionMismatch, prefix + "incorrect client version");
  } else if (!FClientEncrypted) {
    LogRefusal(NIMBRA_REMOTEENCRYPTREQ, leEncryptionMismatch, prefix + "encrypted connection required");
  } else if (!DataServer().Configuration().CheckIPAddress(FClientAddress)) {
    LogRefusal(NIMBRA_REMOTEADDRESSBLOCK, leAddressBlock, prefix + "address is blocked");
  } else {
    return false;
  }
  return true;
}

bool TAdminThread::HandleConnect() {
  try {
    // The values have to be read first, because the admission tests look at the version the client
    // sent. Returning false after a refusal makes the caller close the connection once the reply
    // is out.
    ReadConnectValues();
    if (AdmissionRefusal(false)) return false;
    TAdminSession* session = DataServer().ConnectAdminSession(*this);
    // ConnectAdminSession hands the session over locked, so the guard is built with true and frees
    // it once the reply is packed and the event logged.
    const TSessionUnlock unlock(session, true);
    FClientUniqueID = session->UserUniqueID();
    PackConnectReply(*session);
    LogConnectionEvent({lcInformation, leConnect, "Admin connection accepted", "", session->Handle()});
    return true;
  } catch (...) {
    // No user name is known before login, so the error is logged with an empty one.
    HandleException(std::current_exception(), "");
    return false;
  }
}

bool TAdminThread::HandleReconnect() {
  try {
    // Reading the handle comes before the admission tests, so malformed values end in the error
    // reply of the catch block even for a client that would be refused anyway.
    const int32_t handle = ReadReconnectValues();
    if (AdmissionRefusal(true)) return false;
    TAdminSession* session = nullptr;
    // A false result covers a handle that does not exist and also one whose identity does not
    // match; the client sees the same code for both. The log record names the handle that was
    // asked for.
    if (!DataServer().ReconnectAdminSession(*this, handle, session)) {
      PackRefusal(NIMBRA_REMOTECONNECT);
      LogConnectionEvent({lcWarning, leNoSession, "Admin re-connection rejected, session not found", "", handle});
      return false;
    }
    // A drop gives the user's connection count back, so resuming has to count the user again and
    // can fail on the limit even though the session itself was found.
    return CountReconnectedUser(
        *session, {"Admin re-connection accepted", "Admin re-connection rejected, max user connections reached"});
  } catch (...) {
    HandleException(std::current_exception(), "");
    return false;
  }
}

void TAdminThread::HandleLogin(TAdminSession& Session) {
  try {
    // A session that already carries a user name is logged in. A second login is refused rather
    // than allowed to change the user under a running session.
    if (!Session.UserName().empty()) {
      PackInvalidRequest();
      return;
    }
    // The stated size precedes the block and is handed to ReadLoginBlock with the bytes. A block
    // that does not fit its size makes the result unreadable, which is answered as a failed login
    // below and not as a malformed value.
    const int32_t size = UnpackInt<int32_t>();
    TLoginBlock login;
    const bool readable =
        ReadLoginBlock(DataServer().Engine(), DataServer().EncryptionData(), size, UnpackBytes(), login);
    TConfiguration& config = DataServer().Configuration();
    const int32_t handle = Session.Handle();
    // LoginUser is not called when the block was unreadable. The password is tested ahead of the
    // administrator flag and the limit, so those two answers go only to a client that knows the
    // password. The delay applies to this branch alone.
    if (!readable || !config.LoginUser(login.UserName, login.Password)) {
      LogRefusal(NIMBRA_REMOTEINVLOGIN, leInvalidLogin, "Invalid admin login", login.UserName);
      DelayFailedLogin(login.UserName);
    } else if (!config.CheckForAdministrator(login.UserName)) {
      LogRefusal(NIMBRA_REMOTENOTADMIN, leInvalidLogin, "Invalid admin login", login.UserName);
    } else if (!config.CheckUserMaxConnections(login.UserName)) {
      LogRefusal(NIMBRA_REMOTEMAXCONNECT, leMaxConnect, "Admin connection rejected, max user connections reached",
                 login.UserName);
    } else {
      // The session is marked as counted only after the limit test has passed and the login is
      // recorded; refused logins return without touching the flag, so they hold none of the user's
      // connections.
      DataServer().LoginAdminSession(Session, login.UserName);
      Session.SetUserCounted(true);
      // Code 0 sent through the refusal helper gives a reply made of the result code alone, which
      // is all that a successful login returns.
      PackRefusal(0);
      LogConnectionEvent({lcInformation, leLogin, "Admin login", login.UserName, handle});
    }
  } catch (...) {
    HandleException(std::current_exception(), Session.UserName());
  }
}

// Removing the session closes the connection: no reply goes out.
void TAdminThread::HandleLogout() {
  try {
    // An exception can only be logged here, since there is no reply to put it in, and the
    // connection is closed either way. The handle is cleared after the removal, which still needs
    // it, and before closing, so that Reset does not try to disconnect a session that is gone.
    DataServer().RemoveAdminSession(SessionHandle(), *this);
  } catch (...) {
    LogInternalError("Internal error processing request [", std::current_exception());
  }
  SetSessionHandle(0);
  CloseConnection();
}

// ---- Values -------------------------------------------------------------------------------------------

void TAdminThread::PackNames(const plat::TStrings& List) {
  // Copies the list in its own order into the form that PackNameList takes; an empty list goes out
  // as a count of 0.
  std::vector<std::string> names;
  for (int i = 0; i < List.Count(); ++i) names.push_back(List.Strings(i));
  PackNameList(names);
}

// The run type must be one the configuration file can hold, and every
// date-time one the calendar can read; anything else is a bad value
// (15002) and nothing is stored.
TServerEvent TAdminThread::UnpackEvent() { return UnpackServerEvent(Reader()); }

// ---- Users ---------------------------------------------------------------------------------------------

// 900 and 901 list every database and procedure to an administrator; 1090
// gives the server's description on this port, as 1100 does.
void TAdminThread::SharedInformation(TAdminSession& Session) {
  // One handler answers several codes, so the request code is passed on to select the answer.
  HandleInformationRequest(RequestCode(), Session.UserName(), TServerPort::Admin);
}

// Accepts the code and ignores its values; RunHandler still sends a reply with result 0.
void TAdminThread::SessionParams(TAdminSession&) {}

void TAdminThread::GetUserNames(TAdminSession&) {
  // The whole list is collected before anything is packed, so an error raised by the operation
  // comes before the first reply value.
  plat::TStringList names;
  FOperations->GetServerUserNames(names);
  PackNames(names);
}

// From 4.09 clients the user's connection limit travels too.
TServerUserFields TAdminThread::UnpackUser() {
  // Reads what follows the user name, which the caller must already have taken. Each value has its
  // own statement because the order is the wire layout.
  TServerUserFields fields;
  fields.Password = UnpackString();
  fields.Description = UnpackString();
  fields.Administrator = UnpackBool();
  // The version decides whether two more bytes are expected. A 40800 client does not send them, so
  // 100 is used, for a change to an existing user as well as for a new one.
  fields.MaxConnections =
      PeerHas(FClientVersion, vgUserMaxConnections) ? UnpackInt<uint16_t>() : kDefaultUserMaxConnections;
  return fields;
}

void TAdminThread::AddUser(TAdminSession&) {
  // The name is taken in a statement of its own because C++ does not fix the order in which call
  // arguments are evaluated.
  const std::string name = UnpackString();
  const TServerUserFields v = UnpackUser();
  FOperations->AddServerUser(name, v.Password, v.Description, v.Administrator, v.MaxConnections);
}

void TAdminThread::ModifyUser(TAdminSession&) {
  const std::string name = UnpackString();
  const TServerUserFields v = UnpackUser();
  FOperations->ModifyServerUser(name, v.Password, v.Description, v.Administrator, v.MaxConnections);
}

void TAdminThread::DeleteUser(TAdminSession&) { FOperations->DeleteServerUser(UnpackString()); }

void TAdminThread::GetUser(TAdminSession&) {
  TServerUserFields v;
  // The operation fills the fields or raises for an unknown name, so packing starts only with a
  // user that was found. The limit must be left out for clients that UnpackUser expects none from,
  // or they would find two bytes too many.
  FOperations->GetServerUser(UnpackString(), v.Password, v.Description, v.Administrator, v.MaxConnections);
  PackString(v.Password);
  PackString(v.Description);
  PackBool(v.Administrator);
  if (PeerHas(FClientVersion, vgUserMaxConnections)) PackInt<uint16_t>(v.MaxConnections);
}

// ---- Databases and procedures ----------------------------------------------------------------------------

void TAdminThread::AddDatabase(TAdminSession&) {
  // Declarators in one statement are initialised from left to right, so this reads name,
  // description and path in wire order. The other handlers that read several strings in one line
  // rely on the same rule.
  const std::string name = UnpackString(), description = UnpackString(), path = UnpackString();
  FOperations->AddServerDatabase(name, description, path);
}

void TAdminThread::AddProcedure(TAdminSession&) {
  // A procedure has no path, so its layout is one string shorter than a database's.
  const std::string name = UnpackString(), description = UnpackString();
  FOperations->AddServerProcedure(name, description);
}

void TAdminThread::ModifyDatabase(TAdminSession&) {
  const std::string name = UnpackString(), description = UnpackString(), path = UnpackString();
  FOperations->ModifyServerDatabase(name, description, path);
}

void TAdminThread::ModifyProcedure(TAdminSession&) {
  const std::string name = UnpackString(), description = UnpackString();
  FOperations->ModifyServerProcedure(name, description);
}

void TAdminThread::DeleteDatabase(TAdminSession&) { FOperations->DeleteServerDatabase(UnpackString()); }

void TAdminThread::DeleteProcedure(TAdminSession&) { FOperations->DeleteServerProcedure(UnpackString()); }

void TAdminThread::GetDatabase(TAdminSession&) {
  std::string description, path;
  FOperations->GetServerDatabase(UnpackString(), description, path);
  PackString(description);
  PackString(path);
}

void TAdminThread::GetProcedure(TAdminSession&) {
  std::string description;
  FOperations->GetServerProcedure(UnpackString(), description);
  PackString(description);
}

void TAdminThread::GetDatabaseUserNames(TAdminSession&) {
  plat::TStringList names;
  FOperations->GetServerDatabaseUserNames(UnpackString(), names);
  PackNames(names);
}

void TAdminThread::GetProcedureUserNames(TAdminSession&) {
  plat::TStringList names;
  FOperations->GetServerProcedureUserNames(UnpackString(), names);
  PackNames(names);
}

// ---- Per-user rights ------------------------------------------------------------------------------------------

void TAdminThread::AddDatabaseUser(TAdminSession&) {
  const std::string database = UnpackString(), user = UnpackString();
  // Rights are read before the empty name is tested, so a request with malformed rights is a bad
  // value even when the user is blank.
  const uint32_t rights = UnpackRights();
  if (user.empty()) DataServer().Engine().RaiseError(NIMBRA_REMOTEINVDBUSER, {.RemoteName = DataServer().Name()});
  // Rights travel in four bytes and are kept in two, so only the low half is passed on: 0x00010007
  // becomes 7.
  FOperations->AddServerDatabaseUser(database, user, static_cast<uint16_t>(rights));
}

void TAdminThread::AddProcedureUser(TAdminSession&) {
  const std::string procedure = UnpackString(), user = UnpackString();
  const uint32_t rights = UnpackRights();
  // Same test as for a database user but with the procedure's own code. The modify and delete
  // handlers leave the name to the operation.
  if (user.empty()) DataServer().Engine().RaiseError(kBlankProcedureUser, {.RemoteName = DataServer().Name()});
  FOperations->AddServerProcedureUser(procedure, user, static_cast<uint16_t>(rights));
}

void TAdminThread::ModifyDatabaseUser(TAdminSession&) {
  const std::string database = UnpackString(), user = UnpackString();
  // Only one value is read inside the call, the last of the request, so argument order does not
  // matter here.
  FOperations->ModifyServerDatabaseUser(database, user, static_cast<uint16_t>(UnpackRights()));
}

void TAdminThread::ModifyProcedureUser(TAdminSession&) {
  const std::string procedure = UnpackString(), user = UnpackString();
  FOperations->ModifyServerProcedureUser(procedure, user, static_cast<uint16_t>(UnpackRights()));
}

void TAdminThread::DeleteDatabaseUser(TAdminSession&) {
  const std::string database = UnpackString(), user = UnpackString();
  FOperations->DeleteServerDatabaseUser(database, user);
}

void TAdminThread::DeleteProcedureUser(TAdminSession&) {
  const std::string procedure = UnpackString(), user = UnpackString();
  FOperations->DeleteServerProcedureUser(procedure, user);
}

void TAdminThread::GetDatabaseUser(TAdminSession&) {
  const std::string database = UnpackString(), user = UnpackString();
  uint16_t rights = 0;
  FOperations->GetServerDatabaseUser(database, user, rights);
  // Widened from two bytes to four so that the reply uses the same size as the requests that set
  // rights.
  PackInt<uint32_t>(rights);
}

void TAdminThread::GetProcedureUser(TAdminSession&) {
  const std::string procedure = UnpackString(), user = UnpackString();
  uint16_t rights = 0;
  FOperations->GetServerProcedureUser(procedure, user, rights);
  PackInt<uint32_t>(rights);
}

// ---- Scheduled events -------------------------------------------------------------------------------------------

void TAdminThread::GetEventNames(TAdminSession&) {
  plat::TStringList names;
  FOperations->GetServerEventNames(names);
  PackNames(names);
}

void TAdminThread::AddEvent(TAdminSession&) {
  const std::string name = UnpackString();
  // The name must already be read when UnpackEvent runs, since both draw on the same request.
  FOperations->AddServerEvent(name, UnpackEvent());
}

void TAdminThread::ModifyEvent(TAdminSession&) {
  const std::string name = UnpackString();
  FOperations->ModifyServerEvent(name, UnpackEvent());
}

void TAdminThread::DeleteEvent(TAdminSession&) { FOperations->DeleteServerEvent(UnpackString()); }

void TAdminThread::GetEvent(TAdminSession&) {
  TServerEvent event;
  FOperations->GetServerEvent(UnpackString(), event);
  // Writes the schedule in the layout that UnpackEvent reads. The time of the last run follows it
  // and exists in the reply only; a client cannot set it.
  PackServerEvent(Writer(), event);
  PackDouble(event.EventLastRun);
}

// ---- Settings and log ---------------------------------------------------------------------------------------------

// The operation raises a time-out below 60 to 60 and re-times the
// dead-session timer.
void TAdminThread::ModifyConfig(TAdminSession&) {
  TServerConfig config;
  config.DenyLogins = UnpackBool();
  // The order of this list is the wire order of the five 2-byte settings and must match the list
  // in GetConfig.
  for (uint16_t* value : {&config.MaxConnections, &config.ConnectTimeout, &config.DeadSessionInterval,
                          &config.DeadSessionExpires, &config.MaxDeadSessions}) {
    *value = UnpackInt<uint16_t>();
  }
  config.TempDirectory = UnpackString();
  plat::TStringList authorized, blocked;
  // The authorised patterns come first and the blocked ones second; both have the same form, so
  // swapping the loops would go unnoticed by the reader. Nothing is applied until both lists are
  // read, which is why a malformed list leaves the settings unchanged.
  for (const std::string& name : UnpackNameList()) authorized.Add(name);
  for (const std::string& name : UnpackNameList()) blocked.Add(name);
  FOperations->ModifyServerConfig(config, authorized, blocked);
}

void TAdminThread::GetConfig(TAdminSession&) {
  TServerConfig config;
  plat::TStringList authorized, blocked;
  FOperations->GetServerConfig(config, authorized, blocked);
  PackBool(config.DenyLogins);
  // Mirrors ModifyConfig value for value, so a client can send back what it has read.
  for (uint16_t value : {config.MaxConnections, config.ConnectTimeout, config.DeadSessionInterval,
                         config.DeadSessionExpires, config.MaxDeadSessions}) {
    PackInt<uint16_t>(value);
  }
  PackString(config.TempDirectory);
  PackNames(authorized);
  PackNames(blocked);
}

void TAdminThread::GetLogCount(TAdminSession&) { PackInt<int32_t>(DataServer().GetLogCount()); }

void TAdminThread::GetLogRecord(TAdminSession&) {
  // The client sends a record number that counts from 1. The record goes out as one block of fixed
  // size, whatever its text length.
  const TDataLogRecordBytes bytes = EncodeDataLogRecord(DataServer().GetLogRecord(UnpackInt<int32_t>()));
  Pack(bytes.data(), bytes.size());
}

// ---- Server and listeners -------------------------------------------------------------------------------------------

void TAdminThread::StartServer(TAdminSession&) { DataServer().StartMainServer(); }

// Stops the database listener only; this connection keeps being served and can send the start
// request later.
void TAdminThread::StopServer(TAdminSession&) { DataServer().StopMainServer(); }

void TAdminThread::GetUpTime(TAdminSession&) { PackInt<int64_t>(DataServer().GetUpTime()); }

void TAdminThread::GetMemoryUsage(TAdminSession&) { PackDouble(DataServer().GetMemoryUsage()); }

// The bound port while the listener runs (the kernel's choice for port 0),
// else the configured one.
void TAdminThread::GetMainPort(TAdminSession&) {
  const uint16_t bound = DataServer().BoundMainPort();
  // A bound port of 0 means that no listener runs. The port is widened to four bytes for the wire.
  PackInt<int32_t>(bound != 0 ? int32_t{bound} : DataServer().MainPort());
}

void TAdminThread::GetAdminPort(TAdminSession&) {
  const uint16_t bound = DataServer().BoundAdminPort();
  PackInt<int32_t>(bound != 0 ? int32_t{bound} : DataServer().AdminPort());
}

void TAdminThread::GetMainAddress(TAdminSession&) { PackString(DataServer().MainAddress()); }

void TAdminThread::GetAdminAddress(TAdminSession&) { PackString(DataServer().AdminAddress()); }

// ---- Database sessions -----------------------------------------------------------------------------------------------

void TAdminThread::GetSessionCount(TAdminSession&) { PackInt<int32_t>(DataServer().GetServerSessionCount()); }

void TAdminThread::GetConnectedSessionCount(TAdminSession&) {
  PackInt<int32_t>(DataServer().GetConnectedServerSessionCount());
}

void TAdminThread::GetSessionInfo(TAdminSession&) {
  TServerSessionInfo info;
  // The number is a position from 1 up to the session count, not a handle. The first value of the
  // reply is the handle, which is what the disconnect and remove requests expect.
  const bool found = DataServer().GetServerSessionInfo(UnpackInt<int32_t>(), info);
  PackBool(found);
  // For a position without a session the reply ends after the flag, so the client must test it
  // before reading on.
  if (!found) return;
  PackInt<int32_t>(info.SessionID);
  PackDouble(info.CreatedOn);
  PackDouble(info.LastConnectedOn);
  PackString(info.UserName);
  PackString(info.UserAddress);
  PackBool(info.Encrypted);
  PackString(info.LastUserAddress);
}

// A session busy in another request is reached by closing its connection,
// which ends that request's waits; the call returns within its bounded wait.
void TAdminThread::DisconnectSession(TAdminSession&) {
  // The reply tells whether the handle named a database session. Disconnecting keeps the session
  // in the count, while RemoveSession takes it out.
  PackBool(DataServer().DisconnectServerSession(UnpackInt<int32_t>()));
}

void TAdminThread::RemoveSession(TAdminSession&) { PackBool(DataServer().RemoveServerSession(UnpackInt<int32_t>())); }

}  // namespace nimbra
