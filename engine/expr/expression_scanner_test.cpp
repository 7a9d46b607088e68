/*
 * Checks the scanner without the grammar: token kinds and literals, positions, token values,
 * marked texts and the error reports. Most cases are table rows run through a small helper that
 * scans a text with a parser of its own and returns plain values to compare. The other tests drive
 * a parser step by step, as its answers depend on the current token and on the marks set before.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/expr/expression_parser.h"

namespace nimbra {
namespace {

struct Scanned {
  int Kind;
  std::string Literal;
  int Line;
  int Column;
};

// Collects the tokens up to the end of the text, which is not part of the result.
std::vector<Scanned> Scan(std::string_view Text, int LineOffset = 1, int ColumnOffset = 1) {
  ExpTokenArena Arena;
  TExpressionParser P(nullptr, Arena);
  P.SetErrorCode(NIMBRA_SQLPARSE);
  P.SetErrorContext("SQL statement");
  P.SetExpression(Text, LineOffset, ColumnOffset);
  std::vector<Scanned> Out;
  // The limit ends the test even if the scanner stopped advancing and never reached the end.
  for (int i = 0; i < 50; ++i) {
    const char Kind = P.NextToken();
    if (Kind == tkEnd) break;
    // The cast keeps a byte such as 0xFF at 255. Where char is signed it would otherwise be -1,
    // and Render would print it as a small kind number instead of a character.
    Out.push_back({static_cast<unsigned char>(Kind), P.TokenLiteralString(), P.CurLine(), P.CurColumn()});
  }
  return Out;
}

// Kinds below 32 are written as numbers and others as the character itself, so a<>b becomes "1:a
// <:< >:> 1:b".
std::string Render(const std::vector<Scanned>& Tokens) {
  std::string Out;
  for (const Scanned& T : Tokens) {
    if (!Out.empty()) Out += " ";
    Out += (T.Kind < 32 ? std::to_string(T.Kind) : std::string(1, static_cast<char>(T.Kind))) +
           ":" + T.Literal;
  }
  return Out;
}

TEST(ExpressionScannerTest, TokenStreams) {
  // The rows cover the borders between tokens: two-character operators arrive as two tokens, a
  // digit cannot start an identifier, and quotes stay in the literal.
  struct Case {
    std::string_view Text;
    std::string_view Tokens;
  } Cases[] = {
      {"a<>b", "1:a <:< >:> 1:b"},
      {"a < > b", "1:a <:< >:> 1:b"},
      {"Name_1$@", "1:Name_1$@"},
      {"1abc", "6:1 1:abc"},
      {"[Order Details]", "2:[Order Details]"},
      {"'It''s'", "3:'It''s'"},
      {"\"a\"\"b\"\"c\"", "4:\"a\"\"b\"\"c\""},
      {"#", "5:#"},
      {"#65", "5:#65"},
      {".5", "7:.5"},
      {"5.", "7:5."},
      {"1.5.2", "7:1.5.2"},
      {".5.2", "7:.5 7:.2"},
      {"12-3", "6:12 -:- 6:3"},
      {"1E-5", "7:1E-5"},
      {"12E", "7:12E"},
      {"x -- note", "1:x"},
      {"x /* a\r\nb */ + 1", "1:x +:+ 6:1"},
      {"a||b", "1:a |:| |:| 1:b"},
      {"\xC4rger \xFF", "1:\xC4rger \xFF:\xFF"},
      {"a\x01\x1F" "b", "1:a 1:b"},
      {"a\0b", "1:a"},
  };
  for (const Case& C : Cases) {
    EXPECT_EQ(Render(Scan(C.Text)), C.Tokens) << C.Text;
  }
}

// The statement parser may ask again after the end, so repeated calls must neither fail nor move
// on.
TEST(ExpressionScannerTest, BlanksAndCommentsOnlyStayAtTheEnd) {
  ExpTokenArena Arena;
  TExpressionParser P(nullptr, Arena);
  P.SetExpression("  -- x\r\n /* y */ \t", 1, 1);
  EXPECT_EQ(P.NextToken(), tkEnd);
  EXPECT_EQ(P.NextToken(), tkEnd);
  EXPECT_EQ(P.NextToken(), tkEnd);
}

