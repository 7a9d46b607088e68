// TDataDirectory's transactions: start, commit, rollback and the
// transaction list (contract in data_directory.h).
#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_table.h"
#include "engine/core/data_table_locks.h"
#include "engine/core/ignoring_errors.h"
#include "engine/storage/engine_compare.h"
#include "engine/util/paths.h"
#include "engine/wire/request_table.h"

namespace nimbra {

namespace {

// Tables without a lock-file entry (exclusive, marked read-only) sort
// first: they take no byte.
int32_t LockOrder(const TDataTable* Table) {
  const TDataTableLocks* entry = Table->DataTableLocks();
  return entry != nullptr ? entry->TableID() : 0;
}

}  // namespace

// A null list and an empty list both start a whole transaction. Starts don't nest: a second one
// while FInTransaction is set returns at once, so the first releasing commit or the first rollback
// ends the transaction. The remote start comes first, so if it raises, no local state has changed.
void TDataDirectory::StartTransaction(bool NoRemoteCall, const plat::TStrings* TablesList) {
  if (FReadOnly || FInTransaction) return;
  if (IsRemote() && !NoRemoteCall) StartRemoteTransaction(TablesList);
  if (TablesList != nullptr && TablesList->Count() > 0) {
    StartRestrictedTransaction(*TablesList);
  } else {
    StartWholeTransaction();
  }
}

// Opens the named tables that are not yet open, fills the list in lock order, then starts each
// table. Any failure, the trigger's included, undoes these steps in reverse and is raised again.
void TDataDirectory::StartRestrictedTransaction(const plat::TStrings& TablesList) {
  FRestrictedTransaction = true;
  const std::string& extension = DataEngine().DataExtension();
  std::vector<std::string> names;
  for (int32_t i = 0; i < TablesList.Count(); ++i) {
    // Reduces an entry to a bare table name: "/irgendwo/kunden.dat" becomes "kunden", and a name
    // of 70 letters keeps its first 60.
    names.push_back(ExtractTableName(TrimBlanks(TablesList.Strings(i)), extension).substr(0, kMaxNameLength));
  }
  std::vector<TDataTable*> opened;
  try {
    for (const std::string& name : names) {
      // A remote database's table opened here is the in-memory object
      // only: its cursors later find it in the transaction.
      if (!DataTableExists(name, true, false)) {
        // Only tables opened here are remembered, so a failed start never closes one that was
        // already open.
        opened.push_back(OpenDataTable(name, name, false, false, false, false, true, TTableOpenChecks::Headers));
      }
    }
    FillTransactionList(names);
    for (TDataTable* table : FTransactionDataTableList) table->StartTransaction();
    FInTransaction = true;
    TransactionTrigger(0, &TablesList);
  } catch (...) {
    std::exception_ptr ignored;
    // If an open failed before FillTransactionList ran, the list is still empty from the last
    // transaction's end and nothing is rolled back. Errors of the rollback are dropped so that the
    // caller gets the original one.
    std::vector<TDataTable*> started(FTransactionDataTableList.rbegin(), FTransactionDataTableList.rend());
    RollbackTables(started, ignored);
    FInTransaction = false;
    FTransactionDataTableList.clear();
    for (auto it = opened.rbegin(); it != opened.rend(); ++it) {
      TDataTable* table = *it;
      IgnoringErrors([this, table] { CloseDataTable(table, true, false, false, true); });
    }
    throw;
  }
}

void TDataDirectory::FillTransactionList(const std::vector<std::string>& Names) {
  FTransactionDataTableList.clear();
  for (const auto& table : FDataTableList) {
    for (const std::string& name : Names) {
      // A name given twice adds its table twice: "kunden", "KUNDEN" and "Auftrag" make three
      // entries for two tables.
      if (CompareTableName(table->TableName(), name) == 0) FTransactionDataTableList.push_back(table.get());
    }
  }
  // Every session takes the bytes in ascending table ID: no two restricted
  // transactions can wait for each other.
  std::stable_sort(FTransactionDataTableList.begin(), FTransactionDataTableList.end(),
                   [](const TDataTable* a, const TDataTable* b) { return LockOrder(a) < LockOrder(b); });
}

void TDataDirectory::StartWholeTransaction() {
  FRestrictedTransaction = false;
  // Taken outside the try block: if the lock is refused, no table has started and there is nothing
  // to undo.
  if (FLocks != nullptr) FLocks->TransLockDataDirectory();
  try {
    for (const auto& table : FDataTableList) table->StartTransaction();
    FInTransaction = true;
    TransactionTrigger(0, nullptr);
  } catch (...) {
    std::exception_ptr ignored;
    RollbackTables(TransactionTables(), ignored);
    if (FLocks != nullptr) IgnoringErrors([this] { FLocks->TransUnlockDataDirectory(); });
    FInTransaction = false;
    throw;
  }
}

std::vector<TDataTable*> TDataDirectory::TransactionTables() const {
  // A whole transaction reads the open tables afresh, so those that joined after the start are
  // committed or rolled back too.
  if (FRestrictedTransaction) return FTransactionDataTableList;
  std::vector<TDataTable*> tables;
  for (const auto& table : FDataTableList) tables.push_back(table.get());
  return tables;
}

// If a table's commit raises, only the write lock is given back. FInTransaction and the
// transaction locks stay, and the caller must end the transaction with a rollback.
void TDataDirectory::CommitTransaction(bool ForceFlush, bool ReleaseLocks, bool NoRemoteCall) {
  if (FReadOnly || !FInTransaction) return;
  if (IsRemote() && !NoRemoteCall) CommitRemoteTransaction(ForceFlush, ReleaseLocks);
  const std::vector<TDataTable*> tables = TransactionTables();
  const bool whole_lock = !FRestrictedTransaction && FLocks != nullptr;
  // No other session reads or writes while a whole transaction's changes
  // go out; a restricted commit takes one table's region at a time.
  if (whole_lock) FLocks->TransWriteLockDataDirectory();
  try {
    for (auto it = tables.rbegin(); it != tables.rend(); ++it) (*it)->CommitTransaction(ForceFlush, ReleaseLocks);
  } catch (...) {
    if (whole_lock) IgnoringErrors([this] { FLocks->TransWriteUnlockDataDirectory(); });
    throw;
  }
  if (whole_lock) FLocks->TransWriteUnlockDataDirectory();
  // The changes are written but the transaction goes on: no trigger fires, and a later rollback
  // cannot take them back.
  if (!ReleaseLocks) return;
  if (whole_lock) FLocks->TransUnlockDataDirectory();
  FInTransaction = false;
  // The list holds plain pointers, so it is emptied before CloseUnusedDataTables may free the
  // tables behind them.
  FTransactionDataTableList.clear();
  TransactionTrigger(1, nullptr);
  CloseUnusedDataTables();
}

void TDataDirectory::RollbackTransaction(bool NoRemoteCall) {
  if (FReadOnly || !FInTransaction) return;
  if (IsRemote() && !NoRemoteCall) RemoteRequest(REQUEST_ROLLBACKTRANS, {});
  std::exception_ptr error;
  const std::vector<TDataTable*> tables = TransactionTables();
  // An error is held until the end, so the lock is still released, the state reset, the trigger
  // called and unused tables closed before the caller sees it.
  RollbackTables(std::vector<TDataTable*>(tables.rbegin(), tables.rend()), error);
  if (!FRestrictedTransaction && FLocks != nullptr) {
    try {
      FLocks->TransUnlockDataDirectory();
    } catch (...) {
      if (!error) error = std::current_exception();
    }
  }
  FInTransaction = false;
  FTransactionDataTableList.clear();
  TransactionTrigger(2, nullptr);
  CloseUnusedDataTables();
  if (error) std::rethrow_exception(error);
}

// Every table is rolled back even when one fails: the first error is kept
// for the caller.
void TDataDirectory::RollbackTables(const std::vector<TDataTable*>& Tables, std::exception_ptr& Error) {
  for (TDataTable* table : Tables) {
    try {
      table->RollbackTransaction();
    } catch (...) {
      if (!Error) Error = std::current_exception();
    }
  }
}

void TDataDirectory::CheckTransaction() {
  if (FInTransaction) CommitTransaction(true, true, false);
}

void TDataDirectory::CloseUnusedDataTables() {
  // Runs backwards so that a removal doesn't shift the entries still to visit. The second check
  // covers a close that shortens the list by more than one: if two of five remain after index 4,
  // indexes 3 and 2 are skipped.
  for (int32_t index = DataTableCount() - 1; index >= 0; --index) {
    if (index >= DataTableCount()) continue;
    TDataTable& table = DataTable(index);
    if (table.UseCount() == 0) CloseDataTable(&table, true, false, false, false);
  }
}

// TriggerType is 0 for a start, 1 for a releasing commit and 2 for a rollback. Tables is set only
// for a restricted start.
void TDataDirectory::TransactionTrigger(int32_t TriggerType, const plat::TStrings* Tables) {
  if (FSuppressTriggers) return;
  DataEngine().TransactionTrigger(TriggerType, &FDataSession, this, Tables);
}

void TDataDirectory::JoinTransaction(TDataTable& Table, bool IsResultSet) {
  // A restricted transaction keeps the tables fixed at its start, and result sets stay out of both
  // kinds.
  if (FInTransaction && !FRestrictedTransaction && !IsResultSet) Table.StartTransaction();
}

}  // namespace nimbra
