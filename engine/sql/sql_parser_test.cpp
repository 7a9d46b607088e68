// The SQL parser: statement recognition, the SELECT grammar and its clauses,
// as tables of statements with the parsed query written as text or the
// engine's full error message with its line and column.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>

#include "engine/core/data_engine.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/expr/exp_text.h"
#include "engine/expr/expression_parser.h"
#include "engine/sql/data_query.h"
#include "engine/sql/parse_test_fixture.h"
#include "engine/sql/query_statement.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

// Parses SQL text and compares the outcome, as one string, with what is expected: either the built
// query written back as text or the engine's message with its line and column. The describing
// functions walk the query and call each other, since merged queries and sub-selects are queries
// themselves, which is why this declaration precedes the definitions. Tests hand their SQL to the
// fixture's parse helper, which applies the describer. The fixture's statement object keeps the
// parsed query, so some tests look into it directly after parsing. The nesting test drives that
// object itself on a separate thread.
std::string DescribeQuery(const TDataQuery& Q);

// A sub-select inside the expression comes out as its bare text without parentheses, so "a IN
// (SELECT b FROM u)" reads "a IN SELECT b FROM u". The structure of the sub-select is checked
// through the braces that DescribeSelect appends.
std::string Tree(const ExpTokenHolder& Tokens) { return ExpTokenToText(Tokens.get()); }

// Writes the tables first and the joins after them, because the query keeps them in two separate
// lists. Tables joined by a comma leave no join entry, so "a, b x, c" gives only "a #1, b AS x #2,
// c #3".
std::string DescribeTables(const TDataQuery& Q) {
  std::string Text;
  for (const auto& Table : Q.FSourceTables) {
    if (!Text.empty()) Text += ", ";
    Text += Table->TableName();
    // The alias is printed only when it differs from the table name, so "FROM t t" and "FROM t"
    // both read "t #1".
    if (Table->AliasName() != Table->TableName()) Text += " AS " + Table->AliasName();
    if (Table->FExclusive) Text += " EXCLUSIVE";
    // The number is the table's stored output order, not the loop position. The expectations
    // require it to start at 1 and to run on through commas and joins alike.
    Text += " #" + std::to_string(Table->FOutputOrder);
  }
  for (const auto& Join : Q.FJoinExpressions) {
    // Indexed directly by FJoinType, so the order must match the numeric join types from 0 to 4. A
    // new join type needs its name here, or the lookup reads past the array.
    static constexpr std::string_view kJoinNames[] = {"CROSS", "INNER", "LEFT", "RIGHT", "FULL"};
    // The join target appears under its alias, the name its ON condition uses: "JOIN b bb ON a.x =
    // bb.x" gives "INNER bb ON a.x = bb.x".
    Text += "; " + std::string(kJoinNames[Join->FJoinType]) + " " + Join->FTargetTable->AliasName() + " ON " +
            Tree(Join->FJoinTokens);
  }
  return Text;
}

// Serves both GROUP BY and ORDER BY. It accepts a list of pointers whose items have
// FExpressionLiteral and FFieldNum.
template <typename List>
std::string DescribeItems(const List& Items) {
  std::string Text;
  for (const auto& Item : Items) {
    if (!Text.empty()) Text += ", ";
    Text += Item->FExpressionLiteral;
    // A nonzero field number means the item names a result column by position. "GROUP BY a, 2"
    // becomes "a, 2 =#2", while the plain name gets no number even when it is also a selected
    // column.
    if (Item->FFieldNum != 0) Text += " =#" + std::to_string(Item->FFieldNum);
  }
  return Text;
}

