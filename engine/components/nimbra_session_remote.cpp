// TNIMBRASession: the remote half — the start and stop of a remote engine
// session, the bridges from the engine session's callbacks to the
// component's events, server procedure calls and the remote
// administration operations.
#include <string>
#include <utility>

#include "engine/components/admin_texts.h"
#include "engine/components/engine_text.h"
#include "engine/components/nimbra_session.h"
#include "engine/components/param_packing.h"
#include "engine/core/remote_administration.h"
#include "engine/core/remote_connection.h"
#include "platform/rtl/exceptions.h"

namespace nimbra {
namespace {

// The figure in this text is typed in by hand and does not follow kMaxRemoteProcedureParams, so a
// change of the limit has to be made in both places.
constexpr const char kTooManyRemoteParams[] = "A remote procedure call takes at most 1023 parameters";

// ClientData must be the exact TNIMBRASession pointer that LogIn or InstallBridges registered. A
// void pointer made from a base class pointer would not cast back correctly here, and a null one
// is not caught.
TNIMBRASession& SessionOf(void* ClientData) { return *static_cast<TNIMBRASession*>(ClientData); }

// Works on a copy because the engine's record is const. TTraceRecord is an alias of
// TDataTraceRecord, so nothing changes layout: the four texts in the loop are converted in place
// and the other fields keep the engine's values.
TTraceRecord FromEngineTrace(const TDataTraceRecord& Record) {
  TTraceRecord converted = Record;
  for (std::string* text : {&converted.RemoteHost, &converted.RemoteAddress, &converted.RemoteService,
                            &converted.RemoteUser}) {
    *text = FromEngineText(*text);
  }
  return converted;
}

}  // namespace

// ---- Start and stop ---------------------------------------------------------------

void TNIMBRASession::StartRemote(TDataSession& Session) {
  // All settings are written before Connect, since the connection is opened with them. Nothing is
  // undone here when a step throws; the caller has to stop the session, which leads to StopRemote.
  TRemoteConnection& remote = Session.Remote();
  remote.SetIsEncrypted(FRemoteEncryption);
  // Passwords and the user name go through ToEngineText, while host, address and service are
  // handed over as they are. A new text setting has to be put on the right side of that split.
  remote.SetEncryptPassword(ToEngineText(FRemoteEncryptionPassword));
  TRemoteSettings& settings = remote.Settings();
  settings.Compression = FRemoteCompression;
  settings.Host = FRemoteHost;
  settings.Address = FRemoteAddress;
  settings.Port = FRemotePort;
  settings.Service = FRemoteService;
  settings.Tracing = FRemoteTrace;
  settings.Password = ToEngineText(FRemotePassword);
  settings.TimeOut = FRemoteTimeout;
  // The user name belongs to the engine session and not to the connection settings that hold the
  // password. CurrentRemoteUser reads it back from there.
  Session.SetUserName(ToEngineText(FRemoteUser));
  remote.SetPing(FRemotePing);
  remote.SetPingInterval(FRemotePingInterval);
  // Set before Connect on purpose: StopRemote returns early for a session that is not remote, so a
  // stop after a failed Connect or login still reaches Logout and the removal of the bridges.
  Session.SetIsRemote(true);
  remote.Connect();
  // Installed only after Connect, so connecting raises none of these events, but in place before
  // the login, whose traffic can already be reported.
  InstallBridges(Session);
  LogIn(remote);
  // Reached only after a login that did not throw, so the parameters are not sent for a refused
  // login.
  remote.SetSessionParams();
}

void TNIMBRASession::LogIn(TRemoteConnection& Remote) {
  // The login callback is registered for this one call only. InstallBridges leaves it out, so
  // outside LogIn the connection has no way to reach OnRemoteLogin.
  Remote.SetLoginCallback(this, &TNIMBRASession::LoginBridge);
  try {
    Remote.Login();
  } catch (...) {
    // The callback is cleared on the failing path as well as on the normal one below. The bare
    // throw passes on the same exception with its own type, so a silent abort stays silent for the
    // caller.
    Remote.SetLoginCallback(nullptr, nullptr);
    throw;
  }
  Remote.SetLoginCallback(nullptr, nullptr);
}

void TNIMBRASession::StopRemote(TDataSession& Session) {
  // A local session has had no bridges installed by StartRemote, so its connection object is left
  // alone.
  if (!Session.IsRemote()) return;
  // Logout comes first, while the bridges are still installed, so its traffic can still reach the
  // events. After RemoveBridges the engine session holds no pointer to this component from these
  // registrations.
  Session.Remote().Logout();
  RemoveBridges(Session);
}

void TNIMBRASession::InstallBridges(TDataSession& Session) {
  // Each registration pairs a static function with this component as a raw pointer. The component
  // therefore has to stay alive until RemoveBridges has run. A bridge added here needs its
  // counterpart there.
  TRemoteConnection& remote = Session.Remote();
  remote.SetSendCallback(this, &TNIMBRASession::SendProgressBridge);
  remote.SetReceiveCallback(this, &TNIMBRASession::ReceiveProgressBridge);
  remote.SetTraceCallback(this, &TNIMBRASession::TraceBridge);
  remote.SetTimeoutCallback(this, &TNIMBRASession::TimeoutBridge);
  remote.SetReconnectCallback(this, &TNIMBRASession::ReconnectBridge);
  // Procedure progress is registered on the engine session itself, not on its connection like the
  // five above, and has to be removed from the same place.
  Session.SetProcedureProgressCallback(this, &TNIMBRASession::ProcedureProgressBridge);
}

void TNIMBRASession::RemoveBridges(TDataSession& Session) {
  // Needs no component, hence static: it clears function and client data together, so no stale
  // pointer is left beside a null function.
  TRemoteConnection& remote = Session.Remote();
  remote.SetSendCallback(nullptr, nullptr);
  remote.SetReceiveCallback(nullptr, nullptr);
  remote.SetTraceCallback(nullptr, nullptr);
  remote.SetTimeoutCallback(nullptr, nullptr);
  remote.SetReconnectCallback(nullptr, nullptr);
  // LogIn already clears this on both of its ways out. Clearing it here too keeps the rule simple:
  // after this method no callback of the component remains.
  remote.SetLoginCallback(nullptr, nullptr);
  Session.SetProcedureProgressCallback(nullptr, nullptr);
}

// ---- Bridges ----------------------------------------------------------------------

bool TNIMBRASession::LoginBridge(void* ClientData, std::string& UserName, std::string& Password) {
  TNIMBRASession& self = SessionOf(ClientData);
  // The handler works on UTF-8 copies, so it never sees the engine's cp1252 texts and cannot
  // change them directly; its edits go back through the conversion below.
  std::string user = FromEngineText(UserName);
  std::string password = FromEngineText(Password);
  // Without a handler there is no dialog here: the missing dialog's answer.
  bool proceed = static_cast<bool>(self.OnRemoteLogin);
  // With a handler assigned, proceed starts as true, so a handler that only fills in user and
  // password and leaves Continue alone lets the login go on. It must set Continue to false to
  // refuse. This is the reverse of OnPassword, where Continue starts as False.
  if (self.OnRemoteLogin) self.OnRemoteLogin(self, user, password, proceed);
  // Both texts are written back whatever the answer is, so the engine has to go by the returned
  // value and not by whether the texts changed.
  UserName = ToEngineText(user);
  Password = ToEngineText(password);
  return proceed;
}

void TNIMBRASession::TimeoutBridge(void* ClientData, bool& StayConnected) {
  TNIMBRASession& self = SessionOf(ClientData);
  // StayConnected goes to the handler by reference with the engine's value in it. Without a
  // handler, or with one that does not touch it, the engine's own default stands.
  if (self.OnRemoteTimeout) self.OnRemoteTimeout(self, StayConnected);
}

void TNIMBRASession::SendProgressBridge(void* ClientData, int32_t NumBytes, uint16_t PercentDone) {
  TNIMBRASession& self = SessionOf(ClientData);
  // Byte count and percentage are passed on as they come, with no scaling or range check. The
  // handler runs inside the request, so a slow one delays the transfer.
  if (self.OnRemoteSendProgress) self.OnRemoteSendProgress(self, NumBytes, PercentDone);
}

void TNIMBRASession::ReceiveProgressBridge(void* ClientData, int32_t NumBytes, uint16_t PercentDone) {
  TNIMBRASession& self = SessionOf(ClientData);
  if (self.OnRemoteReceiveProgress) self.OnRemoteReceiveProgress(self, NumBytes, PercentDone);
}

void TNIMBRASession::TraceBridge(void* ClientData, const TDataTraceRecord& Record) {
  TNIMBRASession& self = SessionOf(ClientData);
  // The record is copied and converted only when a handler is assigned. The handler receives a
  // reference to a temporary that ends with the call, so it must copy the record to keep it.
  if (self.OnRemoteTrace) self.OnRemoteTrace(self, FromEngineTrace(Record));
}

void TNIMBRASession::ReconnectBridge(void* ClientData, bool& Continue, bool& StopAsking) {
  TNIMBRASession& self = SessionOf(ClientData);
  // Both answers keep the engine's initial values unless the handler changes them, so a missing
  // handler means the engine's defaults apply.
  if (self.OnRemoteReconnect) self.OnRemoteReconnect(self, Continue, StopAsking);
}

void TNIMBRASession::ProcedureProgressBridge(void* ClientData, const std::string& Status, uint16_t PercentDone,
                                             bool& Abort) {
  TNIMBRASession& self = SessionOf(ClientData);
  // Status is a converted temporary, valid only during the event. Abort is the engine's own flag,
  // so setting it takes effect without a return value.
  if (self.OnRemoteProcedureProgress) self.OnRemoteProcedureProgress(self, FromEngineText(Status), PercentDone, Abort);
}

// ---- The remote session's state -------------------------------------------------------

std::string TNIMBRASession::CurrentRemoteUser() const {
  // Reads FHandle and not Handle(), because Handle() would start a stopped session just to answer
  // a query. There is no test for a remote session, so an active local one also reports the name
  // its engine session holds.
  return Active() ? FromEngineText(FHandle.load()->UserName()) : std::string();
}

int32_t TNIMBRASession::CurrentRemoteID() const {
  // The order of the tests matters: FHandle is null while the session is stopped, and the short
  // circuit keeps it from being dereferenced then.
  if (!Active() || !FHandle.load()->IsRemote()) return 0;
  return FHandle.load()->Remote().RemoteID();
}

std::string TNIMBRASession::CurrentServerUser() const {
  // An ordinary client session has a user name too, but reads as empty here, because only a
  // session running inside an engine counts. CurrentRemoteUser is the one to use for a client.
  if (!Active() || !FHandle.load()->InsideEngine()) return {};
  return FromEngineText(FHandle.load()->UserName());
}

std::string TNIMBRASession::CurrentServerUserAddress() const {
  if (!Active() || !FHandle.load()->InsideEngine()) return {};
  // The address is returned as the engine holds it, without the text conversion applied to the
  // user name.
  return FHandle.load()->Address();
}

// ---- Server procedures ------------------------------------------------------------

void TNIMBRASession::CallRemoteProcedure(const std::string& ProcedureName) {
  // The inactive check comes first, then the count, then the test for a remote session. So 1023
  // parameters pass, and 1024 raise the error even on a local session, where the call would
  // otherwise do nothing.
  CheckActiveSession();
  if (FRemoteParams.Count() > kMaxRemoteProcedureParams) throw plat::EDatabaseError(kTooManyRemoteParams);
  if (!FHandle.load()->IsRemote()) return;
  // Packing makes a separate copy of the parameters, so an exception from the request leaves
  // FRemoteParams as the caller filled them.
  const TPackedParams input = PackParams(FRemoteParams);
  const TPackedParams output = Administration().CallRemoteProcedure(ToEngineText(ProcedureName), input);
  // The input is gone after this. A caller that repeats the call has to fill the parameters again,
  // or it sends the previous output as input.
  UnpackParams(output, FRemoteParams);
}

void TNIMBRASession::RemoveAllRemoteMemoryTables() {
  CheckActiveSession();
  // This operation goes straight to the connection and not through TRemoteAdministration, so it
  // has to make its own test for a remote session.
  if (FHandle.load()->IsRemote()) FHandle.load()->Remote().RemoveAllRemoteMemoryTables();
}

// ---- Remote administration ------------------------------------------------------------
// Each operation checks the session is active, then runs the engine
// session's operation (which does nothing on a local session) with its
// texts converted.

TRemoteAdministration TNIMBRASession::Administration() {
  // The check has to come before the dereference below, as FHandle is null on a stopped session.
  // Operations that go through here need no check of their own.
  CheckActiveSession();
  // A new object is built on the current engine session for each operation. It must not be kept
  // beyond that, since a stop ends the engine session it was built on.
  return TRemoteAdministration(*FHandle.load());
}

void TNIMBRASession::GetRemoteUserNames(plat::TStrings& List) {
  // Taken before FillList so that an inactive session raises its error while the caller's list is
  // still untouched. The other name lists below keep the same order.
  TRemoteAdministration admin = Administration();
  FillList(List, [&](plat::TStrings& L) { admin.GetRemoteUserNames(L); });
}

void TNIMBRASession::GetRemoteUser(const std::string& UserName, std::string& UserPassword,
                                   std::string& UserDescription, bool& IsAdministrator,
                                   uint16_t& MaxConnections) {
  TRemoteAdministration admin = Administration();
  TOutText password(UserPassword), description(UserDescription);
  // The record starts with the caller's current values. On a local session the engine does
  // nothing, so the same values come back and the out parameters stay unchanged.
  TRemoteUser user{password.Value, description.Value, IsAdministrator, MaxConnections};
  admin.GetRemoteUser(ToEngineText(UserName), user);
  password.Value = user.Password;
  description.Value = user.Description;
  password.Commit();
  description.Commit();
  // The flag and the limit are written only after the request has returned, so an exception leaves
  // the caller's two values as they were.
  IsAdministrator = user.IsAdministrator;
  MaxConnections = user.MaxConnections;
}

void TNIMBRASession::AddRemoteUser(const std::string& UserName, const std::string& UserPassword,
                                   const std::string& UserDescription, bool IsAdministrator,
                                   uint16_t MaxConnections) {
  // The braces fill the user record by position: password, description, administrator flag,
  // connection limit. Two texts stand side by side, so swapping them would still compile.
  Administration().AddRemoteUser(
      ToEngineText(UserName),
      {ToEngineText(UserPassword), ToEngineText(UserDescription), IsAdministrator, MaxConnections});
}

void TNIMBRASession::ModifyRemoteUser(const std::string& UserName, const std::string& UserPassword,
                                      const std::string& UserDescription, bool IsAdministrator,
                                      uint16_t MaxConnections) {
  // All four values are sent, whether changed or not. To change only the password,
  // ModifyRemoteUserPassword avoids having to know the others.
  Administration().ModifyRemoteUser(
      ToEngineText(UserName),
      {ToEngineText(UserPassword), ToEngineText(UserDescription), IsAdministrator, MaxConnections});
}

void TNIMBRASession::ModifyRemoteUserPassword(const std::string& UserName, const std::string& UserPassword) {
  Administration().ModifyRemoteUserPassword(ToEngineText(UserName), ToEngineText(UserPassword));
}

void TNIMBRASession::DeleteRemoteUser(const std::string& UserName) {
  Administration().DeleteRemoteUser(ToEngineText(UserName));
}

void TNIMBRASession::GetRemoteDatabaseNames(plat::TStrings& List) {
  TRemoteAdministration admin = Administration();
  FillList(List, [&](plat::TStrings& L) { admin.GetRemoteDatabaseNames(L); });
}

void TNIMBRASession::GetRemoteDatabase(const std::string& DatabaseName, std::string& DatabaseDescription,
                                       std::string& ServerPath) {
  TRemoteAdministration admin = Administration();
  // Only the description needs the detour through TOutText. ServerPath is handed to the engine
  // directly, so the result is written straight into the caller's string.
  TOutText description(DatabaseDescription);
  // A server path is a path: it passes unconverted.
  admin.GetRemoteDatabase(ToEngineText(DatabaseName), description.Value, ServerPath);
  description.Commit();
}

void TNIMBRASession::AddRemoteDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                                       const std::string& ServerPath) {
  // ServerPath goes out without ToEngineText, matching GetRemoteDatabase, so a path read there can
  // be passed back here byte for byte.
  Administration().AddRemoteDatabase(ToEngineText(DatabaseName), ToEngineText(DatabaseDescription), ServerPath);
}

