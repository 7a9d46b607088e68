// TServerAdministration: the engine object's administration of an in-process
// database server: its users, databases, procedures, scheduled events and
// settings, its listeners, its log and its sessions.
//
// Texts are cp1252; rights travel as 16-bit masks (bit n is the right of
// ordinal n, database_rights.h).
//
// Only a server engine owns a server object, and only the server object's
// configuration gives these operations something to act on. In server mode
// each operation forwards to the server (server_host.h) and turns a refusal
// into its engine error, raised with the server's name: 11290 ... 11307 as
// the table in server_administration.cpp gives them. A client engine
// (and a server engine before its server object exists) changes nothing:
// list getters clear their lists, number getters give 0, Boolean results are
// false, out values are left as they are, and nothing raises. The operations
// may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/storage/error_record.h"
#include "engine/wire/admin_records.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/string_list.h"

namespace nimbra {

class TServerHost;

class TServerAdministration {
 public:
  TServerAdministration() = default;
  TServerAdministration(const TServerAdministration&) = delete;
  TServerAdministration& operator=(const TServerAdministration&) = delete;
  virtual ~TServerAdministration() = default;

  // ---- Users -------------------------------------------------------------------
  void GetServerUserNames(plat::TStrings& List);
  void GetServerUser(std::string_view UserName, std::string& UserPassword, std::string& UserDescription,
                     bool& IsAdministrator, uint16_t& MaxConnections);
  void AddServerUser(std::string_view UserName, std::string_view UserPassword, std::string_view UserDescription,
                     bool IsAdministrator, uint16_t MaxConnections);
  void ModifyServerUser(std::string_view UserName, std::string_view UserPassword,
                        std::string_view UserDescription, bool IsAdministrator, uint16_t MaxConnections);
  void ModifyServerUserPassword(std::string_view UserName, std::string_view UserPassword);
  void DeleteServerUser(std::string_view UserName);

  // ---- Databases and their users -----------------------------------------------------
  void GetServerDatabaseNames(plat::TStrings& List);
  void GetServerDatabase(std::string_view DatabaseName, std::string& DatabaseDescription, std::string& ServerPath);
  void AddServerDatabase(std::string_view DatabaseName, std::string_view DatabaseDescription,
                         std::string_view ServerPath);
  void ModifyServerDatabase(std::string_view DatabaseName, std::string_view DatabaseDescription,
                            std::string_view ServerPath);
  void DeleteServerDatabase(std::string_view DatabaseName);
  void GetServerDatabaseUserNames(std::string_view DatabaseName, plat::TStrings& List);
  void GetServerDatabaseUser(std::string_view DatabaseName, std::string_view AuthorizedUser, uint16_t& UserRights);
  void AddServerDatabaseUser(std::string_view DatabaseName, std::string_view AuthorizedUser,
                             uint16_t RightsToAssign);
  void ModifyServerDatabaseUser(std::string_view DatabaseName, std::string_view AuthorizedUser,
                                uint16_t RightsToAssign);
  void DeleteServerDatabaseUser(std::string_view DatabaseName, std::string_view AuthorizedUser);

  // ---- Procedures and their users ----------------------------------------------------
  void GetServerProcedureNames(plat::TStrings& List);
  void GetServerProcedure(std::string_view ProcedureName, std::string& ProcedureDescription);
  void AddServerProcedure(std::string_view ProcedureName, std::string_view ProcedureDescription);
  void ModifyServerProcedure(std::string_view ProcedureName, std::string_view ProcedureDescription);
  void DeleteServerProcedure(std::string_view ProcedureName);
  void GetServerProcedureUserNames(std::string_view ProcedureName, plat::TStrings& List);
  void GetServerProcedureUser(std::string_view ProcedureName, std::string_view AuthorizedUser,
                              uint16_t& UserRights);
  void AddServerProcedureUser(std::string_view ProcedureName, std::string_view AuthorizedUser,
                              uint16_t RightsToAssign);
  void ModifyServerProcedureUser(std::string_view ProcedureName, std::string_view AuthorizedUser,
                                 uint16_t RightsToAssign);
  void DeleteServerProcedureUser(std::string_view ProcedureName, std::string_view AuthorizedUser);

  // ---- Scheduled events ----------------------------------------------------------------
  void GetServerEventNames(plat::TStrings& List);
  void GetServerEvent(std::string_view EventName, TServerEvent& Event);
  void AddServerEvent(std::string_view EventName, const TServerEvent& Event);
  void ModifyServerEvent(std::string_view EventName, const TServerEvent& Event);
  void DeleteServerEvent(std::string_view EventName);

  // ---- Settings (both address lists cleared by the getter) --------------------------------
  void GetServerConfig(TServerConfig& Config, plat::TStrings& AuthorizedAddresses,
                       plat::TStrings& BlockedAddresses);
  void ModifyServerConfig(const TServerConfig& Config, const plat::TStrings& AuthorizedAddresses,
                          const plat::TStrings& BlockedAddresses);

  // ---- Listeners (the engine component starts both after Initialize, admin first) --------
  void StartAdminServer();
  void StopAdminServer();
  void StartMainServer();
  void StopMainServer();

  // ---- Status and server sessions --------------------------------------------------------
  plat::TDateTime GetServerUTCDateTime();
  int64_t GetServerUpTime();
  double GetServerMemoryUsage();
  int32_t GetServerSessionCount();
  int32_t GetServerConnectedSessionCount();
  bool GetServerSessionInfo(int32_t SessionNum, TServerSessionInfo& Info);
  bool DisconnectServerSession(int32_t SessionID);
  bool RemoveServerSession(int32_t SessionID);

 protected:
  // The server object; nil in client mode and before the server exists.
  virtual TServerHost* ServerHost() const { return nullptr; }
  // Raises the engine error with the server's name as remote name.
  [[noreturn]] virtual void RaiseAdministrationError(uint16_t ErrorCode, const TErrorDetails& Details) const = 0;

 private:
  TServerHost& Server() const;
  void RaiseUnless(bool Done, uint16_t ErrorCode, const TErrorDetails& Details) const;
};

}  // namespace nimbra