TEST(ExpressionScannerTest, LinesAndColumns) {
  // CR, LF and CR LF each end a line; later lines count from column 1.
  auto T = Scan("a +\r\n  b\rc\n\n d", 1, 1);
  ASSERT_EQ(T.size(), 5u);
  EXPECT_EQ(T[0].Line, 1);
  EXPECT_EQ(T[0].Column, 1);
  EXPECT_EQ(T[1].Column, 3);
  EXPECT_EQ(T[2].Line, 2);
  EXPECT_EQ(T[2].Column, 3);
  EXPECT_EQ(T[3].Line, 3);
  EXPECT_EQ(T[3].Column, 1);
  EXPECT_EQ(T[4].Line, 5);
  EXPECT_EQ(T[4].Column, 2);
  // Offsets of an embedded text: the first line from the given column.
  T = Scan("x\ny", 7, 20);
  EXPECT_EQ(T[0].Line, 7);
  EXPECT_EQ(T[0].Column, 20);
  EXPECT_EQ(T[1].Line, 8);
  EXPECT_EQ(T[1].Column, 1);
  // A block comment counts its lines.
  T = Scan("x /* a\r\nb */ + 1");
  EXPECT_EQ(T[1].Line, 2);
}

TEST(ExpressionScannerTest, TokenValuesAndChecks) {
  ExpTokenArena Arena;
  TExpressionParser P(nullptr, Arena);
  struct Case {
    std::string_view Text;
    std::string_view Value;
    bool Symbol;
  } Cases[] = {
      {"[Order Details]", "Order Details", true},
      {"'It''s'", "It's", false},
      {"'say \"\"x\"\"'", "say \"\"x\"\"", false},
      {"\"a\"\"b\"\"c\"", "a\"b\"c", true},
      {"[a''b]", "a'b", true},
      {"abc", "abc", true},
      {"#65", "#65", false},
  };
  for (const Case& C : Cases) {
    // One parser serves all rows, so SetExpression must leave nothing behind from the row before.
    P.SetExpression(C.Text, 1, 1);
    P.NextToken();
    EXPECT_EQ(P.TokenAsString(), C.Value) << C.Text;
    EXPECT_EQ(P.TokenIsSymbol(), C.Symbol) << C.Text;
  }
  // The same word in four spellings: only the bare one may match as a keyword, while the string
  // matches only through CheckTokenString.
  P.SetExpression("SELECT [SELECT] \"select\" 'select'", 1, 1);
  P.NextToken();
  EXPECT_TRUE(P.CheckTokenSymbol("select"));
  P.NextToken();
  EXPECT_FALSE(P.CheckTokenSymbol("select"));
  P.NextToken();
  EXPECT_FALSE(P.CheckTokenSymbol("select"));
  P.NextToken();
  EXPECT_TRUE(P.TokenIsString());
  EXPECT_TRUE(P.CheckTokenString("SELECT"));
  EXPECT_FALSE(P.SkipToken('('));
  // A SkipToken that does not match must leave the current token in place.
  EXPECT_TRUE(P.CheckToken(tkString));
}

TEST(ExpressionScannerTest, StatementAndExpressionText) {
  ExpTokenArena Arena;
  TExpressionParser P(nullptr, Arena);
  P.SetExpression("SELECT a +\r\n b FROM t", 1, 1);
  P.NextToken();
  P.MarkStatement();
  P.NextToken();
  P.MarkExpression();
  while (!P.CheckTokenSymbol("FROM")) P.NextToken();
  // FROM is the current token here, so the text ends with b and the blank before FROM is left out.
  EXPECT_EQ(P.StatementAsString(), "SELECT a +\r\n b");
  // Only the CR and LF are dropped; the blank that starts the second line remains and separates +
  // from b.
  EXPECT_EQ(P.ExpressionAsString(), "a + b");
  P.NextToken();
  P.MarkSaveToken();
  EXPECT_EQ(P.SaveTokenLiteralString(), "t");
  P.SetExpression("a = b", 1, 1);
  P.NextToken();
  P.MarkSaveToken();
  P.NextToken();
  P.NextToken();
  // The saved token is a and the current one the second name, so the literal spans the whole text
  // between them.
  EXPECT_EQ(P.SaveTokenLiteralString(), "a = b");
}