void TNIMBRASession::ModifyRemoteDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                                          const std::string& ServerPath) {
  Administration().ModifyRemoteDatabase(ToEngineText(DatabaseName), ToEngineText(DatabaseDescription),
                                        ServerPath);
}

void TNIMBRASession::DeleteRemoteDatabase(const std::string& DatabaseName) {
  Administration().DeleteRemoteDatabase(ToEngineText(DatabaseName));
}

void TNIMBRASession::GetRemoteDatabaseUserNames(const std::string& DatabaseName, plat::TStrings& List) {
  TRemoteAdministration admin = Administration();
  FillList(List, [&](plat::TStrings& L) { admin.GetRemoteDatabaseUserNames(ToEngineText(DatabaseName), L); });
}

void TNIMBRASession::GetRemoteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                           TDatabaseRights& UserRights) {
  TRemoteAdministration admin = Administration();
  // The mask starts from the caller's rights and not from 0. When a local session leaves it
  // untouched, converting it back gives the rights the caller passed in instead of an empty set.
  int32_t mask = DatabaseRightsToMask(UserRights);
  admin.GetRemoteDatabaseUser(ToEngineText(DatabaseName), ToEngineText(AuthorizedUser), mask);
  // The engine's mask has 32 bits, the conversion takes 16: the cast drops the upper half, so
  // 0x00010003 would be read as 0x0003.
  UserRights = MaskToDatabaseRights(static_cast<uint16_t>(mask));
}

