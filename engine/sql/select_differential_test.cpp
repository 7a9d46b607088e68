// SELECT over random small tables beside SQLite: joins (INNER, LEFT OUTER,
// RIGHT OUTER, comma joins with WHERE, three tables; the join queries also
// with NOJOINOPTIMIZE, which SQLite does not know), IN and NOT IN
// sub-selects (over columns without NULLs: NOT IN over a NULL differs by
// design) and grouped results (COUNT, SUM,
// MIN, MAX over NULLs, GROUP BY over joins) and UNION, INTERSECT and EXCEPT
// chains must give the same rows as the
// same statement in SQLite. Join columns hold no NULLs (the dialect's
// NULL = NULL differs from SQLite's), AVG is left out (integer division).
// A second test compares WHERE conditions that an index's key range may
// answer, in canned and live results: ranges whose keys the stored keys
// match exactly and those they do not (a fraction against an integer
// column, text longer than its column, a case-ignoring index, NULLs in the
// column and as a bound), ranges beside other conditions, OR and NOT.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "bench/common/statement_params.h"
#include "engine/core/data_engine.h"
#include "engine/cursor/data_cursor.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/result_rows_testing.h"
#include "engine/util/field_type_codes.h"
#include "testkit/record_table.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

constexpr const char* kQueries[] = {
    "SELECT a.Id, b.Id FROM A a JOIN B b ON a.Id = b.AId",
    "SELECT a.Id, b.Id FROM A a LEFT JOIN B b ON a.X = b.Y AND b.Id > 2",
    "SELECT a.Id, b.Id FROM A a LEFT JOIN B b ON a.X < b.Y",
    "SELECT a.Id, b.Id FROM A a, B b WHERE a.Id = b.AId OR b.Y = 1",
    "SELECT a.Id, b.Id, c.Id FROM A a LEFT JOIN B b ON a.Id = b.AId JOIN B c ON b.Y = c.Y",
    "SELECT a.Id, b.Id, c.Id FROM A a JOIN B b ON a.X = b.Y LEFT JOIN B c ON c.AId = a.Id AND c.Id <> b.Id",
    "SELECT a.Id, b.Id, c.Id FROM A a LEFT JOIN B b ON a.Id = b.AId, B c WHERE c.Y = a.X",
    "SELECT COUNT(*), COUNT(a.F), SUM(a.X), MIN(a.F), MAX(a.G) FROM A a",
    "SELECT a.G, COUNT(*), SUM(b.Y), MAX(b.Id), COUNT(b.Id) FROM A a LEFT JOIN B b ON a.Id = b.AId GROUP BY a.G",
    "SELECT a.X, COUNT(a.F), MIN(a.F), SUM(a.F) FROM A a WHERE a.Id > 1 GROUP BY a.X",
    // Answered by the record count and by indexes.
    "SELECT COUNT(*) FROM A a WHERE a.X > 1",
    "SELECT MAX(a.Id) FROM A a WHERE a.X < 3",
    "SELECT MIN(b.AId) FROM B b",
    // Set operations, folded left to right; NULLs match each other.
    "SELECT a.X FROM A a UNION SELECT b.Y FROM B b",
    "SELECT a.X, a.F FROM A a UNION ALL SELECT b.Y, b.AId FROM B b",
    "SELECT a.X FROM A a INTERSECT SELECT b.Y FROM B b",
    "SELECT a.X FROM A a EXCEPT SELECT b.Y FROM B b",
    "SELECT a.X FROM A a UNION SELECT b.Y FROM B b EXCEPT SELECT b.AId FROM B b",
    "SELECT a.F FROM A a INTERSECT SELECT a.F FROM A a WHERE a.Id > 2",
    "SELECT a.G, a.X FROM A a WHERE a.Id > 3 UNION SELECT a.G, a.X FROM A a WHERE a.X < 2",
    "SELECT b.AId FROM B b EXCEPT SELECT a.Id FROM A a INTERSECT SELECT b.Y FROM B b",
    // IN and NOT IN sub-selects, also inside OR, over joins and grouped.
    "SELECT a.Id FROM A a WHERE a.X IN (SELECT b.Y FROM B b WHERE b.Id > 2)",
    "SELECT a.Id, a.X FROM A a WHERE a.X NOT IN (SELECT b.AId FROM B b)",
    "SELECT a.Id FROM A a WHERE a.X = 1 OR a.Id IN (SELECT b.AId FROM B b)",
    "SELECT COUNT(*) FROM A a WHERE a.X IN (SELECT b.Y FROM B b)",
    "SELECT a.G, COUNT(*) FROM A a WHERE a.Id NOT IN (SELECT b.AId FROM B b WHERE b.Y > 1) GROUP BY a.G",
    "SELECT a.Id, b.Id FROM A a JOIN B b ON a.Id = b.AId WHERE b.Y IN (SELECT a.X FROM A a WHERE a.G = 'x')",
    // IN lists of constants, over indexed and plain columns (NOT IN only over
    // columns without NULLs, as above).
    "SELECT a.Id FROM A a WHERE a.X IN (3, 1, 4, 1)",
    "SELECT a.Id FROM A a WHERE a.Id IN (2, 5, 7, 100, 5)",
    "SELECT a.Id FROM A a WHERE a.X NOT IN (0, 2)",
    "SELECT a.Id, a.G FROM A a WHERE a.G IN ('x', 'z', 'X')",
    "SELECT a.Id FROM A a WHERE a.F IN (1, 2, 3) AND a.Id NOT IN (4)",
    "SELECT a.Id FROM A a WHERE a.X IN (1.5, 2)",
    "SELECT b.Id FROM B b WHERE b.AId IN (1, 3, 5) OR b.Y IN (2)",
    "SELECT a.Id, b.Id FROM A a JOIN B b ON a.Id = b.AId WHERE b.Y IN (0, 4) AND a.G IN ('y')",
};

