// TNIMBRAEngineInstance: the server administration wrappers.
#include "engine/components/engine_instance.h"

#include "engine/components/admin_texts.h"
#include "engine/components/engine_text.h"
#include "engine/core/data_engine.h"

namespace nimbra {

// CheckActive stands outside the lambda, so an inactive engine raises before FillList gets to
// touch the caller's List.
void TNIMBRAEngineInstance::GetServerUserNames(plat::TStrings& List) const {
  CheckActive();
  FillList(List, [&](plat::TStrings& L) { Handle().GetServerUserNames(L); });
}

// Password and description travel through TOutText: the engine writes to Value and Commit carries
// the result to the caller's string. The flag and the connection limit hold no text, so the engine
// writes straight into the caller's variables. When the engine raises, neither Commit is reached,
// yet those two variables may already have changed.
void TNIMBRAEngineInstance::GetServerUser(const std::string& UserName, std::string& UserPassword,
                                          std::string& UserDescription, bool& IsAdministrator,
                                          uint16_t& MaxConnections) const {
  CheckActive();
  TOutText password(UserPassword), description(UserDescription);
  Handle().GetServerUser(ToEngineText(UserName), password.Value, description.Value, IsAdministrator,
                         MaxConnections);
  // Commit has to follow the engine call, because Value holds the engine's answer only from then
  // on.
  password.Commit();
  description.Commit();
}

// The texts are converted to the engine's encoding on the way in, while the flag and the limit
// pass as they are. The method can be const because it alters no member of the instance; the new
// user is created behind Handle().
void TNIMBRAEngineInstance::AddServerUser(const std::string& UserName, const std::string& UserPassword,
                                          const std::string& UserDescription, bool IsAdministrator,
                                          uint16_t MaxConnections) const {
  CheckActive();
  Handle().AddServerUser(ToEngineText(UserName), ToEngineText(UserPassword), ToEngineText(UserDescription),
                         IsAdministrator, MaxConnections);
}

// UserName selects the user and is not itself changeable here. Password, description, flag and
// limit are all handed over on each call, so a caller who wants to change one of them still has to
// supply the other three.
void TNIMBRAEngineInstance::ModifyServerUser(const std::string& UserName, const std::string& UserPassword,
                                             const std::string& UserDescription, bool IsAdministrator,
                                             uint16_t MaxConnections) const {
  CheckActive();
  Handle().ModifyServerUser(ToEngineText(UserName), ToEngineText(UserPassword), ToEngineText(UserDescription),
                            IsAdministrator, MaxConnections);
}

// Takes just a name and a password, so a caller can change the password without knowing the
// description, flag or limit that ModifyServerUser demands.
void TNIMBRAEngineInstance::ModifyServerUserPassword(const std::string& UserName,
                                                     const std::string& UserPassword) const {
  CheckActive();
  Handle().ModifyServerUserPassword(ToEngineText(UserName), ToEngineText(UserPassword));
}

// The name must go through the same conversion as in AddServerUser. Otherwise a name with an
// umlaut would reach the engine as different bytes and not match the stored user.
void TNIMBRAEngineInstance::DeleteServerUser(const std::string& UserName) const {
  CheckActive();
  Handle().DeleteServerUser(ToEngineText(UserName));
}

void TNIMBRAEngineInstance::GetServerDatabaseNames(plat::TStrings& List) const {
  CheckActive();
  FillList(List, [&](plat::TStrings& L) { Handle().GetServerDatabaseNames(L); });
}

// The two outputs behave differently on failure. The description reaches the caller at Commit,
// after the engine call has succeeded, while ServerPath is the caller's own string and may be
// changed before an exception arrives.
void TNIMBRAEngineInstance::GetServerDatabase(const std::string& DatabaseName, std::string& DatabaseDescription,
                                              std::string& ServerPath) const {
  CheckActive();
  TOutText description(DatabaseDescription);
  // A server path is a path: it passes unconverted.
  Handle().GetServerDatabase(ToEngineText(DatabaseName), description.Value, ServerPath);
  description.Commit();
}

// Two of the three strings are converted and ServerPath is not, matching GetServerDatabase.
// Converting the path on one side only would make a path with non-ASCII characters come back
// different from what was stored.
void TNIMBRAEngineInstance::AddServerDatabase(const std::string& DatabaseName,
                                              const std::string& DatabaseDescription,
                                              const std::string& ServerPath) const {
  CheckActive();
  Handle().AddServerDatabase(ToEngineText(DatabaseName), ToEngineText(DatabaseDescription), ServerPath);
}

// Description and path are both sent on each call, so changing one means passing the current value
// of the other, for example as read by GetServerDatabase.
void TNIMBRAEngineInstance::ModifyServerDatabase(const std::string& DatabaseName,
                                                 const std::string& DatabaseDescription,
                                                 const std::string& ServerPath) const {
  CheckActive();
  Handle().ModifyServerDatabase(ToEngineText(DatabaseName), ToEngineText(DatabaseDescription), ServerPath);
}

void TNIMBRAEngineInstance::DeleteServerDatabase(const std::string& DatabaseName) const {
  CheckActive();
  Handle().DeleteServerDatabase(ToEngineText(DatabaseName));
}

// DatabaseName is converted inside the lambda, at the moment FillList runs it. The lambda captures
// by reference, which is sound because FillList is called while the parameters are still alive.
void TNIMBRAEngineInstance::GetServerDatabaseUserNames(const std::string& DatabaseName,
                                                       plat::TStrings& List) const {
  CheckActive();
  FillList(List, [&](plat::TStrings& L) { Handle().GetServerDatabaseUserNames(ToEngineText(DatabaseName), L); });
}

// The engine knows rights as a 16-bit mask, the caller as a TDatabaseRights value, so this
// converts in both directions around one call.
void TNIMBRAEngineInstance::GetServerDatabaseUser(const std::string& DatabaseName,
                                                  const std::string& AuthorizedUser,
                                                  TDatabaseRights& UserRights) const {
  CheckActive();
  // The mask starts from the caller's rights instead of zero, so the engine receives the incoming
  // value in its in-out argument.
  uint16_t mask = DatabaseRightsToMask(UserRights);
  Handle().GetServerDatabaseUser(ToEngineText(DatabaseName), ToEngineText(AuthorizedUser), mask);
  // Reached only when the engine call returns normally; after an exception UserRights still holds
  // what the caller passed.
  UserRights = MaskToDatabaseRights(mask);
}

// The inverse of GetServerDatabaseUser: the rights go one way, from value to mask, so nothing is
// read back and RightsToAssign can stay const.
void TNIMBRAEngineInstance::AddServerDatabaseUser(const std::string& DatabaseName,
                                                  const std::string& AuthorizedUser,
                                                  const TDatabaseRights& RightsToAssign) const {
  CheckActive();
  Handle().AddServerDatabaseUser(ToEngineText(DatabaseName), ToEngineText(AuthorizedUser),
                                 DatabaseRightsToMask(RightsToAssign));
}

// The mask is the complete set built from RightsToAssign, not a difference. To add one right, read
// the present ones with GetServerDatabaseUser, extend them and pass the result.
void TNIMBRAEngineInstance::ModifyServerDatabaseUser(const std::string& DatabaseName,
                                                     const std::string& AuthorizedUser,
                                                     const TDatabaseRights& RightsToAssign) const {
  CheckActive();
  Handle().ModifyServerDatabaseUser(ToEngineText(DatabaseName), ToEngineText(AuthorizedUser),
                                    DatabaseRightsToMask(RightsToAssign));
}

// Database and user together name the entry, and both are converted. The user account itself is
// handled by DeleteServerUser.
void TNIMBRAEngineInstance::DeleteServerDatabaseUser(const std::string& DatabaseName,
                                                     const std::string& AuthorizedUser) const {
  CheckActive();
  Handle().DeleteServerDatabaseUser(ToEngineText(DatabaseName), ToEngineText(AuthorizedUser));
}

void TNIMBRAEngineInstance::GetServerProcedureNames(plat::TStrings& List) const {
  CheckActive();
  FillList(List, [&](plat::TStrings& L) { Handle().GetServerProcedureNames(L); });
}

// Procedures have one text output and no path, so a single TOutText covers the whole result.
void TNIMBRAEngineInstance::GetServerProcedure(const std::string& ProcedureName,
                                               std::string& ProcedureDescription) const {
  CheckActive();
  TOutText description(ProcedureDescription);
  Handle().GetServerProcedure(ToEngineText(ProcedureName), description.Value);
  description.Commit();
}

void TNIMBRAEngineInstance::AddServerProcedure(const std::string& ProcedureName,
                                               const std::string& ProcedureDescription) const {
  CheckActive();
  Handle().AddServerProcedure(ToEngineText(ProcedureName), ToEngineText(ProcedureDescription));
}

// ProcedureName serves to find the entry; the description is the one value passed for it to take
// on.
void TNIMBRAEngineInstance::ModifyServerProcedure(const std::string& ProcedureName,
                                                  const std::string& ProcedureDescription) const {
  CheckActive();
  Handle().ModifyServerProcedure(ToEngineText(ProcedureName), ToEngineText(ProcedureDescription));
}

void TNIMBRAEngineInstance::DeleteServerProcedure(const std::string& ProcedureName) const {
  CheckActive();
  Handle().DeleteServerProcedure(ToEngineText(ProcedureName));
}

// Follows GetServerDatabaseUserNames, with the procedure name converted within the lambda.
void TNIMBRAEngineInstance::GetServerProcedureUserNames(const std::string& ProcedureName,
                                                        plat::TStrings& List) const {
  CheckActive();
  FillList(List, [&](plat::TStrings& L) { Handle().GetServerProcedureUserNames(ToEngineText(ProcedureName), L); });
}

// Procedure rights have their own type and their own pair of mask functions. Both kinds of mask
// are plain uint16_t, so the compiler would not notice if the database functions were used here by
// mistake.
void TNIMBRAEngineInstance::GetServerProcedureUser(const std::string& ProcedureName,
                                                   const std::string& AuthorizedUser,
                                                   TProcedureRights& UserRights) const {
  CheckActive();
  uint16_t mask = ProcedureRightsToMask(UserRights);
  Handle().GetServerProcedureUser(ToEngineText(ProcedureName), ToEngineText(AuthorizedUser), mask);
  UserRights = MaskToProcedureRights(mask);
}

// The right-hand conversion must be ProcedureRightsToMask, the counterpart of the
// MaskToProcedureRights used when reading.
void TNIMBRAEngineInstance::AddServerProcedureUser(const std::string& ProcedureName,
                                                   const std::string& AuthorizedUser,
                                                   const TProcedureRights& RightsToAssign) const {
  CheckActive();
  Handle().AddServerProcedureUser(ToEngineText(ProcedureName), ToEngineText(AuthorizedUser),
                                  ProcedureRightsToMask(RightsToAssign));
}

// As with database users, the mask carries the full set of rights, so a right missing from
// RightsToAssign is missing from what the engine receives.
void TNIMBRAEngineInstance::ModifyServerProcedureUser(const std::string& ProcedureName,
                                                      const std::string& AuthorizedUser,
                                                      const TProcedureRights& RightsToAssign) const {
  CheckActive();
  Handle().ModifyServerProcedureUser(ToEngineText(ProcedureName), ToEngineText(AuthorizedUser),
                                     ProcedureRightsToMask(RightsToAssign));
}

void TNIMBRAEngineInstance::DeleteServerProcedureUser(const std::string& ProcedureName,
                                                      const std::string& AuthorizedUser) const {
  CheckActive();
  Handle().DeleteServerProcedureUser(ToEngineText(ProcedureName), ToEngineText(AuthorizedUser));
}

void TNIMBRAEngineInstance::GetServerEventNames(plat::TStrings& List) const {
  CheckActive();
  FillList(List, [&](plat::TStrings& L) { Handle().GetServerEventNames(L); });
}

// Works on an engine-side copy of the event, so the caller's Event is first written after the
// engine call has succeeded.
void TNIMBRAEngineInstance::GetServerEvent(const std::string& EventName, TServerEvent& Event) const {
  CheckActive();
  // The copy starts from the caller's event in engine form, because the engine takes it as an
  // in-out argument.
  TServerEvent engine_event = ToEngineEvent(Event);
  TOutText description(Event.EventDescription);
  Handle().GetServerEvent(ToEngineText(EventName), engine_event);
  // The description is taken out of the copy still in engine encoding and left for Commit to
  // convert.
  description.Value = engine_event.EventDescription;
  // Puts the caller's old description into the copy, so the struct assignment below leaves
  // Event.EventDescription as it was. Without this step the raw engine text would land in the
  // caller's event before Commit.
  engine_event.EventDescription = Event.EventDescription;
  // Assigns into the existing Event, so the string that description was bound to is still the same
  // object when Commit writes to it.
  Event = engine_event;
  description.Commit();
}

// ToEngineEvent converts the event as a whole and gives the engine a separate value, which leaves
// the const Event untouched.
void TNIMBRAEngineInstance::AddServerEvent(const std::string& EventName, const TServerEvent& Event) const {
  CheckActive();
  Handle().AddServerEvent(ToEngineText(EventName), ToEngineEvent(Event));
}

void TNIMBRAEngineInstance::ModifyServerEvent(const std::string& EventName, const TServerEvent& Event) const {
  CheckActive();
  Handle().ModifyServerEvent(ToEngineText(EventName), ToEngineEvent(Event));
}

void TNIMBRAEngineInstance::DeleteServerEvent(const std::string& EventName) const {
  CheckActive();
  Handle().DeleteServerEvent(ToEngineText(EventName));
}

// Config is filled by the engine directly, whereas the two address lists pass through local lists
// and are converted afterwards. If the engine raises, the caller's lists keep their contents.
void TNIMBRAEngineInstance::GetServerConfig(TServerConfig& Config, plat::TStrings& AuthorizedAddresses,
                                            plat::TStrings& BlockedAddresses) const {
  CheckActive();
  plat::TStringList authorized, blocked;
  Handle().GetServerConfig(Config, authorized, blocked);
  FromEngineList(authorized, AuthorizedAddresses);
  FromEngineList(blocked, BlockedAddresses);
}

// Runs the list conversion of GetServerConfig in reverse and before the call. The engine gets both
// lists whole, so an address left out of a list is absent from the new configuration passed on.
void TNIMBRAEngineInstance::ModifyServerConfig(const TServerConfig& Config,
                                               const plat::TStrings& AuthorizedAddresses,
                                               const plat::TStrings& BlockedAddresses) const {
  CheckActive();
  plat::TStringList authorized, blocked;
  ToEngineList(AuthorizedAddresses, authorized);
  ToEngineList(BlockedAddresses, blocked);
  Handle().ModifyServerConfig(Config, authorized, blocked);
}

int32_t TNIMBRAEngineInstance::GetServerLogCount() const {
  CheckActive();
  return Handle().GetServerLogCount();
}

// Number goes to the engine unchanged, with no range check or offset added here, so its valid
// range is the engine's own.
TLogRecord TNIMBRAEngineInstance::GetServerLogRecord(int32_t Number) const {
  CheckActive();
  TDataLogRecord record;
  Handle().GetServerLogRecord(Number, record);
  // Converts the record in place, which is why it has to come between the engine call and the
  // return.
  FromEngineLogRecord(record);
  return record;
}

// CheckActive concerns the engine, not the server being started. Admin and main server are started
// and stopped by separate calls.
void TNIMBRAEngineInstance::StartAdminServer() const {
  CheckActive();
  Handle().StartAdminServer();
}
void TNIMBRAEngineInstance::StopAdminServer() const {
  CheckActive();
  Handle().StopAdminServer();
}
void TNIMBRAEngineInstance::StartMainServer() const {
  CheckActive();
  Handle().StartMainServer();
}
void TNIMBRAEngineInstance::StopMainServer() const {
  CheckActive();
  Handle().StopMainServer();
}

plat::TDateTime TNIMBRAEngineInstance::GetServerUTCDateTime() const {
  CheckActive();
  return Handle().GetServerUTCDateTime();
}
// The value is handed on without scaling, so its unit is whatever the engine reports.
int64_t TNIMBRAEngineInstance::GetServerUpTime() const {
  CheckActive();
  return Handle().GetServerUpTime();
}
double TNIMBRAEngineInstance::GetServerMemoryUsage() const {
  CheckActive();
  return Handle().GetServerMemoryUsage();
}
int32_t TNIMBRAEngineInstance::GetServerSessionCount() const {
  CheckActive();
  return Handle().GetServerSessionCount();
}
int32_t TNIMBRAEngineInstance::GetServerConnectedSessionCount() const {
  CheckActive();
  return Handle().GetServerConnectedSessionCount();
}

// Reports an unknown session through the return value. On false, Info is left exactly as the
// caller passed it.
bool TNIMBRAEngineInstance::GetServerSessionInfo(int32_t SessionNum, TServerSessionInfo& Info) const {
  CheckActive();
  // A local struct keeps the engine's unconverted user name out of the caller's Info until the
  // conversion below is done.
  TServerSessionInfo engine_info;
  if (!Handle().GetServerSessionInfo(SessionNum, engine_info)) return false;
  engine_info.UserName = FromEngineText(engine_info.UserName);
  Info = engine_info;
  return true;
}

// The parameter here is SessionID, while GetServerSessionInfo takes a SessionNum; do not assume
// that one can stand in for the other. The result is the engine's own answer.
bool TNIMBRAEngineInstance::DisconnectServerSession(int32_t SessionID) const {
  CheckActive();
  return Handle().DisconnectServerSession(SessionID);
}
bool TNIMBRAEngineInstance::RemoveServerSession(int32_t SessionID) const {
  CheckActive();
  return Handle().RemoveServerSession(SessionID);
}

}  // namespace nimbra