void TNIMBRASession::AddRemoteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                           const TDatabaseRights& RightsToAssign) {
  Administration().AddRemoteDatabaseUser(ToEngineText(DatabaseName), ToEngineText(AuthorizedUser),
                                         DatabaseRightsToMask(RightsToAssign));
}

void TNIMBRASession::ModifyRemoteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                              const TDatabaseRights& RightsToAssign) {
  // The mask is built from the whole set passed in, not from a difference to the present rights. A
  // caller that wants to add one right should read the set, extend it and send it back.
  Administration().ModifyRemoteDatabaseUser(ToEngineText(DatabaseName), ToEngineText(AuthorizedUser),
                                            DatabaseRightsToMask(RightsToAssign));
}

void TNIMBRASession::DeleteRemoteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser) {
  Administration().DeleteRemoteDatabaseUser(ToEngineText(DatabaseName), ToEngineText(AuthorizedUser));
}

void TNIMBRASession::GetRemoteProcedureNames(plat::TStrings& List) {
  TRemoteAdministration admin = Administration();
  FillList(List, [&](plat::TStrings& L) { admin.GetRemoteProcedureNames(L); });
}

void TNIMBRASession::GetRemoteProcedure(const std::string& ProcedureName, std::string& ProcedureDescription) {
  TRemoteAdministration admin = Administration();
  // Starts with the caller's text, so that a local session, which fills in nothing, gives the same
  // description back at Commit.
  TOutText description(ProcedureDescription);
  admin.GetRemoteProcedure(ToEngineText(ProcedureName), description.Value);
  description.Commit();
}

