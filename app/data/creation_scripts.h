// The creation scripts of the seven Hammerlook tables: for each table a
// CREATE TABLE statement (one column per line, then the primary key and, for
// versioned tables, the user major and minor version), then one CREATE INDEX
// statement per secondary index. The table files they make are a format that
// Kellerwart and earlier versions open.
//
// The scripts are data: the program uses the built-in set (the SQL files in
// app/data/scripts), a test may hand the data module another one.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hammerlook {

struct CreationScript {
  std::string table;
  std::string text;  // lines joined by "\n"
};

// The order in which the data module creates and upgrades the tables.
using CreationScripts = std::vector<CreationScript>;

// Descr, TemplatesCat, Templates, WatcherCat, Watcher, DescrArchive,
// WatcherArchive.
const CreationScripts& BuiltinCreationScripts();

// The script's text as its query holds it: its lines joined by CR LF.
std::string ScriptQueryText(std::string_view script);

// The table version a script creates: after the first "USER MAJOR VERSION"
// (case-sensitive) and its blank, the next two characters, of which a
// trailing CR is dropped, read as an integer; 1 without the clause.
// Versions thus have one or two digits. Raises EConvertError when those
// characters are no number.
int ScriptUserMajorVersion(std::string_view script);

// The script with the table's name in its CREATE TABLE and CREATE INDEX ...
// ON lines replaced by `new_name` (for a table built beside the old one).
std::string ScriptForTableName(std::string_view script, std::string_view table, std::string_view new_name);

}  // namespace hammerlook
