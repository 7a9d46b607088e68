// Tests only: a database with two joinable tables and a statement over it.
//   A: Id (primary), X INTEGER (index ByX), G VARCHAR(3)
//   B: Id (primary), AId INTEGER (index ByA), Y INTEGER
// Rows are added with AddA / AddB; Run gives the result rows as sorted
// "v|v" lines (none for a statement without result), plan_ the plan of the
// last run.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/cursor/data_cursor.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/result_rows_testing.h"
#include "engine/util/field_type_codes.h"
#include "testkit/record_table.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {

class JoinedTablesTest : public ::testing::Test {
 protected:
  // Both tables start without rows. A derived fixture that overrides SetUp has to call this one
  // before AddA or AddB, which open the tables by name.
  void SetUp() override {
    using testkit::IndexSpec;
    testkit::CreateRecordTable(db_.Directory(), {.Name = "A",
                                                 .Fields = {{.Name = "Id", .DataType = kTypeInteger},
                                                            {.Name = "X", .DataType = kTypeInteger},
                                                            {.Name = "G", .Length = 3}},
                                                 .Primary = IndexSpec{.Name = "", .Fields = {"Id"}, .Unique = true},
                                                 .Secondary = {IndexSpec{.Name = "ByX", .Fields = {"X"}}}});
    testkit::CreateRecordTable(db_.Directory(), {.Name = "B",
                                                 .Fields = {{.Name = "Id", .DataType = kTypeInteger},
                                                            {.Name = "AId", .DataType = kTypeInteger},
                                                            {.Name = "Y", .DataType = kTypeInteger}},
                                                 .Primary = IndexSpec{.Name = "", .Fields = {"Id"}, .Unique = true},
                                                 .Secondary = {IndexSpec{.Name = "ByA", .Fields = {"AId"}}}});
  }

  // The members stand in column order, so tests can write rows as {1, 10, "x"}.
  struct ARow {
    int32_t Id, X;
    const char* G;
  };
  struct BRow {
    int32_t Id, AId, Y;
  };
  // The cursor lives only for this call and is closed before a statement reads the table.
  void AddA(const std::vector<ARow>& Rows) {
    auto Cursor = testkit::OpenTableCursor(db_.Directory(), "A", {.Exclusive = false});
    for (const ARow& R : Rows) {
      testkit::Row Row(*Cursor);
      Row.Set("Id", R.Id).Set("X", R.X).Set("G", R.G);
      Cursor->AppendRecord(Row.data());
    }
  }
  void AddB(const std::vector<BRow>& Rows) {
    auto Cursor = testkit::OpenTableCursor(db_.Directory(), "B", {.Exclusive = false});
    for (const BRow& R : Rows) {
      testkit::Row Row(*Cursor);
      Row.Set("Id", R.Id).Set("AId", R.AId).Set("Y", R.Y);
      Cursor->AppendRecord(Row.data());
    }
  }

  void Prepare(std::string_view Sql) { statement_.PrepareStatement(Sql, 1, 1); }
  // An empty string has two meanings: a statement without a result, such as an UPDATE, and a
  // SELECT that found no rows. A test of a data change should therefore also look at RowsAffected
  // or read the table again.
  std::string Run(bool WithPlan = false) {
    TDataCursor* Result = nullptr;
    plan_.clear();
    statement_.ExecuteStatement(Result, {}, WithPlan, plan_);
    if (Result == nullptr) return "";
    std::string Text = ResultRowsText(*Result, THiddenColumns::Left);
    std::vector<std::string> Lines;
    // Only text ended by a line break becomes a line; anything after the last one would be
    // dropped.
    for (size_t Start = 0, End; (End = Text.find('\n', Start)) != std::string::npos; Start = End + 1) {
      Lines.push_back(Text.substr(Start, End - Start));
    }
    // Sorting makes the text independent of which table drives the join. It compares characters,
    // not numbers, so "3|11" comes before "3|3" and expected rows must be written in that order.
    std::sort(Lines.begin(), Lines.end());
    std::string Sorted;
    for (const auto& Line : Lines) Sorted += Line + "\n";
    return Sorted;
  }
  size_t PlanCount(std::string_view Text) const {
    size_t Count = 0;
    // The search goes on one character after each hit, so overlapping occurrences count too.
    for (size_t At = plan_.find(Text); At != std::string::npos; At = plan_.find(Text, At + 1)) ++Count;
    return Count;
  }

  TDataQuery& Query() const { return *statement_.DataQuery(); }
  // Reads the driver at the moment of the call. An execution can change it: in the reordering test
  // it is "b" after Prepare and "a" after Run(true).
  const std::string& DriverAlias() const { return Query().MasterSourceTable()->AliasName(); }

  // The order matters for destruction, which runs backwards: the database with its statement goes
  // before the engine, and the folder outlives both.
  testkit::TempDir dir_;
  TDataEngine engine_;
  testkit::TestDatabase db_{engine_, dir_.path()};
  TQueryStatement& statement_ = *new TQueryStatement(db_.Directory());  // freed by the database
  std::string plan_;
};

}  // namespace nimbra
