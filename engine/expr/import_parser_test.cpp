// The import tokenizer: token sequences of lines as tables (each token's
// text also read as a view), the reports with their texts, lines and columns.
#include "engine/expr/import_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"

namespace nimbra {
namespace {

using namespace std::string_view_literals;

// Each token as "kind:value" ("13", "10", "," for the single characters).
std::vector<std::string> Tokens(std::string_view Text, char Delimiter = ',') {
  TImportParser P;
  P.SetFieldDelimiter(Delimiter);
  P.SetErrorCode(NIMBRA_IMPORTERROR);
  P.SetErrorContext("import data");
  P.SetExpression(Text);
  std::vector<std::string> Out;
  for (char Kind = P.NextToken(); Kind != itEnd; Kind = P.NextToken()) {
    if (Kind == itValue || Kind == itSingleQuoted || Kind == itDoubleQuoted) {
      Out.push_back(std::to_string(int(Kind)) + ":" + P.TokenAsString());
      std::string Scratch;
      // Reads each value through both paths, so the view shortcut cannot drift from the undoubled
      // string.
      EXPECT_EQ(P.TokenText(Scratch), P.TokenAsString()) << "the token's text as a view";
    } else {
      Out.push_back(std::to_string(int(Kind)));
    }
    // Counts on LF alone, so that CR LF advances the line once.
    if (Kind == '\n') P.IncLine();
  }
  return Out;
}

// Expected leaves out the closing itEnd, so an empty text expects an empty list.
struct TokenCase {
  std::string_view Text;
  char Delimiter;
  std::vector<std::string> Expected;
};

// In 'q'rest the quoted token stops at its closing quote and rest follows as a value of its own.
// Doubled quotes of the other kind stay as written, as in 'p""q'. The bytes from \xE4 up check
// that the class table is indexed by unsigned values; as a signed char they would be negative.
TEST(ImportParserTest, LinesSplitIntoTheirTokens) {
  const std::vector<TokenCase> Cases = {
      {"a, 'b,c' ,\"d\"\"e\"\r\n", ',', {"1:a", "44", "3:b,c", "44", "4:d\"e", "13", "10"}},
      {"a,,b", ',', {"1:a", "44", "44", "1:b"}},
      {"x  ,", ',', {"1:x  ", "44"}},
      {"a\tb c\t", '\t', {"1:a", "9", "1:b c", "9"}},
      {"  'it''s'", ';', {"3:it's"}},
      {"ab\"c;d", ';', {"1:ab\"c", "59", "1:d"}},
      {"'q'rest;", ';', {"3:q", "1:rest", "59"}},
      {"a\nb", ',', {"1:a", "10", "1:b"}},
      {"a''b,\"x'y\",'p\"\"q'", ',', {"1:a'b", "44", "4:x'y", "44", "3:p\"\"q"}},
      {"\xE4\xF6,\xFC\xFF\r\n", ',', {"1:\xE4\xF6", "44", "1:\xFC\xFF", "13", "10"}},
      {"", ',', {}},
  };
  for (const TokenCase& C : Cases) EXPECT_EQ(Tokens(C.Text, C.Delimiter), C.Expected) << C.Text;
}

// A caller may ask again after the end without moving the scan or raising an error.
TEST(ImportParserTest, TheEndOfTheTextKeepsAnsweringZero) {
  TImportParser P;
  P.SetExpression("a");
  EXPECT_EQ(P.NextToken(), itValue);
  EXPECT_EQ(P.NextToken(), itEnd);
  EXPECT_EQ(P.NextToken(), itEnd);
  EXPECT_EQ(P.NextToken(), itEnd);
}

TEST(ImportParserTest, ColumnsCountFromOneAfterEachLineEnd) {
  TImportParser P;
  P.SetExpression("ab,cd\r\n  ef", 7);
  P.NextToken();
  P.NextToken();
  EXPECT_EQ(P.NextToken(), itValue);
  EXPECT_EQ(P.CurColumn(), 4);
  P.NextToken();
  P.NextToken();
  P.IncLine();
  EXPECT_EQ(P.NextToken(), itValue);
  EXPECT_EQ(P.CurLine(), 8);
  EXPECT_EQ(P.CurColumn(), 3);
  EXPECT_EQ(P.TokenLiteralString(), "ef");
}

// A Text with a zero byte needs the sv suffix, because a plain literal converted to a view stops
// at its first zero.
struct ReportCase {
  std::string_view Text;
  std::string Message;
  int32_t Line;
  int32_t Column;
};

// In the third case the opening quote is at offset 4 and the line starts at 2, giving column 3.
// The two quotes after x count as a doubled one, so the scan runs into the LF at offset 8 and the
// literal covers offsets 4 to 6, which is 'x'. In the fourth case the zero byte is at offset 4, so
// the report says column 5 and not 4, where the value c begins.
TEST(ImportParserTest, ReportsNameTheTokenItsLineAndColumn) {
  const std::vector<ReportCase> Cases = {
      {"'abc\r\n", "Expected ' but instead found 'ab in import data", 1, 1},
      {"x,\"abc", "Expected \" but instead found \"ab in import data", 1, 3},
      {"a\n  'x''\n", "Expected ' but instead found 'x' in import data", 2, 3},
      {"ab,c\0d"sv, "Invalid character #0 in import data", 1, 5},
      {"'a\0'"sv, "Invalid character #0 in import data", 1, 3},
  };
  for (const ReportCase& C : Cases) {
    TImportParser P;
    P.SetErrorCode(NIMBRA_IMPORTERROR);
    P.SetErrorTableName("Artikel");
    P.SetErrorContext("import data");
    // The literals hold a zero byte: take their full length.
    const std::string Text(C.Text.data(), C.Text.size());
    // The parser keeps a view and no copy, so Text is declared outside the try block and outlives
    // the scan.
    P.SetExpression(Text);
    try {
      for (;;) {
        const char Kind = P.NextToken();
        if (Kind == itEnd) break;
        if (Kind == '\n') P.IncLine();
      }
      // Reached only when the scan came to itEnd without raising.
      ADD_FAILURE() << "no report for " << Text;
    } catch (const ENIMBRAEngineError& E) {
      EXPECT_EQ(E.ErrorCode(), NIMBRA_IMPORTERROR);
      EXPECT_EQ(E.ErrorMessage(), C.Message);
      EXPECT_EQ(E.ErrorTableName(), "Artikel");
      EXPECT_EQ(E.ErrorLine(), C.Line) << C.Message;
      EXPECT_EQ(E.ErrorColumn(), C.Column) << C.Message;
    }
  }
}

TEST(ImportParserTest, TheImportsOwnReportsCarryTheContext) {
  TImportParser P;
  P.SetErrorCode(NIMBRA_IMPORTERROR);
  P.SetErrorContext("import data");
  P.SetExpression("a,b\r");
  P.NextToken();
  P.NextToken();
  P.NextToken();
  EXPECT_EQ(P.NextToken(), '\r');
  // Moves to the end of the text at offset 4, one past the CR, where the import would look for the
  // LF. That gives column 5, and the end of the text selects the "Missing" wording instead of
  // "Expected".
  P.NextToken();
  try {
    P.ExpectedTokenError('\n');
  } catch (const ENIMBRAEngineError& E) {
    EXPECT_EQ(E.ErrorMessage(), "Missing \n in import data");
    EXPECT_EQ(E.ErrorColumn(), 5);
  }
  try {
    P.InvalidError("Invalid number of fields");
  } catch (const ENIMBRAEngineError& E) {
    EXPECT_EQ(E.ErrorMessage(), "Invalid number of fields in import data");
  }
}

}  // namespace
}  // namespace nimbra
