// TConfiguration: everything the database server is configured with (the
// server settings, address patterns, users, databases and server procedures
// with per-user rights, scheduled events), kept in one encrypted file
// (config_file_format.h) and written through after every change.
//
// Every operation holds the configuration lock, a recursive mutex, for its
// whole duration, the file write of a change included, so a change never
// overlaps an address check or a login. Operations report a missing or
// duplicate name or a bad directory by returning false and never raise.
//
// Saving (crash safety): the previous file is copied to the backup (".scb")
// through a temporary name and a rename; the new file is written under a
// temporary name in the same folder, synced and renamed over the old one,
// and the folder is synced. A crash therefore leaves the old file or the new
// one, never a torn one. A failed save logs "Server could not save
// configuration file to disk - " + message and keeps IsDirty, so the next
// change or the shutdown tries again.
//
// Reading: a missing file gives the defaults silently; a damaged file or a
// wrong password gives the defaults alone (nothing of what was read before
// the damage) and logs "Configuration file corrupted or invalid, server
// starting using default settings". The file itself stays untouched until
// the next change. The file is opened exclusively only while it is read or
// written.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/engine_hooks.h"
#include "engine/server/config_items.h"
#include "engine/storage/md5.h"

namespace nimbra {

class TDataEngine;

inline constexpr std::string_view kDefaultConfigPassword = "quimbyfrost";
inline constexpr std::string_view kDefaultAdminName = "Admin";
inline constexpr std::string_view kConfigBackupExtension = ".scb";
inline constexpr std::string_view kConfigFileExtension = ".scf";

// Address patterns and the settings, as GetServer and ModifyServer move them.
struct TConfigServer {
  TConfigSettings Settings{};
  std::vector<std::string> AuthorizedAddresses{};
  std::vector<std::string> BlockedAddresses{};
};

// The stored fields of a user.
struct TConfigUserFields {
  std::string Password{};
  std::string Description{};
  bool Administrator = false;
  uint16_t MaxConnections = 100;
};

class TConfiguration {
 public:
  // Receives the texts of error events (category error, type configuration).
  using TLogCallback = std::function<void(const std::string& Text)>;

  explicit TConfiguration(TDataEngine& Engine);
  TConfiguration(const TConfiguration&) = delete;
  TConfiguration& operator=(const TConfiguration&) = delete;
  ~TConfiguration();

  void SetLogCallback(TLogCallback Callback);
  void SetConfigFileName(const std::string& FileName);
  std::string ConfigFileName() const;
  std::string BackupFileName() const;
  // A value equal to the current password ignoring case changes nothing.
  void SetPassword(std::string_view Value);
  std::string Password() const;
  int64_t EngineVersion() const { return kConfigVersionCurrent; }
  bool IsDirty() const;

  void ReadFromFile();
  void WriteToFile();
  // Adds "*", the default settings and the user "Admin" (kept when present).
  void SetDefault();
  // A temporary directory that cannot be created becomes the system's.
  void CheckTemporaryDirectory();
  // A copy of the whole configuration, for inspection.
  TConfigState State() const;

  // ---- Server settings and access ---------------------------------------
  TConfigServer GetServer() const;
  void ModifyServer(const TConfigServer& Server);
  TConfigLimits GetLimits() const;
  void ModifyLimits(const TConfigLimits& Limits);
  bool CheckIPAddress(std::string_view RemoteIPAddress) const;
  bool LoginUser(std::string_view UserToLogin, std::string_view PasswordToUse) const;
  bool CheckForAdministrator(std::string_view UserName) const;
  static TRightsSet GetAdminRights() { return kAllDatabaseRights; }
  bool CheckUserMaxConnections(std::string_view UserName);
  void DisconnectUser(std::string_view UserName);

  // ---- Users ---------------------------------------------------------------
  void GetUserList(std::vector<std::string>& List) const;
  bool AddUser(const std::string& UserName, const TConfigUserFields& Fields);
  bool ModifyUser(const std::string& UserName, const TConfigUserFields& Fields);
  bool ModifyUserPassword(const std::string& UserName, const std::string& UserPassword);
  bool DeleteUser(const std::string& UserName);
  bool GetUser(const std::string& UserName, TConfigUserFields& Fields) const;

  // ---- Databases -----------------------------------------------------------
  void GetDatabaseList(std::string_view UserName, bool CheckForAdmin, std::vector<std::string>& List) const;
  void GetAllDatabaseList(std::vector<std::string>& List) const;
  bool GetDatabaseUserList(const std::string& DatabaseName, std::vector<std::string>& List) const;
  bool CheckForDatabase(std::string_view UserName, const std::string& DatabaseName, std::string& DataPath) const;
  TRightsSet GetDatabaseRights(std::string_view UserName, const std::string& DatabaseName) const;
  bool AddDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                   const std::string& DataPath, bool& DirectoryError);
  bool ModifyDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                      const std::string& DataPath, bool& DirectoryError);
  bool DeleteDatabase(const std::string& DatabaseName);
  bool GetDatabase(const std::string& DatabaseName, std::string& DatabaseDescription, std::string& DataPath) const;
  bool AddDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser, TRightsSet Rights);
  bool ModifyDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser, TRightsSet Rights);
  bool DeleteDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser);
  bool GetDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                       TRightsSet& UserRights) const;

  // ---- Server procedures -----------------------------------------------------
  void GetProcedureList(std::string_view UserName, bool CheckForAdmin, std::vector<std::string>& List) const;
  void GetAllProcedureList(std::vector<std::string>& List) const;
  bool GetProcedureUserList(const std::string& ProcedureName, std::vector<std::string>& List) const;
  bool CheckForProcedure(std::string_view UserName, const std::string& ProcedureName) const;
  bool AddProcedure(const std::string& ProcedureName, const std::string& ProcedureDescription);
  bool ModifyProcedure(const std::string& ProcedureName, const std::string& ProcedureDescription);
  bool DeleteProcedure(const std::string& ProcedureName);
  bool GetProcedure(const std::string& ProcedureName, std::string& ProcedureDescription) const;
  bool AddProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser, TRightsSet Rights);
  bool ModifyProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser, TRightsSet Rights);
  bool DeleteProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser);
  bool GetProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                        TRightsSet& UserRights) const;

  // ---- Scheduled events ------------------------------------------------------
  void GetEventList(std::vector<std::string>& List) const;
  bool AddEvent(const std::string& EventName, const TConfigSchedule& Schedule);
  // Keeps the last run and the in-progress flag.
  bool ModifyEvent(const std::string& EventName, const TConfigSchedule& Schedule);
  bool DeleteEvent(const std::string& EventName);
  bool GetEvent(const std::string& EventName, TConfigSchedule& Schedule, plat::TDateTime& LastRun,
                bool& InProgress) const;
  // Memory only; a set flag notes the run's start time.
  bool ModifyEventInProgress(const std::string& EventName, bool EventInProgress);
  // The last run becomes the start of the current run.
  bool ModifyEventLastRun(const std::string& EventName);

 private:
  // Marks the change and writes it through.
  void Changed();
  void Log(const std::string& Text) const;
  void SaveFile(const std::vector<uint8_t>& Bytes);
  std::vector<uint8_t> LoadFile();

  TDataEngine& FEngine;
  mutable std::recursive_mutex FSection;
  TLogCallback FLog;
  std::string FConfigFileName;
  std::string FPassword;
  TMD5Digest FDigest;
  TCryptoState FCipher;
  TConfigState FState;
  bool FIsDirty = false;
};

}  // namespace nimbra
