// Execution of a prepared SELECT: the sub-selects and merged queries run
// first, the reset of the previous run, the live result (the WHERE tree as a
// filter of the driver cursor, which is the result cursor) and the canned
// one (WHERE in its two passes around the join ordering).
#include <string>

#include "engine/cursor/cursor_filters.h"
#include "engine/cursor/data_cursor.h"
#include "engine/expr/exp_tree.h"
#include "engine/expr/filter_prepare.h"
#include "engine/filter/expression_filter.h"
#include "engine/filter/filter_optimizer.h"
#include "engine/sql/data_query.h"
#include "engine/sql/join.h"
#include "engine/sql/query_statement.h"
#include "platform/rtl/clock.h"

namespace nimbra {

bool TDataQuery::ExecuteQuery() {
  const uint64_t Start = plat::TickMs();
  FResultAtBeginning = false;
  if (FQueryType != kStatementSelect) return ExecuteStatementOfType();
  WritePlanHeader();
  for (const auto& Query : FSubQueries) {
    if (!Query->ExecuteQuery()) return false;
  }
  for (const auto& Merge : FMergeQueries) {
    if (!Merge->ExecuteQuery()) return false;
  }
  ResetExecution();
  // Parameters are typed by their values only now.
  if (FQueryStatement->ParametersCount() > 0) ReverifyConditions();
  RefreshSourceTables();
  RefreshExtraTables();
  WriteResultSetGeneration();
  if (!FInPlaceResult) {
    FResultTable->EmptyTable();
    FResultTable->SetIndexPos(0);
  }
  if (FHasWhereExpression) WriteWherePlanHeader();
  if (FInPlaceResult) {
    if (FHasWhereExpression) ApplyWhereFilter();
  } else {
    ApplyWhereAndOrderJoins(!FOrderByExistingIndex);
    if (FSourceTables.size() > 1) WriteJoinExecution();
  }
  bool Completed = true;
  if (!FInPlaceResult) {
    Completed = FIdentityOnly       ? GenerateIdentityResult()
                : FSingleRowResult  ? GenerateSingleRowResult()
                : FGroupedResult    ? GenerateGroupedRows()
                                    : GenerateRows();
    if (Completed) MergeResults();
    if (Completed && FTopRows >= 0 && !FMergeQueries.empty()) TrimToTop();
    // Placed at its beginning next.
    FResultTable->ForceRefresh(TCursorPlacement::CallerPlaces);
    FResultTable->SetIndexPos(0, TCursorPlacement::CallerPlaces);
  }
  FResultTable->SetToBegin();
  FResultAtBeginning = true;
  FRowsAffected = FResultTable->RecordCount();
  FIsOpen = true;
  const uint64_t End = plat::TickMs();
  FExecutionTime = End > Start ? static_cast<double>(End - Start) / 1000.0 : 0;
  WritePlanFooter();
  return Completed;
}

void TDataQuery::RefreshSourceTables() {
  for (const auto& Table : FSourceTables) Table->Cursor().Refresh();
  WriteTablesInvolved();
}

void TDataQuery::RefreshExtraTables() {
  for (const auto& Table : FExtraTables) {
    if (!Table->IsOpen()) ExecuteError("Illegal use of LASTAUTOINC() or IDENT_CURRENT() functions");
    Table->Cursor().Refresh();
  }
}

void TDataQuery::ReverifyConditions() {
  if (FHasWhereExpression) VerifyWhereConditions(true);
  VerifyScanConditions(true);
  if (FSourceTables.size() > 1) VerifyAllJoins(true);
}

void TDataQuery::ResetExecution() {
  FRowCopiesPlanned = false;
  FWhereCostSet = false;
  FTotalWhereCost = 0;
  for (const auto& Table : FSourceTables) {
    for (const auto& Join : Table->FJoins) {
      Join->DropJoinFilter();
      Join->ClearScanTokensGenerated();
    }
    Table->ResetEndOfTable();
  }
  // A live result's cursor is placed at its beginning before it is read
  // (ExecuteQuery), and a canned result's tables before their rows are
  // (FirstJoinedRow): their old filters go without finding their records
  // again.
  for (const auto& Table : FSourceTables) {
    if (!Table->IsOpen()) continue;
    TCursorFilters& Filters = Table->Cursor().Filters();
    while (Filters.FilterCount() > 0)
      Filters.DropFilter(Filters.FilterAt(Filters.FilterCount() - 1).Handle(), TCursorPlacement::CallerPlaces);
  }
  // The last run's WHERE range goes once its filter has gone.
  if (FWhereRangeIndexPos && !FWhereRangeIsOneKey)
    MasterSourceTable()->Cursor().ResetRange(TCursorPlacement::CallerPlaces);
  if (FWhereRangeIsOneKey) MasterSourceTable()->ReadOneKey(nullptr);
  FWhereRangeIndexPos.reset();
  FWhereRangeIsOneKey = false;
  DropSubSelectFilter();
  FHasTempScanExpressions = false;
  FTempScanExpressionTokens.reset(nullptr);
  ForgetCompiledTempScan();
}

// The driver is put on the index its rows are read along before its
// filters are built (a filter is built again when its cursor changes
// index); a driver the join order may still replace only once that order
// is known.
void TDataQuery::ApplyWhereAndOrderJoins(bool MayReorder) {
  FConditionLevels.clear();
  const bool Reordered = FSourceTables.size() > 1 && MayReorder;
  if (!Reordered) PlaceDriverForScan();
  ApplyWhereConditions(1);
  if (Reordered) {
    OptimizeJoins();
    PlaceDriverForScan();
  }
  ApplyWhereConditions(2);
  WriteScanExpressionExecution();
}

// The whole WHERE tree, prepared, as one activated filter of the driver
// cursor; the filter owns the prepared tree, made anew per run, so
// parameters bound since the last run are taken.
void TDataQuery::ApplyWhereFilter() {
  TDataCursor& Driver = MasterSourceTable()->Cursor();
  TExpToken* Prepared = PrepareFilterExpression(FWhereExpressionTokens.get(), &Driver, GetFilterFieldValue,
                                                static_cast<LCID>(FLocaleID), false, false);
  // The costs only matter where they choose an index (an AND) or for the
  // plan; otherwise no key range is counted.
  const bool Costs = PlanOn() || TFilterOptimizer::CostsDecideRating(Prepared);
  const int32_t Handle = AddFilter(Driver, {.ClientData = &Driver, .NextToken = Prepared, .FreeTokens = true,
                                            .CalculateCosts = Costs});
  if (Costs) {
    FTotalWhereCost += Prepared->OptimizeCost;
    FWhereCostSet = true;
  }
  WriteBeforeJoinsLines(FWhereExpressionTokens.get(), *MasterSourceTable(), Handle);
  // ExecuteQuery places the result at its beginning next.
  Driver.Filters().ActivateFilter(Handle, TCursorFilters::TPlacement::CallerPlaces);
}

}  // namespace nimbra