void TNIMBRASession::AddRemoteProcedure(const std::string& ProcedureName, const std::string& ProcedureDescription) {
  Administration().AddRemoteProcedure(ToEngineText(ProcedureName), ToEngineText(ProcedureDescription));
}

void TNIMBRASession::ModifyRemoteProcedure(const std::string& ProcedureName,
                                           const std::string& ProcedureDescription) {
  Administration().ModifyRemoteProcedure(ToEngineText(ProcedureName), ToEngineText(ProcedureDescription));
}

void TNIMBRASession::DeleteRemoteProcedure(const std::string& ProcedureName) {
  Administration().DeleteRemoteProcedure(ToEngineText(ProcedureName));
}

void TNIMBRASession::GetRemoteProcedureUserNames(const std::string& ProcedureName, plat::TStrings& List) {
  TRemoteAdministration admin = Administration();
  FillList(List, [&](plat::TStrings& L) { admin.GetRemoteProcedureUserNames(ToEngineText(ProcedureName), L); });
}

void TNIMBRASession::GetRemoteProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                                            TProcedureRights& UserRights) {
  TRemoteAdministration admin = Administration();
  // Same seeding as for database rights, but procedure rights have their own pair of conversions.
  // The two kinds of mask must not be mixed, although both travel as a plain integer.
  int32_t mask = ProcedureRightsToMask(UserRights);
  admin.GetRemoteProcedureUser(ToEngineText(ProcedureName), ToEngineText(AuthorizedUser), mask);
  UserRights = MaskToProcedureRights(static_cast<uint16_t>(mask));
}

