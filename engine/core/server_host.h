// TServerHost: what the engine object needs of its database server object.
// The server lives in a library above the engine core (engine/server), so the
// core names the server only through this interface and builds it through a
// factory installed on the engine object (TDataEngine::SetServerFactory).
//
// The configuration operations report a refusal (unknown or duplicate name,
// a path that cannot be used) by returning false and never raise; the engine
// object turns false into its administration errors. Rights travel as the
// bit sets of database_rights.h. Every operation may be called from any
// thread: the server and its configuration lock themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/server_administration.h"

namespace nimbra {

// A server user's stored fields.
struct TServerUserFields {
  std::string Password{};
  std::string Description{};
  bool Administrator = false;
  uint16_t MaxConnections = 0;
};

using TServerNameList = std::vector<std::string>;

class TServerHost {
 public:
  virtual ~TServerHost() = default;

  // Recorded as the remote name of every administration error.
  virtual std::string Name() const = 0;

  // ---- Listeners and status ---------------------------------------------------------
  virtual void StartMainServer() = 0;
  virtual void StopMainServer() = 0;
  virtual void StartAdminServer() = 0;
  virtual void StopAdminServer() = 0;
  virtual plat::TDateTime GetUTCDateTime() const = 0;
  virtual int64_t GetUpTime() const = 0;
  virtual double GetMemoryUsage() const = 0;
  virtual int32_t GetServerSessionCount() = 0;
  virtual int32_t GetConnectedServerSessionCount() = 0;
  virtual bool GetServerSessionInfo(int32_t SessionNum, TServerSessionInfo& Info) = 0;
  virtual bool DisconnectServerSession(int32_t SessionID) = 0;
  virtual bool RemoveServerSession(int32_t SessionID) = 0;
  // The dead-session sweep's timer interval in milliseconds.
  virtual int32_t DeadSessionTimerInterval() const = 0;
  virtual void SetDeadSessionTimerInterval(int32_t Milliseconds) = 0;

  // ---- Users -------------------------------------------------------------------------
  virtual void GetUserList(TServerNameList& List) const = 0;
  virtual bool GetUser(const std::string& UserName, TServerUserFields& Fields) const = 0;
  virtual bool AddUser(const std::string& UserName, const TServerUserFields& Fields) = 0;
  virtual bool ModifyUser(const std::string& UserName, const TServerUserFields& Fields) = 0;
  virtual bool ModifyUserPassword(const std::string& UserName, const std::string& Password) = 0;
  virtual bool DeleteUser(const std::string& UserName) = 0;

  // ---- Databases -----------------------------------------------------------------------
  virtual void GetDatabaseList(TServerNameList& List) const = 0;
  virtual bool GetDatabase(const std::string& DatabaseName, std::string& Description, std::string& Path) const = 0;
  virtual bool AddDatabase(const std::string& DatabaseName, const std::string& Description, const std::string& Path,
                           bool& DirectoryError) = 0;
  virtual bool ModifyDatabase(const std::string& DatabaseName, const std::string& Description,
                              const std::string& Path, bool& DirectoryError) = 0;
  virtual bool DeleteDatabase(const std::string& DatabaseName) = 0;
  virtual bool GetDatabaseUserList(const std::string& DatabaseName, TServerNameList& List) const = 0;
  virtual bool GetDatabaseUser(const std::string& DatabaseName, const std::string& UserName,
                               uint32_t& Rights) const = 0;
  virtual bool AddDatabaseUser(const std::string& DatabaseName, const std::string& UserName, uint32_t Rights) = 0;
  virtual bool ModifyDatabaseUser(const std::string& DatabaseName, const std::string& UserName, uint32_t Rights) = 0;
  virtual bool DeleteDatabaseUser(const std::string& DatabaseName, const std::string& UserName) = 0;

  // ---- Procedures ----------------------------------------------------------------------
  virtual void GetProcedureList(TServerNameList& List) const = 0;
  virtual bool GetProcedure(const std::string& ProcedureName, std::string& Description) const = 0;
  virtual bool AddProcedure(const std::string& ProcedureName, const std::string& Description) = 0;
  virtual bool ModifyProcedure(const std::string& ProcedureName, const std::string& Description) = 0;
  virtual bool DeleteProcedure(const std::string& ProcedureName) = 0;
  virtual bool GetProcedureUserList(const std::string& ProcedureName, TServerNameList& List) const = 0;
  virtual bool GetProcedureUser(const std::string& ProcedureName, const std::string& UserName,
                                uint32_t& Rights) const = 0;
  virtual bool AddProcedureUser(const std::string& ProcedureName, const std::string& UserName, uint32_t Rights) = 0;
  virtual bool ModifyProcedureUser(const std::string& ProcedureName, const std::string& UserName,
                                   uint32_t Rights) = 0;
  virtual bool DeleteProcedureUser(const std::string& ProcedureName, const std::string& UserName) = 0;

  // ---- Scheduled events ------------------------------------------------------------------
  virtual void GetEventList(TServerNameList& List) const = 0;
  virtual bool GetEvent(const std::string& EventName, TServerEvent& Event) const = 0;
  virtual bool AddEvent(const std::string& EventName, const TServerEvent& Event) = 0;
  virtual bool ModifyEvent(const std::string& EventName, const TServerEvent& Event) = 0;
  virtual bool DeleteEvent(const std::string& EventName) = 0;

  // ---- Settings and address lists ----------------------------------------------------------
  virtual void GetServerConfig(TServerConfig& Config, TServerNameList& AuthorizedAddresses,
                               TServerNameList& BlockedAddresses) const = 0;
  virtual void ModifyServerConfig(const TServerConfig& Config, const TServerNameList& AuthorizedAddresses,
                                  const TServerNameList& BlockedAddresses) = 0;
};

}  // namespace nimbra
