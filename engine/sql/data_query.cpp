/*
 * Creates and tears down a query and the parts it owns, and passes requests for services on to its
 * statement. Sub-queries, merged queries and extra tables are held by unique_ptr in the query's
 * lists, and callers receive plain pointers that stay valid while the query lives. The destructor
 * fixes the order in which these parts go, because some of them point into others.
 */
#include "engine/sql/data_query.h"

#include "engine/core/data_directory.h"
#include "engine/cursor/data_cursor.h"
#include "engine/storage/data_records.h"
#include "engine/storage/index_records.h"
#include "engine/expr/expression_parser.h"
#include "engine/expr/expression_verifier.h"
#include "engine/filter/filter_bitmap_builder.h"
#include "engine/sql/query_statement.h"

namespace nimbra {

namespace {

// Pops from the back because a vector's own clearing does not promise an order of destruction.
template <typename T>
void FreeLastToFirst(std::vector<T>& List) {
  while (!List.empty()) List.pop_back();
}

}  // namespace

TDataQuery::TDataQuery(TQueryStatement* Owner) : FQueryStatement(Owner) {}

TDataQuery::~TDataQuery() {
  // Joins drop their filters on the target cursors first.
  for (const auto& Table : FSourceTables) Table->FreeJoins();
  FreeLastToFirst(FSourceTables);
  FreeLastToFirst(FExtraTables);
  FreeLastToFirst(FJoinExpressions);
  FreeResultTable();
  // These pointers refer to items of FResultFields, so they are dropped before the items are
  // freed.
  FHiddenResultFields.clear();
  FreeLastToFirst(FResultFields);
  FreeLastToFirst(FUpdateFields);
  FreeLastToFirst(FUpdateValues);
  FreeLastToFirst(FOrderByFields);
  FreeLastToFirst(FGroupByFields);
  FWhereExpressionTokens.reset(nullptr);
  FHavingExpressionTokens.reset(nullptr);
  FScanExpressionTokens.reset(nullptr);
  FTempScanExpressionTokens.reset(nullptr);
  ForgetCompiledTempScan();
  FreeLastToFirst(FSubQueries);
  FreeLastToFirst(FMergeQueries);
}

// The plain pointer is taken before ownership moves into FSubQueries. It survives growth of that
// list, which moves the owning pointers and not the queries.
ExprQuery* TDataQuery::AddSubSelect() {
  auto Query = std::make_unique<TDataQuery>(FQueryStatement);
  Query->FSubSelectType = stSubSelect;
  Query->FWantLiveResult = true;
  TDataQuery* Result = Query.get();
  AddSubQuery(std::move(Query));
  return Result;
}

ExprSourceTable* TDataQuery::AddExtraTable() {
  FExtraTables.push_back(std::make_unique<TSourceTable>(this));
  return FExtraTables.back().get();
}

TDataDirectory& TDataQuery::DataDirectory() const { return FQueryStatement->DataDirectory(); }

TDataSession& TDataQuery::DataSession() const { return FQueryStatement->DataSession(); }

TExpressionParser& TDataQuery::Parser() const { return *FQueryStatement->ExpressionParser(); }

TExpressionVerifier& TDataQuery::Verifier() const { return *FQueryStatement->ExpressionVerifier(); }

void TDataQuery::ExecuteError(std::string_view Message) const { FQueryStatement->ExecuteError(Message); }

void TDataQuery::AddSubQuery(std::unique_ptr<TDataQuery> Query) { FSubQueries.push_back(std::move(Query)); }

void TDataQuery::AddMergeQuery(std::unique_ptr<TDataQuery> Query) { FMergeQueries.push_back(std::move(Query)); }

}  // namespace nimbra