// Emits clauses in a fixed order and leaves out those whose flag is unset, so a clause that the
// parser records wrongly or not at all changes the text and fails the comparison. Changing a
// marker or its order here means changing the expected strings too.
std::string DescribeSelect(const TDataQuery& Q) {
  std::string Text = "SELECT ";
  // An identity query has no field list or tables to describe, so the text ends here.
  if (Q.FIdentityOnly) return Text + "@@IDENTITY";
  if (Q.FDistinctResult) Text += "DISTINCT ";
  for (size_t i = 0; i < Q.FResultFields.size(); ++i) {
    const TResultField& F = *Q.FResultFields[i];
    Text += (i > 0 ? ", " : "") + F.FExpressionLiteral;
    // FAutoResultName is set when the statement gave no name of its own. "b y" therefore prints as
    // "b AS y", but "t.b" stays without AS.
    if (!F.FAutoResultName) Text += " AS " + F.FResultName;
  }
  // Marks the unqualified star. "SELECT *" prints "* (all)", whereas "t.*" is an ordinary entry in
  // the field list and does not get the marker.
  if (Q.FSelectAllColumns) Text += " (all)";
  if (!Q.FResultTableName.empty()) Text += " INTO " + Q.FResultTableName;
  Text += " FROM " + DescribeTables(Q);
  if (Q.FHasWhereExpression) Text += " WHERE " + Tree(Q.FWhereExpressionTokens);
  if (Q.FGroupedResult) Text += " GROUP BY " + DescribeItems(Q.FGroupByFields);
  if (Q.FHasHavingExpression) Text += " HAVING " + Tree(Q.FHavingExpressionTokens);
  // Merged queries hang in one flat list on the first query, so "A UNION B UNION ALL C" prints two
  // bracketed entries at the same level instead of nesting C inside B.
  for (const auto& Merge : Q.FMergeQueries) {
    // Indexed by FMergeType. Slot 0 is an empty name that keeps UNION at 1, so the entries must
    // stay in step with the numeric merge types.
    static constexpr std::string_view kMergeNames[] = {"", "UNION", "UNION ALL", "INTERSECT", "INTERSECT ALL",
                                                       "EXCEPT", "EXCEPT ALL"};
    Text += " " + std::string(kMergeNames[Merge->FMergeType]) + " [" + DescribeQuery(*Merge) + "]";
  }
  if (Q.FOrderedResult) {
    // AUTO marks an ordering that the statement did not write. The parser adds one to an IN
    // sub-select without ORDER BY, shown as "AUTO ORDER BY 1 =#1". A sub-select with its own ORDER
    // BY keeps it and has no AUTO.
    Text += std::string(Q.FAutoOrderedResult ? " AUTO" : "") + " ORDER BY " + DescribeItems(Q.FOrderByFields);
  }
  if (Q.FOrderByCaseInsensitive) Text += " NOCASE";
  // A negative row count stands for no TOP clause, so zero still counts as a given limit and would
  // be printed.
  if (Q.FTopRows >= 0) Text += " TOP " + std::to_string(Q.FTopRows);
  if (Q.FLocaleIDSet) Text += " LOCALE " + std::to_string(Q.FLocaleID);
  // FEncryptedSet records that the clause was written at all, separately from the password, so
  // "ENCRYPTED WITH ''" still shows up as "ENCRYPTED ''".
  if (Q.FEncryptedSet) Text += Q.FEncrypted ? " ENCRYPTED '" + Q.FEncryptionPassword + "'" : " ENCRYPTED ''";
  if (Q.FNoJoinOptimizations) Text += " NOJOINOPTIMIZE";
  if (Q.FJoinOptimizeCosts) Text += " JOINOPTIMIZECOSTS";
  // Sub-selects come last, in braces, after the clauses of the query that owns them. With a UNION,
  // the first query's sub-select therefore follows the bracketed merge query.
  for (const auto& Sub : Q.FSubQueries) Text += " {" + DescribeQuery(*Sub) + "}";
  return Text;
}

// Only SELECT is described in full; other statement types are reduced to their name, which is
// enough to show that they were recognised.
std::string DescribeQuery(const TDataQuery& Q) {
  return Q.FQueryType == kStatementSelect ? DescribeSelect(Q) : QueryTypeToStr(Q.FQueryType);
}

class SqlParserTest : public sql_test::ParseFixture {
 protected:
  // The parsed query as text, or the engine's message with its position.
  std::string Parse(std::string_view Sql, int32_t LineOffset = 1, int32_t ColumnOffset = 1) {
    return ParseWith(DescribeQuery, Sql, LineOffset, ColumnOffset);
  }
};

using sql_test::ParseCase;
// Common start of the parse error messages. The error tables hold only the text that follows it,
// and the tests put the two together before comparing.
constexpr std::string_view kError = sql_test::kParseError;

