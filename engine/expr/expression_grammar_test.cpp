// Parse goldens: every construct of the grammar dumped into
// testdata/parse_trees.txt and testdata/data_types.txt; every tree also
// passes the shape check and survives the packed form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/storage/engine_error.h"
#include "engine/expr/exp_dump.h"
#include "engine/expr/exp_tree.h"
#include "engine/expr/testkit/expr_fakes.h"
#include "engine/expr/testkit/golden_file.h"
#include "engine/expr/testkit/tree_checks.h"
#include "engine/util/field_type_codes.h"

namespace nimbra {
namespace {

using exprtest::ExprHarness;
using exprtest::kAllOptions;

// Only this one flag is set, so a case using it shows what parses when the other options are off.
constexpr TParseOptions kFilter = pmAllowExtPredicates;

// One expression and the options it is parsed under. Text is a view, so it must point at storage
// that outlives the table, which string literals do.
struct ParseCase {
  std::string_view Text;
  // Cases that give only a text get every option. "a LIKE 'x%'" is listed both ways, once with
  // this default and once with kFilter, while the IF(a LIKE ...) case passes 0 and must still
  // parse.
  TParseOptions Options = kAllOptions;
};

// The table is built on the first call and then shared by reference. Its order is the order of the
// golden text, so adding, moving or removing a case changes the expected file too.
const std::vector<ParseCase>& ParseCases() {
  static const std::vector<ParseCase> kCases = {
      // Levels and associativity.
      {"a OR b OR c"}, {"a AND b AND c"}, {"a AND b OR c AND d"}, {"a OR b AND c"},
      {"NOT a = 1 AND b = 2"}, {"NOT (a OR b)"}, {"a + b - c"}, {"a - b + c"},
      {"a * b / c MOD d"}, {"a + b * c"}, {"(a + b) * c"}, {"a * (b + c)"},
      // Comparisons.
      {"a = b"}, {"a <> b"}, {"a < > b"}, {"a > < b"}, {"a < = b"}, {"a <= b"}, {"a >= b"},
      {"a > = b"}, {"a < b"}, {"a > b"}, {"a = b = c"}, {"a < b < c"},
      {"a LIKE 'x%'"}, {"a LIKE 'x!%' ESCAPE '!'"}, {"a NOT LIKE 'x'"},
      {"a BETWEEN 1 AND 2"}, {"a NOT BETWEEN 1 AND 2"}, {"a IN (1, 2, 3)"},
      {"a NOT IN ('x')"}, {"a IN (SELECT b FROM t)"},
      {"a NOT IN (SELECT b FROM t WHERE (c > 1))"}, {"a IS NULL"}, {"a IS NOT NULL"},
      {"a LIKE 'x%'", kFilter}, {"IF(a LIKE 'x%' THEN 1 ELSE 2)", 0},
      // Sums, signs.
      {"a || b"}, {"a | | b || c"}, {"-5"}, {"+a"}, {"x - -1"}, {"-(a + b)"}, {"- a * b"},
      // Literals.
      {"2147483647"}, {"2147483648"}, {"9223372036854775807"}, {"12345678901234567890"},
      {"1.5"}, {".5"}, {"5."}, {"1E-5"}, {"2.5e+3"}, {"'abc'"}, {"''"}, {"'It''s'"},
      {"#65"}, {"#0"}, {"#255"}, {"'\xE4\xF6\xFC'"}, {"TRUE"}, {"FALSE"}, {"NULL"},
      {"true OR False"},
      // Names.
      {"[Order Details]"}, {"\"Quoted\"\"Name\""}, {"[ padded ]"}, {"t.Name"},
      {"[My Table.dat].[Col]"}, {"\"C:\\data\\Orders.dat\".Total"}, {"t.*"}, {"*"},
      {"a.b.c"}, {"? + ?"},
      // Aggregates.
      {"SUM(a)"}, {"RUNSUM(a)"}, {"COUNT(*)"}, {"COUNT(a)"}, {"MIN(a)"}, {"MAX(a)"},
      {"AVG(a)"}, {"STDDEV(a)"}, {"LIST(a)"}, {"LIST(a, ';')"}, {"sum(a + b)"},
      // Functions of one argument.
      {"LOWER(a)"}, {"LCASE(a)"}, {"UPPER(a)"}, {"UCASE(a)"}, {"LENGTH(a)"}, {"ABS(a)"},
      {"ACOS(a)"}, {"ASIN(a)"}, {"ATAN(a)"}, {"CEILING(a)"}, {"CEIL(a)"}, {"FLOOR(a)"},
      {"COS(a)"}, {"COT(a)"}, {"DEGREES(a)"}, {"EXP(a)"}, {"LOG(a)"}, {"LOG10(a)"},
      {"RADIANS(a)"}, {"SIN(a)"}, {"SQRT(a)"}, {"TAN(a)"}, {"SIGN(a)"},
      {"YEARSFROMMSECS(a)"}, {"DAYSFROMMSECS(a)"}, {"HOURSFROMMSECS(a)"},
      {"MINSFROMMSECS(a)"}, {"SECSFROMMSECS(a)"}, {"MSECSFROMMSECS(a)"},
      {"LASTAUTOINC('Orders')"}, {"IDENT_CURRENT('Orders')"},
      // Functions with separators.
      {"LEFT(s FOR 2)"}, {"LEFT(s, 2)"}, {"RIGHT(s FOR 2)"}, {"REPEAT(s FOR 3)"},
      {"CONCAT(a WITH b)"}, {"POS(a IN b)"}, {"POSITION(a, b)"}, {"OCCURS(a IN b)"},
      {"SUBSTRING(s FROM 2)"}, {"SUBSTRING(s FROM 2 FOR 3)"}, {"SUBSTRING(s, 2, 3)"},
      {"REPLACE(a WITH b IN c)"}, {"REPLACE(a, b, c)"}, {"POWER(x TO y)"},
      {"ATAN2(y, x)"}, {"MOD(a, b)"}, {"ROUND(x)"}, {"ROUND(x TO 2)"}, {"ROUND(x, 2)"},
      {"TRUNCATE(x TO 2)"}, {"TRUNC(x)"}, {"TEXTSEARCH('w' IN Name)"},
      {"TEXTOCCURS('w', Name)"},
      // Special forms.
      {"TRIM(LEADING ' ' FROM s)"}, {"TRIM(TRAILING 'x', s)"}, {"TRIM(BOTH ' ' FROM s)"},
      {"LTRIM(s)"}, {"RTRIM(s)"}, {"ALLTRIM(s)"},
      {"EXTRACT(YEAR FROM d)"}, {"EXTRACT(MONTH FROM d)"}, {"EXTRACT(WEEK FROM d)"},
      {"EXTRACT(DAY FROM d)"}, {"EXTRACT(DAYOFWEEK FROM d)"}, {"EXTRACT(DAYOFYEAR FROM d)"},
      {"EXTRACT(HOUR FROM d)"}, {"EXTRACT(MINUTE FROM d)"}, {"EXTRACT(SECOND, d)"},
      {"EXTRACT(MSECOND FROM d)"},
      {"CAST(x AS INTEGER)"}, {"CAST(x AS VARCHAR(20))"}, {"CAST(x AS DECIMAL(10, 2))"},
      {"CAST(x, CHAR(5))"}, {"CAST(a + b AS FLOAT)"},
      {"IF(a > 1 THEN 'x' ELSE 'y')"}, {"IF(a, b, c)"}, {"IFNULL(a THEN 1 ELSE 2)"},
      {"NULLIF(a, 0)"}, {"COALESCE(a)"}, {"COALESCE(a, b, 'c')"},
      {"CASE WHEN a = 1 THEN 'x' END"},
      {"CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' END"},
      {"CASE WHEN a THEN 1 ELSE 2 END"},
      {"CASE x + 1 WHEN y THEN 1 ELSE NULL END"},
      {"PI"}, {"PI()"}, {"RAND"}, {"RAND()"}, {"RAND(10)"}, {"RAND(RANGE 10)"},
      {"CURRENT_DATE"}, {"CURRENT_DATE()"}, {"CURRENT_TIME()"}, {"CURRENT_TIMESTAMP"},
      {"CURRENT_GUID"},
      // Custom functions.
      {"TWICE(3)"}, {"add2(1, 2.5)"}, {"NOW0()"},
      // Keywords only as bare identifiers.
      {"[LEFT] + \"COUNT\""},
  };
  return kCases;
}

// Every case adds a header and a dump to one string, which is compared once at the end. The
// structural checks run per case, so they report the expression that broke them.
TEST(ExpressionGrammarTest, ParseTreesMatchTheGoldenFile) {
  exprtest::RegisterTestFunctions();
  std::string Out;
  for (const ParseCase& C : ParseCases()) {
    // A fresh harness per case keeps parameters, sub-queries and the token count from leaking into
    // the next one.
    ExprHarness H;
    // The options are part of the header, so the same text parsed under two option sets gives two
    // distinguishable entries.
    Out += "### " + EscapeDumpText(C.Text) + "  [" + exprtest::OptionsText(C.Options) + "]\n";
    try {
      ExpTokenHolder Tree(H.Parse(C.Text, C.Options));
      Out += DumpExpTokenTree(Tree.get());
      // Leftover input is not a failure here. The token the parser stopped on goes into the golden
      // text, which pins where each expression ends.
      if (H.Parser.Token() != tkEnd) Out += "stops at: " + H.Parser.TokenLiteralString() + "\n";
      for (size_t i = 0; i < H.Statement.Parameters.size(); ++i) {
        Out += "parameter " + std::to_string(i + 1) + " @" +
               std::to_string(H.Statement.Parameters[i]->Column) + "\n";
      }
      EXPECT_TRUE(CheckExpTokenTree(Tree.get())) << C.Text;
      // A case that registered a sub-query skips the packed round trip; its tree still gets the
      // shape check above.
      if (H.Query.SubQueries.empty()) {
        EXPECT_TRUE(exprtest::SurvivesPackedForm(Tree.get())) << C.Text;
      }
    } catch (const ENIMBRAEngineError& E) {
      // A throwing case is reported and the loop goes on. Its header is already in Out without a
      // dump, so the golden comparison differs as well.
      ADD_FAILURE() << C.Text << ": " << E.what();
    }
    // Tree went out of scope with the try block, so any token still alive was leaked, whether the
    // parse succeeded or threw.
    EXPECT_EQ(H.Arena.LiveCount(), 0u) << C.Text;
  }
  EXPECT_GOLDEN_FILE("parse_trees.txt", Out);
}

TEST(ExpressionGrammarTest, ParametersReachTheStatementInOrder) {
  ExprHarness H;
  ExpTokenHolder Tree(H.Parse("? = a AND b IN (?, 3)", kAllOptions));
  // ASSERT rather than EXPECT, because the lines below index both elements.
  ASSERT_EQ(H.Statement.Parameters.size(), 2u);
  // The pointers are compared, so the statement must hold the very tokens in the tree, not copies.
  // The root is AND: its left side is the "=" whose left operand is the first "?", and its right
  // side is the IN whose argument 1 is the second "?".
  EXPECT_EQ(H.Statement.Parameters[0], Tree->LeftExpToken->LeftExpToken);
  EXPECT_EQ(H.Statement.Parameters[1], Tree->RightExpToken->GetArgumentExpToken(1));
}

TEST(ExpressionGrammarTest, SubSelectSwitchesTheObjectContext) {
  ExprHarness H;
  ExpTokenHolder Tree(H.Parse("a IN (SELECT b FROM t WHERE c IN (SELECT d FROM u))", kAllOptions));
  // The text holds two SELECTs, but only the outer one may register with this query; the nested
  // one stays part of the sub-select's own text.
  ASSERT_EQ(H.Query.SubQueries.size(), 1u);
  exprtest::FakeQuery& Sub = *H.Query.SubQueries[0];
  EXPECT_TRUE(Sub.WantLiveResult);
  EXPECT_EQ(Sub.CallingQuery, &H.Query);
  // The fake recorded the parser's context during its own parse. It must be the sub-query then,
  // and the calling query again once the parse has returned.
  EXPECT_EQ(Sub.ContextWhileParsing, &Sub);
  EXPECT_EQ(H.Parser.ObjectContext(), &H.Query);
  const TExpToken* Holder = Tree->GetArgumentExpToken(1);
  EXPECT_EQ(Holder->SourceObject, &Sub);
  // The literal leaves out the enclosing parentheses but keeps the inner pair, so the end must be
  // found by matching parentheses, not by taking the first ")".
  EXPECT_EQ(Holder->TokenLiteral, "SELECT b FROM t WHERE c IN (SELECT d FROM u)");
  EXPECT_EQ(Tree->SourceObject, &H.Query);
}

TEST(ExpressionGrammarTest, FailingSubSelectRestoresTheContextAndFreesTheTree) {
  ExprHarness H;
  // "a = 1" is already parsed when the sub-select throws. No holder ever receives a result, so the
  // parser itself has to release the partial tree and put the context back.
  EXPECT_THROW(H.Parse("a = 1 AND a IN (SELECT FAIL)", kAllOptions), ENIMBRAEngineError);
  EXPECT_EQ(H.Parser.ObjectContext(), &H.Query);
  EXPECT_EQ(H.Arena.LiveCount(), 0u);
}

// The type parser is called directly and fills in a token supplied by the caller, so each type is
// dumped as part of a field token.
TEST(ExpressionGrammarTest, DataTypesMatchTheGoldenFile) {
  static constexpr std::string_view kTypes[] = {
      "SMALLINT", "WORD", "INTEGER", "INT", "INTEGER IDENTITY", "LARGEINT", "AUTOINC",
      "DECIMAL", "DECIMAL(10, 2)", "NUMERIC(8,4)", "FLOAT", "FLOAT(15, 3)", "MONEY",
      "CHARACTER(10)", "CHAR(5)", "VARCHAR(40)", "WIDECHAR(20)", "GUID", "BYTES(16)",
      "BINARY(8)", "VARBYTES(32)", "VARBINARY(4)", "DATE", "TIME", "TIMESTAMP", "BOOLEAN",
      "BOOL", "BIT", "BLOB", "LONGVARBINARY", "LONGVARCHAR", "MEMO", "GRAPHIC", "varchar(3)",
  };
  std::string Out;
  for (std::string_view Text : kTypes) {
    ExprHarness H;
    H.Parser.SetExpression(Text, 1, 1);
    // The first token has to be loaded before the type parser is called, since it starts from the
    // current token.
    H.Parser.NextToken();
    ExpTokenHolder Field(H.Arena.NewToken());
    Field->TokenType = etFIELD;
    Field->FieldName = "Col";
    EXPECT_TRUE(H.Parser.ParseDataTypeExpression(Field.get(), kAllOptions, false)) << Text;
    // The whole text must be consumed, so suffixes such as IDENTITY or "(10, 2)" cannot be left
    // behind unnoticed.
    EXPECT_EQ(H.Parser.Token(), tkEnd) << Text;
    Out += "### " + std::string(Text) + "\n" + DumpExpTokenTree(Field.get());
  }
  EXPECT_GOLDEN_FILE("data_types.txt", Out);

  ExprHarness H;
  H.Parser.SetExpression("NOT NULL", 1, 1);
  H.Parser.NextToken();
  ExpTokenHolder Field(H.Arena.NewToken());
  // With the last argument true, a missing type is reported by returning false, and the current
  // token stays at NOT. The second call relies on that: it meets the same token with the argument
  // false and must throw.
  EXPECT_FALSE(H.Parser.ParseDataTypeExpression(Field.get(), kAllOptions, true));
  EXPECT_TRUE(H.Parser.CheckTokenSymbol("NOT"));
  EXPECT_THROW(H.Parser.ParseDataTypeExpression(Field.get(), kAllOptions, false),
               ENIMBRAEngineError);
}

}  // namespace
}  // namespace nimbra