void TNIMBRASession::AddRemoteProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                                            const TProcedureRights& RightsToAssign) {
  Administration().AddRemoteProcedureUser(ToEngineText(ProcedureName), ToEngineText(AuthorizedUser),
                                          ProcedureRightsToMask(RightsToAssign));
}

void TNIMBRASession::ModifyRemoteProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                                               const TProcedureRights& RightsToAssign) {
  Administration().ModifyRemoteProcedureUser(ToEngineText(ProcedureName), ToEngineText(AuthorizedUser),
                                             ProcedureRightsToMask(RightsToAssign));
}

void TNIMBRASession::DeleteRemoteProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser) {
  Administration().DeleteRemoteProcedureUser(ToEngineText(ProcedureName), ToEngineText(AuthorizedUser));
}

void TNIMBRASession::GetRemoteEventNames(plat::TStrings& List) {
  TRemoteAdministration admin = Administration();
  FillList(List, [&](plat::TStrings& L) { admin.GetRemoteEventNames(L); });
}

void TNIMBRASession::GetRemoteEvent(const std::string& EventName, TRemoteEvent& Event) {
  TRemoteAdministration admin = Administration();
  TOutText description(Event.EventDescription);
  // The copy carries the caller's other fields into the request, so those the engine does not fill
  // keep their values, as on a local session.
  TServerEvent engine_event = Event;
  engine_event.EventDescription = description.Value;
  admin.GetRemoteEvent(ToEngineText(EventName), engine_event);
  // The engine's text is moved out to the holder, which leaves the string in engine_event with
  // unspecified content. The next line has to refill it before the whole event is assigned.
  description.Value = std::move(engine_event.EventDescription);
  // Puts the caller's old text back, so that the assignment below does not alter the description
  // and Commit alone decides about it. With "A" in Event and "B" from the server, the holder has
  // "B", Event still has "A" after the assignment, and Commit then brings in "B".
  engine_event.EventDescription = Event.EventDescription;
  Event = std::move(engine_event);
  description.Commit();
}