TEST_F(SqlParserTest, RecognitionOfEveryStatementType) {
  const ParseCase Cases[] = {
      {"", "Missing SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, OPTIMIZE, EXPORT, "
           "IMPORT, VERIFY, REPAIR, UPGRADE, START, ROLLBACK, or COMMIT in SQL statement at line 1, column 1"},
      {"  -- nothing\n", "Missing SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, OPTIMIZE, "
                         "EXPORT, IMPORT, VERIFY, REPAIR, UPGRADE, START, ROLLBACK, or COMMIT in SQL statement at "
                         "line 2, column 1"},
      {"GRANT ALL", "Expected SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, OPTIMIZE, "
                    "EXPORT, IMPORT, VERIFY, REPAIR, UPGRADE, START, ROLLBACK, or COMMIT but instead found GRANT "
                    "in SQL statement at line 1, column 1"},
      {"[SELECT] a FROM t", "Expected SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, "
                            "OPTIMIZE, EXPORT, IMPORT, VERIFY, REPAIR, UPGRADE, START, ROLLBACK, or COMMIT but "
                            "instead found [SELECT] in SQL statement at line 1, column 1"},
      {"CREATE VIEW v", "Expected TABLE, INDEX, UNIQUE, or NOCASE but instead found VIEW in SQL statement at "
                        "line 1, column 8"},
      {"CREATE", "Missing TABLE, INDEX, UNIQUE, or NOCASE in SQL statement at line 1, column 7"},
      {"DROP VIEW v", "Expected TABLE or INDEX but instead found VIEW in SQL statement at line 1, column 6"},
      {"ALTER INDEX i", "Expected TABLE but instead found INDEX in SQL statement at line 1, column 7"},
      {"EMPTY t", "Expected TABLE but instead found t in SQL statement at line 1, column 7"},
      {"OPTIMIZE", "Missing TABLE in SQL statement at line 1, column 9"},
      {"EXPORT x", "Expected TABLE but instead found x in SQL statement at line 1, column 8"},
      {"IMPORT x", "Expected TABLE but instead found x in SQL statement at line 1, column 8"},
      {"VERIFY x", "Expected TABLE but instead found x in SQL statement at line 1, column 8"},
      {"REPAIR x", "Expected TABLE but instead found x in SQL statement at line 1, column 8"},
      {"UPGRADE x", "Expected TABLE but instead found x in SQL statement at line 1, column 9"},
      {"RENAME INDEX", "Expected TABLE but instead found INDEX in SQL statement at line 1, column 8"},
      {"START WORK", "Expected TRANSACTION but instead found WORK in SQL statement at line 1, column 7"},
  };
  for (const ParseCase& C : Cases) {
    // EXPECT lets the remaining rows run after a mismatch, and the streamed SQL tells which row
    // failed.
    EXPECT_EQ(Parse(C.Sql), std::string(kError) + std::string(C.Expected)) << C.Sql;
  }
}

// Covers the first and last valid numbers, 1 and 20, and the neighbours 0 and 21 just outside the
// range, which must give UNKNOWN.
TEST_F(SqlParserTest, QueryTypeNames) {
  EXPECT_EQ(QueryTypeToStr(1), "SELECT");
  EXPECT_EQ(QueryTypeToStr(16), "CREATE INDEX");
  EXPECT_EQ(QueryTypeToStr(20), "COMMIT");
  EXPECT_EQ(QueryTypeToStr(0), "UNKNOWN");
  EXPECT_EQ(QueryTypeToStr(21), "UNKNOWN");
}