// Joins the optimizer may re-order, compared also with NOJOINOPTIMIZE.
constexpr const char* kJoinQueries[] = {
    "SELECT a.Id, b.Id FROM A a RIGHT JOIN B b ON a.Id = b.AId",
    "SELECT a.Id, b.Id, c.Id FROM A a RIGHT JOIN B b ON a.Id = b.AId JOIN B c ON c.Y = b.Y",
    "SELECT a.Id, b.Id FROM A a RIGHT OUTER JOIN B b ON a.X = b.Y AND a.Id > 2",
    "SELECT a.Id, b.Id, c.Id FROM A a, B b, B c WHERE a.Id = b.AId AND b.Y = c.Y AND c.Id < 4",
    "SELECT b.Id, a.Id FROM B b, A a WHERE a.X = b.Y AND a.Id < 3",
    "SELECT a.Id, b.Id FROM A a JOIN B b ON a.Id = b.AId WHERE b.Id = 2",
    "SELECT a.Id, b.Id FROM A a, B b WHERE a.X = b.Y + 1",
    "SELECT a.Id, b.Id FROM A a, B b WHERE a.X = 1 OR b.Y = 2",
    "SELECT a.Id, b.Id FROM A a, B b WHERE b.Y = a.X AND NOT (a.Id = b.Id)",
    "SELECT a.Id FROM A a LEFT JOIN B b ON a.Id = b.AId WHERE b.Id IS NULL",
    "SELECT a.Id, b.Id FROM A a LEFT JOIN B b ON a.Id = b.AId WHERE b.Y > 1 OR a.X = 2",
    "SELECT a.Id, b.Id, c.Id FROM B b JOIN A a ON a.Id = b.AId, A c WHERE c.X = b.Y AND c.Id = 3",
};

// Rows as sorted "v|v" lines; numbers of both sides in one form.
std::vector<std::string> SortedLines(const std::string& Text) {
  std::vector<std::string> Lines;
  size_t Start = 0;
  for (size_t End; (End = Text.find('\n', Start)) != std::string::npos; Start = End + 1) {
    Lines.push_back(Text.substr(Start, End - Start));
  }
  std::sort(Lines.begin(), Lines.end());
  return Lines;
}

