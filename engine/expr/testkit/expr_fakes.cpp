/*
 * Supplies a fake table, cursor, query and function set, so that expressions can be parsed and
 * verified without a real table. ExprHarness ties them together: it registers the functions, gives
 * parser and verifier the same error settings, and connects field lookup to FakeTable. Outside
 * filter mode it also connects a FakeQuery, which skips over the tokens of a sub-select and keeps
 * its text. Parse comes first; Verify then works on the tree it returned.
 */
#include "engine/expr/testkit/expr_fakes.h"

#include <cstring>

#include "engine/core/data_engine.h"
#include "engine/storage/error_codes.h"
#include "engine/core/get_engine.h"
#include "engine/util/field_type_codes.h"
#include "engine/util/locale_compare.h"

namespace nimbra::exprtest {

// The order matters: VerifyField derives field numbers from it, so Name is 1 and ShortName 2, and
// a column inserted in the middle renumbers those after it. String sizes include the terminator,
// so 31 means 30 characters.
const std::vector<FakeColumn>& FakeTable::Columns() {
  static const std::vector<FakeColumn> kColumns = {
      {"Name", kTypeString, 0, 31, 0},
      {"ShortName", kTypeString, 0, 11, 0},
      {"LongName", kTypeString, 0, 101, 0},
      {"Code", kTypeString, kSubTypeFixedChar, 6, 0},
      {"WideName", kTypeString, kSubTypeWideChar, 41, 0},
      {"Id", kTypeString, kSubTypeGuid, 39, 0},
      {"Born", kTypeDate, 0, 4, 0},
      {"Blob", kTypeBlob, 0, 8, 0},
      {"Memo", kTypeBlob, kSubTypeMemo, 8, 0},
      {"Graphic", kTypeBlob, kSubTypeGraphic, 8, 0},
      {"Active", kTypeBoolean, 0, 2, 0},
      {"Small", kTypeSmallInt, 0, 2, 0},
      {"Qty", kTypeInteger, 0, 4, 0},
      {"AutoId", kTypeInteger, kSubTypeAutoInc, 4, 0},
      {"Price", kTypeFloat, 0, 8, 0},
      {"Amount", kTypeFloat, kSubTypeMoney, 8, 0},
      {"Exact", kTypeBCD, 0, 34, 2},
      {"Raw", kTypeBytes, 0, 16, 0},
      {"StartTime", kTypeTime, 0, 4, 0},
      {"Stamp", kTypeTimeStamp, 0, 8, 0},
      {"Units", kTypeWord, 0, 2, 0},
      {"VarRaw", kTypeVarBytes, 0, 16, 0},
      {"Big", kTypeLargeInt, 0, 8, 0},
  };
  return kColumns;
}

// Writes the column's type, size and number straight into the token. Names match without regard to
// case, and false reports an unknown column.
bool FakeTable::VerifyField(void*, TExpToken* Field) {
  if (Field->FieldName.empty()) {
    // The holder of a sub-select: its sub-query yields an Integer column.
    Field->DataType = kTypeInteger;
    Field->SetDataSize(4);
    return true;
  }
  const auto& Columns = FakeTable::Columns();
  for (size_t i = 0; i < Columns.size(); ++i) {
    const FakeColumn& C = Columns[i];
    if (!SameTextIgnoreCase(C.Name, Field->FieldName)) continue;
    Field->FieldNumber = static_cast<uint16_t>(i + 1);
    // There is just one table, so whatever alias was written is accepted and dropped.
    Field->SourceAlias.clear();
    Field->DataType = C.DataType;
    Field->SubType = C.SubType;
    Field->SetDataSize(C.Size);
    Field->DataDecimals = C.Decimals;
    return true;
  }
  return false;
}

// A plain substring test that respects case; empty Words are found in any Value.
bool FakeCursor::TextSearch(uint16_t, std::string_view, std::string_view Words,
                            std::string_view Value) {
  return Value.find(Words) != std::string_view::npos;
}

int32_t FakeCursor::TextOccurs(uint16_t, std::string_view, std::string_view Words,
                               std::string_view Value) {
  // An empty search text matches at each position, so without this a Value of 3 bytes would count
  // 4.
  if (Words.empty()) return 0;
  int32_t Count = 0;
  // The search resumes one byte after the last hit, so overlapping hits count: "aa" occurs twice
  // in "aaa".
  for (size_t p = Value.find(Words); p != std::string_view::npos; p = Value.find(Words, p + 1)) {
    ++Count;
  }
  return Count;
}

// SubQueries owns the new query through a unique_ptr, so the returned pointer stays valid when the
// vector grows.
ExprQuery* FakeQuery::AddSubSelect() {
  SubQueries.push_back(std::make_unique<FakeQuery>(FParser));
  SubQueries.back()->WantLiveResult = true;
  return SubQueries.back().get();
}

void FakeQuery::ParseQuery(ExprQuery* Calling) {
  CallingQuery = Calling;
  ContextWhileParsing = FParser->ObjectContext();
  FParser->MarkStatement();
  int32_t Depth = 0;
  // Stops at the ')' that closes the sub-select and leaves it to the caller. In A (B) C) the first
  // ')' brings Depth back to 0 and the second ends the loop.
  while (!FParser->CheckToken(tkEnd) && !(Depth == 0 && FParser->CheckToken(')'))) {
    // The word FAIL lets a test raise a parse error from inside a sub-select, at any depth.
    if (FParser->CheckTokenSymbol("FAIL")) FParser->ExpectedExpressionError("FROM", false);
    if (FParser->CheckToken('(')) ++Depth;
    if (FParser->CheckToken(')')) --Depth;
    FParser->NextToken();
  }
  FStatementText = FParser->StatementAsString();
}

ExprSourceTable* FakeQuery::AddExtraTable() {
  ExtraTables.push_back(std::make_unique<FakeSourceTable>());
  return ExtraTables.back().get();
}

namespace {

void GetTestFunctions(void*, std::vector<std::unique_ptr<TFunctionDefinition>>& Definitions) {
  auto Add = [&](std::string Name, uint8_t Result, uint8_t ResultSub,
                 std::vector<TFunctionParamDefinition> Params) {
    auto Def = std::make_unique<TFunctionDefinition>();
    Def->FunctionName = std::move(Name);
    Def->ResultType = Result;
    Def->ResultSubType = ResultSub;
    Def->ParamCount = static_cast<uint8_t>(Params.size());
    // Params must not hold more entries than ParamDefinitions has room for; the definitions below
    // use two at most.
    for (size_t i = 0; i < Params.size(); ++i) Def->ParamDefinitions[i] = Params[i];
    Definitions.push_back(std::move(Def));
  };
  Add("TWICE", kTypeInteger, 0, {{kTypeInteger, 0}});
  Add("ADD2", kTypeFloat, 0, {{kTypeInteger, 0}, {kTypeFloat, 0}});
  Add("ISBIG", kTypeBoolean, 0, {{kTypeInteger, 0}});
  Add("NOW0", kTypeTimeStamp, 0, {});
  Add("HASH", kTypeString, 0, {{kTypeBlob, kSubTypeMemo}});
}

}  // namespace

// Runs for each harness but resets the engine only while TWICE is unknown. The functions are
// registered by one callback, so this one lookup stands for them all.
void RegisterTestFunctions() {
  TDataEngine& Engine = GetEngine();
  if (Engine.GetFunctionDefinitionByName("TWICE") != nullptr) return;
  Engine.Reset();
  Engine.SetGetCustomFunctionsCallback(nullptr, GetTestFunctions);
  Engine.Initialize(Engine.LockFileName());
}

// A filter gets neither a statement nor a query context, and its errors carry the filter code.
// Parser and verifier share code, context and table name, so a report looks the same whichever of
// them raised it.
ExprHarness::ExprHarness(bool Filter)
    : Parser(Filter ? nullptr : &Statement, Arena), Query(&Parser) {
  RegisterTestFunctions();
  const uint16_t Code = Filter ? NIMBRA_INVALIDFILTER : NIMBRA_SQLPARSE;
  const std::string_view Context = Filter ? "filter expression" : "SQL statement";
  Parser.SetErrorCode(Code);
  Parser.SetErrorContext(Context);
  Parser.SetErrorTableName(FakeTable::kName);
  if (!Filter) Parser.SetObjectContext(&Query);
  Verifier.SetErrorCode(Code);
  Verifier.SetErrorContext(Context);
  Verifier.SetErrorTableName(FakeTable::kName);
  Verifier.SetFieldCallback(nullptr, FakeTable::VerifyField);
  if (!Filter) Verifier.SetQueryContext(&Query);
}

TExpToken* ExprHarness::Parse(std::string_view Text, TParseOptions Options, int32_t Line,
                              int32_t Column) {
  Parser.SetExpression(Text, Line, Column);
  // ParseExpression1 starts from the current token, so the first one has to be read beforehand.
  // The caller frees the returned tree with FreeExpTokenTree.
  Parser.NextToken();
  return Parser.ParseExpression1(Options);
}

// Changes the tree in place, since VerifyField fills in the field tokens it is given.
void ExprHarness::Verify(TExpToken* Tree, bool TransformBooleans, bool AllowUnknownTypes) {
  Verifier.VerifyExpression(Tree, TransformBooleans, AllowUnknownTypes);
}

}  // namespace nimbra::exprtest