// Statements that parse, each with the query the parser built.
TEST_F(SqlParserTest, SelectStatementsParse) {
  // Several rows pin how position decides meaning. After a table name, FULL or JOINOPTIMIZECOSTS
  // is taken as its alias, but after a WHERE condition JOINOPTIMIZECOSTS is the clause. Text after
  // the semicolon is ignored. Parentheses around joins leave no trace in the result, and INTERSECT
  // DISTINCT equals plain INTERSECT. A path before a table name is dropped from the printed name.
  const ParseCase Cases[] = {
      {"SELECT * FROM t", "SELECT * (all) FROM t #1"},
      {"select all distinct a, t.b from t", "SELECT DISTINCT a, t.b FROM t #1"},
      {"SELECT ALL a FROM t;", "SELECT a FROM t #1"},
      {"SELECT a AS x, b y, c + 1 AS [z z], t.* FROM t", "SELECT a AS x, b AS y, c + 1 AS z z, t.* FROM t #1"},
      {"SELECT a FROM t; this is ignored", "SELECT a FROM t #1"},
      {"SELECT a FROM t\0 RANGE", "SELECT a FROM t #1"},
      {"SELECT @@IDENTITY", "SELECT @@IDENTITY"},
      {"SELECT @@identity;", "SELECT @@IDENTITY"},
      {"SELECT a INTO r FROM t", "SELECT a INTO r FROM t #1"},
      {"SELECT a INTO Memory\\r FROM t", "SELECT a INTO Memory\\r FROM t #1"},
      {"SELECT a FROM Memory\\t, \"/srv/lager/Artikel\" x", "SELECT a FROM t #1, Artikel AS x #2"},
      {"SELECT * FROM t [WHERE]", "SELECT * (all) FROM t AS WHERE #1"},
      {"SELECT * FROM t AS \"ORDER\" EXCLUSIVE", "SELECT * (all) FROM t AS ORDER EXCLUSIVE #1"},
      {"SELECT * FROM t FULL", "SELECT * (all) FROM t AS FULL #1"},
      {"SELECT * FROM t JOINOPTIMIZECOSTS", "SELECT * (all) FROM t AS JOINOPTIMIZECOSTS #1"},
      {"SELECT * FROM t WHERE a = 1 JOINOPTIMIZECOSTS", "SELECT * (all) FROM t #1 WHERE a = 1 JOINOPTIMIZECOSTS"},
      {"SELECT * FROM t t", "SELECT * (all) FROM t #1"},
      {"SELECT * FROM a, b x, c", "SELECT * (all) FROM a #1, b AS x #2, c #3"},
      {"SELECT * FROM a JOIN b ON a.x = b.x INNER JOIN c ON c.y = b.y",
       "SELECT * (all) FROM a #1, b #2, c #3; INNER b ON a.x = b.x; INNER c ON c.y = b.y"},
      {"SELECT * FROM a LEFT OUTER JOIN b ON a.x = b.x AND b.y = 5 RIGHT JOIN c ON c.z = a.z",
       "SELECT * (all) FROM a #1, b #2, c #3; LEFT b ON a.x = b.x AND b.y = 5; RIGHT c ON c.z = a.z"},
      {"SELECT * FROM ((a JOIN b ON a.x = b.x) LEFT JOIN c ON c.x = a.x), d",
       "SELECT * (all) FROM a #1, b #2, c #3, d #4; INNER b ON a.x = b.x; LEFT c ON c.x = a.x"},
      {"SELECT * FROM a JOIN b bb EXCLUSIVE ON a.x = bb.x WHERE a.y = ?",
       "SELECT * (all) FROM a #1, b AS bb EXCLUSIVE #2; INNER bb ON a.x = bb.x WHERE a.y = ?"},
      {"SELECT a, COUNT(*) FROM t GROUP BY a, 2 HAVING COUNT(*) > 1",
       "SELECT a, COUNT(*) FROM t #1 GROUP BY a, 2 =#2 HAVING COUNT(*) > 1"},
      {"SELECT a, b FROM t ORDER BY a DESC, 2 ascending, t.c NOCASE",
       "SELECT a, b FROM t #1 ORDER BY a DESC, 2 ascending =#2, t.c NOCASE"},
      {"SELECT a FROM t TOP 5 LOCALE CODE 0 ENCRYPTED WITH 'geheim' NOJOINOPTIMIZE JOINOPTIMIZECOSTS",
       "SELECT a FROM t #1 TOP 5 LOCALE 0 ENCRYPTED 'geheim' NOJOINOPTIMIZE JOINOPTIMIZECOSTS"},
      {"SELECT a FROM t ENCRYPTED WITH ''", "SELECT a FROM t #1 ENCRYPTED ''"},
      {"SELECT a FROM t UNION SELECT b FROM u UNION ALL SELECT c FROM v ORDER BY 1 TOP 3",
       "SELECT a FROM t #1 UNION [SELECT b FROM u #1] UNION ALL [SELECT c FROM v #1] ORDER BY 1 =#1 TOP 3"},
      {"SELECT a FROM t INTERSECT DISTINCT SELECT b FROM u EXCEPT ALL (SELECT c FROM v)",
       "SELECT a FROM t #1 INTERSECT [SELECT b FROM u #1] EXCEPT ALL [SELECT c FROM v #1]"},
      {"(SELECT a FROM t)", "SELECT a FROM t #1"},
      {"SELECT a FROM t WHERE a IN (SELECT b FROM u) AND c NOT IN (SELECT d FROM v ORDER BY d)",
       "SELECT a FROM t #1 WHERE a IN SELECT b FROM u AND c NOT IN SELECT d FROM v ORDER BY d "
       "{SELECT b FROM u #1 AUTO ORDER BY 1 =#1} {SELECT d FROM v #1 ORDER BY d}"},
      {"SELECT a FROM t WHERE a IN (SELECT b FROM u UNION SELECT c FROM v)",
       "SELECT a FROM t #1 WHERE a IN SELECT b FROM u UNION SELECT c FROM v "
       "{SELECT b FROM u #1 UNION [SELECT c FROM v #1] AUTO ORDER BY 1 =#1}"},
  };
  for (const ParseCase& C : Cases) EXPECT_EQ(Parse(C.Sql), C.Expected) << C.Sql;
}

