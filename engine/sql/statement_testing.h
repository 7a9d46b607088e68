// Tests only: runs one SQL text on a statement (prepare, then execute
// without parameters or plan); a SELECT's result stays with the statement.
#pragma once

#include <string>
#include <string_view>

#include "engine/cursor/data_cursor.h"
#include "engine/sql/query_statement.h"

namespace nimbra {

inline void Execute(TQueryStatement& Statement, std::string_view Sql) {
  Statement.PrepareStatement(Sql, 1, 1);
  TDataCursor* Result = nullptr;
  std::string Plan;
  Statement.ExecuteStatement(Result, {}, false, Plan);
}

}  // namespace nimbra
