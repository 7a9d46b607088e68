/*
 * Reads column definitions and CSV rows from plain text. A definition is cut at its first blank
 * into name and type; the parser reads the type into a temporary field token, the verifier checks
 * it, and the result is copied out. The two splitters look at characters alone: SplitTopLevel
 * follows parentheses but not quotes, SplitCsv quotes but not parentheses.
 */
#include "engine/expr/testkit/column_text.h"

#include <stdexcept>

#include "engine/storage/error_codes.h"
#include "engine/expr/exp_tree.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_verifier.h"

namespace nimbra::exprtest {

std::string Trimmed(const std::string& Text) {
  const size_t Begin = Text.find_first_not_of(" \t\r\n");
  // Without this return, substr would throw for a text of blanks, as npos lies beyond its end.
  if (Begin == std::string::npos) return {};
  return Text.substr(Begin, Text.find_last_not_of(" \t\r\n") - Begin + 1);
}

std::vector<std::string> SplitTopLevel(const std::string& Text, char Separator) {
  // Starts with one part, so an empty text gives one empty part. "A T(10,2),B" gives "A T(10,2)"
  // and "B".
  std::vector<std::string> Parts(1);
  int Depth = 0;
  for (char Ch : Text) {
    if (Ch == '(') ++Depth;
    if (Ch == ')') --Depth;
    if (Ch == Separator && Depth == 0) Parts.emplace_back();
    else Parts.back() += Ch;
  }
  return Parts;
}

ColumnType ParseColumnDefinition(const std::string& Definition) {
  const std::string Def = Trimmed(Definition);
  const size_t Space = Def.find_first_of(" \t");
  if (Space == std::string::npos) throw std::runtime_error("column '" + Def + "' has no type");
  ColumnType Column{.Name = Def.substr(0, Space)};
  ExpTokenArena Arena;
  TExpressionParser Parser(nullptr, Arena);
  Parser.SetErrorCode(NIMBRA_SQLPARSE);
  Parser.SetErrorContext("column type");
  // The name is cut off first, so positions in a report count from the start of the type.
  Parser.SetExpression(Trimmed(Def.substr(Space)), 1, 1);
  Parser.NextToken();
  // Declared after Arena, so it is destroyed before the arena its token came from.
  ExpTokenHolder Type(Arena.NewToken());
  Type->TokenType = etFIELD;
  Type->FieldName = Column.Name;
  try {
    Parser.ParseDataTypeExpression(Type.get(), 0, false);
    TExpressionVerifier Verifier;
    Verifier.SetErrorCode(NIMBRA_SQLPARSE);
    Verifier.SetErrorContext("column type");
    Verifier.VerifyDataTypeToken(Type.get());
  } catch (const std::exception& E) {
    throw std::runtime_error("column " + Column.Name + ": " + E.what());
  }
  Column.DataType = Type->DataType;
  Column.SubType = Type->SubType;
  Column.Size = Type->DataSize();
  Column.Decimals = Type->DataDecimals;
  return Column;
}

// The row "a,""b""",,c gives a,"b" then NULL then c. A quoted empty field is an empty string, not
// NULL. A trailing comma adds a last NULL field, and an empty line gives one NULL.
std::vector<std::optional<std::string>> SplitCsv(const std::string& Line) {
  std::vector<std::optional<std::string>> Fields;
  size_t i = 0;
  for (;;) {
    std::string Field;
    bool Quoted = false;
    if (i < Line.size() && Line[i] == '"') {
      Quoted = true;
      for (++i; i < Line.size(); ++i) {
        if (Line[i] != '"') {
          Field += Line[i];
        } else if (i + 1 < Line.size() && Line[i + 1] == '"') {
          Field += '"';
          ++i;
        } else {
          ++i;
          break;
        }
      }
    }
    while (i < Line.size() && Line[i] != ',') Field += Line[i++];
    // Has to come before the NULL test: in "a,\r" the second field is a lone CR, which becomes
    // empty and so NULL.
    if (!Quoted && !Field.empty() && Field.back() == '\r') Field.pop_back();
    Fields.push_back(Quoted || !Field.empty() ? std::optional<std::string>(Field) : std::nullopt);
    if (i >= Line.size()) break;
    ++i;
  }
  return Fields;
}

}  // namespace nimbra::exprtest