TEST_F(SqlParserTest, SelectErrors) {
  // Messages are compared character by character, including the two spaces after "found" in the
  // invalid expression rows. A duplicate name is reported at column 15, where its first holder
  // stands, not at the repeat, and "a" and "A" count as the same name. 4294967296 is 2 to the
  // power 32, one more than 32 bits can hold. ORDER BY closes the whole merged statement, so a
  // UNION after it is refused, and INTO is refused in merged queries and sub-selects.
  const ParseCase Cases[] = {
      {"SELECT * FROM t RANGE 1", "Expected end of statement but instead found RANGE in SELECT SQL statement at "
                                  "line 1, column 17"},
      {"SELECT @@IDENTITY FROM t", "Expected end of statement but instead found FROM in SELECT SQL statement at "
                                   "line 1, column 19"},
      {"SELECT @IDENTITY", "Expected @ but instead found IDENTITY in SELECT SQL statement at line 1, column 9"},
      {"SELECT @@ROWCOUNT", "Expected IDENTITY but instead found ROWCOUNT in SELECT SQL statement at line 1, "
                            "column 10"},
      {"SELECT a FROM t UNION DELETE FROM t", "Expected SELECT but instead found DELETE in SELECT SQL statement "
                                              "at line 1, column 23"},
      {"SELECT * FROM a JOIN b ON a.x = b.x FULL JOIN c ON c.x = a.x",
       "Invalid expression FULL found  in SELECT SQL statement at line 1, column 37"},
      {"SELECT * FROM (a JOIN b ON a.x = b.x", "Missing ) in SELECT SQL statement at line 1, column 37"},
      {"SELECT * FROM (a JOIN b ON a.x = b.x WHERE", "Expected ) but instead found WHERE in SELECT SQL statement "
                                                    "at line 1, column 38"},
      {"SELECT * FROM a x, b x", "Duplicate table or table correlation name x in SELECT SQL statement at line 1, "
                                 "column 15"},
      {"SELECT * FROM a, b JOIN A ON a.x = b.x", "Duplicate table or table correlation name A in SELECT SQL "
                                                "statement at line 1, column 15"},
      {"SELECT a FROM t ORDER BY a UNION SELECT a FROM u",
       "Expected end of statement but instead found UNION in SELECT SQL statement at line 1, column 28"},
      {"SELECT a FROM t WHERE a IN (SELECT b INTO x FROM u)",
       "Invalid expression INTO found  in SELECT SQL statement at line 1, column 38"},
      {"SELECT a FROM t UNION SELECT b INTO x FROM u",
       "Invalid expression INTO found  in SELECT SQL statement at line 1, column 32"},
      {"SELECT a FROM t TOP 4294967296", "Expected Integer but instead found 4294967296 in SELECT SQL statement "
                                         "at line 1, column 21"},
      {"SELECT a FROM t TOP x", "Expected Integer but instead found x in SELECT SQL statement at line 1, column 21"},
      {"SELECT a FROM t LOCALE CODE 4294967296", "Expected Integer but instead found 4294967296 in SELECT SQL "
                                                 "statement at line 1, column 29"},
      {"SELECT a FROM t LOCALE CODE 12345", "Expected locale code but instead found 12345 in SELECT SQL statement "
                                            "at line 1, column 29"},
      {"SELECT a FROM t LOCALE Klingon", "Expected locale constant but instead found Klingon in SELECT SQL "
                                         "statement at line 1, column 24"},
      {"SELECT a FROM t ENCRYPTED WITH geheim", "Expected String but instead found geheim in SELECT SQL statement "
                                                "at line 1, column 32"},
      {"SELECT a FROM t ENCRYPTED 'x'", "Expected WITH but instead found 'x' in SELECT SQL statement at line 1, "
                                        "column 27"},
      {"select a from t where", "Missing expression in SELECT SQL statement at line 1, column 22"},
      {"SELECT a t", "Missing FROM in SELECT SQL statement at line 1, column 11"},
      {"SELECT a b c FROM t", "Expected FROM but instead found c in SELECT SQL statement at line 1, column 12"},
      {"SELECT a AS 5 FROM t", "Expected column name but instead found 5 in SELECT SQL statement at line 1, "
                               "column 13"},
      {"SELECT a FROM 5", "Expected table name but instead found 5 in SELECT SQL statement at line 1, column 15"},
      {"SELECT a FROM t AS 5", "Expected table correlation name but instead found 5 in SELECT SQL statement at "
                               "line 1, column 20"},
      {"SELECT a FROM Memory\\", "Missing table name in SELECT SQL statement at line 1, column 22"},
      {"SELECT a FROM a INNER b", "Expected JOIN but instead found b in SELECT SQL statement at line 1, column 23"},
      {"SELECT a FROM a JOIN b c d", "Expected ON but instead found d in SELECT SQL statement at line 1, column 26"},
      {"SELECT a FROM t GROUP a", "Expected BY but instead found a in SELECT SQL statement at line 1, column 23"},
      {"SELECT a FROM t ORDER BY 'x'", "Expected NULL, SmallInt, Word, AutoInc, Integer, or LargeInt expression but "
                                       "instead found 'x' in SELECT SQL statement at line 1, column 26"},
      {"SELECT a FROM t GROUP BY UPPER(a)", "Expected column name, or constant value but instead found UPPER "
                                            "in SELECT SQL statement at line 1, column 26"},
      {"SELECT a, ? FROM t", "Invalid expression ? found  in SELECT SQL statement at line 1, column 11"},
      {"SELECT a FROM t GROUP BY a HAVING ? > 1", "Invalid expression ? found  in SELECT SQL statement at line 1, "
                                                  "column 35"},
      {"SELECT a FROM t WHERE a IN (SELECT b FROM u", "Missing ) in SELECT SQL statement at line 1, column 44"},
      {"(SELECT a FROM t", "Missing ) in SELECT SQL statement at line 1, column 17"},
      {"(INSERT INTO t", "Expected SELECT but instead found INSERT in SQL statement at line 1, column 2"},
  };
  for (const ParseCase& C : Cases) {
    EXPECT_EQ(Parse(C.Sql), std::string(kError) + std::string(C.Expected)) << C.Sql;
  }
}

