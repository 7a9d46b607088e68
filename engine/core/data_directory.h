// TDataDirectory: one session's open database: a folder of table files, or
// the in-memory database "Memory" (its files live in the engine's memory
// registry). Sessions create and free it (TDataSession::OpenDataDirectory,
// CloseDataDirectory) and keep it in their handle table.
//
// It owns the lock file of the database (TDataDirectoryLocks): a lock file
// that is marked read-only or cannot be created makes the database
// ReadOnly, and every create, rename or delete of a table is then refused
// with 11013. It owns the shared open tables of its session (TDataTable,
// one per table, shared by the session's cursors on it) in a list sorted by
// table name, compared case-insensitively after trimming (CompareTableName),
// and the cursors and SQL statements opened on it; a cursor or statement
// removes itself when freed, except while the database frees them itself.
//
// Name is cut to 60 characters. Directory is the folder as the session
// passes it, with its trailing "/" (empty for "Memory" opened without a
// path). Use counts are 32-bit: a wrap would close a database under its
// users. Errors name tables by their ProperTableName and the database by
// ProperDataDirectoryName: the folder without its trailing "/" (the name
// inside a database server).
//
// A remote database (of a remote session) is the server's: it has no
// folder and no lock file, its name is its ProperDataDirectoryName, and
// each operation that reaches the server is a request carrying RemoteID,
// the server's handle of it (listing tables, testing for a table,
// transactions, backup and restore). Progress and log lines of the server
// arrive as its callbacks 4 and 5 during a request and reach the stepped-
// progress and log callbacks here.
//
// One session, one thread at a time.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/callback_object_slot.h"
#include "engine/core/data_directory_locks.h"
#include "engine/core/directory_cursor.h"
#include "engine/core/table_open_checks.h"
#include "engine/core/report_callbacks.h"
#include "engine/util/handle_objects.h"
#include "engine/wire/wire_callbacks.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/string_list.h"

namespace nimbra {

class TDataEngine;
class TDataSession;
class TDataTable;
class TRemoteConnection;
class TDirectoryStatement;
struct TDataTableDefinition;

class TDataDirectory : public THandleObject, public TLockFileDatabase {
 public:
  static constexpr size_t kMaxNameLength = 60;

  // Local: opens (or creates) the lock file; ReadOnly follows it. Raises
  // 11013 when the database is open elsewhere in the other lock mode.
  TDataDirectory(TDataSession& Owner, std::string_view NewName, std::string NewDirectory);
  // Reset, then frees the statements, the cursors and the shared tables
  // (last to first), then the lock file.
  ~TDataDirectory() override;

  TDataSession& DataSession() const { return FDataSession; }
  TDataEngine& DataEngine() const override;
  const std::string& Name() const { return FName; }
  void SetName(std::string_view Value);
  const std::string& Directory() const { return FDirectory; }
  bool InMemory() const override;
  bool IsRemote() const;
  std::string ProperDataDirectoryName() const override;
  bool ReadOnly() const { return FReadOnly; }
  bool KeepTablesOpen() const { return FKeepTablesOpen; }
  void SetKeepTablesOpen(bool Value) { FKeepTablesOpen = Value; }
  // The lock file; nullptr for a remote database.
  TDataDirectoryLocks* Locks() const { return FLocks.get(); }

  // ---- Remote (bodies in data_directory_remote.cpp) --------------------------------------
  // The server's handle of this database.
  int32_t RemoteID() const { return FRemoteID; }
  void SetRemoteID(int32_t Value) { FRemoteID = Value; }
  // Reads the reply of the open request (60): the server's handle and the
  // read-only flag.
  void UnpackOpenReply(TRemoteConnection& Remote);
  // The close request (70) with the server's handle.
  void CloseRemote();
  // The cursor registered here that the server knows by ID; nullptr when
  // none (0 names no cursor).
  TDirectoryCursor* FindCursorByRemoteID(int32_t ID) const;
  // A filter test the server asks (callback 1): the first callback filter
  // of the cursor it names (a server before 4.40 names none: Asker, the
  // cursor whose request it is) decides; False without such a cursor or
  // filter, or for a record of another size.
  bool AnswerFilterCallback(const TCallbackMessage& Message, TDirectoryCursor* Asker) const;
  // The session's exchange for the request being built, with the server's
  // stepped progress (4) and log lines (5) passed to this database's
  // callbacks and its filter tests (1) to its cursors; another callback
  // type ends it.
  void SendReceive();