std::string SqliteRows(sqlite3* Db, const char* Sql) {
  sqlite3_stmt* Statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(Db, Sql, -1, &Statement, nullptr), SQLITE_OK) << Sql;
  std::string Text;
  while (sqlite3_step(Statement) == SQLITE_ROW) {
    for (int i = 0; i < sqlite3_column_count(Statement); ++i) {
      Text += i > 0 ? "|" : "";
      const int Type = sqlite3_column_type(Statement, i);
      if (Type == SQLITE_NULL) Text += "NULL";
      else if (Type == SQLITE_FLOAT) Text += std::to_string(sqlite3_column_double(Statement, i)).substr(0, 4);
      else Text += reinterpret_cast<const char*>(sqlite3_column_text(Statement, i));
    }
    Text += "\n";
  }
  sqlite3_finalize(Statement);
  return Text;
}

class SelectDifferentialTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(SelectDifferentialTest, RowsEqualSQLites) {
  std::mt19937 Random(GetParam());
  const auto Pick = [&](int Low, int High) { return std::uniform_int_distribution<int>(Low, High)(Random); };
  testkit::TempDir Dir;
  TDataEngine Engine;
  testkit::TestDatabase Db(Engine, Dir.path());
  testkit::CreateRecordTable(Db.Directory(), {.Name = "A",
                                              .Fields = {{.Name = "Id", .DataType = kTypeInteger},
                                                         {.Name = "G", .Length = 3},
                                                         {.Name = "X", .DataType = kTypeInteger},
                                                         {.Name = "F", .DataType = kTypeInteger}},
                                              .Primary = testkit::IndexSpec{.Fields = {"Id"}, .Unique = true}});
  testkit::CreateRecordTable(Db.Directory(), {.Name = "B",
                                              .Fields = {{.Name = "Id", .DataType = kTypeInteger},
                                                         {.Name = "AId", .DataType = kTypeInteger},
                                                         {.Name = "Y", .DataType = kTypeInteger}},
                                              .Secondary = {testkit::IndexSpec{.Name = "ByA", .Fields = {"AId"}}}});
  sqlite3* Lite = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &Lite), SQLITE_OK);
  sqlite3_exec(Lite, "CREATE TABLE A (Id INTEGER, G TEXT, X INTEGER, F INTEGER); CREATE TABLE B (Id INTEGER, "
                     "AId INTEGER, Y INTEGER)", nullptr, nullptr, nullptr);
  {
    auto A = testkit::OpenTableCursor(Db.Directory(), "A", {.Exclusive = false});
    for (int Id = 1, Rows = Pick(1, 8); Id <= Rows; ++Id) {
      const char* Group[] = {"x", "y", "z"};
      const int G = Pick(0, 2), X = Pick(0, 4), F = Pick(-3, 6);
      testkit::Row Row(*A);
      Row.Set("Id", Id).Set("G", Group[G]).Set("X", X);
      if (F < 0) Row.SetNull("F");
      else Row.Set("F", F);
      A->AppendRecord(Row.data());
      const std::string Insert = "INSERT INTO A VALUES (" + std::to_string(Id) + ",'" + Group[G] + "'," +
                                 std::to_string(X) + "," + (F < 0 ? "NULL" : std::to_string(F)) + ")";
      sqlite3_exec(Lite, Insert.c_str(), nullptr, nullptr, nullptr);
    }
    auto B = testkit::OpenTableCursor(Db.Directory(), "B", {.Exclusive = false});
    for (int Id = 1, Rows = Pick(0, 8); Id <= Rows; ++Id) {
      const int AId = Pick(0, 8), Y = Pick(0, 4);
      testkit::Row Row(*B);
      Row.Set("Id", Id).Set("AId", AId).Set("Y", Y);
      B->AppendRecord(Row.data());
      const std::string Insert =
          "INSERT INTO B VALUES (" + std::to_string(Id) + "," + std::to_string(AId) + "," + std::to_string(Y) + ")";
      sqlite3_exec(Lite, Insert.c_str(), nullptr, nullptr, nullptr);
    }
  }
  // A prepared statement runs again with the same result (a re-ordered
  // join tree stays re-ordered).
  const auto Compare = [&](const std::string& Sql, const char* SqliteSql) {
    auto Statement = std::make_unique<TQueryStatement>(Db.Directory());
    Statement->PrepareStatement(Sql, 1, 1);
    for (int Run = 1; Run <= 2; ++Run) {
      TDataCursor* Result = nullptr;
      std::string Plan;
      Statement->ExecuteStatement(Result, {}, false, Plan);
      EXPECT_EQ(SortedLines(ResultRowsText(*Result, THiddenColumns::Left)), SortedLines(SqliteRows(Lite, SqliteSql)))
          << Sql << " run " << Run;
    }
  };
  for (const char* Sql : kQueries) Compare(Sql, Sql);
  for (const char* Sql : kJoinQueries) {
    Compare(Sql, Sql);
    Compare(std::string(Sql) + " NOJOINOPTIMIZE", Sql);
  }
  sqlite3_close(Lite);
}