TEST_F(SqlParserTest, ErrorsCountTheCallersOffsets) {
  // The offsets are the position of the first character, counted from 1. RANGE stands at column 17
  // of the text, so a start at column 5 gives 17 + 5 - 1 = 21.
  EXPECT_EQ(Parse("SELECT * FROM t RANGE", 3, 5),
            std::string(kError) + "Expected end of statement but instead found RANGE in SELECT SQL statement at "
                                  "line 3, column 21");
  // The column offset applies to the first line only. After the line break RANGE stays at its own
  // column 10, while the line becomes 3 + 2 - 1 = 4.
  EXPECT_EQ(Parse("SELECT *\n  FROM t RANGE", 3, 5),
            std::string(kError) + "Expected end of statement but instead found RANGE in SELECT SQL statement at "
                                  "line 4, column 10");
}

TEST_F(SqlParserTest, TheStatementTextCoversItsOwnQuery) {
  // ASSERT stops the test on a mismatch, since the lines below dereference the query and index its
  // lists.
  ASSERT_EQ(Parse("  SELECT a FROM t WHERE a IN (SELECT b FROM u) UNION SELECT c FROM v ; rest"),
            "SELECT a FROM t #1 WHERE a IN SELECT b FROM u UNION [SELECT c FROM v #1] {SELECT b FROM u #1 AUTO "
            "ORDER BY 1 =#1}");
  const TDataQuery& Q = *statement_.DataQuery();
  // The outer text begins at SELECT without the leading blanks and runs through the semicolon,
  // including the blank before it, but leaves out "rest". The inner texts exclude the enclosing
  // parentheses, the UNION word and the semicolon.
  EXPECT_EQ(Q.FStatementText, "SELECT a FROM t WHERE a IN (SELECT b FROM u) UNION SELECT c FROM v ;");
  EXPECT_EQ(Q.FSubQueries[0]->FStatementText, "SELECT b FROM u");
  EXPECT_EQ(Q.FMergeQueries[0]->FStatementText, "SELECT c FROM v");
}

