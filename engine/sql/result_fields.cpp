// The result columns of a SELECT: classification of the select items,
// expansion of "*", types and sizes, automatic names, the live-result
// decision and the live result's field mapping.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "engine/core/data_directory.h"
#include "engine/cursor/cursor_filters.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/text_search.h"
#include "engine/expr/exp_evaluate.h"
#include "engine/expr/exp_text.h"
#include "engine/expr/exp_tree.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_verifier.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/result_expression.h"
#include "engine/storage/data_records.h"
#include "engine/util/field_type_codes.h"
#include "engine/util/locale_compare.h"

namespace nimbra {

namespace {

// PrepareResultFields counts hidden columns against this limit too, with an AVG as two and a
// STDDEV as three.
constexpr size_t kMaxResultColumns = 1024;
constexpr size_t kMaxNameLength = 60;
// Counted in bytes with the terminator; byte fields, which have none, are held to one less.
constexpr int32_t kMaxResultStringSize = 513;  // 512 characters and the terminator

// An operator not listed gives rcNone, which the rest of the code reads as "no aggregate call". A
// new aggregate operator needs a case here as well as in IsAggregateOperator, or its column would
// pass for a plain one.
TResultCalculation CalculationOf(uint8_t Operator) {
  switch (Operator) {
    case eoSUM: return rcSum;
    case eoRUNSUM: return rcRunSum;
    case eoCOUNT: return rcCount;
    case eoMIN: return rcMin;
    case eoMAX: return rcMax;
    case eoAVG: return rcAvg;
    case eoSTDDEV: return rcStdDev;
    case eoLIST: return rcList;
    default: return rcNone;
  }
}

// The name prefix of an aggregate kind, and the name of an expression of
// that kind.
struct KindNames {
  std::string_view Prefix;
  std::string_view Expression;
};

// Prefix goes before the name of a column argument and Expression stands alone when the argument
// is no column: SUM(Qty) gives "Sum Of Qty", SUM(Qty * 2) gives "Sum Of Expr".
KindNames NamesOf(TResultCalculation Kind) {
  switch (Kind) {
    case rcSum: return {"Sum Of ", "Sum Of Expr"};
    case rcRunSum: return {"Running Sum Of ", "Running Sum Of Expr"};
    case rcMin: return {"Min Of ", "Min Of Expr"};
    case rcMax: return {"Max Of ", "Max Of Expr"};
    case rcAvg: return {"Average Of ", "Average Of Expr"};
    case rcStdDev: case rcStdDevSum: return {"StdDev Of ", "StdDev Of Expr"};
    case rcCount: return {"Count Of ", "Count Of Expr"};
    case rcList: return {"List Of ", "List of Expr"};
    default: return {"", "Expression"};
  }
}

std::string Upper(std::string_view Text) {
  std::string Result(Text);
  // Converts in place and gets no length, so it relies on the terminating zero of the string's
  // buffer.
  UpperCaseLocale(0, Result.data());
  return Result;
}

// Keeps the end of the text, not its start; a Count at or above the size returns it whole.
std::string LastChars(std::string_view Text, size_t Count) {
  return std::string(Text.size() > Count ? Text.substr(Text.size() - Count) : Text);
}

// Base + "_" + Number, Base cut from the front so that the name keeps
// within kMaxNameLength.
std::string AppendNameSuffix(std::string_view Base, int32_t Number) {
  // The suffix is built first because its length decides how much of Base fits. For a base of 60
  // characters and number 12, "_12" takes three, so the last 57 of the base remain.
  const std::string Suffix = "_" + std::to_string(Number);
  return LastChars(Base, kMaxNameLength - Suffix.size()) + Suffix;
}

// The automatic or given name of a result column before it is made unique.
std::string BaseResultName(std::string_view Name, std::string_view ExplicitName, TResultCalculation Kind) {
  // A given name wins over an automatic one and gets no prefix, whatever the aggregate.
  std::string Base = LastChars(ExplicitName, kMaxNameLength);
  if (!Base.empty()) return Base;
  const KindNames Names = NamesOf(Kind);
  return Name.empty() ? std::string(Names.Expression) : std::string(Names.Prefix) + std::string(Name);
}

// The result names given so far, in upper case, and the last suffix each
// base name took: the suffixes below it were taken when it was given, and
// a name once given stays, so the next search for that base starts after it.
class TResultNames {
 public:
  // Base, or Base with the first suffix no column before it has.
  std::string Take(const std::string& Base) {
    // Three columns called Qty become "Qty", "Qty_1" and "Qty_2". If an earlier column was given
    // the name "Qty_1", the second Qty finds it taken and moves on to "Qty_2". The counters
    // distinguish case but FTaken does not, so "qty" after "Qty" still gets a suffix.
    std::string Candidate = Base;
    int32_t& Last = FLastSuffix[Base];
    while (FTaken.count(Upper(Candidate)) != 0) Candidate = AppendNameSuffix(Base, ++Last);
    FTaken.insert(Upper(Candidate));
    return Candidate;
  }

