// Remote administration: a session connected to a server's administration
// port reads and changes its configuration (users, databases, procedures,
// scheduled events, settings), reads its log, lists and ends its client
// sessions, starts and stops it and asks its status. Each member sends one
// request through the session's connection (remote_connection.h) and reads
// its reply; the server's refusal is raised with its code and names.
//
// On a local session nothing is sent: the in-out values keep theirs,
// members returning a value return 0, false or empty text, and members that
// fill a name list clear it first (the remote ones clear it too, then add
// the server's names). GetRemoteConfig alone appends to its two lists.
//
// A name list in a reply is bounded by the reply (admin_values.h); a value
// of another width than its member reads raises NIMBRA_UNCOMPRESS (15002).
// Against servers before 4.09 a user's connection limit is neither sent nor
// read (100). Server procedures are called on either port.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "engine/core/data_log_record.h"
#include "engine/core/packed_params.h"
#include "engine/core/server_administration.h"
#include "platform/rtl/string_list.h"

namespace nimbra {

class TDataSession;
class TRemoteConnection;

struct TRemoteUser {
  std::string Password;
  std::string Description;
  bool IsAdministrator = false;
  uint16_t MaxConnections = 0;
};

class TRemoteAdministration {
 public:
  explicit TRemoteAdministration(TDataSession& Session) : FSession(Session) {}

  // "4.44 Build 3"; no request.
  std::string GetRemoteEngineVersion() const;

  void GetRemoteUserNames(plat::TStrings& List);
  void GetRemoteUser(std::string_view UserName, TRemoteUser& User);
  void AddRemoteUser(std::string_view UserName, const TRemoteUser& User);
  void ModifyRemoteUser(std::string_view UserName, const TRemoteUser& User);
  void ModifyRemoteUserPassword(std::string_view UserName, std::string_view UserPassword);
  void DeleteRemoteUser(std::string_view UserName);

  void GetRemoteDatabaseNames(plat::TStrings& List);
  void GetRemoteDatabase(std::string_view DatabaseName, std::string& Description, std::string& ServerPath);
  void AddRemoteDatabase(std::string_view DatabaseName, std::string_view Description, std::string_view ServerPath);
  void ModifyRemoteDatabase(std::string_view DatabaseName, std::string_view Description,
                            std::string_view ServerPath);
  void DeleteRemoteDatabase(std::string_view DatabaseName);
  void GetRemoteDatabaseUserNames(std::string_view DatabaseName, plat::TStrings& List);
  void GetRemoteDatabaseUser(std::string_view DatabaseName, std::string_view AuthorizedUser, int32_t& UserRights);
  void AddRemoteDatabaseUser(std::string_view DatabaseName, std::string_view AuthorizedUser, int32_t Rights);
  void ModifyRemoteDatabaseUser(std::string_view DatabaseName, std::string_view AuthorizedUser, int32_t Rights);
  void DeleteRemoteDatabaseUser(std::string_view DatabaseName, std::string_view AuthorizedUser);

  void GetRemoteProcedureNames(plat::TStrings& List);
  void GetRemoteProcedure(std::string_view ProcedureName, std::string& Description);
  void AddRemoteProcedure(std::string_view ProcedureName, std::string_view Description);
  void ModifyRemoteProcedure(std::string_view ProcedureName, std::string_view Description);
  void DeleteRemoteProcedure(std::string_view ProcedureName);
  void GetRemoteProcedureUserNames(std::string_view ProcedureName, plat::TStrings& List);
  void GetRemoteProcedureUser(std::string_view ProcedureName, std::string_view AuthorizedUser, int32_t& UserRights);
  void AddRemoteProcedureUser(std::string_view ProcedureName, std::string_view AuthorizedUser, int32_t Rights);
  void ModifyRemoteProcedureUser(std::string_view ProcedureName, std::string_view AuthorizedUser, int32_t Rights);
  void DeleteRemoteProcedureUser(std::string_view ProcedureName, std::string_view AuthorizedUser);

  void GetRemoteEventNames(plat::TStrings& List);
  // Event.EventLastRun is read too.
  void GetRemoteEvent(std::string_view EventName, TServerEvent& Event);
  void AddRemoteEvent(std::string_view EventName, const TServerEvent& Event);
  void ModifyRemoteEvent(std::string_view EventName, const TServerEvent& Event);
  void DeleteRemoteEvent(std::string_view EventName);

  // Appends the addresses to both lists; neither is cleared.
  void GetRemoteConfig(TServerConfig& Config, plat::TStrings& AuthorizedAddresses, plat::TStrings& BlockedAddresses);
  void ModifyRemoteConfig(const TServerConfig& Config, const plat::TStrings& AuthorizedAddresses,
                          const plat::TStrings& BlockedAddresses);
  int32_t GetRemoteLogCount();
  // Zero-filled first, also on a local session.
  TDataLogRecord GetRemoteLogRecord(int32_t Number);

  void StartRemoteServer();
  void StopRemoteServer();
  int64_t GetRemoteUpTime();
  double GetRemoteMemoryUsage();
  int32_t GetRemoteMainPort();
  int32_t GetRemoteAdminPort();
  std::string GetRemoteMainAddress();
  // The server has no handler for these two: they raise 11308.
  int32_t GetRemoteMainThreadCacheSize();
  std::string GetRemoteAdminAddress();
  int32_t GetRemoteAdminThreadCacheSize();
  std::string GetRemoteServerName();
  std::string GetRemoteServerDescription();
  int32_t GetRemoteSessionCount();
  int32_t GetRemoteConnectedSessionCount();
  // False, with Info untouched, for a session number the server lacks.
  bool GetRemoteSessionInfo(int32_t SessionNum, TServerSessionInfo& Info);
  bool DisconnectRemoteSession(int32_t SessionID);
  bool RemoveRemoteSession(int32_t SessionID);
  double GetRemoteDateTime();
  double GetRemoteUTCDateTime();

  // Runs a server procedure (1251) with InParams and returns its output
  // parameters, BLOB values among the long values (nothing on a local
  // session). While it runs, the server's progress reports reach the
  // session's procedure-progress callback, whose Abort goes back to the
  // server. A malformed output set raises 15002.
  TPackedParams CallRemoteProcedure(std::string_view ProcedureName, const TPackedParams& InParams);

 private:
  using TValues = std::function<void(TRemoteConnection&)>;
  bool IsRemote() const;
  // One request: false on a local session (nothing sent).
  bool Call(uint16_t Code, const TValues& PackValues, const TValues& ReadReply = {});
  void ReadNames(uint16_t Code, const TValues& PackValues, plat::TStrings& List, bool ClearFirst);
  template <typename T>
  T ReadValue(uint16_t Code);
  double ReadDouble(uint16_t Code);
  std::string ReadText(uint16_t Code);
  bool ReadFlag(uint16_t Code, int32_t Argument);
  void SendUser(uint16_t Code, std::string_view UserName, const TRemoteUser& User);

  TDataSession& FSession;
};

}  // namespace nimbra
