/*
 * Turns the condition of a join into a filter on the target's cursor and reads the target's
 * matching rows for the current rows of the other tables. Reduction takes apart the condition in
 * place, handing parts to the query's WHERE or to the target's scan conditions, and what is left
 * stays in FJoinTokens. InitializeJoin then builds the filter from it, or re-binds the one
 * FJoinFilterHandle names, before it reads the target. Building copies the nodes and leaves the
 * condition as it was, because the constants in the filter refer back to it and plan lines print
 * it.
 */
#include "engine/sql/join.h"

#include <string>

#include "engine/cursor/cursor_filters.h"
#include "engine/cursor/data_cursor.h"
#include "engine/expr/constant_list.h"
#include "engine/expr/exp_text.h"
#include "engine/expr/filter_prepare.h"
#include "engine/filter/expression_filter.h"
#include "engine/filter/filter_optimizer.h"
#include "engine/sql/condition_nodes.h"
#include "engine/sql/data_query.h"
#include "engine/sql/source_table.h"
#include "engine/util/field_type_codes.h"

namespace nimbra {

namespace {

// Orders the integer types by width; 0 stands for every other type, so callers test for it before
// they compare ranks. kTypeSmallInt and kTypeWord share rank 1 because neither holds all values of
// the other: -1 has no place in the unsigned type, 40000 none in the signed one.
int IntegerRank(uint8_t Type) {
  switch (Type) {
    case kTypeSmallInt:
    case kTypeWord: return 1;
    case kTypeInteger: return 2;
    case kTypeLargeInt: return 3;
    default: return 0;
  }
}

// A node copy without children or arguments.
TExpToken* CopyNode(const TExpToken* Source) {
  TExpToken* Node = Source->Arena()->NewToken();
  Node->Copy(*Source);
  // The copy must not share children or arguments with the condition, which is read again when
  // another filter is built from it.
  Node->ClearArguments();
  Node->LeftExpToken = Node->RightExpToken = Node->UpperExpToken = nullptr;
  return Node;
}

// Links parent and children in both directions; a missing child is allowed, as on the right of a
// NOT node.
void SetChildren(TExpToken* Node, TExpToken* Left, TExpToken* Right) {
  Node->LeftExpToken = Left;
  Node->RightExpToken = Right;
  if (Left != nullptr) Left->UpperExpToken = Node;
  if (Right != nullptr) Right->UpperExpToken = Node;
}

// Works in place and goes down through NOT, AND and OR alone; a node of another kind keeps its
// operands as they stand.
void FlipComparisons(TExpToken* Token) {
  if (Token == nullptr) return;
  if (IsNotNode(Token)) return FlipComparisons(Token->LeftExpToken);
  if (IsAndOrNode(Token)) {
    FlipComparisons(Token->LeftExpToken);
    return FlipComparisons(Token->RightExpToken);
  }
  if (IsComparisonNode(Token)) ReverseComparison(Token);
}

}  // namespace

// For equal types the size decides: a text of 20 does not go into one of 10. Integers need a
// strictly higher rank, so kTypeSmallInt to kTypeInteger (1 < 2) is exact and kTypeSmallInt to
// kTypeWord (1 < 1) is not. kTypeLargeInt into kTypeFloat is refused, since a 64-bit integer can
// have more digits than a float keeps.
bool ConvertsExactly(uint8_t Type, int32_t Size, uint8_t TargetType, int32_t TargetSize) {
  if (Type == TargetType) return Size <= TargetSize;
  const int Rank = IntegerRank(Type);
  const int TargetRank = IntegerRank(TargetType);
  if (Rank != 0 && TargetRank != 0) return Rank < TargetRank;
  return TargetType == kTypeFloat && (Rank == 1 || Rank == 2);
}

TJoin::TJoin(TSourceTable* SourceTable, TJoinType JoinType, TSourceTable* TargetTable, TExpToken* JoinTokens)
    : FSourceTable(SourceTable), FJoinType(JoinType), FTargetTable(TargetTable), FJoinTokens(JoinTokens) {}

TJoin::~TJoin() {
  // The body runs before the members are destroyed, so FJoinTokens still exists while the filter
  // goes. An exception leaving a destructor would end the process, hence the catch.
  try {
    DropJoinFilter();
  } catch (...) {
    // The target cursor drops what it can; its filters go with it.
  }
}

TDataQuery& TJoin::Query() const { return *FSourceTable->FDataQuery; }

void TJoin::AddJoinTokens(TJoinType JoinType, TExpToken* NextJoinToken) {
  // Without a further condition the join type stays unchanged too.
  if (NextJoinToken == nullptr) return;
  FJoinType = JoinType;
  TExpToken* Root = FJoinTokens.release();
  AndExpTokens(Root, NextJoinToken);
  FJoinTokens.reset(Root);
}

void TJoin::FlipJoinTokens() { FlipComparisons(FJoinTokens.get()); }

// Counts a table as referenced when FirstColumnTable yields it for either side of a comparison;
// nodes other than NOT, AND, OR and comparisons give false.
bool TJoin::ConditionReferences(const TExpToken* Token, const TSourceTable* Table) const {
  if (Token == nullptr) return false;
  if (IsNotNode(Token)) return ConditionReferences(Token->LeftExpToken, Table);
  if (IsAndOrNode(Token)) {
    return ConditionReferences(Token->LeftExpToken, Table) || ConditionReferences(Token->RightExpToken, Table);
  }
  if (!IsComparisonNode(Token)) return false;
  auto* Mutable = const_cast<TExpToken*>(Token);
  return FirstColumnTable(Mutable->LeftExpToken) == Table || FirstColumnTable(Mutable->RightExpToken) == Table;
}

bool TJoin::DependsUpon(const TSourceTable* ParentTable) const {
  if (ConditionReferences(FJoinTokens.get(), ParentTable)) return true;
  // Joins further down count as well: if A joins B and B joins C, a condition on C that reads
  // ParentTable makes the join to B depend on it.
  for (const auto& Join : FTargetTable->FJoins) {
    if (Join->DependsUpon(ParentTable)) return true;
  }
  return false;
}

// ---- Reduction ----------------------------------------------------------------------------

void TJoin::ReduceJoinExpression() {
  // The holder lets go first, because parts of the tree change owner during the reduction and the
  // root itself may be replaced.
  TExpToken* Root = FJoinTokens.release();
  if (Root != nullptr && ReduceCondition(Root, true, false)) Root = nullptr;
  FJoinTokens.reset(Root);
}

bool TJoin::MoveToScan(TExpToken*& Slot) {
  // The node becomes part of another tree, so its link upwards is cut, and the slot is emptied so
  // that the old tree no longer reaches it.
  Slot->UpperExpToken = nullptr;
  FTargetTable->AddJoinScanTokens(Slot);
  Slot = nullptr;
  return true;
}

bool TJoin::ApplyJoinTypeRule(TExpToken*& Slot, bool IsTop, bool InOr) {
  if (FJoinType == jtInner) {
    // A branch of an OR cannot leave it: in WHERE it would be required of every row, while here it
    // is one alternative among others.
    if (InOr) return false;
    Slot->UpperExpToken = nullptr;
    Query().AddWhereCondition(Slot);
    Slot = nullptr;
    return true;
  }
  // For an outer join WHERE would drop rows that have to appear with an empty right side, so the
  // part goes to the scan conditions instead, and just when it is the whole condition and no index
  // helps. The level comes last because finding it builds a trial filter.
  if (FJoinType == jtLeftOuter && IsTop && !InOr && GetConditionOptimizeLevel(Slot) == olNone) {
    return MoveToScan(Slot);
  }
  return false;
}

bool TJoin::ReduceCondition(TExpToken*& Slot, bool IsTop, bool InOr) {
  TExpToken* Token = Slot;
  TDataQuery& Q = Query();
  const bool Spans = Q.ReferencedTables(Token).size() > 1;
  if (IsNotNode(Token)) {
    if (Spans) return MoveToScan(Slot);
    return ApplyJoinTypeRule(Slot, IsTop, InOr);
  }
  if (IsComparisonNode(Token)) {
    const bool LeftColumns = ContainsField(Token->LeftExpToken);
    const bool RightColumns = ContainsField(Token->RightExpToken);
    if (LeftColumns && RightColumns) {
      // A side that mixes tables, as in a.X + b.Y = b.Z, cannot be split into a target column and
      // a value, so the comparison is tested during the scan.
      const bool SideSpans = Q.ReferencedTables(Token->LeftExpToken).size() > 1 ||
                             Q.ReferencedTables(Token->RightExpToken).size() > 1;
      return SideSpans ? MoveToScan(Slot) : false;
    }
    if (!LeftColumns && !RightColumns) return false;
    // Brings the column to the left: 5 < b.X becomes b.X > 5.
    if (RightColumns) ReverseComparison(Token);
    return Spans ? MoveToScan(Slot) : ApplyJoinTypeRule(Slot, IsTop, InOr);
  }
  if (IsAndOrNode(Token)) {
    const bool Or = Token->TokenOperator == eoOR;
    if (Or && Spans) return MoveToScan(Slot);
    // A subtree without a join comparison is handled as one unit, not branch by branch.
    if (!Q.ContainsJoinComparison(Token)) return ApplyJoinTypeRule(Slot, IsTop, InOr);
    // InOr stays set for everything below an OR, however deep the ANDs beneath it are nested.
    const bool LeftMoved = ReduceCondition(Token->LeftExpToken, false, InOr || Or);
    const bool RightMoved = ReduceCondition(Token->RightExpToken, false, InOr || Or);
    return CollapseBinaryNode(Slot, LeftMoved, RightMoved);
  }
  if (!ContainsField(Token)) return false;
  return Spans ? MoveToScan(Slot) : ApplyJoinTypeRule(Slot, IsTop, InOr);
}

// ---- The join filter -------------------------------------------------------------------------

TExpToken* CurrentValueConstant(TDataQuery& Q, const TExpToken* TypeOf, TExpToken* Token) {
  // A 16-bit value compared with a 32-bit column becomes a 32-bit constant; a 64-bit value keeps
  // its own type.
  const bool Exact = TypeOf != nullptr &&
                     ConvertsExactly(Token->DataType, Token->DataSize(), TypeOf->DataType, TypeOf->DataSize());
  TExpToken* Constant = EvaluateAsConstant(Exact ? TypeOf : Token, Token, nullptr, &Q, &TDataQuery::GetSourceFieldValue,
                                           static_cast<LCID>(Q.FLocaleID));
  // A constant without fields has the same value for every row, so it needs no expression to be
  // evaluated again.
  if (ContainsField(Token)) Constant->ParamExpToken = Token;
  return Constant;
}

TExpToken* TJoin::CurrentValueConstant(const TExpToken* TypeOf, TExpToken* Token) {
  // The qualified name picks the free function; unqualified, it would find this member.
  return nimbra::CurrentValueConstant(Query(), TypeOf, Token);
}

TExpToken* TJoin::PrepareForTarget(TExpToken* Token) {
  TDataCursor& Target = FTargetTable->Cursor();
  return PrepareFilterExpression(Token, &Target, GetFilterFieldValue, static_cast<LCID>(Query().FLocaleID), false,
                                 true);
}

TExpToken* TJoin::BuildNextJoinFilter(TExpToken* Token) {
  if (Token == nullptr) return nullptr;
  TDataQuery& Q = Query();
  if (IsNotNode(Token) || IsAndOrNode(Token)) {
    TExpToken* Node = CopyNode(Token);
    // Left is held while Right is built, so an exception there does not lose it.
    ExpTokenHolder Left(BuildNextJoinFilter(Token->LeftExpToken));
    ExpTokenHolder Right(BuildNextJoinFilter(Token->RightExpToken));
    SetChildren(Node, Left.release(), Right.release());
    return Node;
  }
  if (IsComparisonNode(Token)) return BuildComparisonFilter(Token);
  if (Token->TokenType == etEXTBINARY) return BuildExtBinaryFilter(Token);
  const auto Tables = Q.ReferencedTables(Token);
  // A condition over other tables is a constant of the current rows.
  if (!Tables.empty() && (Tables.size() > 1 || *Tables.begin() != FTargetTable)) {
    return CurrentValueConstant(nullptr, Token);
  }
  return PrepareForTarget(Token);
}

TExpToken* TJoin::BuildComparisonFilter(TExpToken* Token) {
  TDataQuery& Q = Query();
  TExpToken* Left = Token->LeftExpToken;
  TExpToken* Right = Token->RightExpToken;
  const auto LeftTables = Q.ReferencedTables(Left);
  const auto RightTables = Q.ReferencedTables(Right);
  const auto OnlyTarget = [&](const auto& Tables) { return Tables.size() == 1 && *Tables.begin() == FTargetTable; };
  // When neither side reads another table, there is no value to fetch and the comparison is
  // prepared whole.
  if ((LeftTables.empty() || OnlyTarget(LeftTables)) && (RightTables.empty() || OnlyTarget(RightTables))) {
    return PrepareForTarget(Token);
  }
  TExpToken* Node = CopyNode(Token);
  ExpTokenHolder Own(Node);
  // With a.Id < b.Id and a.Id at 7 the filter becomes b.Id > 7: the operands change places, so the
  // operator has to be mirrored as well.
  if (OnlyTarget(RightTables)) {
    // target op' other: the target's side left, the other side's value right.
    ExpTokenHolder Column(PrepareForTarget(Right));
    TExpToken* Value = CurrentValueConstant(Right, Left);
    SetChildren(Node, Column.release(), Value);
    // Set when both sides apply the same case function to a field, as in UPPER(a.Name) =
    // UPPER(b.Name).
    Node->CaseInsensitive = IsCaseFunctionOfField(Left) && IsCaseFunctionOfField(Right) &&
                            Left->TokenOperator == Right->TokenOperator;
    Node->TokenOperator = ReverseCompareOperator(Token);
  } else if (OnlyTarget(LeftTables)) {
    ExpTokenHolder Column(PrepareForTarget(Left));
    TExpToken* Value = CurrentValueConstant(Left, Right);
    SetChildren(Node, Column.release(), Value);
  } else {
    // Neither side consists of the target alone, so both become values of the current rows, the
    // second typed like the first where that is exact.
    ExpTokenHolder First(CurrentValueConstant(nullptr, Left));
    TExpToken* Second = CurrentValueConstant(First.get(), Right);
    SetChildren(Node, First.release(), Second);
  }
  return Own.release();
}

TExpToken* TJoin::BuildExtBinaryFilter(TExpToken* Token) {
  TDataQuery& Q = Query();
  TExpToken* First = Token->GetArgumentExpToken(0);
  const auto Tables = Q.ReferencedTables(Token);
  if (Tables.empty() || (Tables.size() == 1 && *Tables.begin() == FTargetTable)) return PrepareForTarget(Token);
  const auto FirstTables = Q.ReferencedTables(First);
  const bool FirstIsTarget = FirstTables.size() == 1 && *FirstTables.begin() == FTargetTable;
  // A first argument that mixes the target with another table leaves no column to test, so the
  // whole condition becomes one value.
  if (!FirstIsTarget && FirstTables.count(FTargetTable) != 0) return CurrentValueConstant(nullptr, Token);
  // The target's column stays; every other argument is a value of the
  // current rows typed like it.
  TExpToken* Node = CopyNode(Token);
  ExpTokenHolder Own(Node);
  // For b.Art IN (a.X, 3) the first argument stays a column of the target, and a.X and 3 become
  // constants typed like it where exact. A null argument is added as null, so the others keep
  // their positions.
  auto Add = [&](TExpToken* Argument, bool Tested) {
    TExpToken* Built = nullptr;
    if (Argument != nullptr) {
      Built = Tested && FirstIsTarget ? PrepareForTarget(Argument) : CurrentValueConstant(Tested ? nullptr : First, Argument);
    }
    Node->AddArgument(Built);
    if (Built != nullptr) Built->UpperExpToken = Node;
    return true;
  };
  for (int32_t i = 0; i < Token->ArgumentCount(); ++i) Add(Token->GetArgumentExpToken(i), i == 0);
  // Held constants are built as the arguments they stand for.
  if (Token->ConstantList() != nullptr) ForEachInListItem(*Token, [&](TExpToken& Item) { return Add(&Item, false); });
  return Own.release();
}

TOptimizeLevel TJoin::GetConditionOptimizeLevel(TExpToken* Token) {
  // A trial tree, freed on return; the join's own filter and its handle are not touched.
  ExpTokenHolder Filter(BuildNextJoinFilter(Token));
  return TFilterOptimizer(FTargetTable->Cursor()).GetExpressionOptimizeLevel(Filter.get(), false);
}

void TJoin::BuildJoinFilter() {
  if (FJoinTokens.get() == nullptr) return;
  TDataQuery& Q = Query();
  TDataCursor& Target = FTargetTable->Cursor();
  // Later calls keep the tree and evaluate its constants anew for the current rows; this path
  // writes no plan lines.
  if (FJoinFilterHandle != 0) {
    ResetFilter(Target, FJoinFilterHandle, nullptr, &Q, &TDataQuery::GetSourceFieldValue,
                static_cast<LCID>(Q.FLocaleID), TCursorFilters::TPlacement::CallerPlaces);
    return;
  }
  TExpToken* Filter = BuildNextJoinFilter(FJoinTokens.get());
  // FreeTokens passes the tree to the cursor, so it is not held here. The handle must be stored
  // before WriteFilterPlanLines, which finds the filter by it.
  FJoinFilterHandle = AddFilter(Target, {.ClientData = &Target, .NextToken = Filter, .FreeTokens = true,
                                         .UseExisting = true, .CalculateCosts = Q.FJoinOptimizeCosts});
  WriteFilterPlanLines();
  Target.Filters().ActivateFilter(FJoinFilterHandle, TCursorFilters::TPlacement::CallerPlaces);
}

void TJoin::WriteFilterPlanLines() {
  TDataQuery& Q = Query();
  if (!Q.PlanOn()) return;
  const auto& Filter =
      static_cast<const TExpressionFilter&>(FTargetTable->Cursor().Filters().FindFilter(FJoinFilterHandle));
  // The text comes from the join's condition, which names the columns, and not from the filter,
  // where the other tables' columns are already values.
  const TExpToken* Condition = FJoinTokens.get();
  if (ContainsTextSearch(Condition)) {
    Q.AddPlanLine("NOTE: Optimized TEXTSEARCH() conditions do not use statistics and will show zero (0) for any I/O "
                  "costs");
    Q.AddPlanLine("");
  }
  if (ContainsNotOperator(Condition)) {
    Q.AddPlanLine("NOTE: Using a NOT operator will force an optimized condition to be partially-optimized due to the "
                  "need for an additional record scan to remove deleted records");
    Q.AddPlanLine("");
  }
  Q.AddPlanLine("The expression:");
  Q.AddPlanLine("");
  Q.AddPlanLine(ExpTokenToText(Condition));
  Q.AddPlanLine("");
  std::string Line = std::string(Filter.Rewritten() ? "has been rewritten and is " : "is ") +
                     OptimizeLevelToStr(Filter.OptimizeLevel());
  // The same flag asked AddFilter to calculate the costs; without it there is no estimate to
  // print.
  if (Q.FJoinOptimizeCosts) {
    Line += " and is estimated to cost " + std::to_string(Filter.FilterTokens()->OptimizeCost) +
            " bytes per candidate row";
  }
  Q.AddPlanLine(Line);
  Q.AddPlanLine("");
}

void TJoin::DropJoinFilter() {
  if (FJoinFilterHandle == 0) return;
  const int32_t Handle = FJoinFilterHandle;
  // Cleared before the drop, so that if DropFilter throws, a second call, such as the
  // destructor's, does not drop the same handle again.
  FJoinFilterHandle = 0;
  FTargetTable->Cursor().Filters().DropFilter(Handle);
}

void TJoin::DescribeScanConditions() {
  TDataQuery& Q = Query();
  // InitializeJoin comes here each time it runs, so the flag keeps the lines from repeating. It is
  // set just when they are written.
  if (FScanTokensGenerated || FTargetTable->JoinScanTokens() == nullptr || !Q.PlanOn()) return;
  FScanTokensGenerated = true;
  Q.AddPlanLine("The expression:");
  Q.AddPlanLine("");
  Q.AddPlanLine(ExpTokenToText(FTargetTable->JoinScanTokens()));
  Q.AddPlanLine("");
  Q.AddPlanLine("is UN-OPTIMIZED");
  Q.AddPlanLine("");
}

bool TJoin::InitializeJoin(TReadDirection Direction) {
  // The filter has to hold the current rows' values before the read below, which would otherwise
  // find matches of the previous rows.
  BuildJoinFilter();
  DescribeScanConditions();
  const bool Found = Direction == rdForward ? FTargetTable->FirstRecordRead(FJoinType)
                                            : FTargetTable->LastRecordRead(FJoinType);
  // EmptySideJoined is asked after a failed read and for a LEFT OUTER join alone; an inner join
  // without a match returns false.
  return Found || (FJoinType == jtLeftOuter && FTargetTable->EmptySideJoined());
}

}  // namespace nimbra
