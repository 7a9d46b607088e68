// The SQL parameter scanner: markers, literals, comments, statement ends,
// unterminated constructs, and the line and column counting.
#include "engine/components/sql_param_scanner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nimbra {
namespace {

// One input with the text and parameter names its first statement must give; Label appears in the
// failure trace.
struct ScanCase {
  const char* Label;
  std::string SQL;
  std::string Text;
  std::vector<std::string> Names;
};

// The last two rows go on after the semicolon, but only their first statement is scanned: its Text
// lacks the ";" and keeps the blank or comment behind it, and the second SELECT stays out.
const std::vector<ScanCase> kCases = {
    {"plain markers", "SELECT * FROM T WHERE A = :A AND B = :B", "SELECT * FROM T WHERE A = ? AND B = ?", {"A", "B"}},
    {"same name twice", "WHERE N = :Name OR M = :Name", "WHERE N = ? OR M = ?", {"Name", "Name"}},
    {"colon in a literal", "WHERE T = '12:30' AND U = \"a:b\"", "WHERE T = '12:30' AND U = \"a:b\"", {}},
    {"doubled quote in a literal", "WHERE T = 'it''s :x'", "WHERE T = 'it''s :x'", {}},
    {"colon in a bracketed name", "SELECT [a:b] FROM T", "SELECT [a:b] FROM T", {}},
    {"double-quoted name with blank", "WHERE N = :\"Mit Blank\"", "WHERE N = ?", {"Mit Blank"}},
    {"doubled double quote in a name", "WHERE N = :\"a\"\"b\"", "WHERE N = ?", {"a\"b"}},
    {"bracketed name", "WHERE N = :[x]", "WHERE N = ?", {"x"}},
    {"lone colon", "WHERE N = : AND", "WHERE N = ? AND", {}},
    {"name characters", "WHERE N = :a_1!$@b+1", "WHERE N = ?+1", {"a_1!$@b"}},
    {"umlauts in a name", "WHERE N = :Größe)", "WHERE N = ?)", {"Größe"}},
    {"line comment", "SELECT 1 -- :kein\nFROM T", "SELECT 1 -- :kein\nFROM T", {}},
    {"block comment", "SELECT /* :kein */ :ja", "SELECT /* :kein */ ?", {"ja"}},
    {"unterminated quote", "WHERE T = ':x", "WHERE T = ':x", {}},
    {"unterminated bracket", "SELECT [a:b", "SELECT [a:b", {}},
    {"unterminated comment", "SELECT /* :x", "SELECT /* :x", {}},
    {"unterminated name", "WHERE N = :\"abc", "WHERE N = ?", {"abc"}},
    {"statement end", "DELETE FROM T WHERE A = :A; SELECT :B", "DELETE FROM T WHERE A = ? ", {"A"}},
    {"comment after the end", "SELECT 1; -- Rest\n/* x */ SELECT 2", "SELECT 1 -- Rest\n/* x */ ", {}},
};

TEST(SqlParamScannerTest, StatementTextAndParameterNames) {
  for (const ScanCase& c : kCases) {
    SCOPED_TRACE(c.Label);
    TSqlScanPosition position;
    const TScannedStatement statement = ScanSqlStatement(c.SQL, position);
    EXPECT_EQ(statement.Text, c.Text);
    EXPECT_EQ(statement.ParamNames, c.Names);
    // Matters for the unterminated rows, which must stop at the end of the text and not beyond it.
    EXPECT_LE(position.Pos, c.SQL.size());
  }
}

TEST(SqlParamScannerTest, StatementsFollowOneAnotherWithTheirStartPositions) {
  // The first statement is followed by CR LF, the second by a lone CR, and the third has an LF
  // inside and ends with the text, so every kind of break is crossed.
  const std::string sql = "SELECT :a;\r\nSELECT :b;\rSELECT\n:c";
  TSqlScanPosition position;
  std::vector<TScannedStatement> statements;
  while (position.Pos < sql.size()) statements.push_back(ScanSqlStatement(sql, position));
  ASSERT_EQ(statements.size(), 3u);
  // The break after the ";" belongs to the statement before it, so the next one starts in column 1
  // of a new line.
  EXPECT_EQ(statements[0].Text, "SELECT ?\r\n");
  EXPECT_EQ(statements[1].StartLine, 2);
  EXPECT_EQ(statements[1].StartColumn, 1);
  EXPECT_EQ(statements[2].StartLine, 3);
  EXPECT_EQ(statements[2].StartColumn, 1);
  EXPECT_EQ(statements[2].ParamNames, std::vector<std::string>{"c"});
  EXPECT_EQ(position.Line, 4);
  EXPECT_EQ(position.Column, 3);
}

TEST(SqlParamScannerTest, LinesCountEachBreakOnceAndColumnsCountCharacters) {
  struct Case {
    const char* Label;
    std::string SQL;
    int32_t Line;
    int32_t Column;
  };
  // Line and Column are those after the last character. SELECT 'äöü' has 7 + 5 = 12 characters and
  // ends at column 13. LF CR counts two breaks, because only a CR directly before an LF forms a
  // pair.
  const Case cases[] = {
      {"LF", "a\nb", 2, 2},
      {"CR", "a\rb", 2, 2},
      {"CRLF", "a\r\nb", 2, 2},
      {"LF CR", "a\n\rb", 3, 2},
      {"umlauts are one column each", "SELECT 'äöü'", 1, 13},
      {"euro sign", "€€", 1, 3},
      {"invalid byte counts one", "\xFF\xFE", 1, 3},
      {"break inside a literal", "'a\nbc'", 2, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    TSqlScanPosition position;
    ScanSqlStatement(c.SQL, position);
    // No case holds a semicolon, so a single call must consume the whole text.
    EXPECT_EQ(position.Pos, c.SQL.size());
    EXPECT_EQ(position.Line, c.Line);
    EXPECT_EQ(position.Column, c.Column);
  }
}

}  // namespace
}  // namespace nimbra