void TNIMBRASession::AddRemoteEvent(const std::string& EventName, const TRemoteEvent& Event) {
  // ToEngineEvent makes a converted copy, so the caller's event keeps its UTF-8 texts and can be
  // used again.
  Administration().AddRemoteEvent(ToEngineText(EventName), ToEngineEvent(Event));
}

void TNIMBRASession::ModifyRemoteEvent(const std::string& EventName, const TRemoteEvent& Event) {
  Administration().ModifyRemoteEvent(ToEngineText(EventName), ToEngineEvent(Event));
}

void TNIMBRASession::DeleteRemoteEvent(const std::string& EventName) {
  Administration().DeleteRemoteEvent(ToEngineText(EventName));
}

void TNIMBRASession::GetRemoteConfig(TRemoteConfig& Config, plat::TStrings& AuthorizedAddresses,
                                     plat::TStrings& BlockedAddresses) {
  TRemoteAdministration admin = Administration();
  // The engine fills these local lists in its own encoding. The caller's lists are written only
  // after the request has succeeded, so an exception leaves them alone. Config has no such buffer:
  // it is passed directly.
  plat::TStringList authorized, blocked;
  admin.GetRemoteConfig(Config, authorized, blocked);
  FromEngineList(authorized, AuthorizedAddresses);
  FromEngineList(blocked, BlockedAddresses);
}

