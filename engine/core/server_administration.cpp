// Without a server object every operation has nothing to act on: lists are
// cleared, numbers are 0, Booleans false, and nothing else changes. The
// server-mode bodies forward to the server object's configuration.
#include "engine/core/server_administration.h"

namespace nimbra {

void TServerAdministration::GetServerUserNames(plat::TStrings& List) { List.Clear(); }
void TServerAdministration::GetServerUser(std::string_view, std::string&, std::string&, bool&, uint16_t&) {}
void TServerAdministration::AddServerUser(std::string_view, std::string_view, std::string_view, bool, uint16_t) {}
void TServerAdministration::ModifyServerUser(std::string_view, std::string_view, std::string_view, bool,
                                             uint16_t) {}
void TServerAdministration::ModifyServerUserPassword(std::string_view, std::string_view) {}
void TServerAdministration::DeleteServerUser(std::string_view) {}

void TServerAdministration::GetServerDatabaseNames(plat::TStrings& List) { List.Clear(); }
void TServerAdministration::GetServerDatabase(std::string_view, std::string&, std::string&) {}
void TServerAdministration::AddServerDatabase(std::string_view, std::string_view, std::string_view) {}
void TServerAdministration::ModifyServerDatabase(std::string_view, std::string_view, std::string_view) {}
void TServerAdministration::DeleteServerDatabase(std::string_view) {}
void TServerAdministration::GetServerDatabaseUserNames(std::string_view, plat::TStrings& List) { List.Clear(); }
void TServerAdministration::GetServerDatabaseUser(std::string_view, std::string_view, uint16_t&) {}
void TServerAdministration::AddServerDatabaseUser(std::string_view, std::string_view, uint16_t) {}
void TServerAdministration::ModifyServerDatabaseUser(std::string_view, std::string_view, uint16_t) {}
void TServerAdministration::DeleteServerDatabaseUser(std::string_view, std::string_view) {}

void TServerAdministration::GetServerProcedureNames(plat::TStrings& List) { List.Clear(); }
void TServerAdministration::GetServerProcedure(std::string_view, std::string&) {}
void TServerAdministration::AddServerProcedure(std::string_view, std::string_view) {}
void TServerAdministration::ModifyServerProcedure(std::string_view, std::string_view) {}
void TServerAdministration::DeleteServerProcedure(std::string_view) {}
void TServerAdministration::GetServerProcedureUserNames(std::string_view, plat::TStrings& List) { List.Clear(); }
void TServerAdministration::GetServerProcedureUser(std::string_view, std::string_view, uint16_t&) {}
void TServerAdministration::AddServerProcedureUser(std::string_view, std::string_view, uint16_t) {}
void TServerAdministration::ModifyServerProcedureUser(std::string_view, std::string_view, uint16_t) {}
void TServerAdministration::DeleteServerProcedureUser(std::string_view, std::string_view) {}

void TServerAdministration::GetServerEventNames(plat::TStrings& List) { List.Clear(); }
void TServerAdministration::GetServerEvent(std::string_view, TServerEvent&) {}
void TServerAdministration::AddServerEvent(std::string_view, const TServerEvent&) {}
void TServerAdministration::ModifyServerEvent(std::string_view, const TServerEvent&) {}
void TServerAdministration::DeleteServerEvent(std::string_view) {}

void TServerAdministration::GetServerConfig(TServerConfig&, plat::TStrings& AuthorizedAddresses,
                                            plat::TStrings& BlockedAddresses) {
  AuthorizedAddresses.Clear();
  BlockedAddresses.Clear();
}
void TServerAdministration::ModifyServerConfig(const TServerConfig&, const plat::TStrings&,
                                               const plat::TStrings&) {}

void TServerAdministration::StartAdminServer() {}
void TServerAdministration::StopAdminServer() {}
void TServerAdministration::StartMainServer() {}
void TServerAdministration::StopMainServer() {}

plat::TDateTime TServerAdministration::GetServerUTCDateTime() { return 0; }
int64_t TServerAdministration::GetServerUpTime() { return 0; }
double TServerAdministration::GetServerMemoryUsage() { return 0; }
int32_t TServerAdministration::GetServerSessionCount() { return 0; }
int32_t TServerAdministration::GetServerConnectedSessionCount() { return 0; }
bool TServerAdministration::GetServerSessionInfo(int32_t, TServerSessionInfo&) { return false; }
bool TServerAdministration::DisconnectServerSession(int32_t) { return false; }
bool TServerAdministration::RemoveServerSession(int32_t) { return false; }

}  // namespace nimbra
