// Tables with indexes and rows from a compact description, for tests,
// benches and nimbra-sql's scripts (beside the seeded random table of
// random_table.h). Lines, in engine text (Windows-1252):
//
//   .table NAME (Col TYPE, ...) [PRIMARY (Col [DESC], ...)]
//   .index TABLE NAME [UNIQUE] [NOCASE] (Col [DESC], ...)   (before its rows)
//   .rows TABLE   then CSV lines, and .end
//
// Column types go through the engine's data-type grammar. A table is
// created when its definition is complete: at its rows, at the next
// .table, or at CreatePending. A row's fields are the engine's text forms
// converted to the column types in column order; an empty field is NULL
// and a BLOB column takes the field's text as it stands. Fewer fields than
// columns leave the rest at their defaults.
//
//   testkit::TableScript script(directory);
//   script.Run(".table t (id INTEGER, name VARCHAR(20)) PRIMARY (id)\n"
//              ".rows t\n1,eins\n2,zwei\n.end\n");
//
// A malformed line raises TableScriptError "line N: <reason>"; the engine's
// own errors (a duplicate key, a table that exists) pass through unchanged.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/cursor/data_cursor.h"
#include "testkit/record_table.h"

namespace testkit {

struct TableScriptError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class TableScript {
 public:
  explicit TableScript(nimbra::TDataDirectory& Directory) : directory_(Directory) {}

  // The arguments of .table (after the word); a table defined before and
  // not yet created is created first. Line names the line in errors.
  void DefineTable(const std::string& Args, size_t Line);
  // The arguments of .index; it must follow the .table of its table.
  void DefineIndex(const std::string& Args, size_t Line);
  // Creates the table defined last, when not yet created.
  void CreatePending();
  // .rows Table: Lines[Index + 1 ...] up to the ".end" line appended; Index
  // ends on the .end line.
  void LoadRows(const std::string& Table, const std::vector<std::string>& Lines, size_t& Index);
  // CSV rows appended to Table (created first when it is the pending one);
  // FirstLine is the line number of Rows[0] in errors.
  void AppendRows(const std::string& Table, const std::vector<std::string>& Rows, size_t FirstLine = 1);
  // A whole description: directives and their rows; blank lines are skipped.
  void Run(const std::string& Text);

 private:
  nimbra::TDataDirectory& directory_;
  std::optional<TableSpec> pending_;
};

// "Name TYPE" as a column of a table spec (the type through the engine's
// data-type grammar); TableScriptError naming Line when it is none.
FieldSpec ParseColumnSpec(const std::string& Definition, size_t Line);

// One CSV row appended through Cursor (a shared or exclusive table cursor).
void AppendCsvRow(nimbra::TDataCursor& Cursor, const std::string& Csv, size_t Line);

}  // namespace testkit
