// Execution of the definition, maintenance and transaction statements: each
// hands what the parser and preparation collected to one maintenance
// operation of the target table's cursor (or to the database), with the
// statement's callbacks forwarded from the cursor. A cursor this code opens
// is closed again on every path.
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/table_alteration.h"
#include "engine/cursor/table_lifecycle.h"
#include "engine/expr/value_convert.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/transfer/table_export.h"
#include "engine/transfer/table_import.h"
#include "engine/util/locale_compare.h"
#include "platform/rtl/string_list.h"

namespace nimbra {

namespace {

// Closes the cursor when the statement ends, also on error.
class CloseAfter {
 public:
  // The guard keeps only a reference, so the cursor has to outlive it. It is declared after
  // OpenCursor has returned; an open that throws therefore leaves no guard behind and triggers no
  // close.
  explicit CloseAfter(TDataCursor& Cursor) : FCursor(Cursor) {}
  // An error from the close is dropped: a destructor is noexcept by default, so an exception
  // leaving it would end the process, even while the statement's own error is on its way to the
  // caller.
  ~CloseAfter() {
    try {
      FCursor.CloseCursor(false);
    } catch (...) {
    }
  }
  // A copy would close the same cursor a second time.
  CloseAfter(const CloseAfter&) = delete;
  CloseAfter& operator=(const CloseAfter&) = delete;

