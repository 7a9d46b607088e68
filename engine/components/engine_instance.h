// TNIMBRAEngineInstance: the component layer's face of the process's engine
// object (GetEngine()). It holds every engine setting the engine component
// publishes, with its default, clamp and writer rule; starts and stops the
// engine; and keeps the list of session components and their numbers.
//
// There is one instance per process. The first engine component creates it
// and the last one frees it (TNIMBRAEngine); GlobalEngineInstance() returns it
// and starts the component layer on first use (global_components.h).
// Constructing an instance restores the engine object's settings to their
// defaults (engine_defaults.h); destroying it deactivates the engine and
// frees every session component still registered, last to first. The engine
// object itself lives on until the process ends.
//
// Settings: each writer does nothing when the value is unchanged; otherwise
// an inactive-only setting raises "Cannot perform this operation when the
// engine is active" while the engine is active, then applies its clamp or
// rule, stores the value and, where it has one, writes the engine object's
// field at once. The lock file name and the server settings reach the engine
// object at activation. An empty or "." file extension is refused with an
// EDatabaseError naming the setting, the value kept. Texts are UTF-8 here and
// cp1252 in the engine object.
//
// Locks: the activation lock (re-entrant, so OnStartup may read Active)
// serialises Active; the session-list lock guards the session list and the
// session numbers and is held for nothing else (its lock order is noted at
// FSessionSection). Settings writers take no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/components/engine_events.h"
#include "engine/components/nimbra_functions.h"
#include "engine/components/rights_masks.h"
#include "engine/core/data_log_record.h"
#include "engine/core/engine_defaults.h"
#include "engine/core/server_administration.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/string_list.h"

namespace nimbra {

class TDataEngine;
struct TCacheBudget;
class TNIMBRASession;
class TNIMBRAStringList;

inline constexpr const char kEngineVersion[] = "4.44 Build 3";

// The server log record as the engine component hands it on: field for
// field the engine's record, its texts UTF-8.
using TLogRecord = TDataLogRecord;

class TNIMBRAEngineInstance {
 public:
  using TNotifyEvent = std::function<void(TNIMBRAEngineInstance& Sender)>;

  TNIMBRAEngineInstance();
  TNIMBRAEngineInstance(const TNIMBRAEngineInstance&) = delete;
  TNIMBRAEngineInstance& operator=(const TNIMBRAEngineInstance&) = delete;
  ~TNIMBRAEngineInstance();

  TDataEngine& Handle() const;

  // Every setting and handler back to its default (a hook handler's bridge
  // leaves the engine object with it), without writing the
  // engine object.
  void SetDefaults();
  // SetDefaults, and while the engine is inactive the engine object's
  // settings too, as a new instance leaves them.
  void RestoreDefaults();

  // ---- Activation -------------------------------------------------------------
  bool Active() const;
  // Activating: OnStartup, the engine's Initialize, then the server's admin and
  // main listeners (nothing in client mode). Deactivating: every
  // session that owns its engine session is stopped (last to first), the
  // engine is reset, then OnShutdown. A failing step leaves the engine as it
  // was before the engine call.
  void SetActive(bool Value);
  void CheckActive() const;
  void CheckInactive() const;
  std::string EngineVersion() const { return kEngineVersion; }
  void SetEngineVersion(const std::string&) {}

  TNotifyEvent OnStartup;
  TNotifyEvent OnShutdown;
  // The handlers of the engine's hooks and server events (engine_events.h).
  TEngineEvents Events{*this};

  // The custom functions handed to the engine at each activation; changes
  // only while inactive.
  TNIMBRAFunctions& Functions() { return FFunctions; }
  void SetFunctions(const TNIMBRAFunctions& Value) { FFunctions.Assign(Value); }

  // ---- Settings ---------------------------------------------------------------
  TEngineType EngineType() const { return FEngineType; }
  void SetEngineType(TEngineType Value);
  const std::string& EngineSignature() const { return FEngineSignature; }
  void SetEngineSignature(const std::string& Value);
  bool LargeFileSupport() const { return FLargeFileSupport; }
  void SetLargeFileSupport(bool Value);
  bool FilterRecordCounts() const { return FFilterRecordCounts; }
  void SetFilterRecordCounts(bool Value) { FFilterRecordCounts = Value; }
  const std::string& LockFileName() const { return FLockFileName; }
  void SetLockFileName(const std::string& Value);

