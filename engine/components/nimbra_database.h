// TNIMBRADatabase: the database component. It names one database for the
// datasets of an application and opens it in a session: a folder of table
// files, or the in-memory database "Memory". While connected it holds the
// open engine database (TDataDirectory), runs transactions over it and wraps
// the engine's backup and restore.
//
// Session: at construction the owner's auto-session, else the owner when it
// is a session component, else the default session; SessionName names it
// afterwards (resolved at connect: "Session name '%s' is not valid"). When
// its session component is freed, a database of another session closes and
// moves to the default session.
//
// Writers of DatabaseName, Directory, RemoteDatabase and SessionName turn
// every "\" into "/" (stored texts may hold Windows paths), do nothing for an
// unchanged value and raise "Cannot perform this operation on an open
// database" while connected. Directory drops surrounding blanks and trailing
// "/", but "/" stays "/"; "" is the current folder. A named (not temporary)
// database whose DatabaseName holds "/" raises "Database name '%s' is not
// valid". Names reach the engine as cp1252; folders, backup names and the
// name part used as a path pass unconverted.
//
// Datasets: a dataset of this database registers itself as a client
// (RegisterClient(dataset)) while it is open and unregisters when it closes
// or goes; CloseDataSets closes the registered datasets, last first, and
// disconnecting closes them before the engine database.
//
// Acquired handle: BindHandle binds the component to an engine database it
// does not own (the wrapper of an engine callback); the database's slot then
// owns the component, and disconnecting only detaches.
//
// A database component belongs to the thread that uses its session.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/data/connection.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/string_list.h"

namespace nimbra {

class TDataDirectory;
class TNIMBRAParams;
class TNIMBRAQuery;
class TNIMBRASession;

class TNIMBRADatabase : public plat::TCustomConnection {
 public:
  using TDatabaseNotifyEvent = std::function<void(TNIMBRADatabase& Sender)>;
  using TProgressEvent = std::function<void(TNIMBRADatabase& Sender, const std::string& Step, uint16_t PercentDone)>;
  using TLogEvent = std::function<void(TNIMBRADatabase& Sender, const std::string& LogMessage)>;

  explicit TNIMBRADatabase(plat::TComponent* AOwner = nullptr);
  ~TNIMBRADatabase() override;

  // ---- Names and settings --------------------------------------------------------
  const std::string& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(const std::string& Value);
  const std::string& Directory() const { return FDirectory; }
  void SetDirectory(const std::string& Value);
  const std::string& RemoteDatabase() const { return FRemoteDatabase; }
  void SetRemoteDatabase(const std::string& Value);
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::string& Value);
  bool KeepConnection() const { return FKeepConnection; }
  // Switching it off on a database without users closes it.
  void SetKeepConnection(bool Value);
  bool KeepTablesOpen() const { return FKeepTablesOpen; }
  // Raises on a connected database, even for an unchanged value.
  void SetKeepTablesOpen(bool Value);
  std::string EngineVersion() const;
  void SetEngineVersion(const std::string&) {}

  // ---- State ---------------------------------------------------------------------
  TDataDirectory* Handle() const { return FHandle; }
  TNIMBRASession* Session() const { return FSession; }
  // Attaches the component to the session its SessionName names, now that
  // it exists (a database component made before its session sits in the
  // default session until then).
  void RebindSession() { ResolveSession(false); }
  bool Temporary() const { return FTemporary; }
  bool AcquiredHandle() const { return FAcquiredHandle; }
  bool InTransaction() const;
  int32_t RefCount() const { return FRefCount; }
  // The reference counts of TNIMBRASession::OpenDatabase / CloseDatabase.
  void AddReference() { ++FRefCount; }
  void DropReference() {
    if (FRefCount > 0) --FRefCount;
  }
  // Used by TNIMBRASession::OpenDatabase for a database it creates.
  void MakeTemporary(const std::string& Name, bool KeepConnectionValue);
  // Binds an open engine database this component does not own and stores
  // the component in its slot.
  void BindHandle(TDataDirectory& Directory);
  // A temporary namesake without users is freed; any other raises.
  void ValidateName(const std::string& Name);
  void CloseDataSets();
  void Loaded() override;

  // ---- Transactions ----------------------------------------------------------------
  // Tables nil or empty: the whole database.
  virtual void StartTransaction(const plat::TStrings* Tables = nullptr);
  virtual void Commit(bool ForceFlush = true);
  virtual void Rollback();

  // ---- SQL ---------------------------------------------------------------------------
  // Connects and runs SQL (UTF-8) through Query, or a temporary query freed
  // on every path; Params' values go to its parameters. Query is left
  // closed with SQL as its text. The rows affected.
  int32_t Execute(const std::string& SQL, const TNIMBRAParams* Params = nullptr, TNIMBRAQuery* Query = nullptr);

  // ---- Backup and restore ----------------------------------------------------------
  // Table names are UTF-8; BackupName is a path. False when the engine
  // reports a failure (its log line says which).
  bool Backup(const std::string& BackupName, const std::string& BackupDescription, uint8_t Compression,
              const plat::TStrings& BackupTables);
  bool BackupInfo(const std::string& BackupName, std::string& BackupDescription, plat::TDateTime& BackupDateTime,
                  plat::TStrings& BackupTables);
  bool Restore(const std::string& BackupName, const plat::TStrings& BackupTables);

  TProgressEvent OnBackupProgress, OnRestoreProgress;
  TLogEvent OnBackupLog, OnRestoreLog;
  TDatabaseNotifyEvent OnStartTransaction, OnCommit, OnRollback;

 protected:
  void Notification(plat::TComponent* AComponent, plat::TOperation Operation) override;
  void DoConnect() override;
  void DoDisconnect() override;
  bool GetConnected() const override { return FHandle != nullptr; }

 private:
  friend class TNIMBRASession;

  void ResolveSession(bool Required);
  void AttachTo(TNIMBRASession* NewSession);
  void CheckOpenForChange(const std::string& Old, const std::string& New) const;
  void CheckConnected() const;
  void CheckTransactionState(bool Wanted) const;
  // The engine name: DatabaseName without "/" at either end, as cp1252.
  std::string EngineName() const;
  template <typename Body>
  bool WithRelays(const TProgressEvent& Progress, const TLogEvent& Log, Body body);

  bool FKeepConnection = true;
  bool FKeepTablesOpen = false;
  bool FTemporary = false;
  int32_t FRefCount = 0;
  bool FAcquiredHandle = false;
  TDataDirectory* FHandle = nullptr;
  TNIMBRASession* FSession = nullptr;
  std::string FSessionName;
  std::string FDatabaseName;
  std::string FDirectory;
  std::string FRemoteDatabase;
};

}  // namespace nimbra
