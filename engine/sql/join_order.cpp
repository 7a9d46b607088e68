// The shape of the join tree and its re-rooting: RIGHT OUTER joins turned
// into LEFT OUTER joins read from their right table, and at execution the
// smallest inner-joined table (by the rows its WHERE filters left) tried as
// the driver, kept only when the joins stay as well served by indexes and
// every join condition still reads only tables before its target. UPDATE
// and DELETE read their target first: there the smaller table can only
// become the root of a tree that the target reaches by a comma join.
//
// The re-rooting persists: the source list order and join orders it leaves
// are those of the next execution.
#include <algorithm>
#include <string>

#include "engine/cursor/cursor_filters.h"
#include "engine/cursor/data_cursor.h"
#include "engine/expr/exp_text.h"
#include "engine/expr/expression_verifier.h"
#include "engine/sql/data_query.h"
#include "engine/sql/join.h"
#include "engine/sql/query_statement.h"
#include "engine/util/plan_words.h"

namespace nimbra {

namespace {

constexpr const char* kJoinOrderError = "Internal error: join optimization error";
constexpr const char* kBreak = "\r\n\r\n";

std::string TableText(const TSourceTable& Table) { return Table.TableName() + " table (" + Table.AliasName() + ")"; }

bool IsDataChange(uint8_t QueryType) { return QueryType == kStatementUpdate || QueryType == kStatementDelete; }

}  // namespace

// ---- The tree's shape ---------------------------------------------------------------------------

TSourceTable* TDataQuery::FindJoinParent(const TSourceTable* Table, TJoinType JoinType) const {
  for (const auto& Source : FSourceTables) {
    for (const auto& Join : Source->FJoins) {
      if (Join->FJoinType == JoinType && Join->FTargetTable == Table) return Source.get();
    }
  }
  return nullptr;
}

bool TDataQuery::IsInnerJoinTarget(const TSourceTable* Table) const { return FindJoinParent(Table, jtInner) != nullptr; }

bool TDataQuery::IsJoinTargetOfType(const TSourceTable* Table, TJoinType JoinType) const {
  for (size_t Steps = 0; Table != nullptr && Steps <= FSourceTables.size(); ++Steps) {
    if (FindJoinParent(Table, JoinType) != nullptr) return true;
    Table = FindJoinParent(Table, jtInner);
  }
  return false;
}

TSourceTable* TDataQuery::FindJoinRoot(TSourceTable* Table) const {
  for (size_t Steps = 0; Steps <= FSourceTables.size(); ++Steps) {
    TSourceTable* Parent = nullptr;
    for (TJoinType Type : {jtInner, jtLeftOuter, jtRightOuter}) {
      if ((Parent = FindJoinParent(Table, Type)) != nullptr) break;
    }
    if (Parent == nullptr) break;
    Table = Parent;
  }
  return Table;
}

// ---- Re-rooting ---------------------------------------------------------------------------------

// A table that is the target of a data change is always read first; every
// table reaches the driver through some join (a comma join at least), so
// turning a RIGHT OUTER join round would make another table the driver.
void TDataQuery::ResolveRightOuterJoins() {
  for (;;) {
    TSourceTable* Found = nullptr;
    for (const auto& Table : FSourceTables) {
      if (IsJoinTargetOfType(Table.get(), jtRightOuter)) {
        Found = Table.get();
        break;
      }
    }
    if (Found == nullptr) return;
    if (IsDataChange(FQueryType)) {
      Verifier().GeneralError(Found->FLine, Found->FColumn,
                              Found->TableName() + " table cannot be the target of a RIGHT OUTER JOIN");
    }
    MakeDriverTable(jtRightOuter, Found);
    NumberJoinOrders();
  }
}

void TDataQuery::MakeDriverTable(TJoinType JoinType, TSourceTable* Table) {
  TJoinType ParentType = JoinType;
  TSourceTable* Parent = FindJoinParent(Table, ParentType);
  if (Parent == nullptr && JoinType == jtRightOuter) Parent = FindJoinParent(Table, ParentType = jtInner);
  if (Parent == nullptr) Parent = FindJoinParent(Table, ParentType = jtNone);
  if (Parent == nullptr) return;
  MakeDriverTable(JoinType, Parent);
  auto& Joins = Parent->FJoins;
  const auto Found = std::find_if(Joins.begin(), Joins.end(), [&](const auto& Join) {
    return Join->FTargetTable == Table && Join->FJoinType == ParentType;
  });
  if (Found == Joins.end()) ExecuteError(kJoinOrderError);
  const bool Several = Joins.size() > 1;
  std::unique_ptr<TJoin> Join = std::move(*Found);
  Joins.erase(Found);
  // Its filter lives on the cursor of the target it had.
  Join->DropJoinFilter();
  Join->FSourceTable = Table;
  Join->FTargetTable = Parent;
  Join->FlipJoinTokens();
  if (Join->FJoinType == jtRightOuter) Join->FJoinType = jtLeftOuter;
  const size_t Pos = Table->GetJoinPosition(*Join);
  Table->FJoins.insert(Table->FJoins.begin() + static_cast<std::ptrdiff_t>(Pos), std::move(Join));
  MoveSourceTable(Parent, Table, Several);
  if (!Several) return;
  for (const auto& Other : Table->FJoins) {
    if (Other->FTargetTable != Parent) MoveSourceTable(Parent, Other->FTargetTable, true);
  }
}

void TDataQuery::MoveSourceTable(TSourceTable* Parent, TSourceTable* Table, bool Moving) {
  const auto IndexOf = [&](const TSourceTable* Wanted) {
    const auto It = std::find_if(FSourceTables.begin(), FSourceTables.end(),
                                 [&](const auto& Source) { return Source.get() == Wanted; });
    if (It == FSourceTables.end()) ExecuteError(kJoinOrderError);
    return It;
  };
  if (!Moving) {
    std::iter_swap(IndexOf(Parent), IndexOf(Table));
    return;
  }
  const auto From = IndexOf(Table);
  std::unique_ptr<TSourceTable> Moved = std::move(*From);
  FSourceTables.erase(From);
  FSourceTables.insert(IndexOf(Parent), std::move(Moved));
}

// ---- Optimisation at execution ----------------------------------------------------------------------

TOptimizeLevel TDataQuery::GetJoinOptimizeLevel() {
  TOptimizeLevel Level = olFull;
  for (const auto& Table : FSourceTables) {
    for (const auto& Join : Table->FJoins) {
      if (Join->JoinTokens() == nullptr) continue;
      Join->FJoinOptimizeLevel = Join->GetConditionOptimizeLevel(Join->JoinTokens());
      Level = TCursorFilters::EvaluateAndOptimizeLevels(Level, Join->FJoinOptimizeLevel);
    }
  }
  return Level;
}

TSourceTable* TDataQuery::SmallestDriverCandidate() const {
  if (FNoJoinOptimizations) return nullptr;
  for (const auto& Table : FSourceTables) {
    if (Table->JoinScanTokens() != nullptr) return nullptr;
  }
  TSourceTable* Driver = MasterSourceTable();
  TSourceTable* Best = nullptr;
  int32_t BestCount = 0;
  for (const auto& Table : FSourceTables) {
    const TSourceTable* Parent = FindJoinParent(Table.get(), jtInner);
    if (Parent == nullptr || IsJoinTargetOfType(Parent, jtLeftOuter)) continue;
    if (std::find(FLastSmallestTable.begin(), FLastSmallestTable.end(), Table.get()) != FLastSmallestTable.end()) {
      continue;
    }
    if (IsDataChange(FQueryType) && !PromotableInDataChange(Table.get())) continue;
    const int32_t Count = Table->Cursor().RecordCount();
    if (Best == nullptr || Count < BestCount) {
      Best = Table.get();
      BestCount = Count;
    }
  }
  if (Best == nullptr || Best == Driver || BestCount >= Driver->Cursor().RecordCount()) return nullptr;
  return Best;
}

// Re-rooting Table's tree leaves the driver where it is only when the tree
// hangs from the tables before it by a comma join.
bool TDataQuery::PromotableInDataChange(TSourceTable* Table) const {
  TSourceTable* Root = FindJoinRoot(Table);
  return Table != MasterSourceTable() && Root != MasterSourceTable() && FindJoinParent(Root, jtNone) != nullptr;
}

void TDataQuery::PromoteDriver(TSourceTable* Table) {
  if (!IsDataChange(FQueryType)) {
    MakeDriverTable(jtInner, Table);
    NumberJoinOrders();
    return;
  }
  TSourceTable* Root = FindJoinRoot(Table);
  if (Root == Table) return;
  auto& Joins = FindJoinParent(Root, jtNone)->FJoins;
  const auto Found = std::find_if(Joins.begin(), Joins.end(), [&](const auto& Join) {
    return Join->FTargetTable == Root && Join->FJoinType == jtNone;
  });
  const auto Position = Found - Joins.begin();
  std::unique_ptr<TJoin> Comma = std::move(*Found);
  Joins.erase(Found);
  // Without the comma join the tree's root has no parent: the re-rooting
  // stops there instead of turning the driver round.
  MakeDriverTable(jtInner, Table);
  Comma->FTargetTable = Table;
  Joins.insert(Joins.begin() + Position, std::move(Comma));
  NumberJoinOrders();
}

bool TDataQuery::JoinConditionsValid() const {
  for (const auto& Table : FSourceTables) {
    for (const auto& Join : Table->FJoins) {
      if (!ReferencesPriorTables(Join->JoinTokens(), Join->FTargetTable->FJoinOrder)) return false;
    }
  }
  return true;
}

void TDataQuery::OptimizeJoins() {
  const TOptimizeLevel Before = GetJoinOptimizeLevel();
  if (PlanOn()) {
    AddPlanTitle("Join Ordering");
    AddPlanLine(DescribeJoins());
    AddPlanLine("");
    if (!FNoJoinOptimizations) {
      AddPlanLine("Optimizer will attempt to re-order the joins to a more optimal order");
      AddPlanLine("Use the NOJOINOPTIMIZE clause at the end of the SQL statement to force the optimizer to leave the "
                  "joins in their declared order");
      AddPlanLine("");
    }
  }
  FLastSmallestTable.clear();
  bool Tried = false;
  bool Accepted = false;
  for (size_t Attempt = 0; Attempt < FSourceTables.size() && !Accepted; ++Attempt) {
    TSourceTable* Candidate = SmallestDriverCandidate();
    if (Candidate == nullptr) break;
    Tried = true;
    TSourceTable* Former = IsDataChange(FQueryType) ? FindJoinRoot(Candidate) : MasterSourceTable();
    PromoteDriver(Candidate);
    FLastSmallestTable.push_back(Candidate);
    const TOptimizeLevel After = GetJoinOptimizeLevel();
    Accepted = (Before != olFull || After == olFull) && (Before != olPartial || After != olNone) &&
               JoinConditionsValid();
    if (Accepted) break;
    PromoteDriver(Former);
  }
  if (!PlanOn()) return;
  if (Accepted) {
    AddPlanTitle("Optimized Join Ordering");
    AddPlanLine(DescribeJoins());
  } else if (!Tried && FNoJoinOptimizations) {
    AddPlanLine("The joins have not been attempted to be optimized due to the inclusion of the NOJOINOPTIMIZE clause");
  } else {
    AddPlanLine("The joins are already in optimal order and cannot be optimized any further");
  }
  AddPlanLine("");
}

std::string TDataQuery::DescribeJoins() const {
  const TSourceTable& Driver = *MasterSourceTable();
  std::string Text = "The driver table is the " + TableText(Driver);
  for (const auto& Table : FSourceTables) {
    for (const auto& Join : Table->FJoins) {
      Text += kBreak;
      const TExpToken* Scan = Join->FTargetTable->JoinScanTokens();
      const TExpToken* Condition = Join->JoinTokens();
      const std::string Joined = "The " + TableText(*Table) + " is joined to the " + TableText(*Join->FTargetTable);
      if (Join->FJoinType == jtNone && Condition == nullptr && Scan == nullptr) {
        Text += Joined + " with a CARTESIAN JOIN";
        continue;
      }
      if (Condition == nullptr && Scan == nullptr) continue;
      Text += Joined + " with the " + JoinTypeToStr(Join->FJoinType) + " expression:" + kBreak;
      if (Condition != nullptr) Text += ExpTokenToText(Condition);
      if (Condition != nullptr && Scan != nullptr) Text += " AND ";
      if (Scan != nullptr) Text += ExpTokenToText(Scan);
    }
  }
  return Text;
}

}  // namespace nimbra