  int32_t MaxTableDataBufferSize() const { return FMaxTableDataBufferSize; }
  void SetMaxTableDataBufferSize(int32_t Value);
  int32_t MaxTableDataBufferCount() const { return FMaxTableDataBufferCount; }
  void SetMaxTableDataBufferCount(int32_t Value);
  int32_t MaxTableIndexBufferSize() const { return FMaxTableIndexBufferSize; }
  void SetMaxTableIndexBufferSize(int32_t Value);
  int32_t MaxTableIndexBufferCount() const { return FMaxTableIndexBufferCount; }
  void SetMaxTableIndexBufferCount(int32_t Value);
  int32_t MaxTableBlobBufferSize() const { return FMaxTableBlobBufferSize; }
  void SetMaxTableBlobBufferSize(int32_t Value);
  int32_t MaxTableBlobBufferCount() const { return FMaxTableBlobBufferCount; }
  void SetMaxTableBlobBufferCount(int32_t Value);
  // The six buffer settings above at once.
  void SetTableCacheBudget(const TCacheBudget& Budget);

  const std::string& TableDataExtension() const { return FTableDataExtension; }
  void SetTableDataExtension(const std::string& Value);
  const std::string& TableIndexExtension() const { return FTableIndexExtension; }
  void SetTableIndexExtension(const std::string& Value);
  const std::string& TableBlobExtension() const { return FTableBlobExtension; }
  void SetTableBlobExtension(const std::string& Value);
  const std::string& TableDataBackupExtension() const { return FTableDataBackupExtension; }
  void SetTableDataBackupExtension(const std::string& Value);
  const std::string& TableIndexBackupExtension() const { return FTableIndexBackupExtension; }
  void SetTableIndexBackupExtension(const std::string& Value);
  const std::string& TableBlobBackupExtension() const { return FTableBlobBackupExtension; }
  void SetTableBlobBackupExtension(const std::string& Value);
  const std::string& TableDataUpgradeExtension() const { return FTableDataUpgradeExtension; }
  void SetTableDataUpgradeExtension(const std::string& Value);
  const std::string& TableIndexUpgradeExtension() const { return FTableIndexUpgradeExtension; }
  void SetTableIndexUpgradeExtension(const std::string& Value);
  const std::string& TableBlobUpgradeExtension() const { return FTableBlobUpgradeExtension; }
  void SetTableBlobUpgradeExtension(const std::string& Value);
  const std::string& TableDataTempExtension() const { return FTableDataTempExtension; }
  void SetTableDataTempExtension(const std::string& Value);
  const std::string& TableIndexTempExtension() const { return FTableIndexTempExtension; }
  void SetTableIndexTempExtension(const std::string& Value);
  const std::string& TableBlobTempExtension() const { return FTableBlobTempExtension; }
  void SetTableBlobTempExtension(const std::string& Value);

  bool CreateTempTablesInDatabase() const { return FCreateTempTablesInDatabase; }
  void SetCreateTempTablesInDatabase(bool Value);
  uint8_t TableFilterIndexThreshhold() const { return FTableFilterIndexThreshhold; }
  void SetTableFilterIndexThreshhold(uint8_t Value);
  uint16_t TableReadLockWaitTime() const { return FTableReadLockWaitTime; }
  void SetTableReadLockWaitTime(uint16_t Value);
  uint16_t TableReadLockRetryCount() const { return FTableReadLockRetryCount; }
  void SetTableReadLockRetryCount(uint16_t Value);
  uint16_t TableWriteLockWaitTime() const { return FTableWriteLockWaitTime; }
  void SetTableWriteLockWaitTime(uint16_t Value);
  uint16_t TableWriteLockRetryCount() const { return FTableWriteLockRetryCount; }
  void SetTableWriteLockRetryCount(uint16_t Value);
  uint16_t TableTransLockWaitTime() const { return FTableTransLockWaitTime; }
  void SetTableTransLockWaitTime(uint16_t Value);
  uint16_t TableTransLockRetryCount() const { return FTableTransLockRetryCount; }
  void SetTableTransLockRetryCount(uint16_t Value);
  uint16_t TableMaxReadLockCount() const { return FTableMaxReadLockCount; }
  void SetTableMaxReadLockCount(uint16_t Value);

