// Fakes of the cursor and SQL services the expression engine calls, for
// tests and tools that parse and verify expressions without a real cursor
// or SQL engine.
//
// FakeTable "Watcher" has one column of every data type with each subtype
// (WideChar included). FakeQuery parses a sub-select by skipping its tokens
// up to the ")" that closes it; a sub-select holding the word FAIL raises
// the parser's expected-expression error instead.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/exp_token.h"
#include "engine/expr/expr_interfaces.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_verifier.h"

namespace nimbra::exprtest {

struct FakeColumn {
  std::string_view Name;
  uint8_t DataType;
  uint8_t SubType;
  int32_t Size;
  uint8_t Decimals;
};

class FakeTable {
 public:
  static const std::vector<FakeColumn>& Columns();
  // pVerifyFieldCallback over Columns(); ClientData is ignored. Names match
  // case-insensitively; the alias is cleared.
  static bool VerifyField(void* ClientData, TExpToken* Field);
  static constexpr std::string_view kName = "Watcher";
};

class FakeCursor : public ExprCursor {
 public:
  explicit FakeCursor(std::string Name) : FName(std::move(Name)) {}
  const std::string& TableName() const override { return FName; }
  bool TextSearch(uint16_t, std::string_view, std::string_view Words, std::string_view Value) override;
  int32_t TextOccurs(uint16_t, std::string_view, std::string_view Words, std::string_view Value) override;
  int32_t GetLastAutoIncID() override { return LastAutoInc; }
  int32_t RecordCount() override { return Records; }
  int32_t LastAutoInc = 0;
  int32_t Records = 0;

 private:
  std::string FName;
};

class FakeSourceTable : public ExprSourceTable {
 public:
  ExprCursor* DataCursor() override { return Cursor.get(); }
  const std::string& TableName() const override { return FName; }
  void SetTableName(std::string_view Name) override { FName = Name; }
  std::unique_ptr<FakeCursor> Cursor;

 private:
  std::string FName;
};

class FakeStatement : public ExprStatement {
 public:
  void AddConstantParameter(TExpToken* Node) override { Parameters.push_back(Node); }
  std::vector<TExpToken*> Parameters;
};

class FakeQuery : public ExprQuery {
 public:
  explicit FakeQuery(TExpressionParser* Parser) : FParser(Parser) {}
  ExprQuery* AddSubSelect() override;
  void ParseQuery(ExprQuery* Calling) override;
  const std::string& StatementText() const override { return FStatementText; }
  ExprSourceTable* AddExtraTable() override;
  void BuildSubSelectFilter(TExpToken*) override { ++SubSelectFilterCalls; }
  ExprCursor* ResultTable() override { return nullptr; }

  std::vector<std::unique_ptr<FakeQuery>> SubQueries;
  std::vector<std::unique_ptr<FakeSourceTable>> ExtraTables;
  ExprQuery* CallingQuery = nullptr;
  ExprQuery* ContextWhileParsing = nullptr;
  bool WantLiveResult = false;
  int32_t SubSelectFilterCalls = 0;

 private:
  TExpressionParser* FParser;
  std::string FStatementText;
};

// Registers the test functions with the process engine (re-initialising
// it): TWICE(Integer) -> Integer, ADD2(Integer, Float) -> Float,
// ISBIG(Integer) -> Boolean, NOW0() -> Timestamp, HASH(Memo) -> String.
void RegisterTestFunctions();

// A parser, verifier, statement and query over one arena and the fake
// table, set up for SQL (11949, "SQL statement") or filters; the test
// functions are registered.
struct ExprHarness {
  explicit ExprHarness(bool Filter = false);
  // Parses Text as one expression; the caller owns the tree.
  TExpToken* Parse(std::string_view Text, TParseOptions Options, int32_t Line = 1,
                   int32_t Column = 1);
  void Verify(TExpToken* Tree, bool TransformBooleans = true, bool AllowUnknownTypes = true);

  ExpTokenArena Arena;
  FakeStatement Statement;
  TExpressionParser Parser;
  FakeQuery Query;
  TExpressionVerifier Verifier;
};

inline constexpr TParseOptions kAllOptions = pmAllowAggregates | pmAllowAllFields |
                                             pmAllowExtPredicates | pmAllowParameters |
                                             pmAllowSubSelects | pmAllowTableQualifier;

}  // namespace nimbra::exprtest
