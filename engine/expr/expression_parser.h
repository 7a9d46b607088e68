// TExpressionParser: the scanner of filter and SQL texts and the grammar
// that builds expression trees from them.
//
// The scanner (expression_scanner.cpp) is a public API of its own: the SQL
// statement parser drives it for its clauses and keywords (checks, skips,
// marks, statement and expression texts, the three reports) and calls the
// grammar (expression_grammar.cpp) for every embedded expression.
//
// Text is Windows-1252 bytes. SetExpression takes a private copy that ends
// at the first NUL byte; positions are offsets into it. Token kinds:
//   0 end of text          1 identifier        2 [bracketed name]
//   3 'string literal'     4 "quoted name"      5 #code
//   6 integer              7 number             other: that one character
// Blanks are bytes 1..32; "--" comments run to the line end, "/* */"
// comments do not nest. CR, LF and CR LF each end a line; lines after the
// first count columns from 1, the first from the caller's column offset.
//
// Every syntax error raises the engine error ErrorCode (11949 for SQL,
// 10051 for filters) with the error names, the message + " in " + context,
// and the line and column of the token concerned. The grammar never leaves
// a partial tree behind: on an error every node it built is freed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/expr/exp_token.h"
#include "engine/expr/expr_error_settings.h"
#include "engine/expr/expr_interfaces.h"

namespace nimbra {

// What an expression may contain at a given place (one byte, bit = ordinal).
using TParseOptions = uint8_t;
inline constexpr TParseOptions pmAllowAggregates = 1;
inline constexpr TParseOptions pmAllowAllFields = 2;
inline constexpr TParseOptions pmAllowExtPredicates = 4;
inline constexpr TParseOptions pmAllowParameters = 8;
inline constexpr TParseOptions pmAllowSubSelects = 16;
inline constexpr TParseOptions pmAllowTableQualifier = 32;

// Token kinds below 32 (single characters use their own code).
inline constexpr char tkEnd = 0;
inline constexpr char tkIdentifier = 1;
inline constexpr char tkBracketName = 2;
inline constexpr char tkString = 3;
inline constexpr char tkQuotedName = 4;
inline constexpr char tkCharCode = 5;
inline constexpr char tkInteger = 6;
inline constexpr char tkNumber = 7;

// Nesting of parentheses, function arguments, sub-selects and CASE, and
// height of the trees the grammar builds.
inline constexpr int32_t kMaxParseNesting = 256;
inline constexpr int32_t kMaxParseTreeHeight = 1000;

class TExpressionParser : public ExprErrorSettings {
 public:
  // Owner: the statement handle, nil when a cursor parses its filters.
  // Nodes are made in Arena, which must outlive every tree parsed here.
  TExpressionParser(ExprStatement* Owner, ExpTokenArena& Arena);
  TExpressionParser(const TExpressionParser&) = delete;
  TExpressionParser& operator=(const TExpressionParser&) = delete;

  // ---- Context ------------------------------------------------------------------
  ExprQuery* ObjectContext() const { return FObjectContext; }
  void SetObjectContext(ExprQuery* Value) { FObjectContext = Value; }
  ExpTokenArena& Arena() const { return FArena; }

  // ---- Text ------------------------------------------------------------------
  void ClearExpression();
  // A private copy of Text up to its first NUL; lines count from LineOffset,
  // columns of the first line from ColumnOffset. Call NextToken next.
  void SetExpression(std::string_view Text, int32_t LineOffset, int32_t ColumnOffset);
  const std::string& Expression() const { return FExpression; }

  // ---- Tokens ------------------------------------------------------------------
  char NextToken();
  char Token() const { return FToken; }
  void MarkSaveToken();
  void MarkStatement() { FStatementPtr = FTokenPtr; }
  void MarkExpression() { FExpressionPtr = FTokenPtr; }
  // From the marked start through the token before the current one.
  std::string StatementAsString() const;
  // The same from the expression mark, without CR and LF.
  std::string ExpressionAsString() const;
  // The current token as written; from the saved token through the current.
  std::string TokenLiteralString() const;
  std::string SaveTokenLiteralString() const;
  // The token's value: quotes and brackets stripped, doubled quotes undone.
  std::string TokenAsString() const;
  bool TokenIsSymbol() const;
  bool TokenIsString() const { return FToken == tkString; }
  bool CheckToken(char Value) const { return FToken == Value; }
  // An identifier (never a quoted name) equal to Value, case ignored.
  bool CheckTokenSymbol(std::string_view Value) const;
  bool CheckTokenString(std::string_view Value) const;
  bool SkipToken(char Value);
  void ErrorIfNotToken(char Value);
  void ErrorIfNotSkipToken(char Value);
  void ErrorIfNotSymbol(std::string_view Value);

