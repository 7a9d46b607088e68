#include "engine/sql/source_table.h"

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/cursor/cursor_filters.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/text_search.h"
#include "engine/sql/data_query.h"
#include "engine/storage/data_records.h"
#include "engine/util/locale_compare.h"
#include "engine/util/paths.h"

namespace nimbra {

namespace {

// The path part of Name (up to its last delimiter), delimiters kept.
std::string_view PathPart(std::string_view Name) {
  const size_t Last = Name.find_last_of("/\\");
  return Last == std::string_view::npos ? std::string_view() : Name.substr(0, Last + 1);
}

}  // namespace

TSourceTable::TSourceTable(TDataQuery* Owner) : FDataQuery(Owner) {}

TSourceTable::~TSourceTable() {
  FCursor.reset();
  if (FOwnsDataDirectory) FDataDirectory->DataSession().CloseDataDirectory(FDataDirectory, false);
}

ExprCursor* TSourceTable::DataCursor() {
  return FCursor == nullptr ? nullptr : &FCursor->Filters().TextSearch();
}

void TSourceTable::Open(bool WantLive) {
  TDataDirectory& Own = FDataQuery->DataDirectory();
  const bool OwnDatabase = Own.InMemory() ? FDirectoryName == "Memory" : FDirectoryName == Own.Directory();
  if (OwnDatabase) {
    FDataDirectory = &Own;
  } else {
    const bool Memory = FDirectoryName == "Memory";
    FDataDirectory = Own.DataSession().OpenDataDirectory(Memory ? "Memory" : "", Memory ? "" : FDirectoryName,
                                                         false, false, false);
    FOwnsDataDirectory = true;
  }
  auto Cursor = std::make_unique<TDataCursor>(*FDataDirectory, false);
  Cursor->SetTableName(FTableName);
  Cursor->SetReadOnly(!WantLive);
  Cursor->SetExclusive(FExclusive);
  Cursor->SetSourceTable(true);
  Cursor->OpenCursor(false, false);
  FCursor = std::move(Cursor);
  FCurRecordBuffer.clear();
}

void TSourceTable::InitializeCurRecordBuffer() { FCurRecordBuffer.assign(FCursor->RecordSize(), 0); }

uint16_t TSourceTable::FindField(const std::string& SourceFieldName) {
  for (uint16_t Pos = 1; Pos <= FCursor->PhysicalFieldCount(); ++Pos) {
    const TFieldDefinition& Field = FCursor->GetPhysicalFieldDefinitionByPos(Pos);
    if (SameTextIgnoreCase(Field.FieldName, SourceFieldName)) return Field.FieldNum;
  }
  return 0;
}

void TSourceTable::SetTableName(std::string_view Value) {
  const std::string Name = ConvertPathDelimiters(Value);
  if (Name == FWrittenName && !FTableName.empty()) return;
  FWrittenName = Name;
  TDataDirectory& Database = FDataQuery->DataDirectory();
  const std::string& Ext = Database.DataEngine().DataExtension();
  const bool Server = Database.DataSession().IsServer();
  FTableName = ExtractTableName(Name, Ext);
  if (ContainsPath(Name)) {
    const std::string_view Path = PathPart(Name);
    if (Server) FDirectoryName = StripBackslashes(Path);
    else if (IsMemoryDatabase(Path)) FDirectoryName = "Memory";
    else FDirectoryName = Path.size() > 1 ? RemoveTrailingBackslash(Path) : std::string(Path);
  } else if (Server) {
    FDirectoryName = Database.Name();
  } else if (Database.InMemory()) {
    FDirectoryName = "Memory";
  } else {
    FDirectoryName = Database.Directory();
  }
  if (FAliasName.empty()) FAliasName = FTableName;
}

}  // namespace nimbra
