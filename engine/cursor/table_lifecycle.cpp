#include "engine/cursor/table_lifecycle.h"

#include <algorithm>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/storage/error_codes.h"
#include "engine/core/ignoring_errors.h"
#include "engine/core/table_swap.h"
#include "engine/cursor/cursor_remote.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/engine_file.h"
#include "engine/util/buffers.h"
#include "engine/util/field_type_codes.h"
#include "engine/util/os_file.h"
#include "engine/util/paths.h"
#include "platform/rtl/string_list.h"

namespace nimbra {

namespace {

constexpr int32_t kSizeGrain = 8;

bool IsEmptySet(const TCharSet& Chars) { return Chars == TCharSet{}; }

}  // namespace

// ---- The cursor's forwards ------------------------------------------------------------------

void TDataCursor::CreateTable(const TNewTableDefinition& Definition) { TTableLifecycle(*this).CreateTable(Definition); }
void TDataCursor::DeleteTable() { TTableLifecycle(*this).DeleteTable(); }
void TDataCursor::RenameTable(const std::string& NewTableName) { TTableLifecycle(*this).RenameTable(NewTableName); }
void TDataCursor::EmptyTable() { TTableLifecycle(*this).EmptyTable(); }
void TDataCursor::EmptyIndex() { TTableLifecycle(*this).EmptyIndex(); }
void TDataCursor::InternalBackupTable() { TTableLifecycle(*this).InternalBackupTable(); }
void TDataCursor::InternalRestoreTable(TDataDirectory& ActualDataDirectory, const std::string& ActualTableName) {
  TTableLifecycle(*this).InternalRestoreTable(ActualDataDirectory, ActualTableName);
}

// ---- Create ---------------------------------------------------------------------------------

void TTableLifecycle::CreateTable(const TNewTableDefinition& Definition) {
  FCursor.CheckTransaction();
  FCursor.CheckNotOpen();
  FCursor.CheckExclusive();
  FCursor.CheckNotReadOnly();
  const TDataTableDefinition table = CheckedDefinition(Definition);
  if (FCursor.IsRemote()) return FCursor.Remote().CreateTable(Definition);
  // An engine-named table's name was free when it was handed out.
  if (!Definition.OverwriteExisting && !IsEngineTempTable() &&
      FCursor.DataDirectory().DataTableExists(FCursor.TableName(), false, false))
    FCursor.RaiseCursorError(NIMBRA_TABLEEXISTS);
  if (CreatesStaged()) return CreateStaged(table, Definition);
  CreateInPlace(table, Definition);
}

// Scratch tables (temporary tables, result sets, the in-memory database)
// are made where they stand: nothing of them outlives a crash that matters.
bool TTableLifecycle::IsEngineTempTable() const {
  return FCursor.DataDirectory().IsEngineTempTable(FCursor.TableName(), FCursor.Temporary());
}

bool TTableLifecycle::CreatesStaged() const {
  const TDataDirectory& directory = FCursor.DataDirectory();
  return !directory.InMemory() && !directory.IsRemote() && !FCursor.Temporary() && !FCursor.ResultSet();
}

void TTableLifecycle::CreateInPlace(const TDataTableDefinition& Table, const TNewTableDefinition& Definition) {
  const TExactFileNames exact_names(IsEngineTempTable());
  // The cursor takes the create's use of the table: closing it gives that
  // use back.
  FCursor.FDataTable = FCursor.DataDirectory().CreateDataTable(FCursor.TableName(), Table, FCursor.Temporary(),
                                                               true, FCursor.ResultSet());
  FCursor.FOwnsTableUse = true;
  try {
    DeleteStrayBlobFile();
    FCursor.OpenCursor(false, true);
    StoreTextIndexParams(Definition);
    if (!Definition.LeaveOpen) FCursor.CloseCursor(false);
  } catch (...) {
    Abandon();
    throw;
  }
}

// The table is made whole in the session's private directory, then its
// files are staged into the database's folder and swapped in (table_swap.h):
// a crash at any point leaves the table's name with the old table (or none)
// or with the complete new one.
void TTableLifecycle::CreateStaged(const TDataTableDefinition& Table, const TNewTableDefinition& Definition) {
  TDataDirectory& directory = FCursor.DataDirectory();
  directory.RecoverTableSwap(FCursor.TableName(), true);
  TDataSession& session = FCursor.DataSession();
  TDataDirectory* work_db = session.OpenDataDirectory("", session.PrivateDirectory(), false, true, false);
  std::string work_name;
  auto finish = [&] {
    if (!work_name.empty()) IgnoringErrors([&] { work_db->DeleteDataTable(work_name); });
    IgnoringErrors([&] { session.CloseDataDirectory(work_db, false); });
  };
  try {
    work_name = ExtractTableName(work_db->GetTempDataTableName(), FCursor.DataEngine().DataExtension());
    TDataCursor work(*work_db, true);
    work.SetTableName(work_name);
    work.SetErrorTableName(FCursor.ProperTableName());
    work.SetExclusive(true);
    TNewTableDefinition closed = Definition;
    closed.LeaveOpen = false;
    TTableLifecycle(work).CreateInPlace(Table, closed);
    SwapIn(*work_db, work_name, Table);
  } catch (...) {
    finish();
    throw;
  }
  finish();
  if (!Definition.LeaveOpen) return;
  try {
    FCursor.OpenCursor(false, false);
  } catch (...) {
    Abandon();
    throw;
  }
}

void TTableLifecycle::SwapIn(TDataDirectory& WorkDb, const std::string& WorkName, const TDataTableDefinition& Table) {
  TDataDirectory& directory = FCursor.DataDirectory();
  TDataEngine& engine = FCursor.DataEngine();
  // A listed table of this name: one in use refuses (11013), one kept open
  // closes its files.
  int32_t index = 0;
  if (directory.FindOpenDataTable(FCursor.TableName(), index)) directory.DeleteDataTable(FCursor.TableName());
  const bool with_blob = std::any_of(Table.FieldDefinitions.begin(), Table.FieldDefinitions.end(),
                                     [](const TFieldDefinition& Field) { return Field.DataType == kTypeBlob; });
  TTableStager stager(engine, directory.Directory(), FCursor.TableName(), false, TSwapMode::Aside);
  stager.CopyTableFiles(WorkDb.Directory() + WorkName, WorkDb.InMemory(), with_blob);
  stager.Stage();
  stager.Swap();
}

TDataTableDefinition TTableLifecycle::CheckedDefinition(const TNewTableDefinition& Definition) const {
  TProposedStructure proposed;
  proposed.LocaleID = static_cast<uint32_t>(Definition.LocaleID);
  proposed.Encrypted = Definition.Encrypted;
  proposed.Password = Definition.Password;
  proposed.Fields = Definition.FieldDefinitions;
  proposed.IndexCount = Definition.NumberOfIndexes;
  proposed.Indexes = Definition.IndexDefinitions;
  proposed.IndexPageSize = RoundUpToMultiple(Definition.IndexPageSize, kSizeGrain);
  proposed.BlobBlockSize = RoundUpToMultiple(Definition.BlobBlockSize, kSizeGrain);
  TTableStructure(FCursor.DataEngine(), FCursor.ProperDataDirectoryName(), FCursor.ProperTableName())
      .CheckTableStructure(proposed);
  TDataTableDefinition table;
  table.LocaleID = Definition.LocaleID;
  table.UserMajorVersion = Definition.UserMajorVersion;
  table.UserMinorVersion = Definition.UserMinorVersion;
  table.Encrypted = Definition.Encrypted;
  table.Password = proposed.Password;
  table.Description = Definition.Description;
  table.IndexPageSize = proposed.IndexPageSize;
  table.BlobBlockSize = proposed.BlobBlockSize;
  table.LastAutoIncID = Definition.LastAutoIncID;
  table.FieldDefinitions = std::move(proposed.Fields);
  table.NumberOfIndexes = static_cast<uint8_t>(proposed.IndexCount);
  table.IndexDefinitions = proposed.Indexes;
  return table;
}

// A table replaced by one without BLOB fields leaves its BLOB file, which
// would travel with every later rename of the new table.
void TTableLifecycle::DeleteStrayBlobFile() {
  TDataTable& table = FCursor.DataTable();
  if (table.BlobFieldCount() == 0 && table.BlobFile().Exists()) table.BlobFile().DeleteFile();
}

void TTableLifecycle::StoreTextIndexParams(const TNewTableDefinition& Definition) {
  plat::TStringList stop_words;
  TCharSet space_chars;
  TCharSet include_chars;
  TDataEngine::GetDefaultTextIndexParams(stop_words, space_chars, include_chars);
  if (Definition.TextIndexStopWords) {
    stop_words.Clear();
    for (const std::string& word : *Definition.TextIndexStopWords) stop_words.Add(word);
  }
  if (!IsEmptySet(Definition.TextIndexSpaceChars)) space_chars = Definition.TextIndexSpaceChars;
  if (!IsEmptySet(Definition.TextIndexIncludeChars)) include_chars = Definition.TextIndexIncludeChars;
  FCursor.SetTextIndexParams(&stop_words, space_chars, include_chars);
  // Written into the index file's cache now, not first at the close of a
  // cursor left open.
  FCursor.WriteTextIndexParams();
}

void TTableLifecycle::Abandon() {
  IgnoringErrors([&] { FCursor.CloseCursor(true); });
  if (FCursor.IsOpen()) return;
  IgnoringErrors([&] { FCursor.DataDirectory().DeleteDataTable(FCursor.TableName()); });
}

// ---- Delete and rename ----------------------------------------------------------------------

void TTableLifecycle::ProveTable() {
  TDataHeader header;
  std::string password;
  FCursor.GetDataHeader(header, password);
}

void TTableLifecycle::DeleteTable() {
  FCursor.CheckTransaction();
  FCursor.CheckNotOpen();
  if (FCursor.IsRemote()) return FCursor.Remote().DeleteTable();
  ProveTable();
  FCursor.DataDirectory().DeleteDataTable(FCursor.TableName());
}

void TTableLifecycle::RenameTable(const std::string& NewTableName) {
  FCursor.CheckTransaction();
  FCursor.CheckNotOpen();
  if (FCursor.IsRemote()) return FCursor.Remote().RenameTable(NewTableName);
  ProveTable();
  TDataDirectory& directory = FCursor.DataDirectory();
  if (directory.DataTableExists(NewTableName, false, false)) {
    FCursor.DataEngine().RaiseError(NIMBRA_TABLEEXISTS,
                                    {.DatabaseName = FCursor.ProperDataDirectoryName(), .TableName = NewTableName});
  }
  directory.RenameDataTable(FCursor.TableName(), directory, NewTableName, false);
}

// ---- Empty ----------------------------------------------------------------------------------

void TTableLifecycle::EmptyTable() {
  FCursor.CheckTransaction();
  FCursor.CheckExclusive();
  FCursor.CheckNotReadOnly();
  if (FCursor.IsOpen()) return EmptyOpenTable();
  // A closed cursor empties the table it names.
  FCursor.OpenCursor(false, false);
  try {
    EmptyOpenTable();
  } catch (...) {
    IgnoringErrors([&] { FCursor.CloseCursor(false); });
    throw;
  }
  FCursor.CloseCursor(false);
}

void TTableLifecycle::EmptyOpenTable() {
  if (FCursor.IsRemote()) return FCursor.Remote().EmptyTable();
  FCursor.GetTextIndexParams();
  FCursor.DataTable().EmptyTable();
  // The cleared index header lost the parameter pages: they are written
  // anew, a result set's when its cursor closes (a query empties its result
  // table at every execution; nothing but its own cursor reads it).
  FCursor.FTextParamsDirty = true;
  if (!FCursor.ResultSet()) FCursor.WriteTextIndexParams();
  FCursor.RefreshRangeAndFilters();
  FCursor.SetToBegin();
}

void TTableLifecycle::EmptyIndex() { FCursor.DataTable().EmptyIndex(); }

// ---- Backup renames -------------------------------------------------------------------------

void TTableLifecycle::InternalBackupTable() {
  TDataDirectory& directory = FCursor.DataDirectory();
  directory.RenameDataTable(FCursor.TableName(), directory, FCursor.TableName(), true);
}

void TTableLifecycle::InternalRestoreTable(TDataDirectory& ActualDataDirectory, const std::string& ActualTableName) {
  FCursor.DataDirectory().RenameDataTable(FCursor.TableName(), ActualDataDirectory, ActualTableName, false);
}

}  // namespace nimbra
