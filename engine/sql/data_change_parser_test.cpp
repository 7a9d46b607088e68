// The grammar of INSERT, UPDATE, DELETE, their COMMIT clause and the
// transaction statements: tables of statements with the query the parser
// built, written as text, or the engine's message with its line and column.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "engine/core/data_engine.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/expr/exp_text.h"
#include "engine/sql/data_query.h"
#include "engine/sql/parse_test_fixture.h"
#include "engine/sql/query_statement.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

// Parses data-change and transaction statements and compares the outcome, flattened to one line of
// text, with tables of expected lines. Parse hands DescribeChange to the fixture's ParseWith, so a
// test gets back either the description of the query or an error text beginning with kParseError.
// DescribeTables renders the table part for the statement itself as well as for its sub-queries.
// The last two tests call Parse first and then read the query from statement_, checking facts that
// the text leaves out.
std::string DescribeTables(const TDataQuery& Q) {
  std::string Text;
  for (const auto& Table : Q.FSourceTables) {
    // An empty Text marks the first table, which gets the blank after the statement name. Without
    // tables the result stays empty, so COMMIT is described with no trailing blank.
    Text += Text.empty() ? " " : ", ";
    Text += Table->TableName();
    // A table written without a correlation name carries its own name as alias, so AS appears just
    // for a differing one.
    if (Table->AliasName() != Table->TableName()) Text += " AS " + Table->AliasName();
    if (Table->FExclusive) Text += " EXCLUSIVE";
  }
  // The join's kind and condition are left out, so JOIN and LEFT JOIN read alike here. The joined
  // table also stands in the source list: "t, u; JOIN u".
  for (const auto& Join : Q.FJoinExpressions) Text += "; JOIN " + Join->FTargetTable->AliasName();
  return Text;
}

std::string DescribeChange(const TDataQuery& Q) {
  std::string Text = QueryTypeToStr(Q.FQueryType) + DescribeTables(Q);
  // An INSERT without a column list is not empty here: the parser records one "*" column, printed
  // as "(*)", which preparation later expands to the visible columns.
  if (!Q.FUpdateFields.empty()) {
    Text += " (";
    for (size_t i = 0; i < Q.FUpdateFields.size(); ++i) {
      const TUpdateField& F = *Q.FUpdateFields[i];
      // The prefix shows whether the column was qualified in the SQL: "(a, x.b)" keeps x on the
      // second column alone.
      Text += (i > 0 ? ", " : "") + (F.FAliasName.empty() ? "" : F.FAliasName + ".") + F.FFieldName;
    }
    Text += ")";
  }
  // Empty after parsing INSERT ... SELECT, because the values for the SELECT's columns are added
  // by preparation. Such a statement therefore shows its sub-query in braces and no VALUES.
  if (!Q.FUpdateValues.empty()) {
    Text += " VALUES (";
    for (size_t i = 0; i < Q.FUpdateValues.size(); ++i) {
      Text += (i > 0 ? ", " : "") + ExpTokenToText(Q.FUpdateValues[i]->FExpressionTokens.get());
    }
    Text += ")";
  }
  // Sub-queries are reduced to type and tables, one level deep. An INSERT from "SELECT * FROM u"
  // and one from "SELECT a FROM u WHERE b = 1" thus give the same text.
  for (const auto& Sub : Q.FSubQueries) {
    Text += " {" + QueryTypeToStr(Sub->FQueryType) + DescribeTables(*Sub) + "}";
  }
  if (Q.FJoinedResult) Text += " JOINED";
  // The text is rebuilt from the expression tree, not copied from the SQL, so it follows
  // ExpTokenToText's spacing. IS NULL ends in a blank, which the expected string must contain.
  if (Q.FHasWhereExpression) Text += " WHERE " + ExpTokenToText(Q.FWhereExpressionTokens.get());
  // The flag, not the number, tells whether INTERVAL was written; the number is 0 by default.
  if (Q.FCommitIntervalSet) Text += " INTERVAL " + std::to_string(Q.FCommitInterval);
  if (Q.FCommitFlush) Text += " FLUSH";
  if (Q.FNoJoinOptimizations) Text += " NOJOINOPTIMIZE";
  if (Q.FJoinOptimizeCosts) Text += " JOINOPTIMIZECOSTS";
  for (const std::string& Name : Q.FTransactionTables) Text += " [" + Name + "]";
  return Text;
}