 private:
  TDataCursor& FCursor;
};

// The cast is valid only because InstallCursorCallbacks registers a TQueryStatement pointer as
// client data. Registering the TDataQuery or any other object there would make each forwarder
// below work on the wrong type.
TQueryStatement& StatementOf(void* ClientData) { return *static_cast<TQueryStatement*>(ClientData); }

void ForwardProgress(void* ClientData, uint16_t PercentDone) { StatementOf(ClientData).ReportPercentProgress(PercentDone); }

void ForwardSteppedProgress(void* ClientData, const std::string& Step, uint16_t PercentDone) {
  StatementOf(ClientData).ReportSteppedProgress(Step, PercentDone);
}

void ForwardLog(void* ClientData, const std::string& LogMessage) { StatementOf(ClientData).ReportLog(LogMessage); }

// Continue and StopAsking are passed on by reference, so what the statement's callback answers
// travels back through this call to the cursor.
void ForwardDataLost(void* ClientData, uint8_t Cause, const std::string& ContextInfo, bool& Continue,
                     bool& StopAsking) {
  StatementOf(ClientData).ReportDataLost(Cause, ContextInfo, Continue, StopAsking);
}

// Both kinds of slash count on every platform, as does a colon in second place: "C:orders.txt" is
// refused although it has no slash. Two dots are refused anywhere, so "orders..txt" fails as well.
bool HasPathPart(const std::string& Name) {
  return Name.find_first_of("/\\") != std::string::npos || Name.find("..") != std::string::npos ||
         (Name.size() > 1 && Name[1] == ':');
}

// An empty format or a zero separator means the query sets none, and the default of TTextFormats
// stays in force for that part alone.
TTextFormats TextFormats(const TDataQuery& Q) {
  TTextFormats Formats;
  if (!Q.FDateFormat.empty()) Formats.DateFormat = Q.FDateFormat;
  if (!Q.FTimeFormat.empty()) Formats.TimeFormat = Q.FTimeFormat;
  if (Q.FDecSeparator != 0) Formats.DecSeparator = Q.FDecSeparator;
  return Formats;
}

}  // namespace

// Only the statement's callbacks that are set reach the cursor: without a
// data-lost callback a key violation fails the operation instead of
// dropping the record unasked.
void TDataQuery::InstallCursorCallbacks(TDataCursor& Cursor, uint8_t Kinds) {
  TQueryStatement& S = *FQueryStatement;
  void* Statement = &S;
  // A callback needs both its bit in Kinds and a handler on the statement. With ckProgress |
  // ckDataLost and only a progress handler set, ForwardProgress is installed and the other three
  // become null. All four setters run on every call, so nothing installed for an earlier operation
  // stays behind.
  const auto Wanted = [&](uint8_t Kind, bool Set) { return (Kinds & Kind) != 0 && Set; };
  Cursor.SetProgressCallback(Statement, Wanted(ckProgress, S.HasProgressCallback()) ? ForwardProgress : nullptr);
  Cursor.SetSteppedProgressCallback(
      Statement, Wanted(ckSteppedProgress, S.HasSteppedProgressCallback()) ? ForwardSteppedProgress : nullptr);
  Cursor.SetLogCallback(Statement, Wanted(ckLog, S.HasLogCallback()) ? ForwardLog : nullptr);
  Cursor.SetDataLostCallback(Statement, Wanted(ckDataLost, S.HasDataLostCallback()) ? ForwardDataLost : nullptr);
}

bool TDataQuery::TargetExists() {
  return FResultDataDirectory->DataTableExists(FResultCursor->TableName(), false, false);
}

void TDataQuery::ExecuteDefinition() {
  TDataCursor& Cursor = *FResultCursor;
  // With IF EXISTS a missing table ends the statement without an error. ALTER TABLE is left out
  // because it has its own FAlterTableMissing test, and DROP INDEX tests again for the index
  // itself. TargetExists comes last, so the directory is asked only when the answer matters.
  const bool Skip = FOnlyIfExists && FQueryType != kStatementAlterTable && FQueryType != kStatementCreateIndex &&
                    !TargetExists();
  if (Skip) return;
  switch (FQueryType) {
    case kStatementCreateTable: ExecuteCreateTable(); break;
    case kStatementAlterTable: ExecuteAlterTable(); break;
    case kStatementEmptyTable: ExecuteEmptyTable(); break;
    case kStatementOptimizeTable: ExecuteOptimizeTable(); break;
    case kStatementExportTable: ExecuteExportTable(); break;
    case kStatementImportTable: ExecuteImportTable(); break;
    case kStatementVerifyTable: ExecuteRepairTable(true); break;
    case kStatementRepairTable: ExecuteRepairTable(false); break;
    case kStatementUpgradeTable: ExecuteUpgradeTable(); break;
    case kStatementDropTable: Cursor.DeleteTable(); break;
    case kStatementRenameTable: Cursor.RenameTable(FNewResultTableName); break;
    case kStatementCreateIndex: ExecuteCreateIndex(); break;
    // Every type without a case of its own ends up here, so a new statement type must get a case
    // above or it would drop an index.
    default: ExecuteDropIndex(); break;
  }
}

void TDataQuery::ExecuteCreateTable() {
  TDataCursor& Cursor = *FResultCursor;
  Cursor.SetSystemOpen(false);
  // An existing table is left untouched and the statement ends without an error, before any
  // definition is built.
  if (FOnlyIfNotExists && TargetExists()) return;
  TNewTableDefinition Definition;
  Definition.LocaleID = FLocaleID;
  Definition.UserMajorVersion = FUserMajorVersion;
  Definition.UserMinorVersion = FUserMinorVersion;
  Definition.Encrypted = FEncrypted;
  Definition.Password = FEncryptionPassword;
  Definition.Description = FDescription;
  Definition.IndexPageSize = FIndexPageSize;
  Definition.BlobBlockSize = FBlobBlockSize;
  // A negative value becomes 0 for a new table: -1 gives 0, 41 stays 41. ExecuteAlterTable passes
  // the value on unchanged.
  Definition.LastAutoIncID = FLastAutoInc < 0 ? 0 : FLastAutoInc;
  // Any one of the three text clauses makes FStopWords replace the definition's default list, even
  // when the clause concerned only characters. Without a clause that default stays.
  if (FStopWordsSet || FSpaceCharsSet || FIncludeCharsSet) Definition.TextIndexStopWords = FStopWords;
  Definition.TextIndexSpaceChars = FSpaceChars;
  Definition.TextIndexIncludeChars = FIncludeChars;
  Definition.FieldDefinitions = FFieldDefinitions;
  Definition.NumberOfIndexes = FIndexCount;
  Definition.IndexDefinitions = FIndexDefinitions;
  Cursor.CreateTable(Definition);
}

void TDataQuery::ExecuteAlterTable() {
  TDataCursor& Cursor = *FResultCursor;
  Cursor.SetSystemOpen(false);
  // A statement that changes nothing, or whose table was found missing, ends here without touching
  // the cursor's table.
  if (!FStructureAltered || FAlterTableMissing) return;
  const bool TextClause = FStopWordsSet || FSpaceCharsSet || FIncludeCharsSet;
  // Settings receives only a pointer to this list, so it must live until AlterTable has returned;
  // keep it in this scope.
  plat::TStringList StopWords;
  for (const std::string& Word : FStopWords) StopWords.Add(Word);
  TAlterTableSettings Settings;
  Settings.LocaleID = FLocaleID;
  Settings.UserMajorVersion = FUserMajorVersion;
  Settings.UserMinorVersion = FUserMinorVersion;
  Settings.Encrypted = FEncrypted;
  Settings.Password = FEncryptionPassword;
  Settings.Description = FDescription;
  Settings.IndexPageSize = FIndexPageSize;
  Settings.BlobBlockSize = FBlobBlockSize;
  Settings.LastAutoIncID = FLastAutoInc;
  Settings.TextStopWords = TextClause ? &StopWords : nullptr;
  // The comma joins both assignments into one statement, so the if governs the two of them.
  if (TextClause) Settings.TextSpaceChars = FSpaceChars, Settings.TextIncludeChars = FIncludeChars;
  Settings.SuppressBackups = FNoBackups;
  Settings.SendProgress = Settings.SendDataLost = true;
  Settings.Fields = FFieldDefinitions;
  Settings.NumberOfIndexes = FIndexCount;
  Settings.Indexes = FIndexDefinitions;
  Settings.ConvertValue = ConvertFieldData;
  // The callbacks must be in place before AlterTable runs, since progress and data-lost reports
  // arise during that call.
  InstallCursorCallbacks(Cursor, ckProgress | ckDataLost);
  Cursor.AlterTable(Settings);
}

void TDataQuery::ExecuteEmptyTable() {
  TDataCursor& Cursor = *FResultCursor;
  Cursor.OpenCursor(false, false);
  CloseAfter Close(Cursor);
  // The count is read before the table is emptied, because afterwards the records are gone: 120
  // records give 120 affected rows.
  FRowsAffected = Cursor.RecordCount();
  Cursor.EmptyTable();
}

void TDataQuery::ExecuteOptimizeTable() {
  InstallCursorCallbacks(*FResultCursor, ckProgress);
  FRowsAffected = FResultCursor->OptimizeTable(FResultIndexName, FNoBackups, true);
}

// On a server session a file is named, never given as a path: the
// session's file rule places it in the folder of the table's database and
// refuses any other name (11288), the database's own files among them.
// Without such a rule only a plain name is taken, in that folder.
std::string TDataQuery::TransferFileName() const {
  // Outside a server session the name is used as given, paths included.
  if (!DataSession().IsServer()) return FResultFile;
  std::string Path;
  DataSession().DoGetFilePath(*FResultDataDirectory, FResultFile, Path);
  if (!Path.empty()) return Path;
  // This is reached only when the session's rule left Path empty. The return below relies on
  // ExecuteError not coming back; it joins a directory "/data/shop" and "orders.txt" to
  // "/data/shop/orders.txt".
  if (FResultFile.empty() || HasPathPart(FResultFile)) {
    ExecuteError("The file " + FResultFile + " must be a file name without a path");
  }
  return FResultDataDirectory->Directory() + "/" + FResultFile;
}

// Without a column list the result holds all columns in table order, with positions counted from
// 1; otherwise it follows the order in the statement. Both callers open the cursor first.
std::vector<TFieldDefinition> TDataQuery::TransferColumns(TDataCursor& Cursor) const {
  std::vector<TFieldDefinition> Columns;
  if (FFields.empty()) {
    for (uint16_t Pos = 1; Pos <= Cursor.FieldCount(); ++Pos) Columns.push_back(Cursor.GetFieldDefinitionByPos(Pos));
  }
  for (const std::string& Name : FFields) Columns.push_back(Cursor.GetFieldDefinitionByName(Name));
  return Columns;
}

void TDataQuery::ExecuteExportTable() {
  TDataCursor& Cursor = *FResultCursor;
  // The name is settled before the table is opened, so a refused file name leaves the cursor
  // untouched.
  const std::string File = TransferFileName();
  Cursor.SetExclusive(FResultExclusive);
  Cursor.OpenCursor(false, false);
  CloseAfter Close(Cursor);
  InstallCursorCallbacks(Cursor, ckProgress);
  FRowsAffected = ExportTable(Cursor, {.ExportToFile = File, .Delimiter = FDelimiter,
                                       .Columns = TransferColumns(Cursor), .Formats = TextFormats(*this),
                                       .WriteHeaders = FHeaders, .SendProgress = true});
}

void TDataQuery::ExecuteImportTable() {
  TDataCursor& Cursor = *FResultCursor;
  const std::string File = TransferFileName();
  Cursor.SetExclusive(FResultExclusive);
  Cursor.OpenCursor(false, false);
  CloseAfter Close(Cursor);
  InstallCursorCallbacks(Cursor, ckProgress);
  TImportOptions Options{.FileToImport = File, .Delimiter = FDelimiter, .Formats = TextFormats(*this),
                         .ReadHeaders = FHeaders, .SendProgress = true};
  // A file with headers names its own columns.
  if (!FHeaders) {
    // The loop owns the temporary vector, so its elements may be moved out. With headers
    // Options.Columns stays empty.
    for (TFieldDefinition& Column : TransferColumns(Cursor)) Options.Columns.emplace_back(std::move(Column));
  }
  FRowsAffected = ImportTable(Cursor, Options);
}

// VERIFY writes nothing; its findings reach the caller as log lines.
void TDataQuery::ExecuteRepairTable(bool VerifyOnly) {
  TDataCursor& Cursor = *FResultCursor;
  InstallCursorCallbacks(Cursor, ckSteppedProgress | ckLog);
  // VerifyOnly overrides a requested rebuild: with FForceIndexRebuild set, VERIFY still passes
  // false and REPAIR passes true.
  Cursor.RepairTable({.VerifyOnly = VerifyOnly, .FixBlobSignatures = false, .SendProgress = true, .SendLog = true,
                      .ForceIndexRebuild = !VerifyOnly && FForceIndexRebuild, .RecoverDeletedRecords = false});
}

// A table already of the current version is left as it is.
void TDataQuery::ExecuteUpgradeTable() {
  InstallCursorCallbacks(*FResultCursor, ckSteppedProgress | ckLog);
  FResultCursor->UpgradeTable(true, true);
}

// IF NOT EXISTS looks the index up on a shared open; the index is built on
// an exclusive one.
void TDataQuery::ExecuteCreateIndex() {
  TDataCursor& Cursor = *FResultCursor;
  // The new index is expected just past the first FIndexCount entries: with a count of 2 it is
  // element 2. Preparation must have placed it there, as the access is not checked here.
  const TIndexDefinition& Definition = FIndexDefinitions[FIndexCount];
  Cursor.SetSystemOpen(false);
  Cursor.SetExclusive(false);
  Cursor.OpenCursor(false, false);
  const bool Exists = FOnlyIfNotExists && Cursor.IndexExists(Definition.IndexName);
  Cursor.CloseCursor(false);
  if (Exists) return;
  // The mode is switched while the cursor is closed, between the two opens.
  Cursor.SetExclusive(true);
  Cursor.OpenCursor(false, false);
  CloseAfter Close(Cursor);
  InstallCursorCallbacks(Cursor, ckProgress | ckDataLost);
  Cursor.AddSecondaryIndex(Definition, {.SuppressKeyViolation = false, .SendProgress = true, .SendDataLost = true});
}

void TDataQuery::ExecuteDropIndex() {
  TDataCursor& Cursor = *FResultCursor;
  Cursor.OpenCursor(false, false);
  CloseAfter Close(Cursor);
  // PRIMARY is matched in any letter case and is not passed on as an index name.
  if (SameTextIgnoreCase(FResultIndexName, "PRIMARY")) {
    // With IF EXISTS an automatic primary index counts as nothing to drop, and the statement ends
    // quietly.
    if (!FOnlyIfExists || !Cursor.AutoPrimaryIndex()) Cursor.DeleteIndex("");
    return;
  }
  if (!FOnlyIfExists || Cursor.IndexExists(FResultIndexName)) Cursor.DeleteIndex(FResultIndexName);
}

// ---- Transactions -------------------------------------------------------------------------------

void TDataQuery::ExecuteTransactionStatement() {
  TDataDirectory& Database = DataDirectory();
  const std::string Name = Database.ProperDataDirectoryName();
  if (FQueryType == kStatementStartTransaction) {
    if (Database.InTransaction()) ExecuteError("Transaction already in progress for " + Name + " database");
    plat::TStringList Tables;
    for (const std::string& Table : FTransactionTables) Tables.Add(Table);
    // A null pointer, not an empty list, tells StartTransaction that the statement named no
    // tables.
    Database.StartTransaction(false, FTransactionTables.empty() ? nullptr : &Tables);
    return;
  }
  // COMMIT and ROLLBACK both need an open transaction, so one test serves the two.
  if (!Database.InTransaction()) ExecuteError("No transaction in progress for " + Name + " database");
  // Anything that is neither START nor ROLLBACK commits, so a further transaction statement needs
  // its own branch before this one.
  if (FQueryType == kStatementRollback) Database.RollbackTransaction(false);
  else Database.CommitTransaction(FCommitFlush, true, false);
}

}  // namespace nimbra
