// TSourceTable: one table a query reads (a FROM or JOIN table, or an extra
// table named inside LASTAUTOINC() or IDENT_CURRENT()).
//
// Names: SetTableName splits what the statement wrote into the database
// part (FDirectoryName) and the bare table name (FTableName, without the
// data-file extension); "/" and "\" both separate the path. Without a path
// the table lives in the statement's database. On a server session the
// path part is a database name. The alias defaults to the bare table name.
// Names change only while the table is not open.
//
// Open opens the table's database through the session (the statement's own
// database is used as it is, without a second use) and a cursor on the
// table, flagged as a query source table. The table owns the cursor and
// releases the database it opened; the cursor goes first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include <string_view>

#include "engine/expr/expr_interfaces.h"

namespace nimbra {

class TDataCursor;
class TDataDirectory;
class TDataQuery;

class TSourceTable : public ExprSourceTable {
 public:
  explicit TSourceTable(TDataQuery* Owner);
  TSourceTable(const TSourceTable&) = delete;
  TSourceTable& operator=(const TSourceTable&) = delete;
  ~TSourceTable() override;

  // ---- ExprSourceTable ------------------------------------------------------
  ExprCursor* DataCursor() override;
  const std::string& TableName() const override { return FTableName; }
  void SetTableName(std::string_view Value) override;

  const std::string& DirectoryName() const { return FDirectoryName; }
  const std::string& AliasName() const { return FAliasName; }
  void SetAliasName(std::string_view Value) { FAliasName = Value; }

  // Opens the table: read-only unless WantLive, exclusive when the
  // statement said so. Raises what opening the database or table raises.
  void Open(bool WantLive);
  bool IsOpen() const { return FCursor != nullptr; }
  TDataCursor& Cursor() const { return *FCursor; }
  // A zeroed buffer of the cursor's record size.
  void InitializeCurRecordBuffer();
  uint8_t* CurRecordBuffer() { return FCurRecordBuffer.data(); }
  // The stored field of that name (case ignored); 0 when there is none.
  uint16_t FindField(const std::string& SourceFieldName);

  TDataQuery* FDataQuery;
  uint16_t FJoinOrder = 0;
  uint16_t FOutputOrder = 0;
  bool FExclusive = false;
  int32_t FLine = 0;
  int32_t FColumn = 0;

 private:
  std::string FWrittenName;  // the name as last given, delimiters unified
  std::string FDirectoryName;
  std::string FTableName;
  std::string FAliasName;
  TDataDirectory* FDataDirectory = nullptr;
  bool FOwnsDataDirectory = false;
  std::unique_ptr<TDataCursor> FCursor;
  std::vector<uint8_t> FCurRecordBuffer;
};

}  // namespace nimbra
