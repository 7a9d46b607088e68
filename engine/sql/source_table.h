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
// The table owns its cursor once opened (a later step); until then
// DataCursor() is nil.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/expr/expr_interfaces.h"

namespace nimbra {

class TDataQuery;

class TSourceTable : public ExprSourceTable {
 public:
  explicit TSourceTable(TDataQuery* Owner) : FDataQuery(Owner) {}
  TSourceTable(const TSourceTable&) = delete;
  TSourceTable& operator=(const TSourceTable&) = delete;
  ~TSourceTable() override = default;

  // ---- ExprSourceTable ------------------------------------------------------
  ExprCursor* DataCursor() override { return nullptr; }
  const std::string& TableName() const override { return FTableName; }
  void SetTableName(std::string_view Value) override;

  const std::string& DirectoryName() const { return FDirectoryName; }
  const std::string& AliasName() const { return FAliasName; }
  void SetAliasName(std::string_view Value) { FAliasName = Value; }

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
};

}  // namespace nimbra