  const std::string& ServerName() const { return FServerName; }
  void SetServerName(const std::string& Value);
  const std::string& ServerDescription() const { return FServerDescription; }
  void SetServerDescription(const std::string& Value);
  const std::string& ServerMainAddress() const { return FServerMainAddress; }
  void SetServerMainAddress(const std::string& Value);
  int32_t ServerMainPort() const { return FServerMainPort; }
  void SetServerMainPort(int32_t Value);
  int32_t ServerMainThreadCacheSize() const { return FServerMainThreadCacheSize; }
  void SetServerMainThreadCacheSize(int32_t Value);
  const std::string& ServerAdminAddress() const { return FServerAdminAddress; }
  void SetServerAdminAddress(const std::string& Value);
  int32_t ServerAdminPort() const { return FServerAdminPort; }
  void SetServerAdminPort(int32_t Value);
  int32_t ServerAdminThreadCacheSize() const { return FServerAdminThreadCacheSize; }
  void SetServerAdminThreadCacheSize(int32_t Value);
  bool ServerEncryptedOnly() const { return FServerEncryptedOnly; }
  void SetServerEncryptedOnly(bool Value);
  const std::string& ServerEncryptionPassword() const { return FServerEncryptionPassword; }
  void SetServerEncryptionPassword(const std::string& Value);
  const std::string& ServerConfigFileName() const { return FServerConfigFileName; }
  void SetServerConfigFileName(const std::string& Value);
  const std::string& ServerConfigPassword() const { return FServerConfigPassword; }
  void SetServerConfigPassword(const std::string& Value);

  // ---- Session list -----------------------------------------------------------
  // A session added to an empty list becomes the default session.
  void AddSession(TNIMBRASession* ASession);
  void RemoveSession(TNIMBRASession* ASession);
  // Stops every session that owns its engine session, last to first.
  void CloseSessions();
  // Frees every session, last to first.
  void FreeSessions();
  int SessionCount() const;
  TNIMBRASession* Sessions(int Index) const;
  // An empty name gives the default session; otherwise the first session of
  // that name, case ignored; nullptr when none.
  TNIMBRASession* FindSession(const std::string& SessionName) const;
  // As FindSession; a missing session raises "Session name '%s' is not valid".
  TNIMBRASession& GetSessionByName(const std::string& SessionName) const;
  TNIMBRASession& SessionList(const std::string& SessionName) const { return GetSessionByName(SessionName); }
  void GetSessionNames(plat::TStrings& List) const;
  // The lowest number not in use, now in use.
  int32_t AllocSessionNumber();
  // Nothing for a negative number or while the instance is being destroyed.
  void FreeSessionNumber(int32_t Number);
  // The session of that name, created (without owner, freed with the
  // instance) when none exists; activated.
  TNIMBRASession& OpenSession(const std::string& SessionName);
  // Serialises the start of session components (re-entrant: a starting
  // session starts the default session). Taken before the activation lock.
  std::recursive_mutex& SessionStartSection() { return FSessionStartSection; }

  // ---- Text indexing and locales ----------------------------------------------
  // The words of WordBuffer by the engine's rules, into WordList (cp1252
  // entries inside; the list reads and writes them as UTF-8). SpaceChars and
  // IncludeChars: every character of the text is a member of its set.
  void BuildWordList(const std::string& TableName, const std::string& FieldName, const std::string& WordBuffer,
                     TNIMBRAStringList& WordList, const std::string& SpaceChars, const std::string& IncludeChars,
                     bool Occurrences, bool PartialWords) const;
  // The default stop words (into the list) and the default space and include
  // characters, each set as its member characters 1..255 in ascending order.
  static void GetDefaultTextIndexParams(plat::TStrings& StopWordsList, std::string& TextSpaceChars,
                                        std::string& TextIncludeChars);
  bool IsValidLocale(uint32_t LocaleID) const;
  bool IsValidLocaleConstant(const std::string& LocaleConstant) const;
  uint32_t ConvertLocaleConstantToID(const std::string& LocaleConstant) const;
  std::string ConvertIDToLocaleConstant(uint32_t LocaleID) const;
  void GetLocaleNames(plat::TStrings& List) const;