  int32_t CurLine() const { return FCurLine; }
  int32_t CurColumn() const;
  int32_t CurSaveTokenLine() const { return FCurSaveTokenLine; }
  int32_t CurSaveTokenColumn() const;

  // ---- Reports -------------------------------------------------------------------
  [[noreturn]] void ExpectedTokenError(char ExpectedToken);
  [[noreturn]] void ExpectedExpressionError(std::string_view ExpectedExpression, bool Saved);
  [[noreturn]] void InvalidExpressionError(bool Saved);
  // Message + " in " + context at the given position.
  [[noreturn]] void GeneralError(int32_t Line, int32_t Column, std::string_view Message);

  // ---- Grammar ---------------------------------------------------------------------
  // From the current token to the first token that cannot continue the
  // expression; the caller owns the tree.
  TExpToken* ParseExpression1(TParseOptions Options);
  // One SQL data type into FieldToken's DataType, SubType and arguments 1
  // (length, precision) and 2 (scale). False, nothing consumed, when the
  // token is no data type keyword and IgnoreMissing is set.
  bool ParseDataTypeExpression(TExpToken* FieldToken, TParseOptions Options, bool IgnoreMissing);

  // ---- For the SQL statement parser ----------------------------------------------
  // One primary expression: a constant, column, function, parameter or
  // parenthesised expression.
  TExpToken* ParsePrimaryExpression(TParseOptions Options) { return ParseExpression8(Options); }
  // The statement mark, so a query can take its own text back after a
  // sub-select or merged query marked theirs.
  size_t StatementMark() const { return FStatementPtr; }
  void SetStatementMark(size_t Value) { FStatementPtr = Value; }

 private:
  TExpToken* ParseExpression2(TParseOptions Options);
  TExpToken* ParseExpression3(TParseOptions Options);
  TExpToken* ParseExpression4(TParseOptions Options);
  TExpToken* ParseExpression5(TParseOptions Options);
  TExpToken* ParseExpression6(TParseOptions Options);
  TExpToken* ParseExpression7(TParseOptions Options);
  TExpToken* ParseExpression8(TParseOptions Options);
  TExpToken* ParsePrimary(TParseOptions Options);
  TExpToken* ParseIdentifier(TParseOptions Options);
  TExpToken* ParseColumn(TParseOptions Options);
  TExpToken* ParseNumber();
  void ReadNumber(TExpToken& Node);
  void ReadString(TExpToken& Node);
  bool ParseLoneConstant(TExpToken& Item);
  TExpToken* ParseCharCode();
  TExpToken* ParseFunction(TParseOptions Options);
  TExpToken* ParseCase(TParseOptions Options);
  TExpToken* ParseCustomFunction(TParseOptions Options, const struct TFunctionDefinition& Def);
  TExpToken* ParseComparison(TExpToken* Left, TParseOptions Options);
  void ParseInList(TExpToken* Node, TParseOptions Options);
  void ParseSubSelect(TExpToken* Node, TParseOptions Options);

  // A node at the saved token: literal from it through the current one.
  TExpToken* GetNewExpToken(TExpTokenType Type, TExpOperator Operator);
  // Sets the node's height from its children; too high raises.
  void FinishNode(TExpToken* Node);
  void CheckNotAllFields(const TExpToken* Token);
  // Keyword or "," between arguments, else the expected-expression error.
  void SkipSeparator(std::string_view Keyword, std::string_view Expected);

  // Scanner steps.
  void NextLine();
  void SkipBlanks();
  void SkipComments();
  char At(size_t Pos) const { return FExpression.c_str()[Pos]; }
  std::string Slice(size_t From, size_t To) const;

  ExprStatement* FOwner;
  ExpTokenArena& FArena;
  ExprQuery* FObjectContext = nullptr;

  std::string FExpression;  // the private copy; c_str() ends it with NUL
  size_t FPtr = 0;
  size_t FTokenPtr = 0;
  size_t FSaveTokenPtr = 0;
  char FToken = tkEnd;
  size_t FStringPtr = 0;
  size_t FStatementPtr = 0;
  size_t FExpressionPtr = 0;
  size_t FLastPtr = 0;
  int32_t FCurLine = 0;
  size_t FLinePtr = 0;
  int32_t FCurSaveTokenLine = 0;
  size_t FSaveLinePtr = 0;
  int32_t FColumnOffset = 1;
  // The column offset of the saved token's line, so a token saved on the
  // first line keeps its column after the scan moved to a later line.
  int32_t FSaveColumnOffset = 1;
  int32_t FNesting = 0;
};

}  // namespace nimbra
