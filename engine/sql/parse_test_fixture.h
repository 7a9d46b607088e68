// The parser tests' fixture: a statement handle on an empty folder
// database whose ParseStatement result is read back as text through the
// test's own description of the query, or as the 11949 message.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "engine/core/data_engine.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra::sql_test {

constexpr std::string_view kParseError = "NIMBRA Engine Error # 11949 SQL parsing error - ";

struct ParseCase {
  std::string_view Sql;
  std::string_view Expected;  // the description, or the message after kParseError
};

class ParseFixture : public ::testing::Test {
 protected:
  using Describer = std::string (*)(const TDataQuery&);

  std::string ParseWith(Describer Describe, std::string_view Sql, int32_t LineOffset = 1,
                        int32_t ColumnOffset = 1) {
    try {
      statement_.ParseStatement(Sql, LineOffset, ColumnOffset);
    } catch (const ENIMBRAEngineError& E) {
      EXPECT_EQ(E.ErrorCode(), NIMBRA_SQLPARSE) << E.what();
      return E.what();
    }
    return Describe(*statement_.DataQuery());
  }

  testkit::TempDir dir_;
  TDataEngine engine_;
  testkit::TestDatabase db_{engine_, dir_.path()};
  TQueryStatement& statement_ = *new TQueryStatement(db_.Directory());  // freed by the database
};

}  // namespace nimbra::sql_test
