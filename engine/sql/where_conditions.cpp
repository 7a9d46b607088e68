// The WHERE tree of SELECT, UPDATE and DELETE.
//
// Preparation takes out of it every condition that relates two tables: a
// comparison of one table's columns with another's becomes an inner join
// (the join tree then reads only matching rows), anything else that spans
// tables (an OR over two tables, a computed join side, an IN sub-select)
// becomes a scan condition evaluated for every combined row.
//
// Execution hands each remaining single-table condition to its table's
// cursor in two passes: pass 1, before the joins are re-ordered, applies
// what the indexes serve (fully or partly) as filters; pass 2 applies the
// rest as filters too while they cost no more than the served filters
// before them, else as temporary scan conditions. Conditions on a table
// that an outer join may leave empty are always evaluated per combined
// row, since a filter would drop the row the outer join keeps.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "engine/cursor/cursor_filters.h"
#include "engine/cursor/data_cursor.h"
#include "engine/expr/exp_evaluate.h"
#include "engine/expr/exp_text.h"
#include "engine/expr/exp_tree.h"
#include "engine/expr/expression_verifier.h"
#include "engine/expr/filter_prepare.h"
#include "engine/filter/expression_filter.h"
#include "engine/filter/filter_bitmap_builder.h"
#include "engine/filter/filter_optimizer.h"
#include "engine/sql/condition_nodes.h"
#include "engine/sql/data_query.h"
#include "engine/sql/join.h"
#include "engine/sql/query_statement.h"
#include "engine/util/field_type_codes.h"