// ParseWith and statement_ come from the base fixture; this class merely fixes how a parsed query
// is described.
class DataChangeParserTest : public sql_test::ParseFixture {
 protected:
  std::string Parse(std::string_view Sql) { return ParseWith(DescribeChange, Sql); }
};

using sql_test::ParseCase;
constexpr std::string_view kError = sql_test::kParseError;

// Beyond plain syntax, the cases pin who owns a clause: COMMIT INTERVAL after the SELECT of an
// INSERT belongs to the INSERT. They also pin that an UPDATE target repeated in FROM is not added
// twice: "UPDATE t ... FROM t, u" yields "t, u". The repeated name matches regardless of case, and
// an EXCLUSIVE written there applies to the target.
TEST_F(DataChangeParserTest, StatementsParse) {
  const ParseCase Cases[] = {
      {"INSERT INTO t VALUES (1, 'a', ?)", "INSERT t (*) VALUES (1, 'a', ?)"},
      {"insert into t x exclusive (a, x.b) values (-1, NULL)", "INSERT t AS x EXCLUSIVE (a, x.b) VALUES (-1, NULL)"},
      {"INSERT INTO t AS x VALUES (1)", "INSERT t AS x (*) VALUES (1)"},
      {"INSERT INTO t SELECT * FROM u", "INSERT t (*) {SELECT u}"},
      {"INSERT INTO t (SELECT a FROM u WHERE b = 1)", "INSERT t (*) {SELECT u}"},
      {"INSERT INTO t SELECT * FROM u COMMIT INTERVAL 100", "INSERT t (*) {SELECT u} INTERVAL 100"},
      {"INSERT INTO t VALUES (1) COMMIT FLUSH;", "INSERT t (*) VALUES (1) FLUSH"},
      {"UPDATE t SET a = 1, t.b = c + ? WHERE d = 5", "UPDATE t (a, t.b) VALUES (1, c + ?) WHERE d = 5"},
      {"UPDATE t x EXCLUSIVE SET a = x.b", "UPDATE t AS x EXCLUSIVE (a) VALUES (x.b)"},
      {"UPDATE t SET c = 1 FROM t, u WHERE t.k = u.k AND u.x = 5",
       "UPDATE t, u (c) VALUES (1) JOINED WHERE t.k = u.k AND u.x = 5"},
      {"UPDATE t AS x SET c = 1 FROM T AS x EXCLUSIVE JOIN u ON x.k = u.k",
       "UPDATE t AS x EXCLUSIVE, u; JOIN u (c) VALUES (1) JOINED"},
      {"UPDATE t SET a = 1 COMMIT INTERVAL 10 FLUSH NOJOINOPTIMIZE JOINOPTIMIZECOSTS",
       "UPDATE t (a) VALUES (1) INTERVAL 10 FLUSH NOJOINOPTIMIZE JOINOPTIMIZECOSTS"},
      {"DELETE FROM t", "DELETE t"},
      {"DELETE FROM t x, u WHERE x.a = u.a COMMIT INTERVAL 2", "DELETE t AS x, u JOINED WHERE x.a = u.a INTERVAL 2"},
      {"DELETE FROM t LEFT JOIN u ON t.a = u.a WHERE u.a IS NULL",
       "DELETE t, u; JOIN u JOINED WHERE u.a IS NULL "},
      {"DELETE FROM t WHERE a IN (SELECT b FROM u)", "DELETE t {SELECT u} WHERE a IN SELECT b FROM u"},
      {"START TRANSACTION", "START TRANSACTION"},
      {"START TRANSACTION WITH b, Memory\\a;", "START TRANSACTION [b] [Memory\\a]"},
      {"ROLLBACK WORK", "ROLLBACK"},
      {"COMMIT", "COMMIT"},
      {"COMMIT WORK FLUSH", "COMMIT FLUSH"},
      {"COMMIT FLUSH", "COMMIT FLUSH"},
  };
  // EXPECT lets the remaining cases run after a mismatch, and the streamed SQL names the one that
  // failed.
  for (const ParseCase& C : Cases) EXPECT_EQ(Parse(C.Sql), C.Expected) << C.Sql;
}