struct Failure {
  std::string Message;
  int Line;
  int Column;
};

Failure ScanError(std::string_view Text, int LineOffset = 1, int ColumnOffset = 1) {
  ExpTokenArena Arena;
  TExpressionParser P(nullptr, Arena);
  P.SetErrorCode(NIMBRA_SQLPARSE);
  P.SetErrorContext("SQL statement");
  P.SetExpression(Text, LineOffset, ColumnOffset);
  try {
    // Calls after the end are harmless, so a fixed number of them covers short texts without
    // testing for the end.
    for (int i = 0; i < 20; ++i) P.NextToken();
  } catch (const ENIMBRAEngineError& E) {
    return {E.ErrorMessage(), E.ErrorLine(), E.ErrorColumn()};
  }
  // A text that raises nothing gives a message no row expects, so a missing error shows up as a
  // failed comparison.
  return {"no error", 0, 0};
}

TEST(ExpressionScannerTest, UnterminatedTokensAndComments) {
  struct Case {
    std::string_view Text;
    std::string_view Message;
    int Line, Column;
  } Cases[] = {
      {"'abc", "Expected ' but instead found 'ab in SQL statement", 1, 1},
      {"x = 'abc\r\ny'", "Expected ' but instead found 'ab in SQL statement", 1, 5},
      {"\"ab", "Expected \" but instead found \"a in SQL statement", 1, 1},
      {"[Order", "Expected ] but instead found [Orde in SQL statement", 1, 1},
      {"a /* never\r\nclosed", "Missing / in SQL statement", 2, 7},
  };
  for (const Case& C : Cases) {
    const Failure F = ScanError(C.Text);
    EXPECT_EQ(F.Message, C.Message) << C.Text;
    EXPECT_EQ(F.Line, C.Line) << C.Text;
    EXPECT_EQ(F.Column, C.Column) << C.Text;
  }
}

TEST(ExpressionScannerTest, ReportsUseTheOwnersCodeContextAndNames) {
  ExpTokenArena Arena;
  TExpressionParser P(nullptr, Arena);
  P.SetErrorCode(NIMBRA_INVALIDFILTER);
  P.SetErrorContext("filter expression");
  P.SetErrorTableName("Watcher");
  P.SetErrorDBName("Data");
  P.SetExpression("a b", 1, 1);
  P.NextToken();
  P.MarkSaveToken();
  P.NextToken();
  try {
    // With Saved set, the text runs from the saved a through the current b and the column is that
    // of a.
    P.InvalidExpressionError(true);
    FAIL();
  } catch (const ENIMBRAEngineError& E) {
    EXPECT_EQ(E.ErrorCode(), NIMBRA_INVALIDFILTER);
    EXPECT_EQ(E.ErrorMessage(), "Invalid expression a b found  in filter expression");
    EXPECT_EQ(E.ErrorTableName(), "Watcher");
    EXPECT_EQ(E.ErrorDatabaseName(), "Data");
    EXPECT_EQ(E.ErrorColumn(), 1);
  }
  try {
    // This report concerns the current token alone, hence b and column 3.
    P.ErrorIfNotSymbol("FROM");
    FAIL();
  } catch (const ENIMBRAEngineError& E) {
    EXPECT_EQ(E.ErrorMessage(), "Expected FROM but instead found b in filter expression");
    EXPECT_EQ(E.ErrorColumn(), 3);
  }
  // Moves to the end of the text, where the reports say what is missing instead of what was found.
  P.NextToken();
  try {
    P.ErrorIfNotSkipToken(')');
    FAIL();
  } catch (const ENIMBRAEngineError& E) {
    EXPECT_EQ(E.ErrorMessage(), "Missing ) in filter expression");
  }
  try {
    P.ExpectedExpressionError("expression", false);
    FAIL();
  } catch (const ENIMBRAEngineError& E) {
    EXPECT_EQ(E.ErrorMessage(), "Missing expression in filter expression");
  }
}

}  // namespace
}  // namespace nimbra