INSTANTIATE_TEST_SUITE_P(Seeds, SelectDifferentialTest, ::testing::Range(1u, 25u));

// WHERE conditions over R's indexed columns: Id (the unique primary key),
// I (integer), F (float), S
// (text of at most 6 characters, byte order), C (text under a case-ignoring
// index), D (integer under a descending index); T has no index. A NULL
// text compares as the empty text in the dialect: SQLite's copy holds ''.
constexpr const char* kRangeConditions[] = {
    // Integer column: whole and fractional bounds, open and closed.
    "r.I BETWEEN 1 AND 4", "r.I BETWEEN 1.5 AND 4.2", "r.I BETWEEN -0.5 AND 0.5", "r.I BETWEEN 4 AND 1",
    "r.I > 2", "r.I >= 2", "r.I < 2", "r.I <= 2", "r.I = 2", "r.I > 2.5", "r.I >= 2.5", "r.I < 2.5",
    "r.I <= 2.5", "r.I = 2.5", "r.I = 2.0", "r.I >= -2147483648", "r.I <= 3000000000",
    "r.I > -3000000000", "r.I BETWEEN -3000000000 AND 1",
    // NULL as a bound selects nothing.
    "r.I > NULL", "r.I < NULL", "r.I BETWEEN NULL AND 3", "r.I BETWEEN 1 AND NULL",
    // Float column.
    "r.F BETWEEN 1 AND 3", "r.F BETWEEN 1.5 AND 3.5", "r.F BETWEEN 1.25 AND 1.75", "r.F > 2", "r.F >= 2.5",
    "r.F < 0", "r.F <= -1.5", "r.F = 1.5", "r.F BETWEEN 3 AND 1", "r.F >= 0", "r.F <= 0", "r.F = 0",
    "r.F BETWEEN -1 AND 0", "r.F BETWEEN 0 AND 1", "r.F = -0.0",
    // Text: case, prefixes, constants longer than the column.
    "r.S BETWEEN 'B' AND 'a'", "r.S BETWEEN 'a' AND 'ab'", "r.S > 'A'", "r.S >= 'ab'", "r.S < 'b'",
    "r.S <= 'B'", "r.S = 'a'", "r.S = 'A'", "r.S >= 'abcdefg'", "r.S <= 'abcdef'", "r.S BETWEEN 'abcdefa' AND 'b'",
    "r.S = 'abcdefg'", "r.S < 'abcdefg'",
    "r.C BETWEEN 'a' AND 'b'", "r.C >= 'B'", "r.C = 'a'", "r.C < 'b'",
    // The primary key (Id, unique): one key, ranges, none, fractions.
    "r.Id = 3", "r.Id = 0", "r.Id = 2.5", "r.Id = 3.0", "r.Id BETWEEN 2 AND 9", "r.Id BETWEEN 9 AND 2", "r.Id > 25",
    "r.Id <= 4", "r.Id < 1", "r.Id >= 2.5", "r.Id = 3 AND r.T = 2", "r.Id = 3 OR r.Id = 5",
    // Descending index.
    "r.D BETWEEN 1 AND 4", "r.D > 2", "r.D <= 2", "r.D BETWEEN 1.5 AND 3.5", "r.D = 3",
    // A range beside other conditions.
    "r.I BETWEEN 1 AND 4 AND r.T = 2", "r.I > 1 AND r.F < 3", "r.F BETWEEN 1 AND 3 AND r.S >= 'a'",
    "r.I BETWEEN 0 AND 5 AND r.I <> 3", "r.I BETWEEN 0 AND 5 AND r.I BETWEEN 2 AND 8", "r.I >= 1 AND r.I <= 3",
    // OR of ranges, NOT.
    "r.I < 1 OR r.I > 4", "r.I BETWEEN 0 AND 1 OR r.F BETWEEN 2 AND 3", "r.I = 1 OR r.I = 2.5",
};