// Columns count from 1 and point at the offending token; when something is missing they point one
// past the end, as 23 for the 22 characters of "START TRANSACTION WITH". A duplicate name is
// reported at the earlier table but spelled like the later one: "UPDATE t SET a = 1 FROM t, T"
// names T at column 8.
TEST_F(DataChangeParserTest, Errors) {
  // The interval has two distinct failures: 0 is an integer but too small, while 4294967296
  // exceeds 32 bits and is refused as no Integer at all.
  const ParseCase Cases[] = {
      {"INSERT t VALUES (1)", "Expected INTO but instead found t in INSERT SQL statement at line 1, column 8"},
      {"INSERT INTO t AS 5 VALUES (1)",
       "Expected table correlation name but instead found 5 in INSERT SQL statement at line 1, column 18"},
      {"INSERT INTO t (a, 5) VALUES (1, 2)",
       "Expected column name but instead found 5 in INSERT SQL statement at line 1, column 19"},
      {"INSERT INTO t (a VALUES (1)", "Expected ) but instead found VALUES in INSERT SQL statement at line 1, column 18"},
      {"INSERT INTO t x VALUE (1)",
       "Expected VALUES or SELECT but instead found VALUE in INSERT SQL statement at line 1, column 17"},
      {"INSERT INTO t VALUE (1)",  // VALUE names the target's correlation
       "Expected column name but instead found 1 in INSERT SQL statement at line 1, column 22"},
      {"INSERT INTO t VALUES 1", "Expected ( but instead found 1 in INSERT SQL statement at line 1, column 22"},
      {"INSERT INTO t VALUES (u.a)",
       "Invalid expression . found  in INSERT SQL statement at line 1, column 24"},
      {"INSERT INTO t (SELECT a FROM u", "Missing ) in INSERT SQL statement at line 1, column 31"},
      {"INSERT INTO t SELECT a FROM u WHERE", "Missing expression in SELECT SQL statement at line 1, column 36"},
      {"INSERT INTO t VALUES (1) COMMIT INTERVAL",
       "Missing Integer in INSERT SQL statement at line 1, column 41"},
      {"INSERT INTO t VALUES (1) COMMIT INTERVAL x",
       "Expected Integer but instead found x in INSERT SQL statement at line 1, column 42"},
      {"INSERT INTO t VALUES (1) COMMIT INTERVAL 0",
       "Expected Integer greater than 0 but instead found 0 in INSERT SQL statement at line 1, column 42"},
      {"INSERT INTO t VALUES (1) COMMIT INTERVAL 4294967296",
       "Expected Integer but instead found 4294967296 in INSERT SQL statement at line 1, column 42"},
      {"INSERT INTO t VALUES (1) COMMIT",
       "Missing INTERVAL and/or FLUSH in INSERT SQL statement at line 1, column 32"},
      {"INSERT INTO t SELECT * FROM u COMMIT",
       "Missing INTERVAL and/or FLUSH in INSERT SQL statement at line 1, column 37"},
      {"UPDATE 5 SET a = 1", "Expected table name but instead found 5 in UPDATE SQL statement at line 1, column 8"},
      {"UPDATE t a = 1", "Expected SET but instead found = in UPDATE SQL statement at line 1, column 12"},
      {"UPDATE t SET a 1", "Expected = but instead found 1 in UPDATE SQL statement at line 1, column 16"},
      {"UPDATE t SET a = 1 FROM u, t",
       "Expected UPDATE table name but instead found u in UPDATE SQL statement at line 1, column 25"},
      {"UPDATE t x SET a = 1 FROM t y",
       "Expected UPDATE table correlation name but instead found y in UPDATE SQL statement at line 1, column 29"},
      {"UPDATE t x SET a = 1 FROM t",
       "Expected UPDATE table correlation name but instead found t in UPDATE SQL statement at line 1, column 27"},
      {"UPDATE t SET a = 1 FROM t, u, u",
       "Duplicate table or table correlation name u in UPDATE SQL statement at line 1, column 28"},
      {"UPDATE t SET a = 1 FROM t, T",
       "Duplicate table or table correlation name T in UPDATE SQL statement at line 1, column 8"},
      {"UPDATE t SET a = 1 WHERE b = 2 FLUSH",
       "Expected end of statement but instead found FLUSH in UPDATE SQL statement at line 1, column 32"},
      {"DELETE t", "Expected FROM but instead found t in DELETE SQL statement at line 1, column 8"},
      {"DELETE FROM t a, u a", "Duplicate table or table correlation name a in DELETE SQL statement at line 1, "
                               "column 13"},
      {"DELETE FROM t WHERE a = 1 ORDER BY a",
       "Expected end of statement but instead found ORDER in DELETE SQL statement at line 1, column 27"},
      {"START TRANSACTION WITH", "Missing table name in START TRANSACTION SQL statement at line 1, column 23"},
      {"START TRANSACTION WITH a b",
       "Expected end of statement but instead found b in START TRANSACTION SQL statement at line 1, column 26"},
      {"ROLLBACK TRANSACTION",
       "Expected end of statement but instead found TRANSACTION in ROLLBACK SQL statement at line 1, column 10"},
      {"COMMIT FLUSH WORK",
       "Expected end of statement but instead found WORK in COMMIT SQL statement at line 1, column 14"},
      {"COMMIT INTERVAL 5",
       "Expected end of statement but instead found INTERVAL in COMMIT SQL statement at line 1, column 8"},
  };
  for (const ParseCase& C : Cases) {
    // The table omits the common prefix, so it is put in front here. Both parts are string views
    // and are converted to strings to be joined.
    EXPECT_EQ(Parse(C.Sql), std::string(kError) + std::string(C.Expected)) << C.Sql;
  }
}

