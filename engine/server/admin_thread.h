// TAdminThread: the connection of the administration port. Through it an
// administrator manages the server remotely: users, databases and
// procedures with their per-user rights, scheduled events, the settings and
// address lists, the log, the database listener and the database sessions.
//
// Admission: every connection must be encrypted (also when the server's
// EncryptedOnly is off), from a 4.x client at an authorised address; only
// administrators log in, each within the user's own connection limit. A
// refused connect or reconnect closes the connection after the reply; a
// refused login leaves it open. A connection that already has a session
// gets 11308 for a second connect or reconnect and is closed.
//
// Dispatch: 0, 1, 10 and 30 are served without a session; every other code
// locks the connection's administration session for the request and needs a
// logged-in session; its handler comes from the handler table (code →
// handler, ascending). A code without a handler gets 11308 (1171 and 1181
// among them). The session lock is released on every path.
//
// Handlers read their values (a missing or malformed one is 15002), call
// the engine object's administration of this server, which raises the
// protocol's errors 11290 ... 11307, and reply with result 0 and their
// values. Any exception becomes an error reply and the connection stays open.
//
// Request values, in order (strings and name lists as on the wire: a name
// list is a 4-byte count and that many strings; rights 4 bytes):
//   860/870  user, password, description, administrator 1, MaxConnections 2
//            (only from 4.09 clients; else 100)
//   1010/1020 event, description, run type 1, start date, end date, start
//            time, end time 8 each, interval 2, days 7, day of month 1, day
//            of week 1, months 12
//   1050     deny logins 1, MaxConnections, time-out, DeadSessionInterval,
//            DeadSessionExpires, MaxDeadSessions 2 each, temporary directory,
//            authorised patterns (list), blocked patterns (list)
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/core/server_administration.h"
#include "engine/core/server_host.h"
#include "engine/server/server_thread.h"
#include "platform/rtl/string_list.h"

namespace nimbra {

class TAdminSession;

class TAdminThread : public TBaseThread {
 public:
  explicit TAdminThread(TDataServer& Server);
  ~TAdminThread() override;

  using THandler = void (TAdminThread::*)(TAdminSession& Session);
  struct THandlerEntry {
    uint16_t Code;
    THandler Handler;
  };
  // The administration handlers, ascending by code.
  static std::span<const THandlerEntry> HandlerTable();
  static THandler FindHandler(uint16_t Code);

 protected:
  void Reset() override;

 private:
  class TOperations;

  bool HandleConnect() override;
  bool HandleReconnect() override;
  void HandleLogin(TAdminSession& Session);
  void HandleLogout() override;
  void DispatchOnSession(uint16_t RequestCode, bool Callback) override;
  void RunHandler(THandler Handler, TAdminSession& Session);
  bool AdmissionRefusal(bool Reconnect);
  void LogRefusal(uint16_t Code, TLogEventType Type, const std::string& Text, const std::string& User = {});

  // ---- Values ------------------------------------------------------------------
  void PackNames(const plat::TStrings& List);
  TServerEvent UnpackEvent();
  TServerUserFields UnpackUser();
  uint32_t UnpackRights() { return UnpackInt<uint32_t>(); }

  // ---- Handlers ------------------------------------------------------------------
  void SessionParams(TAdminSession&);
  void SharedInformation(TAdminSession& Session);
  void GetUserNames(TAdminSession&);
  void AddUser(TAdminSession&);
  void ModifyUser(TAdminSession&);
  void DeleteUser(TAdminSession&);
  void GetUser(TAdminSession&);
  void AddDatabase(TAdminSession&);
  void AddProcedure(TAdminSession&);
  void ModifyDatabase(TAdminSession&);
  void ModifyProcedure(TAdminSession&);
  void DeleteDatabase(TAdminSession&);
  void DeleteProcedure(TAdminSession&);
  void GetDatabase(TAdminSession&);
  void GetProcedure(TAdminSession&);
  void GetDatabaseUserNames(TAdminSession&);
  void GetProcedureUserNames(TAdminSession&);
  void AddDatabaseUser(TAdminSession&);
  void AddProcedureUser(TAdminSession&);
  void ModifyDatabaseUser(TAdminSession&);
  void ModifyProcedureUser(TAdminSession&);
  void DeleteDatabaseUser(TAdminSession&);
  void DeleteProcedureUser(TAdminSession&);
  void GetDatabaseUser(TAdminSession&);
  void GetProcedureUser(TAdminSession&);
  void GetEventNames(TAdminSession&);
  void AddEvent(TAdminSession&);
  void ModifyEvent(TAdminSession&);
  void DeleteEvent(TAdminSession&);
  void GetEvent(TAdminSession&);
  void ModifyConfig(TAdminSession&);
  void GetConfig(TAdminSession&);
  void GetLogCount(TAdminSession&);
  void GetLogRecord(TAdminSession&);
  void StartServer(TAdminSession&);
  void StopServer(TAdminSession&);
  void GetUpTime(TAdminSession&);
  void GetMemoryUsage(TAdminSession&);
  void GetMainPort(TAdminSession&);
  void GetAdminPort(TAdminSession&);
  void GetMainAddress(TAdminSession&);
  void GetAdminAddress(TAdminSession&);
  void GetSessionCount(TAdminSession&);
  void GetConnectedSessionCount(TAdminSession&);
  void GetSessionInfo(TAdminSession&);
  void DisconnectSession(TAdminSession&);
  void RemoveSession(TAdminSession&);

  std::unique_ptr<TOperations> FOperations;
};

}  // namespace nimbra