  uint32_t UseCount() const { return FUseCount; }
  void IncUseCount() { ++FUseCount; }
  void DecUseCount() {
    if (FUseCount > 0) --FUseCount;
  }
  bool Resetting() const { return FResetting; }

  // ---- Transactions (bodies in data_directory_transactions.cpp) ---------------------------
  // At most one per database. A whole-database transaction (TablesList nil
  // or empty) takes the database transaction lock, covers every listed
  // table and every table opened while it runs (except opens for a result
  // set); a restricted one covers the listed tables (a name with a path or
  // the data extension names its table, cut to 60 characters), opening
  // those not yet open as system opens, and takes their transaction bytes
  // in ascending table ID. Nothing of a table in a transaction reaches its
  // files before the commit. A name that does not exist raises 11010; any
  // failure leaves no table started, none of the system opens open and no
  // lock held. The transaction trigger runs after a start (type 0, with
  // the list for a restricted one), a commit with ReleaseLocks (1) and a
  // rollback (2), unless SuppressTriggers; an exception from the start
  // trigger undoes the start. All three do nothing in a read-only
  // database; a start does nothing in a transaction, commit and rollback
  // nothing outside one. A remote database sends its request first (110,
  // 120, 130; none with NoRemoteCall) and then follows locally without
  // locks; its restricted transaction covers the listed tables open here.
  void StartTransaction(bool NoRemoteCall, const plat::TStrings* TablesList);
  // Writes the changes table by table (last to first), a whole-database
  // transaction under the transaction-write lock. With ReleaseLocks the
  // transaction ends and unused tables are closed; without it the
  // transaction goes on with its locks. A table whose commit fails stays in
  // the transaction with its changes dropped (tables committed before it
  // stay committed); the database stays in the transaction for the
  // caller's rollback.
  void CommitTransaction(bool ForceFlush, bool ReleaseLocks, bool NoRemoteCall);
  // Drops the changes of every table (last to first), releases the locks,
  // ends the transaction and closes unused tables, also when a table's
  // rollback fails (its error passes on).
  void RollbackTransaction(bool NoRemoteCall);
  // A running transaction is committed (forced, releasing its locks).
  void CheckTransaction();
  // Every listed table without users, last to first, through
  // CloseDataTable; kept open when the database keeps tables open.
  void CloseUnusedDataTables();
  bool InTransaction() const { return FInTransaction; }
  bool RestrictedTransaction() const { return FRestrictedTransaction; }
  bool SuppressTriggers() const { return FSuppressTriggers; }
  void SetSuppressTriggers(bool Value) { FSuppressTriggers = Value; }
  int32_t ServerRights() const { return FServerRights; }
  void SetServerRights(int32_t Value) { FServerRights = Value; }
  uint16_t ProgressPercent() const;

  // Frees the component wrapper, rolls back a local transaction (its error
  // passes on after the rest) and frees nothing the session still uses:
  // with ResetCursors also resets every cursor and shared table.
  void Reset(bool ResetCursors);

  // The database component standing for this database in user events;
  // freed by Reset and with the database.
  TCallbackObjectSlot& CallbackDatabaseObject() { return FCallbackDatabaseObject; }
  // The stepped-progress callback (when set), every cursor and every
  // statement take NewClientData as their client object.
  void CheckCallbacks(void* NewClientData);

  // Registration of the cursors (directory_cursor.h) and statements
  // (directory_statement.h) opened here; the database frees those still
  // registered when it is freed. Removal does nothing
  // while the database frees them itself or for an object not registered.
  void AddDataCursor(TDirectoryCursor* Cursor);
  void RemoveDataCursor(TDirectoryCursor* Cursor);
  void AddQueryStatement(TDirectoryStatement* Statement);
  void RemoveQueryStatement(TDirectoryStatement* Statement);
  const std::vector<TDirectoryCursor*>& DataCursorList() const { return FDataCursorList; }
  const std::vector<TDirectoryStatement*>& QueryStatementList() const { return FQueryStatementList; }

  // Shared open tables, sorted by table name (case ignored).
  bool HasOpenTables() const { return !FDataTableList.empty(); }
  int32_t DataTableCount() const { return static_cast<int32_t>(FDataTableList.size()); }
  TDataTable& DataTable(int32_t Index) const { return *FDataTableList[static_cast<size_t>(Index)]; }
  const std::vector<TDataTable*>& TransactionDataTableList() const { return FTransactionDataTableList; }

  // 11013 naming TableName when the database is read-only.
  void CheckNotReadOnly(const std::string& TableName) const;