 private:
  // These two names count as taken from the start, so a column called RecordID comes out as
  // "RecordID_1".
  std::set<std::string> FTaken{"RECORDID", "RECORDHASH"};
  std::map<std::string, int32_t> FLastSuffix;
};

// Searches operands and arguments at any depth, and the token itself: SUM(a) counts as well as 1 +
// SUM(a). A missing operand is null and ends the descent.
bool ContainsAggregate(const TExpToken* Token) {
  if (Token == nullptr) return false;
  if (Token->TokenType == etFUNC && IsAggregateOperator(Token->TokenOperator)) return true;
  if (ContainsAggregate(Token->LeftExpToken) || ContainsAggregate(Token->RightExpToken)) return true;
  for (int32_t i = 0; i < Token->ArgumentCount(); ++i) {
    if (ContainsAggregate(Token->GetArgumentExpToken(i))) return true;
  }
  return false;
}

// A column read outside every aggregate call.
bool ReferencesPlainColumn(const TExpToken* Token) {
  if (Token == nullptr) return false;
  // Stops at an aggregate call without looking inside it. In SUM(a) + b the a doesn't count and
  // the b does; SUM(a) / COUNT(a) reads no plain column at all.
  if (Token->TokenType == etFUNC && IsAggregateOperator(Token->TokenOperator)) return false;
  if (Token->TokenType == etFIELD) return true;
  if (ReferencesPlainColumn(Token->LeftExpToken) || ReferencesPlainColumn(Token->RightExpToken)) return true;
  for (int32_t i = 0; i < Token->ArgumentCount(); ++i) {
    if (ReferencesPlainColumn(Token->GetArgumentExpToken(i))) return true;
  }
  return false;
}

// LIST's separator: its second argument's text, else ",".
std::string ListSeparator(const TExpToken& Call) {
  const TExpToken* Separator = Call.GetArgumentExpToken(1);
  if (Separator == nullptr || Separator->TokenType != etCONST || Separator->DataType != kTypeString) return ",";
  const auto* Text = reinterpret_cast<const char*>(Separator->Value());
  // Ends at the first zero byte, so a terminator counted in DataSize does not become part of the
  // separator, and reads no further than DataSize if there is none.
  return std::string(Text, strnlen(Text, static_cast<size_t>(std::max(Separator->DataSize(), 0))));
}

// Both tests are needed, because ClassifyResultField leaves FIsExpression unset for a column that
// is a bare aggregate call.
bool IsPlainColumn(const TResultField& Field) { return !Field.FIsExpression && Field.FCalculationType == rcNone; }

// The aggregate call's argument when it is a column, else nil.
const TExpToken* AggregateColumn(const TResultField& Field) {
  // Needs a field whose tree is a call. The "*" of COUNT(*) is a field token too and so counts as
  // a column here.
  const TExpToken* Argument = Field.FExpressionTokens.get()->GetArgumentExpToken(0);
  return Argument != nullptr && Argument->TokenType == etFIELD ? Argument : nullptr;
}

}  // namespace

// Sorts a select item into one of three kinds. A column such as a stays unmarked, SUM(a) gets a
// calculation type, and SUM(a) + 1 becomes an expression over aggregates, whose calls
// AddHiddenAggregates later splits off. The query's flags are raised here and not lowered, so they
// cover all items classified so far.
void TDataQuery::ClassifyResultField(TResultField& Field) {
  const TExpToken* Expression = Field.FExpressionTokens.get();
  if (Expression->TokenType == etFIELD) return;
  if (Expression->TokenType == etFUNC && IsAggregateOperator(Expression->TokenOperator)) {
    SetCalculationType(Field);
    return;
  }
  Field.FIsExpression = FHasExpressions = true;
  if (ContainsAggregate(Expression)) Field.FIsAggregateExpression = FHasAggregateCalcs = true;
}

void TDataQuery::SetCalculationType(TResultField& Field) {
  const TExpToken* Call = Field.FExpressionTokens.get();
  Field.FCalculationType = CalculationOf(Call->TokenOperator);
  FHasAggregateCalcs = true;
  FHasAvgs = FHasAvgs || Field.FCalculationType == rcAvg;
  FHasStdDevs = FHasStdDevs || Field.FCalculationType == rcStdDev;
  FHasRunSums = FHasRunSums || Field.FCalculationType == rcRunSum;
  for (int32_t i = 0; i < Call->ArgumentCount(); ++i) {
    // Looks at the whole argument tree, so SUM(a + MAX(b)) is refused just as SUM(MAX(b)) is.
    if (ContainsAggregate(Call->GetArgumentExpToken(i))) {
      Verifier().GeneralError(Call->GetArgumentExpToken(i), "Invalid nesting of aggregate functions");
    }
  }
  if (Field.FCalculationType == rcList) Field.FListSeparator = ListSeparator(*Call);
  // Copies alias and name from the argument so that NameResultFields can find the source table by
  // them. For SUM(a * b) this step is skipped and the lookup there falls back to the first table.
  if (const TExpToken* Column = AggregateColumn(Field)) {
    Field.FAliasName = Column->SourceAlias;
    Field.SetFieldName(Column->FieldName);
    Field.FCountAll = Field.FCalculationType == rcCount && Column->FieldName == "*";
  }
}

TSourceTable* TDataQuery::FindSourceTable(std::string_view Alias, const std::string& FieldName, uint16_t& FieldNum,
                                          bool FirstIfEmpty) const {
  // The first matching table in list order wins, and an empty Alias matches them all. With no
  // field name, or "*", there is nothing to look up: FirstIfEmpty then returns the first table
  // with that alias and leaves FieldNum as it was. FindField's 0 means the table has no such
  // column.
  for (const auto& Table : FSourceTables) {
    if (!Alias.empty() && !SameTextIgnoreCase(Table->AliasName(), Alias)) continue;
    if (FieldName.empty() || FieldName == "*") {
      if (FirstIfEmpty) return Table.get();
      continue;
    }
    if (!Table->IsOpen()) continue;
    if (const uint16_t Number = Table->FindField(FieldName)) {
      FieldNum = Number;
      return Table.get();
    }
  }
  return nullptr;
}

// Field callback of the verifier, static, so the query arrives as ClientData. It fills in the
// token's source, number and type, and returns false with the token unchanged when no open table
// has the column.
bool TDataQuery::ResolveSourceField(void* ClientData, TExpToken* Field) {
  auto* Query = static_cast<TDataQuery*>(ClientData);
  // The node standing for an IN sub-select takes its result column's type.
  for (const auto& Sub : Query->FSubQueries) {
    // The node is recognised by its pointer to the sub-query, not by name. The sub-query's result
    // types have to be settled before this copy is taken.
    if (Field->SourceObject != Sub.get() || Sub->FResultFields.empty()) continue;
    const TResultField& Column = *Sub->FResultFields.front();
    Field->DataType = Column.FResultDataType;
    Field->SubType = Column.FResultSubType;
    Field->SetDataSize(Column.FResultDataSize);
    Field->DataDecimals = Column.FResultDataDecimals;
    return true;
  }
  uint16_t Number = 0;
  TSourceTable* Table = Query->FindSourceTable(Field->SourceAlias, Field->FieldName, Number, false);
  if (Table == nullptr) return false;
  const TFieldDefinition& Definition = Table->Cursor().GetPhysicalFieldDefinitionByNumber(Number);
  Field->DataSource = Table;
  Field->FieldNumber = Number;
  // Writes the table's alias into the token, so a column given without one is tied to the table
  // found here.
  Field->SourceAlias = Table->AliasName();
  Field->DataType = Definition.DataType;
  Field->SubType = Definition.SubType;
  Field->SetDataSize(Definition.DataSize);
  Field->DataDecimals = Definition.DataDecimals;
  return true;
}

// Inserts the table's columns at InsertPos in their own order and advances the caller's index past
// them. Three visible columns inserted at 1 land at 1, 2 and 3 and leave InsertPos at 4. Line and
// Column are those of the "*", so an error in an expanded column points to it.
void TDataQuery::AddTableResultFields(TSourceTable& Table, size_t& InsertPos, int32_t Line, int32_t Column) {
  TDataCursor& Cursor = Table.Cursor();
  for (uint16_t Pos = 1; Pos <= Cursor.PhysicalFieldCount(); ++Pos) {
    const TFieldDefinition& Definition = Cursor.GetPhysicalFieldDefinitionByPos(Pos);
    // Hidden columns don't come in through "*".
    if (Definition.Hidden) continue;
    auto Field = std::make_unique<TResultField>(this);
    Field->FSourceTable = &Table;
    Field->FAliasName = Table.AliasName();
    Field->SetFieldName(Definition.FieldName);
    Field->FFieldNum = Definition.FieldNum;
    Field->FExpressionLiteral = Definition.FieldName;
    TExpToken* Token = FQueryStatement->Arena().NewToken();
    Token->TokenType = etFIELD;
    Token->SourceObject = this;
    Token->SourceAlias = Table.AliasName();
    Token->TokenLiteral = Token->FieldName = Definition.FieldName;
    Token->Line = Line;
    Token->Column = Column;
    Field->FExpressionTokens.reset(Token);
    ResolveSourceField(this, Token);
    FResultFields.insert(FResultFields.begin() + static_cast<std::ptrdiff_t>(InsertPos++), std::move(Field));
  }
}

// Each aggregate call inside an expression over aggregates (SUM(a) /
// COUNT(a)) gets a hidden aggregate column of its own, appended after the
// select list; a column outside every aggregate call is refused.
void TDataQuery::AddHiddenAggregates(TExpToken* Token, std::vector<THiddenAggregate>& Calls) {
  if (Token == nullptr) return;
  // Reached just outside aggregate calls, since the walk doesn't enter them: in SUM(a) / b it is
  // the b that is refused.
  if (Token->TokenType == etFIELD) {
    Verifier().GeneralError(Token, "Invalid use of non-aggregated column in expression");
  }
  if (Token->TokenType != etFUNC || !IsAggregateOperator(Token->TokenOperator)) {
    AddHiddenAggregates(Token->LeftExpToken, Calls);
    AddHiddenAggregates(Token->RightExpToken, Calls);
    for (int32_t i = 0; i < Token->ArgumentCount(); ++i) AddHiddenAggregates(Token->GetArgumentExpToken(i), Calls);
    return;
  }
  auto Hidden = std::make_unique<TResultField>(this);
  Hidden->FIsHidden = true;
  // The hidden column needs a copy: ReplaceAggregatesByFields later turns the original call into a
  // column token and frees its arguments, which the hidden column still has to evaluate for each
  // row.
  Hidden->FExpressionTokens.reset(CopyExpTokenTree(Token, FQueryStatement->Arena()));
  Hidden->FExpressionLiteral = ExpTokenToText(Token);
  ClassifyResultField(*Hidden);
  // The raw pointers stay valid when FResultFields grows or shifts, because it holds owning
  // pointers and the objects themselves don't move. Each call gets its own entry, so SUM(a) /
  // SUM(a) makes two hidden columns.
  Calls.push_back({Token, Hidden.get()});
  FHiddenResultFields.push_back(Hidden.get());
  FResultFields.push_back(std::move(Hidden));
}

// The aggregate calls of expressions over aggregates become columns of the
// hidden result columns (by number), evaluated over the finished group row.
void TDataQuery::ReplaceAggregatesByFields(const std::vector<THiddenAggregate>& Calls) {
  for (const auto& [Call, Hidden] : Calls) MakeResultColumnToken(*Call, *Hidden);
}

// Takes the select list from parsed items to typed, named and numbered columns, in an order that
// matters: split off hidden aggregates, expand stars, check the count, resolve types, assign
// names, and then replace the aggregate calls. The checks at the end need the results of all these
// steps.
void TDataQuery::PrepareResultFields() {
  TExpressionVerifier& Verifier = this->Verifier();
  std::vector<THiddenAggregate> Calls;
  // Fixed before the loop, because AddHiddenAggregates appends to the same list and the appended
  // columns must not be visited.
  const size_t Visible = FResultFields.size();
  for (size_t i = 0; i < Visible; ++i) {
    if (FResultFields[i]->FIsAggregateExpression) AddHiddenAggregates(FResultFields[i]->FExpressionTokens.get(), Calls);
  }
  // "*" and "alias.*" become the columns of their tables.
  for (size_t i = 0; i < FResultFields.size();) {
    TResultField& Field = *FResultFields[i];
    // COUNT(*) also has the field name "*", but its calculation type keeps it out of the
    // expansion.
    if (!IsPlainColumn(Field) || Field.FieldName() != "*") {
      ++i;
      continue;
    }
    if (!Field.FAutoResultName) {
      Verifier.GeneralError(Field.FResultExpressionTokens.get(), "Invalid use of column correlation name " + Field.FResultName);
    }
    // Moved out before the erase so that the item and its Token live on while the position is read
    // from them. Field refers to the same object and must not be used once Star is gone.
    std::unique_ptr<TResultField> Star = std::move(FResultFields[i]);
    FResultFields.erase(FResultFields.begin() + static_cast<std::ptrdiff_t>(i));
    const TExpToken* Token = Star->FExpressionTokens.get();
    if (!Star->FAliasName.empty()) {
      uint16_t Unused = 0;
      TSourceTable* Table = FindSourceTable(Star->FAliasName, "", Unused, true);
      if (Table == nullptr) Verifier.ExpectedTokenTypesError(Token, 1u << etFIELD);
      AddTableResultFields(*Table, i, Token->Line, Token->Column);
      continue;
    }
    std::vector<TSourceTable*> InOutputOrder;
    for (const auto& Table : FSourceTables) InOutputOrder.push_back(Table.get());
    // Stable, so tables with equal FOutputOrder keep their order in FSourceTables. Sorting a
    // separate list of pointers leaves FSourceTables itself alone, whose order FindSourceTable
    // depends on.
    std::stable_sort(InOutputOrder.begin(), InOutputOrder.end(),
                     [](const TSourceTable* A, const TSourceTable* B) { return A->FOutputOrder < B->FOutputOrder; });
    for (TSourceTable* Table : InOutputOrder) AddTableResultFields(*Table, i, Token->Line, Token->Column);
  }
  // The hidden count and sum columns of AVG and STDDEV count too.
  size_t Columns = 0;
  // Runs after the stars are expanded, when the number of columns is known. 1023 plain columns and
  // one AVG add up to 1025 and are refused.
  for (const auto& Field : FResultFields) {
    const TResultCalculation Kind = Field->FCalculationType;
    Columns += 1 + (Kind == rcAvg ? 1 : 0) + (Kind == rcStdDev ? 2 : 0);
    if (Columns > kMaxResultColumns) {
      Verifier.GeneralError(Field->FExpressionTokens.get(),
                            "Maximum number of columns (" + std::to_string(kMaxResultColumns) + ") exceeded");
    }
  }
  // Must be set before the types are resolved below, so that column names are looked up in this
  // query's tables.
  Verifier.SetFieldCallback(this, &TDataQuery::ResolveSourceField);
  Verifier.SetQueryContext(this);
  FHasBlobFields = false;
  for (const auto& Field : FResultFields) ResolveResultFieldTypes(*Field);
  NameResultFields();
  // Has to follow both calls before it. The replacement copies each hidden column's name and
  // number, which NameResultFields assigns. It also turns calls into field tokens: had it run
  // earlier, ReferencesPlainColumn would take SUM(a) / COUNT(a) for plain columns, and the check
  // below would demand a GROUP BY.
  ReplaceAggregatesByFields(Calls);
  for (const auto& Field : FResultFields) {
    // Refuses SELECT a, SUM(b) FROM t, where a has no single value for the one result row. Hidden
    // aggregates count as well, so SELECT a, SUM(b) / COUNT(b) fails the same way.
    if (Field->FCalculationType != rcNone && FContainsNonCalcFields && FGroupByFields.empty()) {
      Verifier.GeneralError(Field->FExpressionTokens.get(),
                            "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing");
    }
  }
  if (FSubSelectType == stSubSelect && FResultFields.size() > 1) {
    Verifier.GeneralError(FResultFields[1]->FExpressionTokens.get(),
                          "The number of columns in an IN sub-query cannot be more than 1");
  }
  for (const auto& Merge : FMergeQueries) {
    // Hidden columns are left out on both sides: SELECT SUM(a) / COUNT(a) has three columns but
    // shows one, and so matches SELECT b. The merged query must have its own stars expanded by
    // now, or a "*" would count as one column.
    if (Merge->FResultFields.size() - Merge->FHiddenResultFields.size() !=
        FResultFields.size() - FHiddenResultFields.size()) {
      Verifier.GeneralError(Merge->FResultFields.front()->FExpressionTokens.get(),
                            "The number of columns in queries involved in a UNION, INTERSECT, or EXCEPT operation "
                            "must match");
    }
    VerifyMergeColumns(*Merge);
  }
}

// Keeps two descriptions of a column: the FData fields tell what is read from the source, the
// FResult fields what the column delivers. They differ for aggregates: with COUNT(Name) the first
// describes Name and the second the count.
void TDataQuery::ResolveResultFieldTypes(TResultField& Field) {
  TExpressionVerifier& Verifier = this->Verifier();
  TExpToken* Tree = Field.FExpressionTokens.get();
  Verifier.VerifyExpression(Tree, false, true);
  const TExpToken* Source = Tree;
  if (Field.FCalculationType != rcNone && Tree->GetArgumentExpToken(0) != nullptr) Source = Tree->GetArgumentExpToken(0);
  Field.FDataType = Source->DataType;
  Field.FSubType = Source->SubType;
  // Capped one above the largest valid size, so an oversized value still fails the check below. A
  // bare cast to 16 bits would turn 65540 into 4 and let it through.
  Field.FDataSize = static_cast<uint16_t>(std::min(Source->DataSize(), kMaxResultStringSize + 1));
  Field.FDataDecimals = Source->DataDecimals;
  Field.FResultDataType = Tree->DataType;
  Field.FResultSubType = Tree->SubType;
  Field.FResultDataSize = static_cast<uint16_t>(std::min(Tree->DataSize(), kMaxResultStringSize + 1));
  Field.FResultDataDecimals = Tree->DataDecimals;
  if (Field.FDataType == kTypeBlob) {
    FHasBlobFields = true;
    if (Field.FIsExpression) FHasBlobExpressions = true;
  }
  if (Field.FResultDataType == kTypeBlob) FHasBlobFields = true;
  const std::string TooLarge = "Maximum field size (512) exceeded for column expression " + Field.FExpressionLiteral;
  switch (Field.FDataType) {
    case kTypeString:
      if (Field.FDataSize > kMaxResultStringSize) Verifier.GeneralError(Tree, TooLarge);
      // A size of 1 has room for the terminator and nothing else, so it tells no length and the
      // column gets the full width. For the byte types below, which have no terminator, size 0
      // plays that part.
      if (Field.FDataSize == 1) Field.FDataSize = Field.FResultDataSize = kMaxResultStringSize;
      break;
    case kTypeBytes:
    case kTypeVarBytes:
      if (Field.FDataSize > kMaxResultStringSize - 1) Verifier.GeneralError(Tree, TooLarge);
      if (Field.FDataSize == 0) Field.FDataSize = Field.FResultDataSize = kMaxResultStringSize - 1;
      break;
    default:
      // Refuses a bare NULL constant as a column unless its type is one of those handled above.
      if (Tree->TokenType == etCONST && Tree->IsNull) Verifier.GeneralError(Tree, "Invalid column expression");
  }
}

// Goes from left to right, so an earlier column keeps its name and a later one with the same name
// takes a suffix. Hidden columns stand at the end of the list and thus can't take a name away from
// a visible one.
void TDataQuery::NameResultFields() {
  TExpressionVerifier& Verifier = this->Verifier();
  FContainsNonCalcFields = FContainsCalcFields = false;
  TResultNames Names;
  for (size_t i = 0; i < FResultFields.size(); ++i) {
    TResultField& Field = *FResultFields[i];
    const std::string Explicit = Field.FAutoResultName ? std::string() : Field.FResultName;
    uint16_t Number = 0;
    Field.FResultNum = static_cast<uint16_t>(i + 1);
    if (Field.FCalculationType != rcNone) {
      FContainsCalcFields = true;
      // COUNT(*) and aggregates over an expression pass no field name and get the first table that
      // fits the alias, because a calculated column needs some source table. A named column that
      // is in no open table leaves Table null and ends in the error below.
      TSourceTable* Table = FindSourceTable(Field.FAliasName, Field.FCountAll ? "" : Field.FieldName(), Number, true);
      if (Table == nullptr) Verifier.ExpectedTokenTypesError(Field.FExpressionTokens.get(), 1u << etFIELD);
      Field.FSourceTable = Table;
      Field.FAliasName = Table->AliasName();
      const bool Column = AggregateColumn(Field) != nullptr;
      // COUNT(*) names no real column, so it takes the number of the table's first physical field.
      // Column is true for it as well, and the next line stores that number.
      if (Field.FCountAll) Number = Table->Cursor().GetPhysicalFieldDefinitionByPos(1).FieldNum;
      if (Column) Field.FFieldNum = Number;
      const std::string Name = Field.FCountAll ? "*" : Column ? Field.FieldName() : "";
      Field.FResultName = Names.Take(BaseResultName(Name, Explicit, Field.FCalculationType));
      continue;
    }
    const bool Plain = !Field.FIsExpression;
    // A constant item is an expression without a column, so SELECT 1, SUM(a) FROM t doesn't count
    // as mixing plain and calculated columns.
    if (Plain || ReferencesPlainColumn(Field.FExpressionTokens.get())) FContainsNonCalcFields = true;
    const TExpToken* Token = Field.FExpressionTokens.get();
    if (Plain && Token->DataSource != nullptr) {
      Field.FSourceTable = static_cast<TSourceTable*>(Token->DataSource->AsSourceTable());
      Field.FAliasName = Field.FSourceTable->AliasName();
      Field.FFieldNum = Token->FieldNumber;
    } else {
      // Expressions may read several tables or none; they are assigned the first one, or null in a
      // query without tables.
      Field.FSourceTable = FSourceTables.empty() ? nullptr : FSourceTables.front().get();
    }
    Field.FResultName = Names.Take(BaseResultName(Plain ? Field.FieldName() : "", Explicit, rcNone));
  }
}

// A live result is the driver cursor itself, seen through a field mapping. It needs a single
// source table whose rows can be passed on one by one, in an order that an existing index already
// gives.
bool TDataQuery::CanUseLiveResult() const {
  const bool OrderServed = !FOrderedResult || (FOrderByExistingIndex && !FOrderByContainsExpressions);
  // The sub-select of an UPDATE or DELETE is read while the statement
  // changes rows, perhaps of its own table: its rows are taken once,
  // canned, before the first change.
  const bool Placement = FParentQuery == nullptr || (FSubSelectType == stSubSelect && !FHasExpressions &&
                                                     FParentQuery->FQueryType == kStatementSelect);
  // Each condition rules out something that needs rows collected, combined or stored first.
  // FTopRows is negative when there is no row limit of that kind, so a limit of 0 also leads to a
  // canned result. The caller's wish is necessary but not enough.
  return FWantLiveResult && FResultTableName.empty() && !FDistinctResult && !FIdentityOnly &&
         FSourceTables.size() == 1 && !FGroupedResult && !FHasHavingExpression && OrderServed &&
         !FHasBlobExpressions && FTopRows < 0 && FMergeQueries.empty() && FSubQueries.empty() && Placement;
}

// Plain columns are the driver's stored fields under their result names;
// expression columns are expression fields of the mapping, computed by the
// cursor from the select item's tree.
void TDataQuery::MapLiveResultFields() {
  // The mapping is set on the driver's own cursor, so it presumes the one source table that
  // CanUseLiveResult asks for.
  TDataCursor& Driver = MasterSourceTable()->Cursor();
  const TDataDirectory& Database = MasterSourceTable()->Cursor().DataDirectory();
  std::vector<TFieldDefinition> Definitions;
  for (const auto& Field : FResultFields) {
    TFieldDefinition Definition;
    if (Field->FIsExpression) {
      Field->ApplyResultType(Definition);
      Definition.DataSize = Field->FResultDataSize;
      Definition.ExpressionField = true;
      Definition.FieldNum = Field->FResultNum;
    } else {
      Definition = Driver.GetPhysicalFieldDefinitionByNumber(Field->FFieldNum);
      Definition.FieldOrigin = (Driver.TableName() + "." + Field->FieldName()).substr(0, 100);
      // Origin data refers to the stored field, whereas FieldNum is renumbered below to the result
      // position. For the stored field 7 shown as the second column, OriginFieldNum is 7 and
      // FieldNum 2.
      Definition.OriginFieldNum = Field->FFieldNum;
      Definition.FieldDatabaseOrigin = Database.Directory().substr(0, 100);
      // The numbers 0xFFFE and 0xFFFF are kept as they are and not replaced by the result
      // position.
      if (Definition.FieldNum < 0xFFFE) Definition.FieldNum = Field->FResultNum;
    }
    Definition.FieldName = Field->FResultName.substr(0, kMaxNameLength);
    Definitions.push_back(std::move(Definition));
  }
  Driver.SetFieldMapping(Definitions);
  // Comes after SetFieldMapping because each expression takes its type and size from the mapped
  // definition at its position. Positions count from 1, the vector's indexes from 0.
  for (uint16_t Pos = 1; Pos <= FResultFields.size(); ++Pos) {
    const TResultField& Field = *FResultFields[Pos - 1];
    if (!Field.FIsExpression) continue;
    Driver.SetFieldExpression(Pos, std::make_shared<TResultExpression>(Driver, Field.FExpressionTokens.get(),
                                                                       Driver.GetFieldDefinitionByPos(Pos)));
  }
}

// Needs the result types, so it has to run after ResolveResultFieldTypes.
void TDataQuery::CheckDistinctFields() {
  TExpressionVerifier& Verifier = this->Verifier();
  if (FResultFields.size() > kMaxResultColumns) {
    // Index 1024 is the 1025th column, the first one too many, and the error points at it.
    Verifier.GeneralError(FResultFields[kMaxResultColumns]->FExpressionTokens.get(),
                          "Maximum number of DISTINCT columns (" + std::to_string(kMaxResultColumns) + ") exceeded");
  }
  for (const auto& Field : FResultFields) {
    // Tests the type the column delivers, not the one it reads, so an aggregate over a BLOB column
    // passes if its own result is no BLOB.
    if (Field->FResultDataType == kTypeBlob) {
      Verifier.GeneralError(Field->FExpressionTokens.get(), "Invalid DISTINCT BLOB column");
    }
  }
}

ExprCursor* TDataQuery::ResultTable() {
  // Null as long as no result table is set, so a caller has to test for it.
  return FResultTable == nullptr ? nullptr : &FResultTable->Filters().TextSearch();
}

}  // namespace nimbra