// NOT of a comparison with NULL is true in the dialect, as SQLite's IS NOT
// TRUE is.
constexpr std::pair<const char*, const char*> kNotConditions[] = {
    {"NOT (r.I BETWEEN 1 AND 4)", "(r.I BETWEEN 1 AND 4) IS NOT TRUE"},
    {"NOT r.I > 2", "(r.I > 2) IS NOT TRUE"},
    {"r.I NOT BETWEEN 1 AND 4", "(r.I BETWEEN 1 AND 4) IS NOT TRUE"},
    {"NOT (r.F < 2 OR r.F > 4)", "(r.F < 2 OR r.F > 4) IS NOT TRUE"},
    {"NOT r.S >= 'ab'", "NOT r.S >= 'ab'"},
    {"NOT r.I BETWEEN 1 AND 4 AND r.F BETWEEN 1 AND 3", "(r.I BETWEEN 1 AND 4) IS NOT TRUE AND r.F BETWEEN 1 AND 3"},
};

// Parameters bound to a range, run twice with other values: fractions,
// whole numbers and text.
using TParamValue = std::variant<int32_t, double, std::string>;

struct RangeParamCase {
  const char* Condition;
  std::vector<TParamValue> Runs[2];
};

const RangeParamCase kRangeParamCases[] = {
    {"r.I BETWEEN ? AND ?", {{0.5, 3.5}, {1.0, 3.5}}},
    {"r.I BETWEEN ? AND ?", {{1, 3}, {-1, 3}}},
    {"r.F BETWEEN ? AND ?", {{1.5, 3.25}, {0.75, 3.25}}},
    {"r.F >= ?", {{2}, {4}}},
    {"r.I < ?", {{2.5}, {2.0}}},
    {"r.Id = ?", {{3}, {40}}},
    {"r.Id = ?", {{2.5}, {4}}},
    {"r.Id BETWEEN ? AND ?", {{2, 5}, {7, 7}}},
    {"r.S BETWEEN ? AND ?", {{std::string("B"), std::string("b")}, {std::string("abcdefg"), std::string("b")}}},
};

void BindParams(bench::StatementParams& Params, const std::vector<TParamValue>& Values) {
  for (const TParamValue& Value : Values) {
    if (const auto* Int = std::get_if<int32_t>(&Value)) Params.Int(*Int);
    else if (const auto* Float = std::get_if<double>(&Value)) Params.Float(*Float);
    else Params.Text(std::get<std::string>(Value));
  }
}

// Condition with each ? replaced by its value as SQL text.
std::string WithValues(std::string Condition, const std::vector<TParamValue>& Values) {
  for (const TParamValue& Value : Values) {
    std::string Text;
    if (const auto* Int = std::get_if<int32_t>(&Value)) Text = std::to_string(*Int);
    else if (const auto* Float = std::get_if<double>(&Value)) Text = std::to_string(*Float);
    else Text = "'" + std::get<std::string>(Value) + "'";
    Condition.replace(Condition.find('?'), 1, Text);
  }
  return Condition;
}

class RangeDifferentialTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(RangeDifferentialTest, RowsEqualSQLites) {
  std::mt19937 Random(GetParam());
  const auto Pick = [&](int Low, int High) { return std::uniform_int_distribution<int>(Low, High)(Random); };
  testkit::TempDir Dir;
  testkit::TempDir Private;
  TDataEngine Engine;
  testkit::TestDatabase Db(Engine, Dir.path());
  Db.Session().SetPrivateDirectory(Private.path());
  testkit::CreateRecordTable(Db.Directory(),
                             {.Name = "R",
                              .Fields = {{.Name = "Id", .DataType = kTypeInteger},
                                         {.Name = "I", .DataType = kTypeInteger},
                                         {.Name = "F", .DataType = kTypeFloat},
                                         {.Name = "S", .Length = 6},
                                         {.Name = "C", .Length = 6},
                                         {.Name = "D", .DataType = kTypeInteger},
                                         {.Name = "T", .DataType = kTypeInteger}},
                              .Primary = testkit::IndexSpec{.Fields = {"Id"}, .Unique = true},
                              .Secondary = {testkit::IndexSpec{.Name = "ByI", .Fields = {"I"}},
                                            testkit::IndexSpec{.Name = "ByF", .Fields = {"F"}},
                                            testkit::IndexSpec{.Name = "ByS", .Fields = {"S"}},
                                            testkit::IndexSpec{.Name = "ByC", .Fields = {"C"}, .CaseInsensitive = true},
                                            testkit::IndexSpec{.Name = "ByD", .Fields = {"D"}, .Descending = {true}}}});
  sqlite3* Lite = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &Lite), SQLITE_OK);
  sqlite3_exec(Lite, "CREATE TABLE R (Id INTEGER, I INTEGER, F REAL, S TEXT, C TEXT, D INTEGER, T INTEGER)", nullptr,
               nullptr, nullptr);
  TQueryStatement& Insert = *new TQueryStatement(Db.Directory());  // freed by the database
  const char* Texts[] = {"''", "'a'", "'A'", "'b'", "'B'", "'ab'", "'aB'", "'abcdef'", "'b a'"};
  const auto Number = [&](int Low, int High) { return Pick(0, 5) == 0 ? std::string("NULL") : std::to_string(Pick(Low, High)); };
  for (int Id = 1, Rows = Pick(0, 30); Id <= Rows; ++Id) {
    // Halves from -2 to 6, some of them NULL, some -0 (equal to 0).
    const int Half = Pick(-4, 12);
    const std::string F = Pick(0, 5) == 0 ? "NULL" : Half == 0 && Pick(0, 1) == 0 ? "-0.0" : std::to_string(Half / 2.0);
    const std::string Values = "(" + std::to_string(Id) + "," + Number(-1, 5) + "," + F + "," + Texts[Pick(0, 8)] + "," +
                               Texts[Pick(0, 8)] + "," + Number(-1, 5) + "," + std::to_string(Pick(0, 3)) + ")";
    const std::string Sql = "INSERT INTO R VALUES " + Values;
    Insert.PrepareStatement(Sql, 1, 1);
    TDataCursor* None = nullptr;
    std::string Plan;
    Insert.ExecuteStatement(None, {}, false, Plan);
    ASSERT_EQ(sqlite3_exec(Lite, Sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << Sql;
  }
  // Each run binds Runs[Run] (none without parameters).
  const auto Compare = [&](const std::string& Condition, const std::vector<TParamValue>(&Runs)[2],
                           const std::string& LiteCondition) {
    for (const bool Live : {false, true}) {
      auto Statement = std::make_unique<TQueryStatement>(Db.Directory());
      Statement->SetWantLiveResult(Live);
      Statement->PrepareStatement("SELECT r.Id, r.I FROM R r WHERE " + Condition, 1, 1);
      for (int Run = 0; Run < 2; ++Run) {
        bench::StatementParams Params;
        BindParams(Params, Runs[Run]);
        TDataCursor* Result = nullptr;
        std::string Plan;
        Statement->ExecuteStatement(Result, Params.Get(), false, Plan);
        const std::string LiteSql = "SELECT r.Id, r.I FROM R r WHERE " + WithValues(LiteCondition, Runs[Run]);
        EXPECT_EQ(SortedLines(ResultRowsText(*Result, THiddenColumns::Left)),
                  SortedLines(SqliteRows(Lite, LiteSql.c_str())))
            << Condition << (Live ? " (live)" : " (canned)") << " run " << Run;
      }
    }
  };
  for (const char* Condition : kRangeConditions) Compare(Condition, {}, Condition);
  for (const auto& [Condition, LiteCondition] : kNotConditions) Compare(Condition, {}, LiteCondition);
  for (const RangeParamCase& Case : kRangeParamCases) Compare(Case.Condition, Case.Runs, Case.Condition);
  sqlite3_close(Lite);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RangeDifferentialTest, ::testing::Range(1u, 25u));

}  // namespace
}  // namespace nimbra
