// The error table: every report of scanner, grammar and verifier with its
// full engine message, line and column, in testdata/errors.txt; and no node
// stays allocated after any of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/expr/compile_filter.h"
#include "engine/expr/exp_dump.h"
#include "engine/expr/exp_tree.h"
#include "engine/expr/testkit/expr_fakes.h"
#include "engine/expr/testkit/golden_file.h"
#include "engine/expr/testkit/tree_checks.h"

namespace nimbra {
namespace {

using exprtest::ExprHarness;
using exprtest::kAllOptions;

// Filter goes through CompileFilterExpression. The other modes use the harness parser: ParseOnly
// stops there, while Sql and SqlStrict go on to verify and differ in the last argument they pass
// to Verify. The numeric order also indexes the mode names written to the golden file.
enum class Mode { Filter, Sql, SqlStrict, ParseOnly };

// Line and Column are the position at which parsing starts, not the expected one. Filter cases use
// none of the last three fields.
struct ErrorCase {
  std::string_view Text;
  Mode How = Mode::Sql;
  TParseOptions Options = kAllOptions;
  int32_t Line = 1;
  int32_t Column = 1;
};

// The defaults describe a run that raised nothing: empty message, position 0:0, code 0.
struct Outcome {
  std::string Message;  // the exception's full text; empty when nothing was raised
  int32_t Line = 0;
  int32_t Column = 0;
  uint16_t Code = 0;
  size_t LiveAfter = 0;
};

// Runs one case in a fresh harness, so the node count begins at zero and cannot carry over from an
// earlier case.
Outcome RunCase(const ErrorCase& C) {
  Outcome O;
  ExprHarness H(C.How == Mode::Filter);
  try {
    if (C.How == Mode::Filter) {
      TExpToken* Tree = CompileFilterExpression(
          C.Text, H.Arena, {.TableName = exprtest::FakeTable::kName,
                            .FieldCallback = exprtest::FakeTable::VerifyField});
      // A filter that compiles is freed at once, so LiveAfter counts nodes left behind on the
      // success path as well.
      FreeExpTokenTree(Tree);
    } else {
      ExpTokenHolder Tree(H.Parse(C.Text, C.Options, C.Line, C.Column));
      if (C.How != Mode::ParseOnly) H.Verify(Tree.get(), true, C.How == Mode::Sql);
    }
  } catch (const ENIMBRAEngineError& E) {
    O.Message = E.what();
    O.Line = E.ErrorLine();
    O.Column = E.ErrorColumn();
    O.Code = E.ErrorCode();
  }
  // Counted after the try block, when the holder in it has been destroyed both on success and on
  // an error.
  O.LiveAfter = H.Arena.LiveCount();
  return O;
}

// These few cases spell out the complete text in the code, so the wording, the code number and the
// position can be checked without the golden file. Positions count from 1: in Name = 'abc the
// quote is character 8. In the text with a line break, #256 follows two blanks on the second line,
// giving 2:3.
TEST(ExpressionErrorsTest, ExamplesGiveTheFullEngineMessage) {
  struct Case {
    ErrorCase In;
    std::string_view Message;
    int32_t Line, Column;
  } Cases[] = {
      {{"Name = 'abc", Mode::Filter},
       "NIMBRA Engine Error # 10051 Filter error for the table 'Watcher' - Expected ' but "
       "instead found 'ab in filter expression at line 1, column 8",
       1, 8},
      {{"Name = 5", Mode::Filter},
       "NIMBRA Engine Error # 10051 Filter error for the table 'Watcher' - Expected NULL, "
       "FixedChar, GUID, String, Memo, or BLOB expression but instead found 5 in filter "
       "expression at line 1, column 8",
       1, 8},
      {{"a +\r\n  #256", Mode::ParseOnly},
       "NIMBRA Engine Error # 11949 SQL parsing error - Expected character constant but "
       "instead found #256 in SQL statement at line 2, column 3",
       2, 3},
      {{"Price", Mode::Filter},
       "NIMBRA Engine Error # 10051 Filter error for the table 'Watcher' - filter expression "
       "must be a boolean expression at line 1, column 1",
       1, 1},
  };
  for (const Case& C : Cases) {
    const Outcome O = RunCase(C.In);
    EXPECT_EQ(O.Message, C.Message) << C.In.Text;
    EXPECT_EQ(O.Line, C.Line) << C.In.Text;
    EXPECT_EQ(O.Column, C.Column) << C.In.Text;
    EXPECT_EQ(O.LiveAfter, 0u) << C.In.Text;
  }
}

// The words after the expression are not an error: compiling stops where the expression ends. A
// bare boolean column is turned into a comparison, so the left side of the AND is an eoEQ node
// instead of a field.
TEST(ExpressionErrorsTest, FilterCompilesToABooleanTree) {
  ExprHarness H(true);
  ExpTokenHolder Tree(CompileFilterExpression(
      "Active AND Name LIKE 'a%' trailing words", H.Arena,
      {.TableName = "Watcher", .FieldCallback = exprtest::FakeTable::VerifyField}));
  EXPECT_EQ(Tree->TokenOperator, eoAND);
  EXPECT_EQ(Tree->LeftExpToken->TokenOperator, eoEQ);  // Active = TRUE
}

// The entries are written to the golden file in this order, so inserting, moving or editing one
// changes the expected file too. Many entries are valid SQL that fails only because an option is
// withheld, such as a IS NULL with options 0. Others repeat a text from another start position to
// show how the start enters the reported line and column.
const std::vector<ErrorCase>& ErrorCases() {
  static const std::vector<ErrorCase> kCases = {
      // Scanner.
      {"'abc"}, {"x = [Order"}, {"\"quoted"}, {"a /* never closed"},
      {"a /* spans\r\n lines"}, {"a -- fine\r\n+ 'x"},
      // Primaries and literals.
      {""}, {"   "}, {"a +"}, {"- -5"}, {"a = "}, {"1.5.2"}, {"12E"}, {"1E999"},
      {"#256"}, {"#"}, {"#99999999999"}, {"a ,"}, {"(a"}, {"(a + b"},
      {"a +\r\n  #256", Mode::ParseOnly, kAllOptions, 1, 1},
      {"a +\r\n  #256", Mode::ParseOnly, kAllOptions, 5, 10},
      {"#256 + a", Mode::ParseOnly, kAllOptions, 5, 10},
      // Comparisons and predicates.
      {"a NOT x"}, {"a IS"}, {"a IS NOT x"}, {"a BETWEEN 1 2"}, {"a IN 1"},
      {"a IN (1"}, {"a IN (1,)"}, {"a | b"}, {"a LIKE 'x'", Mode::ParseOnly, pmAllowAggregates},
      {"a NOT BETWEEN 1 AND 2", Mode::ParseOnly, 0}, {"a IS NULL", Mode::ParseOnly, 0},
      {"a IS NOT NULL", Mode::ParseOnly, 0}, {"a IN (1)", Mode::ParseOnly, 0},
      {"a IN (SELECT b FROM t)", Mode::ParseOnly, pmAllowExtPredicates},
      {"a IN (SELECT FAIL)"},
      // Options.
      {"SUM(a)", Mode::ParseOnly, 0}, {"SUM(*)"}, {"* + 1"}, {"a + *"}, {"COUNT(*) + *"},
      {"t.Name", Mode::ParseOnly, 0}, {"t.5"}, {"t.*", Mode::ParseOnly, pmAllowTableQualifier},
      {"?", Mode::ParseOnly, 0}, {"*", Mode::ParseOnly, 0},
      // Functions.
      {"LEFT(a 2)"}, {"SUBSTRING(a 1)"}, {"REPLACE(a WITH b c)"}, {"POWER(a, b"},
      {"MOD(a b)"}, {"ATAN2(a b)"}, {"TRIM(a FROM b)"}, {"TRIM(LEADING a b)"},
      {"EXTRACT(CENTURY FROM d)"}, {"CAST(x AS CHAR)"}, {"CAST(x AS STRING)"},
      {"CAST(x INTEGER)"}, {"CAST(x AS DECIMAL(10))"}, {"IF(a THEN b c)"}, {"IF(a b)"},
      {"IFNULL(a, b)"}, {"NULLIF(a b)"}, {"COALESCE(a"}, {"CASE END"}, {"CASE WHEN a 1 END"},
      {"CASE WHEN a THEN 1"}, {"CASE x END"}, {"TWICE(1, 2)"}, {"ADD2(1)"}, {"NOW0"},
      {"RAND(1"}, {"PI("}, {"UPPER a"}, {"LASTAUTOINC()"},
      // Verification.
      {"Name = 5", Mode::Filter}, {"Unknown = 1", Mode::Filter}, {"Qty > TRUE"},
      {"Born - 1.5"}, {"Born - Stamp"}, {"Born = '2024-02-30'"}, {"Born = ''"},
      {"EXTRACT(YEAR FROM 'abc')"}, {"COALESCE(NULL, NULL)"}, {"IFNULL(a THEN NULL ELSE NULL)"},
      {"IF(Name THEN 1 ELSE 2)"}, {"IF(Active THEN 1 ELSE 'x')"},
      {"CAST(Name AS VARCHAR(0))"}, {"CAST(Name AS VARCHAR(513))"},
      {"CAST(Name AS WIDECHAR(300))"}, {"CAST(Price AS DECIMAL(10, 5))"},
      {"CAST(Name AS BYTES(600))"},
      {"CAST(Born AS TIME)"}, {"CAST(Price AS VARCHAR(Name))"},
      {"TEXTSEARCH('a' IN 'b')"}, {"TEXTOCCURS(1 IN Name)"}, {"LASTAUTOINC(Name)"},
      {"WideName = 'x'"}, {"Blob = 'x'"}, {"Graphic < Memo"}, {"Active + 1"},
      {"Name LIKE 5"}, {"SUM(Name)"}, {"AVG(Name)"}, {"MIN(Memo)"}, {"NOT Name"},
      {"-Name"}, {"Price MOD 2"}, {"Qty IN (1, 'x')"},
      {"Qty BETWEEN 'a' AND 2"}, {"Raw = Qty"}, {"ADD2(Name, 1)"}, {"HASH(Qty)"},
      {"NULL + 1", Mode::SqlStrict}, {"ABS(NULL)", Mode::SqlStrict}, {"Price", Mode::Filter},
      {"Name + 'x'", Mode::Filter}, {"UPPER(Qty)"}, {"LEFT(Name, 'x')"}, {"REPEAT(Memo FOR 2.5)"},
      {"a AND\r\n  Unknown = 1", Mode::Filter},
  };
  return kCases;
}

TEST(ExpressionErrorsTest, ErrorTableMatchesTheGoldenFile) {
  // The table calls registered functions such as ADD2. The parser asks the engine for such names
  // and would read an unregistered one as a column, which changes the errors.
  exprtest::RegisterTestFunctions();
  std::string Out;
  for (const ErrorCase& C : ErrorCases()) {
    // Indexed by the numeric value of Mode, so both lists must keep the same order.
    static constexpr const char* kModes[] = {"filter", "sql", "sql strict", "parse"};
    Out += "### " + EscapeDumpText(C.Text) + "  [" + kModes[static_cast<int>(C.How)];
    // Options are left out for filters because RunCase does not pass them on. The start position
    // below is likewise printed only when it differs from 1:1.
    if (C.How != Mode::Filter) Out += " " + exprtest::OptionsText(C.Options);
    if (C.Line != 1 || C.Column != 1) {
      Out += " from " + std::to_string(C.Line) + ":" + std::to_string(C.Column);
    }
    Out += "]\n";
    const Outcome O = RunCase(C);
    // A case that raises nothing fails here, yet the loop goes on, so one run reports all such
    // cases. Its entry would show an empty message and @0:0.
    EXPECT_FALSE(O.Message.empty()) << C.Text << " raised nothing";
    EXPECT_EQ(O.LiveAfter, 0u) << C.Text;
    Out += EscapeDumpText(O.Message) + "\n@" + std::to_string(O.Line) + ":" +
           std::to_string(O.Column) + "\n";
  }
  // The whole text is compared once at the end, so a difference shows up in the context of the
  // complete table.
  EXPECT_GOLDEN_FILE("errors.txt", Out);
}

}  // namespace
}  // namespace nimbra
