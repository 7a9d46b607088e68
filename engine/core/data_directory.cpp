/*
 * Keeps the open tables, cursors and statements of one database and runs the table operations that
 * go by name. The tables are owned by a list sorted by name: an operation searches it first, works
 * on the listed entry if there is one and otherwise on a new table object. An entry stays while it
 * has users, takes part in a transaction or is kept open on purpose. Before a table's files are
 * touched by name, a swap of that table cut short earlier is settled. Remote sessions have no
 * locks or swap recovery here and pass listing, existence checks and backups to their remote
 * counterparts.
 */
#include "engine/core/data_directory.h"

#include <algorithm>
#include <atomic>

#include "engine/core/abandoned_temp_tables.h"
#include "engine/core/data_engine.h"
#include "engine/core/database_backup.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/storage/error_codes.h"
#include "engine/core/ignoring_errors.h"
#include "engine/core/table_swap.h"
#include "engine/core/directory_cursor.h"
#include "engine/core/directory_statement.h"
#include "engine/storage/engine_compare.h"
#include "engine/util/locale_compare.h"
#include "engine/util/lock_wait.h"
#include "engine/util/os_file.h"
#include "engine/util/os_services.h"
#include "engine/util/paths.h"

namespace nimbra {

// A name longer than kMaxNameLength is cut, here as in SetName. For a remote session FLocks stays
// null; for a local one the read-only state is known only once the locks are open.
TDataDirectory::TDataDirectory(TDataSession& Owner, std::string_view NewName, std::string NewDirectory)
    : FDataSession(Owner), FName(NewName.substr(0, kMaxNameLength)), FDirectory(std::move(NewDirectory)) {
  if (!IsRemote()) {
    FLocks = std::make_unique<TDataDirectoryLocks>(*this);
    FLocks->Open();
    FReadOnly = FLocks->ReadOnly();
  }
}

namespace {

// Sets a flag for the length of a scope, also when it is left by a throw;
// a nested scope (a table freed while the database frees its cursors)
// leaves it set for the outer one.
class TFlagScope {
 public:
  explicit TFlagScope(bool& Flag) : FFlag(Flag), FOld(Flag) { FFlag = true; }
  ~TFlagScope() { FFlag = FOld; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

 private:
  bool& FFlag;
  bool FOld;
};

// An open or close counts as a client use when it is neither only a query's
// source table nor only its result table.
bool CountsAsClientUse(bool IsSourceTable, bool IsResultSet) { return IsSourceTable == IsResultSet; }

// An item that is not listed is no error: the destructor takes a statement off the list before
// deleting it, so a removal asked for during that delete finds nothing.
template <typename T>
void RemoveFromList(std::vector<T*>& List, T* Item) {
  auto it = std::find(List.begin(), List.end(), Item);
  if (it != List.end()) List.erase(it);
}

}  // namespace

// Goes from the users to what they use: statements, cursors, tables and last the locks. The reset
// comes first, while everything still exists for the rollback, and its error must not leave a
// destructor.
TDataDirectory::~TDataDirectory() {
  IgnoringErrors([this] { Reset(false); });
  // Statements go first, while cursors still leave the list themselves: a
  // statement frees the cursors of its source and result tables.
  while (!FQueryStatementList.empty()) {
    // The list is read afresh on each pass and the entry popped before the delete, so the loop
    // stays valid when deleting one statement changes the lists.
    TDirectoryStatement* statement = FQueryStatementList.back();
    FQueryStatementList.pop_back();
    delete statement;
  }
  // From here on RemoveDataCursor does nothing; this loop alone takes cursors off the list.
  TFlagScope freeing(FFreeing);
  while (!FDataCursorList.empty()) {
    TDirectoryCursor* cursor = FDataCursorList.back();
    FDataCursorList.pop_back();
    delete cursor;
  }
  FTransactionDataTableList.clear();
  while (!FDataTableList.empty()) {
    std::unique_ptr<TDataTable> table = std::move(FDataTableList.back());
    // The list lets go of the table before it is destroyed, so a search made meanwhile cannot
    // return a half-destroyed entry.
    FDataTableList.pop_back();
    table.reset();
  }
  FLocks.reset();
}

// A local transaction ends here without its changes; its rollback's error
// passes on after the rest of the reset.
void TDataDirectory::Reset(bool ResetCursors) {
  FCallbackDatabaseObject.Free();
  TFlagScope resetting(FResetting);
  std::exception_ptr error;
  if (!IsRemote()) {
    try {
      // The error is held back so that the statements, and on request cursors and tables, are
      // still reset after a failed rollback.
      RollbackTransaction(false);
    } catch (...) {
      error = std::current_exception();
    }
  }
  for (TDirectoryStatement* statement : FQueryStatementList) statement->Reset();
  // The destructor passes false, since it deletes the cursors and tables right afterwards.
  if (ResetCursors) {
    for (TDirectoryCursor* cursor : FDataCursorList) cursor->Reset();
    for (const auto& table : FDataTableList) table->Reset();
  }
  if (error) std::rethrow_exception(error);
}

// New client data is taken over only where a progress callback is set; the log callback keeps its
// own. Cursors and statements then decide for themselves in the same way down the line.
void TDataDirectory::CheckCallbacks(void* NewClientData) {
  if (FSteppedProgressCallback != nullptr) FSteppedProgressClientData = NewClientData;
  for (TDirectoryCursor* cursor : FDataCursorList) cursor->CheckCallbacks(NewClientData);
  for (TDirectoryStatement* statement : FQueryStatementList) statement->CheckCallbacks(NewClientData);
}

void TDataDirectory::AddDataCursor(TDirectoryCursor* Cursor) { FDataCursorList.push_back(Cursor); }

void TDataDirectory::RemoveDataCursor(TDirectoryCursor* Cursor) {
  if (!FFreeing) RemoveFromList(FDataCursorList, Cursor);
}

void TDataDirectory::AddQueryStatement(TDirectoryStatement* Statement) { FQueryStatementList.push_back(Statement); }

void TDataDirectory::RemoveQueryStatement(TDirectoryStatement* Statement) {
  if (!FFreeing) RemoveFromList(FQueryStatementList, Statement);
}

// Callers count on this not returning: CloseDataTable, for one, dereferences its pointer right
// after the check that ends here.
void TDataDirectory::RaiseTableError(uint16_t Code, const std::string& TableName) const {
  DataEngine().RaiseError(Code, {.DatabaseName = ProperDataDirectoryName(), .TableName = TableName});
}

// Guards creating, renaming and deleting. Opening is still possible in a read-only database:
// OpenDataTable hands the flag to the new table instead.
void TDataDirectory::CheckNotReadOnly(const std::string& TableName) const {
  if (FReadOnly) RaiseTableError(NIMBRA_OSEACCES, TableName);
}

void TDataDirectory::SetSteppedProgressCallback(void* ClientData, pSteppedProgressCallback Callback) {
  FSteppedProgressClientData = ClientData;
  FSteppedProgressCallback = Callback;
}

void TDataDirectory::SetLogCallback(void* ClientData, pLogCallback Callback) {
  FLogClientData = ClientData;
  FLogCallback = Callback;
}

// A remote step is passed on as it came. A local step is a file name whose extension picks the
// suffix: with ".dat" as data extension, "Artikel.dat" is reported as "Artikel (data)". A step
// with another extension is not reported at all.
void TDataDirectory::DoSteppedProgress(const std::string& Step, uint16_t PercentDone) {
  if (FSteppedProgressCallback == nullptr) return;
  if (IsRemote()) {
    FSteppedProgressCallback(FSteppedProgressClientData, Step, PercentDone);
    return;
  }
  const TDataEngine& engine = DataEngine();
  const std::string ext = ExtractFileExtension(Step);
  const char* suffix = nullptr;
  if (SameTextIgnoreCase(ext, engine.DataExtension())) {
    suffix = " (data)";
  } else if (SameTextIgnoreCase(ext, engine.IndexExtension())) {
    suffix = " (indexes)";
  } else if (SameTextIgnoreCase(ext, engine.BlobExtension())) {
    suffix = " (BLOBs)";
  }
  if (suffix == nullptr) return;
  FSteppedProgressCallback(FSteppedProgressClientData, ExtractTableName(Step, ext) + suffix, PercentDone);
}

void TDataDirectory::DoLog(const std::string& LogMessage) {
  if (FLogCallback != nullptr) FLogCallback(FLogClientData, LogMessage);
}

TDataEngine& TDataDirectory::DataEngine() const { return FDataSession.DataEngine(); }

void TDataDirectory::SetName(std::string_view Value) { FName = std::string(Value.substr(0, kMaxNameLength)); }

// Rests on the name alone, so SetName can change the answer.
bool TDataDirectory::InMemory() const { return IsMemoryDatabase(FName); }

bool TDataDirectory::IsRemote() const { return FDataSession.IsRemote(); }

// The text that stands for the database in error messages: its name under a remote or server
// session, otherwise its folder.
std::string TDataDirectory::ProperDataDirectoryName() const {
  if (IsRemote() || FDataSession.IsServer()) return FName;
  return RemoveTrailingBackslash(FDirectory);
}

uint16_t TDataDirectory::ProgressPercent() const { return FDataSession.ProgressPercent(); }

void TDataDirectory::ListTableNames(plat::TStrings& TableNameList, bool PartialDirectory) {
  TableNameList.Clear();
  if (IsRemote()) {
    ListRemoteTableNames(TableNameList);
    return;
  }
  // Settled before the files are listed, since a table in the middle of a swap may lack the file
  // the mask looks for. A partial directory names no single folder, so nothing is recovered for
  // it.
  if (!IsRemote() && !PartialDirectory) RecoverTableSwaps(DataEngine(), FDirectory, InMemory());
  const std::string& ext = DataEngine().DataExtension();
  const std::string mask = PartialDirectory ? RemoveTrailingBackslash(FDirectory) + "*/*" + ext
                                            : FDirectory + "*" + ext;
  if (!InMemory()) {
    DataEngine().GetFileNames(false, mask, false, false, TableNameList);
    return;
  }
  // A "*" of a memory mask runs across folders too: only names as deep as
  // the mask are this database's, not those of a "Memory" database opened
  // with a path below it.
  plat::TStringList paths;
  DataEngine().GetFileNames(true, mask, true, false, paths);
  const auto depth = [](const std::string& Text) { return std::count_if(Text.begin(), Text.end(), IsPathDelimiter); };
  for (int32_t i = 0; i < paths.Count(); ++i) {
    const std::string& path = paths.Strings(i);
    if (depth(path) != depth(mask)) continue;
    const size_t delimiter = path.find_last_of("/\\");
    TableNameList.Add(delimiter == std::string::npos ? path : path.substr(delimiter + 1));
  }
}

}  // namespace nimbra

namespace nimbra {

// Binary search, so each change to the list must keep it in the order of CompareTableName. On a
// miss Index is the place where the name belongs: looking for D among A, C, E compares C, then E,
// and leaves Index at 2.
bool TDataDirectory::FindOpenDataTable(const std::string& Name, int32_t& Index) const {
  int32_t low = 0;
  int32_t high = DataTableCount() - 1;
  while (low <= high) {
    const int32_t mid = low + (high - low) / 2;
    const int order = CompareTableName(DataTable(mid).TableName(), Name);
    if (order == 0) {
      Index = mid;
      return true;
    }
    if (order < 0) {
      low = mid + 1;
    } else {
      high = mid - 1;
    }
  }
  Index = low;
  return false;
}

// Index has to be the one a failed FindOpenDataTable gave for this table's name in the list as it
// is now, or the order breaks. The reference stays good when the list grows, because the list
// holds pointers.
TDataTable& TDataDirectory::InsertDataTable(std::unique_ptr<TDataTable> Table, int32_t Index) {
  return **FDataTableList.insert(FDataTableList.begin() + Index, std::move(Table));
}

// Entries behind Index move down by one, so indexes found earlier are stale. While the table is
// destroyed, FFreeing turns RemoveDataCursor and RemoveQueryStatement into no-ops.
void TDataDirectory::FreeDataTable(int32_t Index) {
  std::unique_ptr<TDataTable> table = std::move(FDataTableList[static_cast<size_t>(Index)]);
  FDataTableList.erase(FDataTableList.begin() + Index);
  TFlagScope freeing(FFreeing);
  table.reset();
}

// A table without users can still have its files open while FKeepTablesOpen is set. The flag is
// off just for this close and comes back on both ways out; TFlagScope does not fit, as it sets its
// flag to true. Callers have made sure that the use count is zero.
void TDataDirectory::CloseKeptTable(TDataTable& Table) {
  if (!FKeepTablesOpen) return;
  FKeepTablesOpen = false;
  try {
    Table.CloseTable(true, false);
  } catch (...) {
    FKeepTablesOpen = true;
    throw;
  }
  FKeepTablesOpen = true;
}

TDataTable* TDataDirectory::OpenDataTable(const std::string& ExistingTableName,
                                          const std::string& ExistingErrorTableName, bool IsExclusive,
                                          bool IsTemporary, bool IsResultSet, bool IsSourceTable, bool IsSystemOpen,
                                          TTableOpenChecks Checks) {
  const bool client_use = CountsAsClientUse(IsSourceTable, IsResultSet);
  int32_t index = 0;
  if (FindOpenDataTable(ExistingTableName, index)) {
    TDataTable& table = DataTable(index);
    // A system open takes a listed table as it stands: it raises no use count, checks no
    // exclusiveness and joins no transaction.
    if (IsSystemOpen) return &table;
    if (table.UseCount() > 0 || table.InTransaction() || FKeepTablesOpen) {
      // Exclusive use on either side shuts out the other, also for a table that is merely kept
      // open. The exception is a table without users that the running transaction still holds: it
      // can be opened again, even exclusively, and keeps the flags it has.
      if ((table.Exclusive() || IsExclusive) && !(table.UseCount() == 0 && table.InTransaction())) {
        RaiseTableError(NIMBRA_OSEACCES, ExistingTableName);
      }
    } else {
      // Files a system open holds shared cannot be had exclusively; the flag
      // alone would make the cursors skip the locks other processes rely on.
      if (IsExclusive && table.IsOpen() && !table.Exclusive()) RaiseTableError(NIMBRA_OSEACCES, ExistingTableName);
      // Nobody uses the entry, so the new opener decides how it is shared.
      table.SetExclusive(IsExclusive);
      table.SetTemporary(IsTemporary);
    }
    table.OpenTable(false, Checks);
    // Counted before the transaction is joined, so that the close in JoinOrClose can take the
    // count back.
    if (client_use) table.IncClientUseCount();
    JoinOrClose(table, IsResultSet, IsSourceTable, false);
    return &table;
  }
  if (!IsRemote()) RecoverTableSwap(ExistingTableName, true);
  auto table = std::make_unique<TDataTable>(*this, ExistingTableName);
  table->SetErrorTableName(ExistingErrorTableName);
  table->SetExclusive(IsExclusive);
  table->SetTemporary(IsTemporary);
  table->SetReadOnly(FReadOnly);
  table->OpenTable(IsSystemOpen, Checks);
  if (!IsSystemOpen && client_use) table->IncClientUseCount();
  // Listed only after the open has succeeded: a throw before this point destroys the table and
  // leaves the list as it was. It must be listed before JoinOrClose, whose CloseDataTable looks it
  // up by name.
  TDataTable& listed = InsertDataTable(std::move(table), index);
  JoinOrClose(listed, IsResultSet, IsSourceTable, IsSystemOpen);
  return &listed;
}

// A table that cannot join the running transaction is not opened at all.
void TDataDirectory::JoinOrClose(TDataTable& Table, bool IsResultSet, bool IsSourceTable, bool IsSystemOpen) {
  try {
    JoinTransaction(Table, IsResultSet);
  } catch (...) {
    // An error of the close is dropped, so the caller learns why the join failed.
    IgnoringErrors([&] { CloseDataTable(&Table, true, IsResultSet, IsSourceTable, IsSystemOpen); });
    throw;
  }
}

void TDataDirectory::CloseDataTable(TDataTable* ExistingDataTable, bool FreeIfTemporary, bool IsResultSet,
                                    bool IsSourceTable, bool IsSystemOpen) {
  int32_t index = 0;
  // Found by name, then compared by address: a pointer to some other object with the same table
  // name is refused.
  if (ExistingDataTable == nullptr || !FindOpenDataTable(ExistingDataTable->TableName(), index) ||
      &DataTable(index) != ExistingDataTable) {
    RaiseTableError(NIMBRA_OSENOENT, ExistingDataTable != nullptr ? ExistingDataTable->ProperTableName() : "");
  }
  TDataTable& table = *ExistingDataTable;
  if (IsSystemOpen) {
    table.CloseTable(FreeIfTemporary, true);
    // FKeepTablesOpen does not matter here: after a system close, a table without users and
    // transaction always goes.
    if (table.UseCount() == 0 && !table.InTransaction()) FreeDataTable(index);
    return;
  }
  // The count can already be zero when only the transaction keeps the table listed.
  if (table.UseCount() > 0) table.CloseTable(FreeIfTemporary, false);
  // An exclusive table goes even when tables are kept open, because OpenDataTable would refuse
  // everyone else as long as it stayed listed.
  if (table.UseCount() == 0 && !table.InTransaction() && (!FKeepTablesOpen || table.Exclusive())) {
    FreeDataTable(index);
  } else if (CountsAsClientUse(IsSourceTable, IsResultSet)) {
    table.DecClientUseCount();
  }
}

TDataTable* TDataDirectory::CreateDataTable(const std::string& NewTableName, const TDataTableDefinition& Definition,
                                            bool IsTemporary, bool UseTemporaryFlag, bool IsResultSet) {
  CheckNotReadOnly(NewTableName);
  // The engine's own temporary tables skip the recovery; other new names must not collide with an
  // unfinished swap.
  if (!IsRemote() && !IsEngineTempTable(NewTableName, IsTemporary)) RecoverTableSwap(NewTableName, true);
  auto create = [&](TDataTable& table) {
    table.SetExclusive(true);
    table.SetTemporary(IsTemporary);
    table.CreateTable(Definition, UseTemporaryFlag, IsResultSet);
  };
  int32_t index = 0;
  if (FindOpenDataTable(NewTableName, index)) {
    TDataTable& table = DataTable(index);
    if (table.UseCount() > 0 || table.InTransaction()) {
      RaiseTableError(NIMBRA_OSEACCES, NewTableName);
    }
    // Comes before the next check, so that files kept open merely for speed of reuse do not count
    // as someone's open.
    CloseKeptTable(table);
    // Files still open here belong to a system open: creating them anew
    // would fail, and the failed create would delete them.
    if (table.IsOpen()) RaiseTableError(NIMBRA_OSEACCES, NewTableName);
    try {
      create(table);
    } catch (...) {
      // Left listed, the entry would stay exclusive and refuse every later
      // open of the table while the database keeps tables open.
      FreeDataTable(index);
      throw;
    }
    return &table;
  }
  auto table = std::make_unique<TDataTable>(*this, NewTableName);
  create(*table);
  // The new table enters the list only once its files exist; a failed create leaves no entry.
  return &InsertDataTable(std::move(table), index);
}

// The common start of renaming and deleting. Null means the table is not listed, and the caller
// works through a short-lived table object; otherwise the entry has no users and Index is its
// place. A transaction that still holds the table is not refused here.
TDataTable* TDataDirectory::ListedTableToChange(const std::string& ExistingTableName, int32_t& Index) {
  CheckNotReadOnly(ExistingTableName);
  if (!IsRemote()) RecoverTableSwap(ExistingTableName, true);
  if (!FindOpenDataTable(ExistingTableName, Index)) return nullptr;
  TDataTable& table = DataTable(Index);
  if (table.UseCount() > 0) RaiseTableError(NIMBRA_OSEACCES, ExistingTableName);
  CloseKeptTable(table);
  return &table;
}

void TDataDirectory::RenameDataTable(const std::string& ExistingTableName, TDataDirectory& NewDataDirectory,
                                     const std::string& NewTableName, bool BackupExtensions) {
  int32_t index = 0;
  TDataTable* listed = ListedTableToChange(ExistingTableName, index);
  if (listed == nullptr) {
    TDataTable(*this, ExistingTableName).RenameTable(NewDataDirectory, NewTableName, BackupExtensions);
    return;
  }
  listed->RenameTable(NewDataDirectory, NewTableName, BackupExtensions);
  // Under backup names or in another database the files no longer answer to
  // any name of this list.
  if (BackupExtensions || &NewDataDirectory != this) {
    // A table in a transaction keeps its entry, since the transaction still refers to it.
    if (!listed->InTransaction()) FreeDataTable(index);
    return;
  }
  // The new name may sort elsewhere, so the entry is taken out and put back. Renaming A to D among
  // A, C, F first leaves C, F; the search then gives 1, and the list becomes C, D, F.
  std::unique_ptr<TDataTable> moved = std::move(FDataTableList[static_cast<size_t>(index)]);
  FDataTableList.erase(FDataTableList.begin() + index);
  moved->SetTableName(ExtractTableName(NewTableName, DataEngine().DataExtension()));
  // Only the index matters here; it must be searched after the erase, which has shifted the
  // entries.
  FindOpenDataTable(moved->TableName(), index);
  InsertDataTable(std::move(moved), index);
}

void TDataDirectory::DeleteDataTable(const std::string& ExistingTableName) {
  int32_t index = 0;
  TDataTable* listed = ListedTableToChange(ExistingTableName, index);
  if (listed == nullptr) {
    TDataTable(*this, ExistingTableName).DeleteTable();
    return;
  }
  listed->DeleteTable();
  // Not reached when the delete throws: the entry then stays listed.
  FreeDataTable(index);
}

// Asks the cheapest source first: the list of open tables, which answers for temporary and
// permanent ones alike, then the remote side or, locally, a pending swap and the file itself. With
// OpenOnly set, nothing beyond the list is asked.
bool TDataDirectory::DataTableExists(const std::string& SearchTableName, bool OpenOnly, bool IsTemporary) {
  const TDataEngine& engine = DataEngine();
  const std::string& ext = IsTemporary ? engine.DataTempExtension() : engine.DataExtension();
  const std::string table_name = ExtractTableName(TrimBlanks(SearchTableName), ext);
  int32_t index = 0;
  if (FindOpenDataTable(table_name.substr(0, kMaxNameLength), index)) return true;
  if (OpenOnly) return false;
  if (IsRemote()) return RemoteTableExists(SearchTableName);
  // A table in the middle of a swap is there, not missing.
  if (!IsRemote() && !IsTemporary && RecoverTableSwap(table_name, false)) return true;
  // Named as the table's own file: a data extension the name still carries
  // gives way to the wanted one ("12340.dat" has the temporary file
  // "12340" + temporary extension).
  return DataEngine().FileExists(FDirectory + AddFileExt(table_name, engine.DataExtension(), ext), InMemory(), false);
}

std::string TDataDirectory::GetTempDataTableName() {
  // One counter for the whole process, so threads whose prefixes agree still get different
  // numbers. It has 16 bits and goes from 65535 back to 0; the existence check then passes over
  // names still in use.
  static std::atomic<uint16_t> next_number{0};
  // At most five digits of the thread id: id 123456 and number 7 give "123457" plus the data
  // extension.
  const std::string prefix = std::to_string(GetThreadID()).substr(0, 5);
  const std::string& ext = DataEngine().DataExtension();
  const TExactFileNames exact_names(IsPrivateDirectory());
  for (;;) {
    std::string name = prefix + std::to_string(next_number.fetch_add(1, std::memory_order_relaxed)) + ext;
    // The name carries the data extension, but the file looked for has the temporary one. Nothing
    // is created here, so the name is checked, not reserved.
    if (!DataTableExists(name, false, true)) return name;
  }
}

// Digits alone prove nothing: the table must also be flagged temporary and lie in the session's
// private directory.
bool TDataDirectory::IsEngineTempTable(std::string_view TableName, bool IsTemporary) const {
  return IsTemporary && IsTempTableStem(TableName) && IsPrivateDirectory();
}

// An exact comparison of the two texts: the same folder spelled differently, say without its
// trailing delimiter, does not count.
bool TDataDirectory::IsPrivateDirectory() const { return !IsRemote() && FDirectory == FDataSession.PrivateDirectory(); }

}  // namespace nimbra

namespace nimbra {

// False means that no swap stands in the way. True means that one is still unsettled after the
// last try; with Refuse set, an error is raised instead.
bool TDataDirectory::RecoverTableSwap(const std::string& TableName, bool Refuse) {
  for (int attempt = 0;; ++attempt) {
    if (!nimbra::RecoverTableSwap(DataEngine(), FDirectory, TableName, InMemory())) return false;
    // With 3 retries the swap is tried up to four times, with a wait between tries; a wait that
    // returns false ends the loop early.
    if (attempt >= FDataSession.LockRetries() || !WaitForNextLockTry(FDataSession.LockWait())) break;
  }
  if (Refuse) RaiseTableError(NIMBRA_OSEACCES, TableName);
  return true;
}

// SendProgress and SendLog go only to the remote side. A local backup is given this database
// itself and takes neither flag; Restore makes the same distinction.
bool TDataDirectory::Backup(const std::string& BackupName, const std::string& BackupDescription,
                            uint8_t Compression, const plat::TStrings& BackupTables, bool SendProgress,
                            bool SendLog) {
  if (IsRemote()) {
    return RemoteBackup(BackupName, BackupDescription, Compression, BackupTables, SendProgress, SendLog);
  }
  return TDatabaseBackup(*this).Backup(BackupName, BackupDescription, Compression, BackupTables);
}

bool TDataDirectory::BackupInfo(const std::string& BackupName, std::string& BackupDescription,
                                plat::TDateTime& BackupDateTime, plat::TStrings& BackupTables) {
  if (IsRemote()) return RemoteBackupInfo(BackupName, BackupDescription, BackupDateTime, BackupTables);
  return TDatabaseBackup(*this).BackupInfo(BackupName, BackupDescription, BackupDateTime, BackupTables);
}

bool TDataDirectory::Restore(const std::string& BackupName, const plat::TStrings& BackupTables, bool SendProgress,
                             bool SendLog) {
  if (IsRemote()) return RemoteRestore(BackupName, BackupTables, SendProgress, SendLog);
  return TDatabaseBackup(*this).Restore(BackupName, BackupTables);
}

}  // namespace nimbra