TEST_F(DataChangeParserTest, TargetAndSourcesKeepTheirPositionsAndOrder) {
  // ASSERT stops the test on a failed parse, since the lines below index two tables without
  // checking that they exist.
  ASSERT_EQ(Parse("DELETE FROM t,\n  u"), "DELETE t, u JOINED");
  const auto& Tables = statement_.DataQuery()->FSourceTables;
  // Output order counts from 1, while the list is indexed from 0.
  EXPECT_EQ(Tables[0]->FOutputOrder, 1);
  EXPECT_EQ(Tables[1]->FOutputOrder, 2);
  EXPECT_EQ(Tables[1]->FLine, 2);
  EXPECT_EQ(Tables[1]->FColumn, 3);
}

TEST_F(DataChangeParserTest, TheSelectOfAnInsertIsASubQueryWantingALiveResult) {
  // The expected text proves that there is a sub-query, which front() below relies on.
  ASSERT_EQ(Parse("INSERT INTO t SELECT a FROM u"), "INSERT t (*) {SELECT u}");
  const TDataQuery& Select = *statement_.DataQuery()->FSubQueries.front();
  // This kind sets the SELECT apart from an IN sub-select, which AddSubSelect marks stSubSelect.
  EXPECT_EQ(Select.FSubSelectType, stInsertSelect);
  EXPECT_TRUE(Select.FWantLiveResult);
  EXPECT_EQ(Select.FParentQuery, statement_.DataQuery());
}

}  // namespace
}  // namespace nimbra
