// The join tree of a query: cartesian joins between the FROM tables, the
// JOIN clauses as joins with their conditions, the checks that every
// condition reads only tables before its target, the removal of redundant
// cartesian joins, the verification and reduction of the conditions, and
// the conditions evaluated for every combined row. Joins are read in their
// declared order.
#include <algorithm>
#include <string>

#include "engine/cursor/data_cursor.h"
#include "engine/expr/exp_evaluate.h"
#include "engine/expr/expression_verifier.h"
#include "engine/expr/filter_prepare.h"
#include "engine/expr/verifier_rules.h"
#include "engine/sql/condition_nodes.h"
#include "engine/sql/data_query.h"
#include "engine/sql/join.h"
#include "engine/sql/query_statement.h"
#include "engine/util/field_type_codes.h"

namespace nimbra {

namespace {

// The later in join order of two tables, either may be nil.
TSourceTable* Later(TSourceTable* A, TSourceTable* B) {
  // A nil table loses to the other one, and on equal join order A wins, so folding over several
  // conditions needs no special case for a side that names no table.
  if (A == nullptr) return B;
  if (B == nullptr) return A;
  return B->FJoinOrder > A->FJoinOrder ? B : A;
}

}  // namespace

// ---- Referenced tables --------------------------------------------------------------------

std::set<const TSourceTable*> TDataQuery::ReferencedTables(const TExpToken* Token) const {
  std::set<const TSourceTable*> Tables;
  CollectReferencedTables(Token, Tables);
  return Tables;
}

// Walks the operands and the arguments of the token and gathers tables in a set, so a table read
// twice counts once. A column of another query's table is left out: within this query it behaves
// like a constant.
void TDataQuery::CollectReferencedTables(const TExpToken* Token, std::set<const TSourceTable*>& Tables) const {
  if (Token == nullptr) return;
  if (Token->TokenType == etFIELD) {
    const TSourceTable* Table = ColumnTable(Token);
    if (Table != nullptr && Table->FDataQuery == this) Tables.insert(Table);
    return;
  }
  CollectReferencedTables(Token->LeftExpToken, Tables);
  CollectReferencedTables(Token->RightExpToken, Tables);
  for (int32_t i = 0; i < Token->ArgumentCount(); ++i) CollectReferencedTables(Token->GetArgumentExpToken(i), Tables);
}

// True if some comparison under AND/OR relates different sets of this query's tables. With a and b
// as tables, a.x = b.y and a.x + b.y = a.z qualify; a.x = 5 does not, as one side is empty, nor
// does a.x = a.y, as both sets are {a}.
bool TDataQuery::ContainsJoinComparison(const TExpToken* Token) const {
  if (Token == nullptr) return false;
  if (IsAndOrNode(Token)) return ContainsJoinComparison(Token->LeftExpToken) || ContainsJoinComparison(Token->RightExpToken);
  if (IsComparisonNode(Token)) {
    const auto Left = ReferencedTables(Token->LeftExpToken);
    const auto Right = ReferencedTables(Token->RightExpToken);
    return !Left.empty() && !Right.empty() && Left != Right;
  }
  // Here the first argument is held against the later ones, and a later one must bring in a table
  // the first lacks: {a} against {b} is true, {a, b} against {a} is false.
  if (Token->TokenType != etEXTBINARY || Token->ArgumentCount() == 0) return false;
  const auto First = ReferencedTables(Token->GetArgumentExpToken(0));
  if (First.empty()) return false;
  for (int32_t i = 1; i < Token->ArgumentCount(); ++i) {
    for (const TSourceTable* Table : ReferencedTables(Token->GetArgumentExpToken(i))) {
      if (First.count(Table) == 0) return true;
    }
  }
  return false;
}

// Takes over Token. The root leaves the holder before the AND is built, because the old root may
// end up below a new one and reset() must not free it.
void TDataQuery::AndOnto(ExpTokenHolder& Tree, TExpToken* Token) {
  TExpToken* Root = Tree.release();
  AndExpTokens(Root, Token);
  Tree.reset(Root);
}

// The evaluation leaves its result in the condition's own root token, which is then read, so the
// token is not const. Column values come from GetSourceFieldValue; a nil condition holds.
bool TDataQuery::ConditionHolds(TExpToken* Condition) {
  if (Condition == nullptr) return true;
  EvaluateExpression(Condition, nullptr, this, &TDataQuery::GetSourceFieldValue, static_cast<LCID>(FLocaleID));
  return IsTrueValue(*Condition);
}

void TDataQuery::AddWhereCondition(TExpToken* Token) {
  AndOnto(FWhereExpressionTokens, Token);
  FHasWhereExpression = true;
}

// The flag must be set with the tree: ScanConditionsSatisfied and VerifyScanConditions look at it
// first and ignore the tree without it.
void TDataQuery::AddScanCondition(TExpToken* Token) {
  AndOnto(FScanExpressionTokens, Token);
  FHasScanExpressions = true;
}

bool TDataQuery::ScanConditionsSatisfied() {
  return !FHasScanExpressions || ConditionHolds(FScanExpressionTokens.get());
}

// ---- Building the join tree ------------------------------------------------------------------

void TDataQuery::InitializeRecordBuffers() {
  for (const auto& Table : FSourceTables) Table->InitializeCurRecordBuffer();
}

// Each table of the FROM list after the first is joined from the table
// that begins the list item before it, not from that item's last JOIN
// table: "a LEFT JOIN b, c" pairs every row of c with each row of a and b,
// also where b has no row and where c has none.
void TDataQuery::AddCartesianJoins() {
  std::set<const TSourceTable*> JoinTargets;
  for (const auto& Clause : FJoinExpressions) JoinTargets.insert(Clause->FTargetTable);
  TSourceTable* ItemStart = FSourceTables.empty() ? nullptr : FSourceTables.front().get();
  for (size_t i = 1; i < FSourceTables.size(); ++i) {
    TSourceTable* Table = FSourceTables[i].get();
    // A JOIN target gets its join from its own clause and does not become the start of an item.
    // For "a, b, c" without clauses the result is the chain a to b, b to c.
    if (JoinTargets.count(Table) != 0) continue;
    ItemStart->AddJoin(jtNone, Table, nullptr);
    ItemStart = Table;
  }
}

void TDataQuery::VerifyJoinCondition(TExpToken* Condition, bool AllowUnknownTypes) {
  TExpressionVerifier& Verifier = this->Verifier();
  Verifier.SetFieldCallback(this, &TDataQuery::ResolveSourceField);
  Verifier.SetQueryContext(this);
  Verifier.VerifyExpression(Condition, true, AllowUnknownTypes);
  FQueryStatement->FollowMovedParameters();
  // Type 0 is a type not known yet. It passes only while the caller allows unknown types; any
  // other type that is not Boolean is refused.
  if (Condition->DataType != kTypeBoolean && !(AllowUnknownTypes && Condition->DataType == 0)) {
    Verifier.ExpectedTypesError(Condition, typesets::Bool);
  }
}

void TDataQuery::AddJoinClauseJoins() {
  for (const auto& Clause : FJoinExpressions) {
    TExpToken* Condition = Clause->FJoinTokens.get();
    TSourceTable* Target = Clause->FTargetTable;
    // Verification comes before the search for the source table, since it resolves the columns
    // whose tables the search reads.
    VerifyJoinCondition(Condition, true);
    TSourceTable* Source = FindJoinSourceTable(Condition, Target);
    // The code after this check dereferences Source, so it relies on GeneralError not returning.
    if (Source == nullptr) {
      Verifier().GeneralError(Condition, "JOIN clause expression for table " + Target->AliasName() + " is invalid");
    }
    // The source must precede the target, and no column may belong to a table after the target.
    // With a, b, c at 1, 2, 3, joining b on a.x = c.y finds a as source but fails because c is at
    // 3.
    if (Source->FJoinOrder >= Target->FJoinOrder || !ReferencesPriorTables(Condition, Target->FJoinOrder)) {
      Verifier().GeneralError(Condition, "Table correlation name " + Source->AliasName() +
                                             " in JOIN clause expression is invalid");
    }
    // The condition now belongs to the join; the clause keeps only its type and target.
    Source->AddJoin(Clause->FJoinType, Target, Clause->FJoinTokens.release());
  }
}

// Finds the table the target is joined from, or nil if the condition names none besides the
// target. For AND/OR the later table wins: c joined on c.x = a.x AND c.y = b.y, with a before b,
// is joined from b, when both rows are available. The search may also turn comparisons around in
// place.
TSourceTable* TDataQuery::FindJoinSourceTable(TExpToken* Condition, const TSourceTable* Target) {
  if (Condition == nullptr) return nullptr;
  if (IsAndOrNode(Condition)) {
    return Later(FindJoinSourceTable(Condition->LeftExpToken, Target),
                 FindJoinSourceTable(Condition->RightExpToken, Target));
  }
  if (IsComparisonNode(Condition)) {
    TSourceTable* Left = FirstColumnTable(Condition->LeftExpToken);
    TSourceTable* Right = FirstColumnTable(Condition->RightExpToken);
    if (Left != nullptr && Right != nullptr) {
      if (Left != Target) return Left;
      if (Right == Target) return nullptr;
      // The target's column goes to the right side, so c.x = a.y with target c becomes a.y = c.x.
      ReverseComparison(Condition);
      return Right;
    }
    // A condition on the target alone names no table to join it from.
    TSourceTable* Side = Left != nullptr ? Left : Right;
    return Side == Target ? nullptr : Side;
  }
  if (Condition->TokenType == etUNARY) return FindJoinSourceTable(Condition->LeftExpToken, Target);
  if (Condition->TokenType != etEXTBINARY && Condition->TokenType != etFUNC) return nullptr;
  TSourceTable* First = FirstColumnTable(Condition->GetArgumentExpToken(0));
  if (First == nullptr) return nullptr;
  if (First != Target) return First;
  // The first argument reads the target itself, so the first later argument on another table
  // supplies the source. Join order is not compared here.
  for (int32_t i = 1; i < Condition->ArgumentCount(); ++i) {
    TSourceTable* Other = FirstColumnTable(Condition->GetArgumentExpToken(i));
    if (Other != nullptr && Other != Target) return Other;
  }
  return nullptr;
}

// Position is inclusive, so the target's own columns pass. A column of another query's table
// passes too, while a column of this query without a table fails.
bool TDataQuery::ReferencesPriorTables(const TExpToken* Token, uint16_t Position) const {
  if (Token == nullptr) return true;
  if (Token->TokenType == etFIELD) {
    const TSourceTable* Table = ColumnTable(Token);
    if (Table == nullptr || Table->FDataQuery != this) return Table != nullptr || Token->SourceObject != this;
    return Table->FJoinOrder <= Position;
  }
  if (!ReferencesPriorTables(Token->LeftExpToken, Position) || !ReferencesPriorTables(Token->RightExpToken, Position)) {
    return false;
  }
  for (int32_t i = 0; i < Token->ArgumentCount(); ++i) {
    if (!ReferencesPriorTables(Token->GetArgumentExpToken(i), Position)) return false;
  }
  return true;
}

// The sort is stable: tables with equal join order keep their present sequence.
void TDataQuery::SortSourceTables() {
  std::stable_sort(FSourceTables.begin(), FSourceTables.end(),
                   [](const auto& A, const auto& B) { return A->FJoinOrder < B->FJoinOrder; });
}

// Numbers from 1 without gaps by position in the list, so the list must already be sorted.
void TDataQuery::NumberJoinOrders() {
  uint16_t Order = 1;
  for (const auto& Table : FSourceTables) Table->FJoinOrder = Order++;
}

// Drops a cartesian join once a conditional join reaches the same target. For "a, b" with a
// conditional join from a to b, the plain pair a to b goes. Two conditional joins to one target
// are an error.
void TDataQuery::RemoveRedundantJoins() {
  const auto ConditionalJoinsTo = [&](const TSourceTable* Target) {
    size_t Count = 0;
    for (const auto& Table : FSourceTables) {
      for (const auto& Join : Table->FJoins) Count += Join->FTargetTable == Target && Join->FJoinType != jtNone;
    }
    return Count;
  };
  for (const auto& Table : FSourceTables) {
    // Counting down keeps the remaining indexes valid after an erase, and the decrement inside the
    // test copes with an empty list.
    for (size_t i = Table->FJoins.size(); i-- > 0;) {
      TJoin& Join = *Table->FJoins[i];
      const size_t Conditional = ConditionalJoinsTo(Join.FTargetTable);
      const bool Cartesian = Join.FJoinType == jtNone;
      if (!Cartesian && Conditional > 1) {
        Verifier().GeneralError(Join.JoinTokens(), "Table correlation name " + Join.FTargetTable->AliasName() +
                                                       " is the target of multiple join conditions in the WHERE or "
                                                       "JOIN clause");
      }
      // The first table is where reading starts, so nothing may join to it. Erasing cartesian
      // joins does not change the counts, which cover conditional joins only.
      if (Cartesian && (Conditional > 0 || Join.FTargetTable->FJoinOrder == 1)) {
        Table->FJoins.erase(Table->FJoins.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
}

void TDataQuery::VerifyAllJoins(bool AllowUnknownTypes) {
  for (const auto& Table : FSourceTables) Table->VerifyJoins(AllowUnknownTypes);
}

void TDataQuery::ReduceAllJoins() {
  for (const auto& Table : FSourceTables) Table->ReduceJoins();
}

void TDataQuery::VerifyScanConditions(bool AllowUnknownTypes) {
  if (!FHasScanExpressions || FScanExpressionTokens.get() == nullptr) return;
  TExpressionVerifier& Verifier = this->Verifier();
  Verifier.SetFieldCallback(this, &TDataQuery::ResolveSourceField);
  Verifier.SetQueryContext(this);
  Verifier.VerifyExpression(FScanExpressionTokens.get(), true, AllowUnknownTypes);
  FQueryStatement->FollowMovedParameters();
}

// The order matters: numbering follows the sorted list, and the removal tests for join order 1.
void TDataQuery::ArrangeJoinTree() {
  SortSourceTables();
  NumberJoinOrders();
  RemoveRedundantJoins();
}

// Builds the tree in two rounds. The first joins FROM and JOIN tables and draws conditions out of
// WHERE; the second, needed only with several tables, repeats the extraction after the reduction
// and arranges the tree again, as new joins can make further cartesian ones redundant.
void TDataQuery::PrepareJoinsAndWhere() {
  InitializeRecordBuffers();
  AddCartesianJoins();
  AddJoinClauseJoins();
  ResolveRightOuterJoins();
  if (FHasWhereExpression) {
    VerifyWhereConditions(true);
    ExtractJoinConditions();
  }
  ArrangeJoinTree();
  if (FSourceTables.size() > 1) {
    VerifyAllJoins(true);
    ReduceAllJoins();
    // What the reduction gave back to WHERE.
    ExtractJoinConditions();
    ArrangeJoinTree();
  }
  // Comes last so that scan conditions added during the steps above are verified as well.
  VerifyScanConditions(true);
}

// ---- Reading combined rows ---------------------------------------------------------------------

bool TDataQuery::FirstJoinedRow() {
  // Conditions without a column decide before anything is read.
  TExpToken* Scan = FScanExpressionTokens.get();
  // A condition such as 1 = 0 has the same result for every row, so a false one ends the query
  // here with no row and no table read.
  if (FHasScanExpressions && Scan != nullptr && !ContainsField(Scan) && !ScanConditionsSatisfied()) return false;
  TExpToken* TempScan = FTempScanExpressionTokens.get();
  if (FHasTempScanExpressions && TempScan != nullptr && !ContainsField(TempScan) && !TempScanConditionsSatisfied()) {
    return false;
  }
  return MasterSourceTable()->FirstRecordRead(jtNone);
}

// Like the other moves, this starts at the master table and leaves the tables joined to it to the
// source table's own read methods.
bool TDataQuery::NextJoinedRow() { return MasterSourceTable()->NextRecordRead(); }

bool TDataQuery::LastJoinedRow() { return MasterSourceTable()->LastRecordRead(jtNone); }

bool TDataQuery::PriorJoinedRow() { return MasterSourceTable()->PriorRecordRead(); }

bool TDataQuery::RefreshJoinedRow() { return MasterSourceTable()->RefreshRecordRead(); }

}  // namespace nimbra