TEST_F(SqlParserTest, AQueryTakesAtMost256Tables) {
  std::string Sql = "SELECT * FROM t0";
  // Starts at 1 because t0 is already in the text, so the names t0 to t255 make exactly 256
  // tables.
  for (int i = 1; i < 256; ++i) Sql += ", t" + std::to_string(i);
  // No statement has been parsed yet in this test's fixture, so there is no query to return.
  EXPECT_EQ(statement_.DataQuery(), nullptr);
  // The start of the text is enough to tell a described query from an error message; the count is
  // checked next.
  EXPECT_EQ(Parse(Sql).substr(0, 9), "SELECT * ");
  EXPECT_EQ(statement_.DataQuery()->FSourceTables.size(), 256u);
  // The 257th table arrives through a JOIN, which shows that joined tables count towards the same
  // limit as those listed with commas.
  Sql += " JOIN t256 ON t0.a = t256.a";
  // The message points at t256. The added text is 27 characters long and the name follows the
  // first 6 of them, so its column is the old length plus 7, which equals the new length minus 20.
  EXPECT_EQ(Parse(Sql), std::string(kError) + "Maximum number of tables (256) exceeded in SELECT SQL statement at "
                                              "line 1, column " + std::to_string(Sql.size() - 20));
}

TEST_F(SqlParserTest, SourceTableNamesAndDatabases) {
  ASSERT_EQ(Parse("SELECT * FROM Artikel, Memory\\Lager, \"Memory/Bestand.dat\" b, \"/srv/lager/Preise\" p"),
            "SELECT * (all) FROM Artikel #1, Lager #2, Bestand AS b #3, Preise AS p #4");
  const auto& Tables = statement_.DataQuery()->FSourceTables;
  // A name without a path takes the directory of the test database. The others take the part
  // before the last separator, where both the backslash and the slash work, and the ".dat" ending
  // is not part of the table name.
  EXPECT_EQ(Tables[0]->DirectoryName(), db_.Directory().Directory());
  EXPECT_EQ(Tables[1]->DirectoryName(), "Memory");
  EXPECT_EQ(Tables[2]->DirectoryName(), "Memory");
  EXPECT_EQ(Tables[3]->DirectoryName(), "/srv/lager");
}

}  // namespace
}  // namespace nimbra

namespace nimbra {
namespace {

// Sub-selects nested to the grammar's limit parse on a thread with the
// default stack; one level more is refused.
TEST_F(SqlParserTest, SubSelectNestingIsBoundedByTheGrammar) {
  // Builds one outer query with the given number of sub-selects inside it. Two levels give "SELECT
  // a FROM t WHERE a IN (SELECT a FROM t WHERE a IN (SELECT a FROM t))", with all the closing
  // parentheses at the end.
  const auto Nested = [](int Levels) {
    std::string Sql = "SELECT a FROM t";
    for (int i = 0; i < Levels; ++i) Sql += " WHERE a IN (SELECT a FROM t";
    return Sql + std::string(static_cast<size_t>(Levels), ')');
  };
  // Returns the engine's message, or an empty string when the text parsed.
  const auto Error = [&](int Levels) {
    std::string Message;
    // std::thread offers no way to set a stack size, so the worker runs with the default one. The
    // exception has to be caught inside the worker, because one that leaves a thread function ends
    // the whole process.
    std::thread Worker([&] {
      try {
        statement_.ParseStatement(Nested(Levels), 1, 1);
      } catch (const ENIMBRAEngineError& E) {
        Message = E.what();
      }
    });
    // Joining first makes the worker's write to Message visible here and keeps the captured locals
    // alive until the worker has finished.
    Worker.join();
    return Message;
  };
  EXPECT_EQ(Error(kMaxParseNesting), "");
  // Only the phrase is looked for, so this check does not depend on the position at which the
  // parser gives up.
  EXPECT_NE(Error(kMaxParseNesting + 1).find("Expression nested too deeply"), std::string::npos);
}

}  // namespace
}  // namespace nimbra
