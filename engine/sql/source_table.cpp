#include "engine/sql/source_table.h"

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/sql/data_query.h"
#include "engine/util/paths.h"

namespace nimbra {

namespace {

// The path part of Name (up to its last delimiter), delimiters kept.
std::string_view PathPart(std::string_view Name) {
  const size_t Last = Name.find_last_of("/\\");
  return Last == std::string_view::npos ? std::string_view() : Name.substr(0, Last + 1);
}

}  // namespace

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