  // ---- Shared open tables ---------------------------------------------------
  // Binary search of the list: true with the entry's position, false with
  // the position where Name belongs.
  bool FindOpenDataTable(const std::string& Name, int32_t& Index) const;
  // The session's shared table of that name, opened for one more user (a
  // system open adds none). A listed table in use, kept open, in a
  // transaction or held shared by a system open refuses an exclusive open,
  // and a table open exclusively refuses every other open, with 11013. A client use is an open whose
  // IsSourceTable and IsResultSet are equal. A table that fails to open is
  // freed and never listed.
  TDataTable* OpenDataTable(const std::string& ExistingTableName, const std::string& ExistingErrorTableName,
                            bool IsExclusive, bool IsTemporary, bool IsResultSet, bool IsSourceTable,
                            bool IsSystemOpen, TTableOpenChecks Checks);
  // One user less; the table leaves the list with its last user unless the
  // database keeps shared tables open. 11010 when it is not listed.
  void CloseDataTable(TDataTable* ExistingDataTable, bool FreeIfTemporary, bool IsResultSet, bool IsSourceTable,
                      bool IsSystemOpen);
  // Creates the table's files from Definition; it is open exclusively with
  // one user. 11013 in a read-only database or over a listed table in use
  // or in a transaction.
  TDataTable* CreateDataTable(const std::string& NewTableName, const TDataTableDefinition& Definition,
                              bool IsTemporary, bool UseTemporaryFlag, bool IsResultSet);
  // Moves the table's files to NewDataDirectory under NewTableName (with
  // the backup extensions when BackupExtensions). A listed table renamed
  // within this database takes the new name and its sorted place; renamed
  // away or to backup names it leaves the list. 11013 in a read-only
  // database or for a table in use (here, or elsewhere through its files).
  void RenameDataTable(const std::string& ExistingTableName, TDataDirectory& NewDataDirectory,
                       const std::string& NewTableName, bool BackupExtensions);
  // Deletes the table's files; the same refusals as rename.
  void DeleteDataTable(const std::string& ExistingTableName);
  // Listed under the table name of SearchTableName (any case, with or
  // without extension and path), or, unless OpenOnly, its data file exists.
  bool DataTableExists(const std::string& SearchTableName, bool OpenOnly, bool IsTemporary);
  // A free name: the first 5 digits of the thread id, a counter that goes
  // on from the last name this process handed out (a chain of many
  // temporary tables would check every earlier name again), the data
  // extension.
  std::string GetTempDataTableName();
  // A temporary table under a name GetTempDataTableName made, in the
  // session's private directory. Its files are named exactly (no
  // case-insensitive look in the folder), and no swap of it exists to
  // recover: only the tables of a database are swapped.
  bool IsEngineTempTable(std::string_view TableName, bool IsTemporary) const;
  // The session's private directory, where only the engine names files.
  bool IsPrivateDirectory() const;

  // ---- Backup and restore (database_backup.h) -----------------------------------------
  // A remote database's backup and restore run on the server (131, 133,
  // after CheckTransaction), with its progress and log lines when
  // SendProgress and SendLog ask for them; the server's reply is the
  // result, and its errors raise. BackupInfo asks the server (132).
  // True when the backup file was completely written (and renamed over
  // BackupName); every error is logged and gives False.
  bool Backup(const std::string& BackupName, const std::string& BackupDescription, uint8_t Compression,
              const plat::TStrings& BackupTables, bool SendProgress, bool SendLog);
  // True when the header was read; fills the description, date and names.
  bool BackupInfo(const std::string& BackupName, std::string& BackupDescription, plat::TDateTime& BackupDateTime,
                  plat::TStrings& BackupTables);
  // True when every requested table the backup holds was restored.
  bool Restore(const std::string& BackupName, const plat::TStrings& BackupTables, bool SendProgress, bool SendLog);

  // Finishes or clears an interrupted swap of the table's files
  // (table_swap.h). A running swap is waited for with the session's lock
  // retries, then 11013 when Refuse, else true.
  bool RecoverTableSwap(const std::string& TableName, bool Refuse);

  // Backup and restore report through these; nil removes a callback.
  void SetSteppedProgressCallback(void* ClientData, pSteppedProgressCallback Callback);
  void SetLogCallback(void* ClientData, pLogCallback Callback);
  // Step is the file being copied: a data, index or BLOB file reports its
  // table name with " (data)", " (indexes)" or " (BLOBs)"; other files
  // report nothing.
  void DoSteppedProgress(const std::string& Step, uint16_t PercentDone);
  void DoLog(const std::string& LogMessage);