void TNIMBRASession::ModifyRemoteConfig(const TRemoteConfig& Config, const plat::TStrings& AuthorizedAddresses,
                                        const plat::TStrings& BlockedAddresses) {
  TRemoteAdministration admin = Administration();
  // The caller's lists are const and hold UTF-8, so converted copies are sent. Both lists always
  // go along with Config, which means that an empty list is sent as empty and not as unchanged.
  plat::TStringList authorized, blocked;
  ToEngineList(AuthorizedAddresses, authorized);
  ToEngineList(BlockedAddresses, blocked);
  admin.ModifyRemoteConfig(Config, authorized, blocked);
}

int32_t TNIMBRASession::GetRemoteLogCount() { return Administration().GetRemoteLogCount(); }

TDataLogRecord TNIMBRASession::GetRemoteLogRecord(int32_t Number) {
  TDataLogRecord record = Administration().GetRemoteLogRecord(Number);
  // Converts the texts in the returned copy in place, which also covers the zero-filled record of
  // a local session.
  FromEngineLogRecord(record);
  return record;
}

void TNIMBRASession::StartRemoteServer() { Administration().StartRemoteServer(); }
void TNIMBRASession::StopRemoteServer() { Administration().StopRemoteServer(); }

std::string TNIMBRASession::GetRemoteEngineVersion() {
  // Created even though a local session does not use it: its check raises the inactive error
  // before the next line dereferences FHandle.
  TRemoteAdministration admin = Administration();
  return FHandle.load()->IsRemote() ? admin.GetRemoteEngineVersion() : std::string();
}

plat::TDateTime TNIMBRASession::GetRemoteDateTime() { return Administration().GetRemoteDateTime(); }
plat::TDateTime TNIMBRASession::GetRemoteUTCDateTime() { return Administration().GetRemoteUTCDateTime(); }
int64_t TNIMBRASession::GetRemoteUpTime() { return Administration().GetRemoteUpTime(); }
double TNIMBRASession::GetRemoteMemoryUsage() { return Administration().GetRemoteMemoryUsage(); }

std::string TNIMBRASession::GetRemoteServerName() {
  // Server name and description are texts and are converted. The main and admin addresses below
  // are returned as the engine gives them.
  return FromEngineText(Administration().GetRemoteServerName());
}

std::string TNIMBRASession::GetRemoteServerDescription() {
  return FromEngineText(Administration().GetRemoteServerDescription());
}

std::string TNIMBRASession::GetRemoteMainAddress() { return Administration().GetRemoteMainAddress(); }
int32_t TNIMBRASession::GetRemoteMainPort() { return Administration().GetRemoteMainPort(); }
int32_t TNIMBRASession::GetRemoteMainThreadCacheSize() { return Administration().GetRemoteMainThreadCacheSize(); }
std::string TNIMBRASession::GetRemoteAdminAddress() { return Administration().GetRemoteAdminAddress(); }
int32_t TNIMBRASession::GetRemoteAdminPort() { return Administration().GetRemoteAdminPort(); }
int32_t TNIMBRASession::GetRemoteAdminThreadCacheSize() { return Administration().GetRemoteAdminThreadCacheSize(); }
int32_t TNIMBRASession::GetRemoteSessionCount() { return Administration().GetRemoteSessionCount(); }
int32_t TNIMBRASession::GetRemoteConnectedSessionCount() {
  return Administration().GetRemoteConnectedSessionCount();
}

bool TNIMBRASession::GetRemoteSessionInfo(int32_t SessionNum, TRemoteSessionInfo& Info) {
  TRemoteAdministration admin = Administration();
  // A local buffer, so that a failed lookup cannot leave Info half filled. Only the user name is
  // converted before the copy; the other fields arrive as the engine set them.
  TServerSessionInfo engine_info;
  if (!admin.GetRemoteSessionInfo(SessionNum, engine_info)) return false;
  engine_info.UserName = FromEngineText(engine_info.UserName);
  Info = engine_info;
  return true;
}

bool TNIMBRASession::DisconnectRemoteSession(int32_t SessionID) {
  return Administration().DisconnectRemoteSession(SessionID);
}

bool TNIMBRASession::RemoveRemoteSession(int32_t SessionID) {
  return Administration().RemoveRemoteSession(SessionID);
}

}  // namespace nimbra
