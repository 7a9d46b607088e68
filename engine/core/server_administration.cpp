// Without a server object every operation has nothing to act on: lists are
// cleared, numbers are 0, Booleans false, and nothing else changes. With one,
// each forwards to the server and turns a refusal into its engine error:
//
//   operation                      refusal codes, in the order checked
//   users                          11290 empty name (add), 11292 exists, 11291 unknown
//   databases                      11293 empty, reserved or unusable path,
//                                  11295 exists, 11294 unknown
//   database users                 11294 unknown database, 11298 listed, 11297 not listed
//   procedures                     11299 empty name (add), 11301 exists, 11300 unknown
//   procedure users                11300 unknown procedure, 11304 listed, 11303 not listed
//   scheduled events               11305 empty name (add), 11307 exists, 11306 unknown
#include "engine/core/server_administration.h"

#include "engine/storage/error_codes.h"
#include "engine/core/server_host.h"
#include "engine/util/locale_compare.h"

namespace nimbra {
namespace {

constexpr uint16_t kProcedureNameInvalid = 11299;
constexpr uint16_t kProcedureUnknown = 11300;
constexpr uint16_t kProcedureExists = 11301;
constexpr uint16_t kProcedureUserUnknown = 11303;
constexpr uint16_t kProcedureUserExists = 11304;
constexpr uint16_t kEventNameInvalid = 11305;
constexpr uint16_t kEventUnknown = 11306;
constexpr uint16_t kEventExists = 11307;
// Floor that ModifyServerConfig puts under ConnectTimeout before the settings reach the server.
constexpr uint16_t kMinimumConnectTimeout = 60;

// Replaces the content of List and keeps the server's order. Callers run it after the server call
// has succeeded, so a list is filled completely or not at all.
void FillList(const TServerNameList& Names, plat::TStrings& List) {
  List.Clear();
  for (const std::string& name : Names) List.Add(name);
}

// The way back from FillList: copies the strings by index into the list type the server object
// takes, duplicates and empty entries included.
TServerNameList NamesOf(const plat::TStrings& List) {
  TServerNameList names;
  for (int i = 0; i < List.Count(); ++i) names.push_back(List.Strings(i));
  return names;
}

// An empty name counts as reserved, so one test covers both refusals. The comparison ignores case
// and takes the whole name: "MEMORY" is refused, "Memory2" is not.
bool ReservedDatabaseName(std::string_view Name) {
  return Name.empty() || SameTextIgnoreCase(Name, "Memory") || SameTextIgnoreCase(Name, "Remote_Query");
}

}  // namespace

// Dereferences the pointer without a test, so every caller checks ServerHost() for null first.
TServerHost& TServerAdministration::Server() const { return *ServerHost(); }

// Turns the server's yes or no into an engine error. Done is already evaluated when this runs, so
// the server call has happened by then; callers rely on a refusal not returning, since the lines
// after it use the results. Details is built on success as well.
void TServerAdministration::RaiseUnless(bool Done, uint16_t ErrorCode, const TErrorDetails& Details) const {
  if (!Done) RaiseAdministrationError(ErrorCode, Details);
}

// ---- Users ----------------------------------------------------------------------

void TServerAdministration::GetServerUserNames(plat::TStrings& List) {
  // Cleared before the null test, so that without a server the caller sees an empty list and not
  // the names of an earlier call. The other list getters keep the same order.
  List.Clear();
  if (ServerHost() == nullptr) return;
  TServerNameList names;
  Server().GetUserList(names);
  FillList(names, List);
}

void TServerAdministration::GetServerUser(std::string_view UserName, std::string& UserPassword,
                                          std::string& UserDescription, bool& IsAdministrator,
                                          uint16_t& MaxConnections) {
  // Without a server the four output parameters keep what the caller put in them, so a caller that
  // may run without one should set them beforehand.
  if (ServerHost() == nullptr) return;
  // The server fills a local structure, and the outputs are assigned after the refusal check. An
  // unknown user therefore leaves all four as they were.
  TServerUserFields fields;
  RaiseUnless(Server().GetUser(std::string(UserName), fields),
              NIMBRA_REMOTENOUSER, {.UserName = std::string(UserName)});
  UserPassword = fields.Password;
  UserDescription = fields.Description;
  IsAdministrator = fields.Administrator;
  MaxConnections = fields.MaxConnections;
}

void TServerAdministration::AddServerUser(std::string_view UserName, std::string_view UserPassword,
                                          std::string_view UserDescription, bool IsAdministrator,
                                          uint16_t MaxConnections) {
  if (ServerHost() == nullptr) return;
  // Tested before the server is asked, so an empty name gets its own code and is not reported as a
  // duplicate. There is no name to put into the details.
  if (UserName.empty()) RaiseAdministrationError(NIMBRA_REMOTEINVUSER, {});
  // The values are matched by position: password, description, administrator flag, connection
  // limit. The first two are both strings, so swapping them would still compile.
  const TServerUserFields fields{std::string(UserPassword), std::string(UserDescription), IsAdministrator,
                                 MaxConnections};
  RaiseUnless(Server().AddUser(std::string(UserName), fields),
              NIMBRA_REMOTEDUPUSER, {.UserName = std::string(UserName)});
}

void TServerAdministration::ModifyServerUser(std::string_view UserName, std::string_view UserPassword,
                                             std::string_view UserDescription, bool IsAdministrator,
                                             uint16_t MaxConnections) {
  if (ServerHost() == nullptr) return;
  // All four values are sent together, with no way to mark one as unchanged. To alter just the
  // description, read the user with GetServerUser first and pass the other three back.
  const TServerUserFields fields{std::string(UserPassword), std::string(UserDescription), IsAdministrator,
                                 MaxConnections};
  RaiseUnless(Server().ModifyUser(std::string(UserName), fields),
              NIMBRA_REMOTENOUSER, {.UserName = std::string(UserName)});
}

void TServerAdministration::ModifyServerUserPassword(std::string_view UserName, std::string_view UserPassword) {
  if (ServerHost() == nullptr) return;
  // Sends the name and the new password alone, so the caller need not know the description, the
  // administrator flag or the connection limit as it does for ModifyServerUser.
  RaiseUnless(Server().ModifyUserPassword(std::string(UserName), std::string(UserPassword)),
              NIMBRA_REMOTENOUSER, {.UserName = std::string(UserName)});
}

void TServerAdministration::DeleteServerUser(std::string_view UserName) {
  if (ServerHost() == nullptr) return;
  // An empty name is not singled out here as it is when adding: it goes to the server like any
  // other, and a refusal is reported as an unknown user.
  RaiseUnless(Server().DeleteUser(std::string(UserName)), NIMBRA_REMOTENOUSER, {.UserName = std::string(UserName)});
}

// ---- Databases and their users ------------------------------------------------------

void TServerAdministration::GetServerDatabaseNames(plat::TStrings& List) {
  List.Clear();
  if (ServerHost() == nullptr) return;
  TServerNameList names;
  Server().GetDatabaseList(names);
  FillList(names, List);
}

void TServerAdministration::GetServerDatabase(std::string_view DatabaseName, std::string& DatabaseDescription,
                                              std::string& ServerPath) {
  if (ServerHost() == nullptr) return;
  // Both outputs go straight to the server object, without the local copy GetServerUser uses, so
  // this method does not itself guarantee their content after a refusal.
  RaiseUnless(Server().GetDatabase(std::string(DatabaseName), DatabaseDescription, ServerPath),
              NIMBRA_REMOTENODB, {.DatabaseName = std::string(DatabaseName)});
}

void TServerAdministration::AddServerDatabase(std::string_view DatabaseName, std::string_view DatabaseDescription,
                                              std::string_view ServerPath) {
  if (ServerHost() == nullptr) return;
  const std::string name(DatabaseName);
  // The reserved names are refused here, before the server sees them, with the same code that an
  // unusable path gets below.
  if (ReservedDatabaseName(DatabaseName)) RaiseAdministrationError(NIMBRA_REMOTEINVDB, {.DatabaseName = name});
  // Starts as false so that a refusal in which the server does not blame the path is read as a
  // name that exists. For a new name with an unusable path the flag comes back true and the code
  // is 11293; for a second "Sales" it stays false and the code is 11295.
  bool directory_error = false;
  if (Server().AddDatabase(name, std::string(DatabaseDescription), std::string(ServerPath), directory_error)) return;
  RaiseAdministrationError(directory_error ? NIMBRA_REMOTEINVDB : NIMBRA_REMOTEDUPDB, {.DatabaseName = name});
}

void TServerAdministration::ModifyServerDatabase(std::string_view DatabaseName, std::string_view DatabaseDescription,
                                                 std::string_view ServerPath) {
  if (ServerHost() == nullptr) return;
  const std::string name(DatabaseName);
  // Same scheme as in AddServerDatabase, but a refusal that does not blame the path means here
  // that the database is unknown. The reserved names are not tested; such a name simply goes to
  // the server.
  bool directory_error = false;
  if (Server().ModifyDatabase(name, std::string(DatabaseDescription), std::string(ServerPath), directory_error)) {
    return;
  }
  RaiseAdministrationError(directory_error ? NIMBRA_REMOTEINVDB : NIMBRA_REMOTENODB, {.DatabaseName = name});
}

void TServerAdministration::DeleteServerDatabase(std::string_view DatabaseName) {
  if (ServerHost() == nullptr) return;
  RaiseUnless(Server().DeleteDatabase(std::string(DatabaseName)),
              NIMBRA_REMOTENODB, {.DatabaseName = std::string(DatabaseName)});
}

void TServerAdministration::GetServerDatabaseUserNames(std::string_view DatabaseName, plat::TStrings& List) {
  // The list is emptied before the server is asked, so after an unknown database the caller holds
  // an empty list, not the users of the database queried before.
  List.Clear();
  if (ServerHost() == nullptr) return;
  TServerNameList names;
  RaiseUnless(Server().GetDatabaseUserList(std::string(DatabaseName), names),
              NIMBRA_REMOTENODB, {.DatabaseName = std::string(DatabaseName)});
  FillList(names, List);
}

namespace {

// The database must exist before its user list is asked about.
bool DatabaseExists(const TServerHost& Server, const std::string& DatabaseName) {
  // Both strings are thrown away. The lookup is made for its result alone, which tells whether the
  // name is known.
  std::string description, path;
  return Server.GetDatabase(DatabaseName, description, path);
}

// Same probe for procedures: the description is read and dropped. The procedure user methods call
// it first, so that a missing procedure and a missing user get different codes.
bool ProcedureExists(const TServerHost& Server, const std::string& ProcedureName) {
  std::string description;
  return Server.GetProcedure(ProcedureName, description);
}

}  // namespace

void TServerAdministration::GetServerDatabaseUser(std::string_view DatabaseName, std::string_view AuthorizedUser,
                                                  uint16_t& UserRights) {
  if (ServerHost() == nullptr) return;
  // Built once because both checks below report it. Its strings also serve as the arguments of the
  // server calls, so the error names exactly what was asked for.
  const TErrorDetails details{.UserName = std::string(AuthorizedUser), .DatabaseName = std::string(DatabaseName)};
  // The user lookup answers with a single bool and could not say which of the two names was
  // missing. With both unknown, this check wins and the code is 11294, not 11297.
  RaiseUnless(DatabaseExists(Server(), details.DatabaseName), NIMBRA_REMOTENODB, details);
  // The server object reports rights in 32 bits while this interface carries 16, hence the local
  // and the cast below. Rights assigned through the methods here are 16 bits wide and pass the
  // cast unchanged. UserRights is written last, so a refusal leaves it alone.
  uint32_t rights = 0;
  RaiseUnless(Server().GetDatabaseUser(details.DatabaseName, details.UserName, rights), NIMBRA_REMOTENODBUSER, details);
  UserRights = static_cast<uint16_t>(rights);
}

void TServerAdministration::AddServerDatabaseUser(std::string_view DatabaseName, std::string_view AuthorizedUser,
                                                  uint16_t RightsToAssign) {
  if (ServerHost() == nullptr) return;
  const TErrorDetails details{.UserName = std::string(AuthorizedUser), .DatabaseName = std::string(DatabaseName)};
  // With the database known to exist, a refusal by the next call can be reported as a user who is
  // already listed.
  RaiseUnless(DatabaseExists(Server(), details.DatabaseName), NIMBRA_REMOTENODB, details);
  RaiseUnless(Server().AddDatabaseUser(details.DatabaseName, details.UserName, RightsToAssign),
              NIMBRA_REMOTEDUPDBUSER, details);
}

void TServerAdministration::ModifyServerDatabaseUser(std::string_view DatabaseName, std::string_view AuthorizedUser,
                                                     uint16_t RightsToAssign) {
  if (ServerHost() == nullptr) return;
  const TErrorDetails details{.UserName = std::string(AuthorizedUser), .DatabaseName = std::string(DatabaseName)};
  RaiseUnless(DatabaseExists(Server(), details.DatabaseName), NIMBRA_REMOTENODB, details);
  // Passes the complete new set of rights, not a difference. To add one right, read the current
  // value with GetServerDatabaseUser, combine the two and send the result.
  RaiseUnless(Server().ModifyDatabaseUser(details.DatabaseName, details.UserName, RightsToAssign),
              NIMBRA_REMOTENODBUSER, details);
}

void TServerAdministration::DeleteServerDatabaseUser(std::string_view DatabaseName, std::string_view AuthorizedUser) {
  if (ServerHost() == nullptr) return;
  const TErrorDetails details{.UserName = std::string(AuthorizedUser), .DatabaseName = std::string(DatabaseName)};
  // Checked first here too, so deleting from a database that is gone reports the database and not
  // the user.
  RaiseUnless(DatabaseExists(Server(), details.DatabaseName), NIMBRA_REMOTENODB, details);
  RaiseUnless(Server().DeleteDatabaseUser(details.DatabaseName, details.UserName), NIMBRA_REMOTENODBUSER, details);
}

// ---- Procedures and their users ----------------------------------------------------

void TServerAdministration::GetServerProcedureNames(plat::TStrings& List) {
  List.Clear();
  if (ServerHost() == nullptr) return;
  TServerNameList names;
  Server().GetProcedureList(names);
  FillList(names, List);
}

void TServerAdministration::GetServerProcedure(std::string_view ProcedureName, std::string& ProcedureDescription) {
  if (ServerHost() == nullptr) return;
  // The description is handed to the server object directly; without a server it keeps the
  // caller's value.
  RaiseUnless(Server().GetProcedure(std::string(ProcedureName), ProcedureDescription),
              kProcedureUnknown, {.ProcedureName = std::string(ProcedureName)});
}

void TServerAdministration::AddServerProcedure(std::string_view ProcedureName, std::string_view ProcedureDescription) {
  if (ServerHost() == nullptr) return;
  const TErrorDetails details{.ProcedureName = std::string(ProcedureName)};
  // Has to come before the server call: past this point each refusal is reported as a procedure
  // that exists, which would mislead for an empty name.
  if (ProcedureName.empty()) RaiseAdministrationError(kProcedureNameInvalid, details);
  RaiseUnless(Server().AddProcedure(details.ProcedureName, std::string(ProcedureDescription)),
              kProcedureExists, details);
}

void TServerAdministration::ModifyServerProcedure(std::string_view ProcedureName,
                                                  std::string_view ProcedureDescription) {
  if (ServerHost() == nullptr) return;
  // The name is the key and there is no parameter for a new one, so this changes the description
  // and cannot rename a procedure.
  RaiseUnless(Server().ModifyProcedure(std::string(ProcedureName), std::string(ProcedureDescription)),
              kProcedureUnknown, {.ProcedureName = std::string(ProcedureName)});
}

void TServerAdministration::DeleteServerProcedure(std::string_view ProcedureName) {
  if (ServerHost() == nullptr) return;
  RaiseUnless(Server().DeleteProcedure(std::string(ProcedureName)),
              kProcedureUnknown, {.ProcedureName = std::string(ProcedureName)});
}

void TServerAdministration::GetServerProcedureUserNames(std::string_view ProcedureName, plat::TStrings& List) {
  List.Clear();
  if (ServerHost() == nullptr) return;
  TServerNameList names;
  // The names are gathered in a local list and copied after the check, so a refusal leaves List in
  // the cleared state set above.
  RaiseUnless(Server().GetProcedureUserList(std::string(ProcedureName), names),
              kProcedureUnknown, {.ProcedureName = std::string(ProcedureName)});
  FillList(names, List);
}

void TServerAdministration::GetServerProcedureUser(std::string_view ProcedureName, std::string_view AuthorizedUser,
                                                   uint16_t& UserRights) {
  if (ServerHost() == nullptr) return;
  const TErrorDetails details{.UserName = std::string(AuthorizedUser), .ProcedureName = std::string(ProcedureName)};
  // The order matters as it does for databases: for an unknown procedure the code is 11300 even if
  // the user is unknown as well.
  RaiseUnless(ProcedureExists(Server(), details.ProcedureName), kProcedureUnknown, details);
  uint32_t rights = 0;
  RaiseUnless(Server().GetProcedureUser(details.ProcedureName, details.UserName, rights),
              kProcedureUserUnknown, details);
  // Narrowed as in GetServerDatabaseUser, and reached only when both the procedure and the user
  // were found.
  UserRights = static_cast<uint16_t>(rights);
}

void TServerAdministration::AddServerProcedureUser(std::string_view ProcedureName, std::string_view AuthorizedUser,
                                                   uint16_t RightsToAssign) {
  if (ServerHost() == nullptr) return;
  const TErrorDetails details{.UserName = std::string(AuthorizedUser), .ProcedureName = std::string(ProcedureName)};
  RaiseUnless(ProcedureExists(Server(), details.ProcedureName), kProcedureUnknown, details);
  // The procedure was found just above, so a refusal is taken to mean that the user is already
  // listed.
  RaiseUnless(Server().AddProcedureUser(details.ProcedureName, details.UserName, RightsToAssign),
              kProcedureUserExists, details);
}

void TServerAdministration::ModifyServerProcedureUser(std::string_view ProcedureName, std::string_view AuthorizedUser,
                                                      uint16_t RightsToAssign) {
  if (ServerHost() == nullptr) return;
  const TErrorDetails details{.UserName = std::string(AuthorizedUser), .ProcedureName = std::string(ProcedureName)};
  RaiseUnless(ProcedureExists(Server(), details.ProcedureName), kProcedureUnknown, details);
  // Here a refusal means the opposite of the one in AddServerProcedureUser: the user must already
  // be listed for the rights to be changed.
  RaiseUnless(Server().ModifyProcedureUser(details.ProcedureName, details.UserName, RightsToAssign),
              kProcedureUserUnknown, details);
}

void TServerAdministration::DeleteServerProcedureUser(std::string_view ProcedureName,
                                                      std::string_view AuthorizedUser) {
  if (ServerHost() == nullptr) return;
  const TErrorDetails details{.UserName = std::string(AuthorizedUser), .ProcedureName = std::string(ProcedureName)};
  RaiseUnless(ProcedureExists(Server(), details.ProcedureName), kProcedureUnknown, details);
  RaiseUnless(Server().DeleteProcedureUser(details.ProcedureName, details.UserName), kProcedureUserUnknown, details);
}

// ---- Scheduled events ------------------------------------------------------------------

void TServerAdministration::GetServerEventNames(plat::TStrings& List) {
  List.Clear();
  if (ServerHost() == nullptr) return;
  TServerNameList names;
  Server().GetEventList(names);
  FillList(names, List);
}

void TServerAdministration::GetServerEvent(std::string_view EventName, TServerEvent& Event) {
  if (ServerHost() == nullptr) return;
  // The server object writes into the caller's Event itself. The name travels as a separate
  // argument and is what the error reports.
  RaiseUnless(Server().GetEvent(std::string(EventName), Event), kEventUnknown, {.EventName = std::string(EventName)});
}

void TServerAdministration::AddServerEvent(std::string_view EventName, const TServerEvent& Event) {
  if (ServerHost() == nullptr) return;
  // Without this test an empty name that the server refused would be reported as an event that
  // exists.
  if (EventName.empty()) RaiseAdministrationError(kEventNameInvalid, {});
  RaiseUnless(Server().AddEvent(std::string(EventName), Event), kEventExists, {.EventName = std::string(EventName)});
}

void TServerAdministration::ModifyServerEvent(std::string_view EventName, const TServerEvent& Event) {
  if (ServerHost() == nullptr) return;
  // Takes a whole event, not single changes. To alter one setting, fetch the event with
  // GetServerEvent, edit it and pass it back under the same name.
  RaiseUnless(Server().ModifyEvent(std::string(EventName), Event),
              kEventUnknown, {.EventName = std::string(EventName)});
}

void TServerAdministration::DeleteServerEvent(std::string_view EventName) {
  if (ServerHost() == nullptr) return;
  RaiseUnless(Server().DeleteEvent(std::string(EventName)), kEventUnknown, {.EventName = std::string(EventName)});
}

// ---- Settings --------------------------------------------------------------------------

void TServerAdministration::GetServerConfig(TServerConfig& Config, plat::TStrings& AuthorizedAddresses,
                                            plat::TStrings& BlockedAddresses) {
  // Both address lists are emptied even without a server, while Config is then left untouched; a
  // caller cannot take its content as read from a server in that case.
  AuthorizedAddresses.Clear();
  BlockedAddresses.Clear();
  if (ServerHost() == nullptr) return;
  TServerNameList authorized, blocked;
  // The server object works with its own list type, so the addresses arrive in locals and are
  // copied into the caller's lists afterwards.
  Server().GetServerConfig(Config, authorized, blocked);
  FillList(authorized, AuthorizedAddresses);
  FillList(blocked, BlockedAddresses);
}

void TServerAdministration::ModifyServerConfig(const TServerConfig& Config, const plat::TStrings& AuthorizedAddresses,
                                               const plat::TStrings& BlockedAddresses) {
  if (ServerHost() == nullptr) return;
  // Config is const, so the limit is applied to a copy. The caller's structure keeps the value it
  // asked for, and GetServerConfig has to be called to see the settings the server reports.
  TServerConfig config = Config;
  // Small values are raised, not refused: 10 becomes 60 without an error, while 60 and 300 pass
  // unchanged.
  if (config.ConnectTimeout < kMinimumConnectTimeout) config.ConnectTimeout = kMinimumConnectTimeout;
  Server().ModifyServerConfig(config, NamesOf(AuthorizedAddresses), NamesOf(BlockedAddresses));
  // The timer is set by a separate call, made after the settings are handed over and using the
  // same copy. The interval is scaled by 1000, so 30 becomes 30000. The braces make the
  // multiplication run in at least 32 bits and would reject a field type that int32_t cannot hold.
  Server().SetDeadSessionTimerInterval(int32_t{config.DeadSessionInterval} * 1000);
}

// ---- Listeners, status and sessions -------------------------------------------------------

void TServerAdministration::StartAdminServer() {
  // The four start and stop methods do nothing without a server and pass on no result, so a caller
  // learns nothing from the return itself.
  if (ServerHost() != nullptr) Server().StartAdminServer();
}
void TServerAdministration::StopAdminServer() {
  if (ServerHost() != nullptr) Server().StopAdminServer();
}
void TServerAdministration::StartMainServer() {
  if (ServerHost() != nullptr) Server().StartMainServer();
}
void TServerAdministration::StopMainServer() {
  if (ServerHost() != nullptr) Server().StopMainServer();
}

plat::TDateTime TServerAdministration::GetServerUTCDateTime() {
  return ServerHost() != nullptr ? Server().GetUTCDateTime() : 0;
}
// 0 is also what a missing server gives, so it does not prove that a server has just started. The
// same holds for the other figures here: a session count of 0 can mean no sessions or no server.
int64_t TServerAdministration::GetServerUpTime() { return ServerHost() != nullptr ? Server().GetUpTime() : 0; }
double TServerAdministration::GetServerMemoryUsage() {
  return ServerHost() != nullptr ? Server().GetMemoryUsage() : 0;
}
int32_t TServerAdministration::GetServerSessionCount() {
  return ServerHost() != nullptr ? Server().GetServerSessionCount() : 0;
}
int32_t TServerAdministration::GetServerConnectedSessionCount() {
  return ServerHost() != nullptr ? Server().GetConnectedServerSessionCount() : 0;
}
// The null test must stand on the left: && skips the right side when it fails, so Server() does
// not dereference a null pointer. Info is then left as it was. Unlike the lookups by name above, a
// miss is returned as false and raises no error.
bool TServerAdministration::GetServerSessionInfo(int32_t SessionNum, TServerSessionInfo& Info) {
  return ServerHost() != nullptr && Server().GetServerSessionInfo(SessionNum, Info);
}
// Takes a session ID, whereas GetServerSessionInfo takes a SessionNum. False covers both a missing
// server and a server that declined, and the caller cannot tell them apart.
bool TServerAdministration::DisconnectServerSession(int32_t SessionID) {
  return ServerHost() != nullptr && Server().DisconnectServerSession(SessionID);
}
// A separate request from disconnecting: this method does not call DisconnectServerSession first,
// and its result speaks for the removal alone.
bool TServerAdministration::RemoveServerSession(int32_t SessionID) {
  return ServerHost() != nullptr && Server().RemoveServerSession(SessionID);
}

}  // namespace nimbra