  // TLockFileDatabase: the folder whose lock file this is.
  std::string DataDirectoryName() const override { return FDirectory; }
  // The table names of the database (file names without the data
  // extension), in the order the OS layer lists them: sorted, case ignored
  // (in memory: the registry's order).
  void ListTableNames(plat::TStrings& List) override { ListTableNames(List, false); }
  // With PartialDirectory: the tables of every sibling folder whose name
  // begins with this folder's name, its own included (not of deeper
  // folders).
  void ListTableNames(plat::TStrings& TableNameList, bool PartialDirectory);

 private:
  // One request of this database: RemoteID, then what PackValues packs;
  // ReadReply reads the reply.
  void RemoteRequest(uint16_t Code, const std::function<void(TRemoteConnection&)>& PackValues,
                     const std::function<void(TRemoteConnection&)>& ReadReply = {});
  bool AnswerRemoteCallback(const TCallbackMessage& Message, TCallbackAnswer& Answer);
  // AnswerRemoteCallback as the session's callback handler.
  std::function<bool(const TCallbackMessage&, TCallbackAnswer&)> CallbackHandler();
  void ListRemoteTableNames(plat::TStrings& TableNameList);
  void StartRemoteTransaction(const plat::TStrings* TablesList);
  void CommitRemoteTransaction(bool ForceFlush, bool ReleaseLocks);
  bool RemoteBackup(const std::string& BackupName, const std::string& BackupDescription, uint8_t Compression,
                    const plat::TStrings& BackupTables, bool SendProgress, bool SendLog);
  bool RemoteBackupInfo(const std::string& BackupName, std::string& BackupDescription,
                        plat::TDateTime& BackupDateTime, plat::TStrings& BackupTables);
  bool RemoteRestore(const std::string& BackupName, const plat::TStrings& BackupTables, bool SendProgress,
                     bool SendLog);
  bool RemoteTableExists(const std::string& SearchTableName);

  // Closes the files of an unused listed table that KeepTablesOpen holds
  // open, so that they can be renamed, deleted or created anew.
  void CloseKeptTable(TDataTable& Table);
  // The listed table to rename or delete, with its kept files closed; nil
  // when it is not listed. 11013 when the database is read-only or the
  // table in use.
  TDataTable* ListedTableToChange(const std::string& ExistingTableName, int32_t& Index);
  [[noreturn]] void RaiseTableError(uint16_t Code, const std::string& TableName) const;
  void StartRestrictedTransaction(const plat::TStrings& TablesList);
  void StartWholeTransaction();
  // Fills the transaction list from the names, sorted by table ID.
  void FillTransactionList(const std::vector<std::string>& Names);
  // The tables a transaction covers, in start order.
  std::vector<TDataTable*> TransactionTables() const;
  void RollbackTables(const std::vector<TDataTable*>& Tables, std::exception_ptr& Error);
  void TransactionTrigger(int32_t TriggerType, const plat::TStrings* Tables);
  // A whole-database transaction takes in a table opened while it runs.
  void JoinTransaction(TDataTable& Table, bool IsResultSet);
  void JoinOrClose(TDataTable& Table, bool IsResultSet, bool IsSourceTable, bool IsSystemOpen);
  // Frees the listed table at Index.
  void FreeDataTable(int32_t Index);
  TDataTable& InsertDataTable(std::unique_ptr<TDataTable> Table, int32_t Index);

  TDataSession& FDataSession;
  int32_t FRemoteID = 0;
  std::string FName;
  std::string FDirectory;
  bool FReadOnly = false;
  bool FKeepTablesOpen = false;
  std::unique_ptr<TDataDirectoryLocks> FLocks;
  bool FFreeing = false;
  std::vector<std::unique_ptr<TDataTable>> FDataTableList;
  std::vector<TDataTable*> FTransactionDataTableList;
  std::vector<TDirectoryCursor*> FDataCursorList;
  std::vector<TDirectoryStatement*> FQueryStatementList;
  uint32_t FUseCount = 0;
  bool FResetting = false;
  bool FInTransaction = false;
  bool FRestrictedTransaction = false;
  bool FSuppressTriggers = false;
  int32_t FServerRights = 0;
  void* FSteppedProgressClientData = nullptr;
  pSteppedProgressCallback FSteppedProgressCallback = nullptr;
  void* FLogClientData = nullptr;
  pLogCallback FLogCallback = nullptr;
  TCallbackObjectSlot FCallbackDatabaseObject;
};

}  // namespace nimbra