  // ---- Server administration (engine_instance_admin.cpp) ------------------------
  // Each raises "Cannot perform this operation when the engine is not
  // active" while inactive, then calls the engine object's operation of the
  // same name with the texts as cp1252 and rights as 16-bit masks. A client
  // engine acts on nothing: lists come back empty, numbers 0, Booleans false,
  // out values unchanged (server_administration.h).
  void GetServerUserNames(plat::TStrings& List) const;
  void GetServerUser(const std::string& UserName, std::string& UserPassword, std::string& UserDescription,
                     bool& IsAdministrator, uint16_t& MaxConnections) const;
  void AddServerUser(const std::string& UserName, const std::string& UserPassword,
                     const std::string& UserDescription, bool IsAdministrator, uint16_t MaxConnections) const;
  void ModifyServerUser(const std::string& UserName, const std::string& UserPassword,
                        const std::string& UserDescription, bool IsAdministrator, uint16_t MaxConnections) const;
  void ModifyServerUserPassword(const std::string& UserName, const std::string& UserPassword) const;
  void DeleteServerUser(const std::string& UserName) const;
  void GetServerDatabaseNames(plat::TStrings& List) const;
  void GetServerDatabase(const std::string& DatabaseName, std::string& DatabaseDescription,
                         std::string& ServerPath) const;
  void AddServerDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                         const std::string& ServerPath) const;
  void ModifyServerDatabase(const std::string& DatabaseName, const std::string& DatabaseDescription,
                            const std::string& ServerPath) const;
  void DeleteServerDatabase(const std::string& DatabaseName) const;
  void GetServerDatabaseUserNames(const std::string& DatabaseName, plat::TStrings& List) const;
  void GetServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                             TDatabaseRights& UserRights) const;
  void AddServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                             const TDatabaseRights& RightsToAssign) const;
  void ModifyServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser,
                                const TDatabaseRights& RightsToAssign) const;
  void DeleteServerDatabaseUser(const std::string& DatabaseName, const std::string& AuthorizedUser) const;
  void GetServerProcedureNames(plat::TStrings& List) const;
  void GetServerProcedure(const std::string& ProcedureName, std::string& ProcedureDescription) const;
  void AddServerProcedure(const std::string& ProcedureName, const std::string& ProcedureDescription) const;
  void ModifyServerProcedure(const std::string& ProcedureName, const std::string& ProcedureDescription) const;
  void DeleteServerProcedure(const std::string& ProcedureName) const;
  void GetServerProcedureUserNames(const std::string& ProcedureName, plat::TStrings& List) const;
  void GetServerProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                              TProcedureRights& UserRights) const;
  void AddServerProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                              const TProcedureRights& RightsToAssign) const;
  void ModifyServerProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser,
                                 const TProcedureRights& RightsToAssign) const;
  void DeleteServerProcedureUser(const std::string& ProcedureName, const std::string& AuthorizedUser) const;
  void GetServerEventNames(plat::TStrings& List) const;
  void GetServerEvent(const std::string& EventName, TServerEvent& Event) const;
  void AddServerEvent(const std::string& EventName, const TServerEvent& Event) const;
  void ModifyServerEvent(const std::string& EventName, const TServerEvent& Event) const;
  void DeleteServerEvent(const std::string& EventName) const;
  void GetServerConfig(TServerConfig& Config, plat::TStrings& AuthorizedAddresses,
                       plat::TStrings& BlockedAddresses) const;
  void ModifyServerConfig(const TServerConfig& Config, const plat::TStrings& AuthorizedAddresses,
                          const plat::TStrings& BlockedAddresses) const;
  int32_t GetServerLogCount() const;
  // Texts UTF-8.
  TLogRecord GetServerLogRecord(int32_t Number) const;
  void StartAdminServer() const;
  void StopAdminServer() const;
  void StartMainServer() const;
  void StopMainServer() const;
  plat::TDateTime GetServerUTCDateTime() const;
  int64_t GetServerUpTime() const;
  double GetServerMemoryUsage() const;
  int32_t GetServerSessionCount() const;
  int32_t GetServerConnectedSessionCount() const;
  // Info is filled only when the answer is True.
  bool GetServerSessionInfo(int32_t SessionNum, TServerSessionInfo& Info) const;
  bool DisconnectServerSession(int32_t SessionID) const;
  bool RemoveServerSession(int32_t SessionID) const;

 private:
  template <typename T, typename Forward>
  void WriteSetting(T& Field, T Value, Forward ForwardToEngine);
  template <typename T>
  void WriteStoredSetting(T& Field, const T& Value);
  void WriteBufferSetting(int32_t& Field, int32_t Value, int32_t Minimum,
                          void (TDataEngine::*ForwardToEngine)(int32_t));
  void WriteExtension(std::string& Field, const std::string& Value, const char* SettingName,
                      void (TDataEngine::*ForwardToEngine)(std::string_view));
  void WriteLockSetting(uint16_t& Field, uint16_t Value, void (TDataEngine::*ForwardToEngine)(uint16_t));
  void ApplySettingsToEngine();
  // The session at Index when it owns its engine session, else nullptr.
  TNIMBRASession* OwningSessionAt(size_t Index) const;
  // The last session of the list; nullptr when it is empty.
  TNIMBRASession* LastSession() const;
  void Activate();
  void StartServerListeners();
  void Deactivate();

  TNIMBRAFunctions FFunctions{this};
  mutable std::recursive_mutex FSection;
  bool FDestroying = false;
  // Guards FSessions and FSessionNumbers, and nothing else: no session is
  // started, stopped or freed while it is held. Lock order: it is taken
  // last. The engine object holds its own session section while it frees an
  // engine session, and so the event wrapper bound to it, which leaves this
  // list; a session stopped under this lock would close its engine session
  // under that section, the opposite order.
  mutable std::recursive_mutex FSessionSection;
  std::recursive_mutex FSessionStartSection;
  std::vector<TNIMBRASession*> FSessions;
  std::vector<bool> FSessionNumbers;

  TEngineType FEngineType = kDefaultEngineType;
  std::string FEngineSignature;
  bool FLargeFileSupport = false;
  bool FFilterRecordCounts = true;
  std::string FLockFileName;
  int32_t FMaxTableDataBufferSize = 0;
  int32_t FMaxTableDataBufferCount = 0;
  int32_t FMaxTableIndexBufferSize = 0;
  int32_t FMaxTableIndexBufferCount = 0;
  int32_t FMaxTableBlobBufferSize = 0;
  int32_t FMaxTableBlobBufferCount = 0;
  std::string FTableDataExtension;
  std::string FTableIndexExtension;
  std::string FTableBlobExtension;
  std::string FTableDataBackupExtension;
  std::string FTableIndexBackupExtension;
  std::string FTableBlobBackupExtension;
  std::string FTableDataUpgradeExtension;
  std::string FTableIndexUpgradeExtension;
  std::string FTableBlobUpgradeExtension;
  std::string FTableDataTempExtension;
  std::string FTableIndexTempExtension;
  std::string FTableBlobTempExtension;
  bool FCreateTempTablesInDatabase = false;
  uint8_t FTableFilterIndexThreshhold = 0;
  uint16_t FTableReadLockWaitTime = 0;
  uint16_t FTableReadLockRetryCount = 0;
  uint16_t FTableWriteLockWaitTime = 0;
  uint16_t FTableWriteLockRetryCount = 0;
  uint16_t FTableTransLockWaitTime = 0;
  uint16_t FTableTransLockRetryCount = 0;
  uint16_t FTableMaxReadLockCount = 0;
  std::string FServerName;
  std::string FServerDescription;
  std::string FServerMainAddress;
  int32_t FServerMainPort = 0;
  int32_t FServerMainThreadCacheSize = 0;
  std::string FServerAdminAddress;
  int32_t FServerAdminPort = 0;
  int32_t FServerAdminThreadCacheSize = 0;
  bool FServerEncryptedOnly = false;
  std::string FServerEncryptionPassword;
  std::string FServerConfigFileName;
  std::string FServerConfigPassword;
};

// The process's instance; the first call starts the component layer.
TNIMBRAEngineInstance& GlobalEngineInstance();

}  // namespace nimbra