namespace nimbra {

namespace {

bool IsSubSelectNode(const TExpToken* Token) {
  return Token->TokenType == etEXTBINARY && (Token->TokenOperator == eoSUBIN || Token->TokenOperator == eoNOTSUBIN);
}

bool IsAndNode(const TExpToken* Token) {
  return Token != nullptr && Token->TokenType == etBINARY && Token->TokenOperator == eoAND;
}

// Whether every column of Token is read from Table's record.
bool ReadsOnly(TExpToken* Token, const TSourceTable* Table) {
  if (Token == nullptr) return true;
  if (Token->TokenType == etFIELD) {
    ExprSourceTable* Source = Token->DataSource == nullptr ? nullptr : Token->DataSource->AsSourceTable();
    return Source == nullptr || static_cast<const TSourceTable*>(Source) == Table;
  }
  if (!ReadsOnly(Token->LeftExpToken, Table) || !ReadsOnly(Token->RightExpToken, Table)) return false;
  for (int32_t i = 0; i < Token->ArgumentCount(); ++i) {
    if (!ReadsOnly(Token->GetArgumentExpToken(i), Table)) return false;
  }
  return true;
}

// The plan's line for a condition evaluated for each combined row.
std::string TempScanLine(const TSourceTable& Table, bool OuterTarget, TOptimizeLevel Level) {
  const std::string TableText = Table.TableName() + " table (" + Table.AliasName() + ")";
  if (OuterTarget) {
    return "will be applied to each candidate row in the result set as the result set is generated due to the " +
           TableText + " being the target of an OUTER join";
  }
  return "is " + OptimizeLevelToStr(Level) + " and will be applied to each candidate row in the " + TableText +
         " as the result set is generated";
}

}  // namespace

// ---- Referenced tables ----------------------------------------------------------------------

bool TDataQuery::SpansTables(const TExpToken* Token) const {
  if (Token == nullptr || Token->TokenType == etFIELD || Token->TokenType == etCONST) return false;
  if (IsSubSelectNode(Token)) return true;
  // A comparison of two tables' columns relates them; it spans only when
  // one of its sides does.
  if (IsComparisonNode(Token)) return SpansTables(Token->LeftExpToken) || SpansTables(Token->RightExpToken);
  if (Token->TokenType == etUNARY) return SpansTables(Token->LeftExpToken);
  if (SpansTables(Token->LeftExpToken) || SpansTables(Token->RightExpToken)) return true;
  for (int32_t i = 0; i < Token->ArgumentCount(); ++i) {
    if (SpansTables(Token->GetArgumentExpToken(i))) return true;
  }
  return ReferencedTables(Token).size() > 1;
}

bool TDataQuery::ReachesThroughConditionalJoins(const TSourceTable* From, const TSourceTable* To) const {
  for (const auto& Join : From->FJoins) {
    if (Join->FJoinType == jtNone) continue;
    if (Join->FTargetTable == To || ReachesThroughConditionalJoins(Join->FTargetTable, To)) return true;
  }
  return false;
}

// ---- Preparation: joins out of WHERE ------------------------------------------------------------

void TDataQuery::ExtractJoinConditions() {
  if (!FHasWhereExpression || FWhereExpressionTokens.get() == nullptr) return;
  TExpToken* Root = FWhereExpressionTokens.release();
  try {
    ExtractJoinCondition(Root);
  } catch (...) {
    FWhereExpressionTokens.reset(Root);
    FHasWhereExpression = Root != nullptr;
    throw;
  }
  FWhereExpressionTokens.reset(Root);
  FHasWhereExpression = Root != nullptr;
}

bool TDataQuery::MoveToScanConditions(TExpToken*& Slot) {
  Slot->UpperExpToken = nullptr;
  AddScanCondition(Slot);
  Slot = nullptr;
  return true;
}

bool TDataQuery::ExtractJoinCondition(TExpToken*& Slot) {
  TExpToken* Token = Slot;
  if (IsNotNode(Token)) {
    if (!SpansTables(Token) && !ContainsJoinComparison(Token->LeftExpToken)) return false;
    return MoveToScanConditions(Slot);
  }
  if (IsAndOrNode(Token) && Token->TokenOperator == eoOR) {
    if (SpansTables(Token) || ContainsJoinComparison(Token)) return MoveToScanConditions(Slot);
    return false;
  }
  if (IsAndNode(Token)) {
    const bool LeftMoved = ExtractJoinCondition(Token->LeftExpToken);
    const bool RightMoved = ExtractJoinCondition(Token->RightExpToken);
    return CollapseBinaryNode(Slot, LeftMoved, RightMoved);
  }
  if (IsComparisonNode(Token)) return ExtractComparison(Slot);
  if (!ContainsField(Token)) return false;
  return SpansTables(Token) ? MoveToScanConditions(Slot) : false;
}

bool TDataQuery::ExtractComparison(TExpToken*& Slot) {
  TExpToken* Token = Slot;
  const bool LeftColumns = ContainsField(Token->LeftExpToken);
  const bool RightColumns = ContainsField(Token->RightExpToken);
  if (!LeftColumns && !RightColumns) return false;
  if (!LeftColumns || !RightColumns) {
    if (RightColumns) ReverseComparison(Token);
    return SpansTables(Token->LeftExpToken) ? MoveToScanConditions(Slot) : false;
  }
  if (SpansTables(Token->LeftExpToken) || SpansTables(Token->RightExpToken)) return MoveToScanConditions(Slot);
  const auto LeftTables = ReferencedTables(Token->LeftExpToken);
  const auto RightTables = ReferencedTables(Token->RightExpToken);
  if (LeftTables.size() != 1 || RightTables.size() != 1) {
    Verifier().GeneralError(Token, "Internal error: cannot validate table correlation names involved in join");
  }
  auto* T1 = const_cast<TSourceTable*>(*LeftTables.begin());
  auto* T2 = const_cast<TSourceTable*>(*RightTables.begin());
  if (T1 == T2) return false;
  const auto TurnRound = [&] {
    ReverseComparison(Token);
    std::swap(T1, T2);
  };
  if (T2->FJoinOrder < T1->FJoinOrder) TurnRound();
  if (T1->IsJoinedTo(jtInner, T2)) return AddJoinFromWhere(Slot, T1, T2);
  if (T1->IsJoinedTo(jtLeftOuter, T2) || T2->IsJoinedTo(jtLeftOuter, T1)) {
    return MoveToScanConditions(Slot);
  }
  if (T2->IsJoinedTo(jtInner, T1)) {
    TurnRound();
    return AddJoinFromWhere(Slot, T1, T2);
  }
  if (!IsInnerJoinTarget(T2)) return AddJoinFromWhere(Slot, T1, T2);
  if (ReachesThroughConditionalJoins(T1, T2) || IsInnerJoinTarget(T1)) return MoveToScanConditions(Slot);
  // A data change reads its target first: turning T2's tree round could
  // reach the driver through a comma join, so the condition stays a row
  // condition.
  if (FQueryType == kStatementUpdate || FQueryType == kStatementDelete) return MoveToScanConditions(Slot);
  TurnRound();
  T2->FJoinOrder = static_cast<uint16_t>(T1->FJoinOrder + 1);
  for (const auto& Table : FSourceTables) {
    if (Table.get() != T2 && Table->FJoinOrder >= T2->FJoinOrder) ++Table->FJoinOrder;
  }
  return AddJoinFromWhere(Slot, T1, T2);
}

bool TDataQuery::AddJoinFromWhere(TExpToken*& Slot, TSourceTable* T1, TSourceTable* T2) {
  TExpToken* Token = Slot;
  const TExpToken* Right = Token->RightExpToken;
  // The target's side must be a column (or an expression of columns) that
  // its indexes can serve; a side that computes with a constant stays a
  // condition of the combined row.
  if (Right->TokenType != etCONST && ContainsConstant(Right)) return MoveToScanConditions(Slot);
  Token->UpperExpToken = nullptr;
  Slot = nullptr;
  if (TJoin* Existing = T1->GetJoin(jtInner, T2)) Existing->AddJoinTokens(jtInner, Token);
  else T1->AddJoin(jtInner, T2, Token);
  FJoinedResult = true;
  return true;
}

// ---- Execution: conditions as filters or per-row conditions ---------------------------------------

void TDataQuery::AddTempScanCondition(TExpToken* Token) {
  AndOnto(FTempScanExpressionTokens, Token);
  FHasTempScanExpressions = true;
  ForgetCompiledTempScan();
}

void TDataQuery::ForgetCompiledTempScan() {
  FTempScanCondition.reset();
  FTempScanCompiled = false;
}

// The evaluator reads a column from its table's current record buffer, one
// without a table from the driver's (GetSourceFieldValue); the compiled form
// reads the driver's: it decides a tree whose columns are all the driver's.
const TRecordCondition* TDataQuery::CompiledTempScan() {
  if (!FTempScanCompiled) {
    FTempScanCompiled = true;
    TExpToken* Tree = FTempScanExpressionTokens.get();
    if (FSourceTables.size() == 1 && MasterSourceTable()->IsOpen() && ReadsOnly(Tree, MasterSourceTable())) {
      FTempScanCondition =
          TRecordCondition::Compile(MasterSourceTable()->Cursor(), Tree, static_cast<LCID>(FLocaleID));
    }
  }
  return FTempScanCondition ? &*FTempScanCondition : nullptr;
}

bool TDataQuery::TempScanConditionsSatisfied() {
  if (!FHasTempScanExpressions) return true;
  if (const TRecordCondition* Compiled = CompiledTempScan())
    return Compiled->Decide(MasterSourceTable()->CurRecordBuffer());
  return ConditionHolds(FTempScanExpressionTokens.get());
}

void TDataQuery::ApplyWhereConditions(int Pass) {
  if (!FHasWhereExpression || FWhereExpressionTokens.get() == nullptr) return;
  ApplyConditionTree(FWhereExpressionTokens.get(), Pass);
}

// Preparation left no node that spans tables but AND: an OR (or anything
// else) split into its operands would keep only the rows matching both.
void TDataQuery::ApplyConditionTree(TExpToken* Token, int Pass) {
  const auto Tables = ReferencedTables(Token);
  if (Tables.size() > 1 || SpansTables(Token)) {
    if (!IsAndNode(Token)) ExecuteError("Internal error: table filter error");
    ApplyConditionTree(Token->LeftExpToken, Pass);
    ApplyConditionTree(Token->RightExpToken, Pass);
    return;
  }
  TSourceTable* Table = Tables.empty() ? MasterSourceTable() : const_cast<TSourceTable*>(*Tables.begin());
  ApplyCondition(Pass, Token, *Table);
}

int32_t TDataQuery::AddConditionFilter(TSourceTable& Table, TExpToken* Prepared, bool Costs) {
  TDataCursor& Cursor = Table.Cursor();
  return AddFilter(Cursor, {.ClientData = &Cursor, .NextToken = Prepared, .FreeTokens = true, .CalculateCosts = Costs});
}

void TDataQuery::WriteConditionLines(const TExpToken* Condition, const std::string& Line) {
  if (!PlanOn()) return;
  AddPlanLine("The expression:");
  AddPlanLine("");
  AddPlanLine(ExpTokenToText(Condition));
  AddPlanLine("");
  AddPlanLine(Line);
  AddPlanLine("");
}

// A WHERE that is one key range, read into a result whose key fixes the row
// order: the driver walks that range's leaves from its first key to its
// last (the filter decides each record the range does not answer exactly),
// and builds no key list in another order whose every entry a descent from
// the root would find.
// The order and range are taken before the filter is built; the reads place
// the driver (FirstJoinedRow).
void TDataQuery::ReadDriverInRange(TDataCursor& Driver, const TServingRange& Range) {
  Driver.SetIndexPos(Range.IndexPos, TCursorPlacement::CallerPlaces);
  Driver.SetRange(true, Range.Range.Low.data(), 0, Range.Range.High.data(), 0, TCursorPlacement::CallerPlaces);
  FWhereRangeIndexPos = Range.IndexPos;
}

bool TDataQuery::IsOneKeyOf(const TExpToken& Condition, TDataCursor& Driver, const TServingRange& Range) {
  const TIndexDefinition* Index = Driver.GetIndexDefinition(Range.IndexPos);
  return Condition.TokenType == etBINARY && Condition.TokenOperator == eoEQ && Index != nullptr && Index->KeyUnique &&
         Index->KeyFieldCount == 1;
}

void TDataQuery::ReadDriverAtKey(TSourceTable& Driver, const TServingRange& Range) {
  Driver.Cursor().SetIndexPos(Range.IndexPos, TCursorPlacement::CallerPlaces);
  Driver.ReadOneKey(Range.Range.Low.data());
  FWhereRangeIndexPos = Range.IndexPos;
  FWhereRangeIsOneKey = true;
}

void TDataQuery::ApplyCondition(int Pass, TExpToken* Condition, TSourceTable& Table) {
  TDataCursor& Cursor = Table.Cursor();
  const LCID Locale = static_cast<LCID>(FLocaleID);
  const auto Prepare = [&] {
    return PrepareFilterExpression(Condition, &Cursor, GetFilterFieldValue, Locale, false, false);
  };
  const auto Activate = [&](int32_t Handle) {
    const auto& Filter = static_cast<const TExpressionFilter&>(Cursor.Filters().FindFilter(Handle));
    FTotalWhereCost += Filter.FilterTokens()->OptimizeCost;
    FWhereCostSet = true;
    WriteBeforeJoinsLines(Condition, Table, Handle);
    // Every read of a source table places its cursor first (FirstJoinedRow).
    Cursor.Filters().ActivateFilter(Handle, TCursorFilters::TPlacement::CallerPlaces);
  };
  TOptimizeLevel Level = olNone;
  const auto ToTempScan = [&](bool Outer) {
    AddTempScanCondition(CopyExpTokenTree(Condition, FQueryStatement->Arena()));
    if (PlanOn()) WriteConditionLines(Condition, TempScanLine(Table, Outer, Level));
  };
  if (FSimpleFunctionResult) {
    if (Pass == 1) Activate(AddConditionFilter(Table, Prepare(), true));
    return;
  }
  const bool Joined = FSourceTables.size() > 1;
  const bool OuterTarget = Joined && IsJoinTargetOfType(&Table, jtLeftOuter);
  const auto Known = std::find_if(FConditionLevels.begin(), FConditionLevels.end(),
                                  [&](const auto& Entry) { return Entry.first == Condition; });
  // Pass 1 knows every condition's level; pass 2 takes only the unserved.
  if (Known != FConditionLevels.end() && Known->second != olNone) return;
  ExpTokenHolder Prepared(Prepare());
  // A range holds four keys of the largest size (16 KB): the query keeps
  // one from execution to execution, not zeroed and copied every time.
  const TServingRange* Range = nullptr;
  if (Known == FConditionLevels.end()) {
    Level = TFilterOptimizer(Cursor).GetExpressionOptimizeLevel(Prepared.get(), false);
    FConditionLevels.emplace_back(Condition, Level);
    if (Level == olFull && ReadsDriverInAnyOrder()) {
      if (FServingRange == nullptr) FServingRange = std::make_unique<TServingRange>();
      if (TFilterBitmapBuilder(Cursor).ServingRange(Prepared.get(), *FServingRange)) Range = FServingRange.get();
    }
  }
  if ((Level != olNone) != (Pass == 1)) return;
  // A WHERE that is this one condition, answered exactly by its range, is
  // that range alone: no filter's bitmaps are built over the table (a plan
  // describes the filter, so with the plan on it is built). An equality on
  // a unique index is one key, read by one search.
  const bool RangeAlone = Range != nullptr && Range->Exact && Condition == FWhereExpressionTokens.get() && !PlanOn();
  if (RangeAlone && IsOneKeyOf(*Condition, Cursor, *Range)) return ReadDriverAtKey(Table, *Range);
  if (Range != nullptr) ReadDriverInRange(Cursor, *Range);
  if (RangeAlone) return;
  if (OuterTarget) return ToTempScan(true);
  if (Level == olNone && !Joined) return ToTempScan(false);
  // The filter rates the prepared tree again, with its costs.
  const int32_t Handle = AddConditionFilter(Table, Prepared.release(), true);
  if (Level == olNone && FWhereCostSet) {
    const auto& Filter = static_cast<const TExpressionFilter&>(Cursor.Filters().FindFilter(Handle));
    if (Filter.FilterTokens()->OptimizeCost > FTotalWhereCost) {
      Cursor.Filters().DropFilter(Handle);
      return ToTempScan(false);
    }
  }
  // The range decides the condition: the filter's bitmap and its check of
  // each record are the range's.
  if (Range != nullptr && Range->Exact) Cursor.Filters().SetRangeServedFilter(Handle);
  Activate(Handle);
}

}  // namespace nimbra
