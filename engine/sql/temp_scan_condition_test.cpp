// A WHERE that no index serves, over one table, is decided row by row in its
// compiled form where it compiles: with parameters bound per execution
// (numbers, texts, dates, times and timestamps, NULL among them), texts
// under the query's locale, a canned result holds the rows the evaluator
// gives. The evaluator's rows come from the same condition beside a
// conjunct that never compiles and is always true.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/statement_params.h"
#include "engine/core/data_engine.h"
#include "engine/cursor/data_cursor.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/result_rows_testing.h"
#include "engine/sql/statement_testing.h"
#include "engine/util/field_text.h"
#include "engine/util/field_type_codes.h"
#include "testkit/random_table.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

using TBind = std::function<void(bench::StatementParams&)>;

// A date, time or timestamp parameter from the engine's text form.
TBind Moment(uint8_t Type, const char* Text) {
  return [Type, Text](bench::StatementParams& Params) {
    uint8_t Value[16] = {};
    std::string(Text).copy(reinterpret_cast<char*>(Value), sizeof Value - 1);
    ASSERT_TRUE(StrToEngineDateTimeBuffer(Value, sizeof Value, Type)) << Text;
    Params.Stored(Type, Value, Type == kTypeTimeStamp ? 8 : 4);
  };
}
TBind Int(int32_t Value) {
  return [Value](bench::StatementParams& Params) { Params.Int(Value); };
}
TBind Float(double Value) {
  return [Value](bench::StatementParams& Params) { Params.Float(Value); };
}
TBind Text(const char* Value) {
  return [Value](bench::StatementParams& Params) { Params.Text(Value); };
}
TBind Null(uint8_t Type, size_t Size) {
  return [Type, Size](bench::StatementParams& Params) { Params.Null(Type, Size); };
}

struct Case {
  const char* Condition;
  std::vector<std::vector<TBind>> Runs;  // the parameters of each execution
};

const Case kCases[] = {
    {"Ends < ?", {{Moment(kTypeTimeStamp, "2024-02-28 13:45:10")}, {Moment(kTypeTimeStamp, "2024-03-01")},
                  {Null(kTypeTimeStamp, 8)}}},
    {"Ends >= ? AND Qty > ?", {{Moment(kTypeTimeStamp, "2024-02-28"), Int(40)}, {Moment(kTypeDate, "2024-02-28"), Int(0)}}},
    {"Born = ? OR Born > ?", {{Moment(kTypeDate, "2024-02-29"), Moment(kTypeTimeStamp, "2024-03-01 00:00:01")}}},
    {"Start BETWEEN ? AND ?", {{Moment(kTypeTime, "08:00"), Moment(kTypeTime, "12:30:05")}}},
    {"Born <> ?", {{Moment(kTypeDate, "1999-12-31")}, {Null(kTypeDate, 4)}}},
    {"Title < ?", {{Text("M")}, {Text("\xC4")}, {Text("")}}},
    {"Title = ? AND Price < ?", {{Text("Lampe"), Float(50)}, {Text("lampe"), Float(7.5)}}},
    {"Qty * 2 > ? OR Sold = ?", {{Int(100), Int(1)}, {Float(99.5), Int(0)}}},
    {"Price <> ?", {{Float(7.5)}, {Null(kTypeFloat, 8)}}},
    {"Small < ? AND Ends < ?", {{Int(50), Moment(kTypeTimeStamp, "2024-03-01 08:00")}}},
};

// The random table's columns copied into a table without indexes, so that
// every condition is decided row by row.
class TempScanConditionTest : public ::testing::Test {
 protected:
  TempScanConditionTest() {
    engine_.Initialize("nimbra.lck");
    db_ = std::make_unique<testkit::TestDatabase>(engine_, dir_.path());
    db_->Session().SetPrivateDirectory(private_.path());
    table_ = std::make_unique<testkit::RandomTable>(
        db_->Directory(), testkit::RandomTableOptions{.Seed = 7, .Rows = 600, .Copied = true});
    TQueryStatement Statement(db_->Directory());
    Execute(Statement,
            "CREATE TABLE Plain (Id INTEGER, Qty INTEGER, Price FLOAT, Sold BOOLEAN, Title VARCHAR(12), "
            "Born DATE, Start TIME, Ends TIMESTAMP, Small SMALLINT)");
    Execute(Statement, "INSERT INTO Plain SELECT Id, Qty, Price, Sold, Title, Born, Start, Ends, Small FROM Artikel");
  }
  ~TempScanConditionTest() override {
    table_.reset();
    db_.reset();
  }

  // The rows of each run of Sql.
  std::vector<std::string> Runs(const std::string& Sql, const std::vector<std::vector<TBind>>& Binds) {
    std::vector<std::string> rows;
    TQueryStatement Statement(db_->Directory());
    Statement.PrepareStatement(Sql, 1, 1);
    for (const std::vector<TBind>& Run : Binds) {
      bench::StatementParams Params;
      for (const TBind& Bind : Run) Bind(Params);
      TDataCursor* Result = nullptr;
      std::string Plan;
      Statement.ExecuteStatement(Result, Params.Get(), false, Plan);
      rows.push_back(ResultRowsText(*Result, THiddenColumns::Left));
    }
    return rows;
  }

  void ExpectRowsOfTheEvaluator(const char* Locale) {
    size_t selected = 0;
    for (const Case& c : kCases) {
      SCOPED_TRACE(c.Condition);
      const std::string select = "SELECT Id FROM Plain WHERE ";
      const std::vector<std::string> compiled = Runs(select + c.Condition + Locale, c.Runs);
      const std::vector<std::string> evaluated =
          Runs(select + "(" + c.Condition + ") AND Id / 1 = Id" + Locale, c.Runs);
      EXPECT_EQ(compiled, evaluated);
      for (const std::string& rows : compiled) selected += rows.size();
    }
    EXPECT_GT(selected, 0u);
  }

  testkit::TempDir dir_;
  testkit::TempDir private_;
  TDataEngine engine_;
  std::unique_ptr<testkit::TestDatabase> db_;
  std::unique_ptr<testkit::RandomTable> table_;
};

TEST_F(TempScanConditionTest, AParameterisedConditionSelectsTheEvaluatorsRows) { ExpectRowsOfTheEvaluator(""); }

TEST_F(TempScanConditionTest, TextsCompareUnderTheQuerysLocale) { ExpectRowsOfTheEvaluator(" LOCALE CODE 1031"); }

}  // namespace
}  // namespace nimbra
