// TTableLifecycle: a cursor's table made, removed, renamed and emptied as a
// whole: CreateTable, DeleteTable, RenameTable, EmptyTable, EmptyIndex and
// the backup renames the maintenance operations use.
//
// CreateTable (exclusive, writable cursor: 10253, 11013; an open cursor
// 10031): page and block sizes are rounded up to multiples of 8, the
// structure passes TTableStructure (its codes, before anything is written),
// an existing table without OverwriteExisting gives NIMBRA_TABLEEXISTS
// (13060). The three files are created with every header value. A table of
// a folder database is made in the session's private directory and then
// staged into the folder and swapped in under its name (table_swap.h), so
// that a crash leaves the name with the old table (or none) or with the
// whole new one; a replaced table's files go, a stray BLOB file among them.
// Temporary tables, result sets and in-memory tables are made in place. The
// text-index parameters are the engine's defaults, where the definition
// gives stop words (even none) they replace the default words, and a
// non-empty space or include set replaces its default set. With LeaveOpen
// the cursor stays open on the new table, else it is closed. Any failure
// leaves the cursor closed and none of the new table's files behind.
//
// DeleteTable and RenameTable need a closed cursor (10031) and prove the
// table first through GetDataHeader: 11010 missing, 12036 not a table of
// this engine, 10498 a password the session does not know and the callback
// does not give. A table in use elsewhere gives 11013. Rename needs a new
// name no table has (13060).
//
// EmptyTable (exclusive, writable cursor) keeps the text-index parameters
// (a result set's cursor keeps them in memory and writes them when it
// closes) and leaves an open cursor before the first record of the empty
// table; a closed cursor opens its table for it and closes it again. EmptyIndex clears the index file's header and cached pages.
//
// InternalBackupTable moves the table's files to the backup extensions
// (replacing older backups); InternalRestoreTable moves the cursor's table
// to another name and database under the normal extensions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/cursor/table_structure.h"
#include "engine/util/char_sets.h"

namespace nimbra {

class TDataCursor;
class TDataDirectory;
struct TDataTableDefinition;

// A new table as CreateTable takes it. Fields in field order; indexes: slot
// 0 the primary index (empty: the automatic one on the record ID), slots
// 1 .. NumberOfIndexes the secondary ones, 31 the full-text index.
struct TNewTableDefinition {
  int32_t LocaleID = 0;
  uint16_t UserMajorVersion = 0;
  uint16_t UserMinorVersion = 0;
  bool Encrypted = false;
  std::string Password{};
  std::string Description{};
  int32_t IndexPageSize = 1024;
  int32_t BlobBlockSize = 512;
  int32_t LastAutoIncID = 0;
  // Nothing: the engine's default stop words.
  std::optional<std::vector<std::string>> TextIndexStopWords{};
  // Empty: the engine's default set.
  TCharSet TextIndexSpaceChars{};
  TCharSet TextIndexIncludeChars{};
  bool OverwriteExisting = false;
  std::vector<TFieldDefinition> FieldDefinitions{};
  uint8_t NumberOfIndexes = 0;
  TIndexSlots IndexDefinitions{};
  bool LeaveOpen = false;
};

class TTableLifecycle {
 public:
  explicit TTableLifecycle(TDataCursor& Cursor) : FCursor(Cursor) {}

  void CreateTable(const TNewTableDefinition& Definition);
  void DeleteTable();
  void RenameTable(const std::string& NewTableName);
  void EmptyTable();
  void EmptyIndex();
  void InternalBackupTable();
  void InternalRestoreTable(TDataDirectory& ActualDataDirectory, const std::string& ActualTableName);

 private:
  // The checked and completed header values, fields and indexes.
  TDataTableDefinition CheckedDefinition(const TNewTableDefinition& Definition) const;
  bool CreatesStaged() const;
  // The cursor's table is one the engine named (TDataDirectory::IsEngineTempTable).
  bool IsEngineTempTable() const;
  void CreateInPlace(const TDataTableDefinition& Table, const TNewTableDefinition& Definition);
  void CreateStaged(const TDataTableDefinition& Table, const TNewTableDefinition& Definition);
  // The work table's files staged into the cursor's folder and swapped in
  // under its table name.
  void SwapIn(TDataDirectory& WorkDb, const std::string& WorkName, const TDataTableDefinition& Table);
  void EmptyOpenTable();
  void DeleteStrayBlobFile();
  void StoreTextIndexParams(const TNewTableDefinition& Definition);
  // After a failure: the cursor closed, the new files gone.
  void Abandon();
  // GetDataHeader on the closed cursor: the table exists, is ours, and its
  // password is known.
  void ProveTable();

  TDataCursor& FCursor;
};

}  // namespace nimbra
