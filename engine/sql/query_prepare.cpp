// Preparation of a query: the order of the steps per statement type, the
// source tables, ORDER BY resolution and the existing-index search, WHERE
// verification and the live-or-canned decision.
#include <string>

#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/database_rights.h"
#include "engine/core/data_table.h"
#include "engine/cursor/data_cursor.h"
#include "engine/expr/expression_verifier.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/source_table.h"
#include "engine/storage/index_records.h"
#include "engine/util/field_type_codes.h"
#include "engine/util/paths.h"

namespace nimbra {

namespace {

constexpr size_t kMaxOrderByColumns = 1024;
constexpr size_t kMaxOrderByIndexColumns = 127;  // the result's primary key holds them and the record ID

// The main query's live result is its driver cursor flagged as a result
// set. On a source table that makes the cursor a client-visible user of the
// shared table, which the cursor's close as a result set gives back; a
// server sends a table's static information to its first such user only.
void MakeLiveResult(TDataCursor& Driver) {
  Driver.SetResultSet(true);
  if (Driver.SourceTable()) Driver.DataTable().IncClientUseCount();
}

}  // namespace

void TDataQuery::PrepareQuery() {
  for (const auto& Query : FSubQueries) Query->PrepareQuery();
  for (const auto& Query : FMergeQueries) Query->PrepareQuery();
  switch (FQueryType) {
    case kStatementSelect: PrepareSelect(); break;
    case kStatementInsert: PrepareInsert(); break;
    case kStatementUpdate: PrepareUpdate(); break;
    case kStatementDelete: PrepareDelete(); break;
    case kStatementCreateTable: PrepareCreateTable(); break;
    case kStatementAlterTable: PrepareAlterTable(); break;
    case kStatementCreateIndex: PrepareCreateIndex(); break;
    default:
      if (FQueryType < kStatementStartTransaction) OpenTargetCursor();
      if (FQueryType == kStatementRenameTable) CheckNewTableName();
      break;
  }
}

// A table is renamed inside its database. On a server session a path part
// of the new name is a database name like any other: it must be a database
// the user may rename in, and the table's own.
void TDataQuery::CheckNewTableName() {
  TDataSession& Session = DataSession();
  const std::string NewName = ConvertPathDelimiters(FNewResultTableName);
  if (!Session.IsServer() || !ContainsPath(NewName)) return;
  TDataDirectory* Named = OpenNamedDatabase(Session, DatabasePartOf(NewName, true));
  const bool Own = Named->Directory() == FResultDataDirectory->Directory();
  try {
    Session.DoCheckRights(Named, drRename);
  } catch (...) {
    Session.CloseDataDirectory(Named, false);
    throw;
  }
  Session.CloseDataDirectory(Named, false);
  if (!Own) ExecuteError("The table " + FResultTableName + " cannot be renamed into another database");
}

void TDataQuery::OpenExtraTables() {
  for (const auto& Table : FExtraTables) {
    if (!Table->IsOpen()) Table->Open(false);
  }
}

void TDataQuery::OpenSourceTables() {
  for (const auto& Table : FSourceTables) Table->Open(FWantLiveResult);
  uint16_t JoinOrder = 1;
  for (const auto& Table : FSourceTables) Table->FJoinOrder = JoinOrder++;
  if (!FLocaleIDSet && !FSourceTables.empty()) {
    FLocaleID = static_cast<int32_t>(FSourceTables.front()->Cursor().LocaleID());
  }
}

void TDataQuery::PrepareSelect() {
  if (FIdentityOnly) {
    CreateResultTable();
    return;
  }
  if (FDistinctResult && !FGroupByFields.empty()) FDistinctResult = false;
  OpenSourceTables();
  PrepareResultFields();
  if (FDistinctResult) CheckDistinctFields();
  if (FGroupByFields.empty()) {
    if (FHasHavingExpression) {
      Verifier().GeneralError(FHavingExpressionTokens.get(),
                              "A GROUP BY clause must exist in order to use the HAVING clause");
    }
    FSingleRowResult = IsSingleRowResult();
    if (FSingleRowResult) FGroupedResult = true;
    FSimpleFunctionResult = FSingleRowResult && IsSimpleFunctionResult();
  }
  if (FOrderedResult) ResolveOrderByFields();
  FindOrderByIndex();
  if (CanUseLiveResult()) {
    FInPlaceResult = FLiveResult = true;
    if (FHasWhereExpression) VerifyWhereConditions(true);
    TDataCursor& Driver = MasterSourceTable()->Cursor();
    if (FParentQuery == nullptr) MakeLiveResult(Driver);
    OpenExtraTables();
    MapLiveResultFields();
    FResultTable = &Driver;
    FResultTable->SetIndexPos(FSubSelectType == stSubSelect || FMergeType != mtNone ? kNoIndexPos : FOrderByIndexPos);
    return;
  }
  FLiveResult = FInPlaceResult = false;
  if (FTopRows < 0) FOrderByExistingIndex = false;
  PrepareJoinsAndWhere();
  // The driver may have changed; TOP keeps an order an index serves.
  if (FTopRows >= 0) FindOrderByIndex();
  if (FHasHavingExpression) PrepareHaving();
  if (!FGroupByFields.empty()) ResolveGroupByFields();
  // Made once here and emptied per execution.
  CreateResultTable();
  OpenExtraTables();
}

void TDataQuery::VerifyWhereConditions(bool AllowUnknownTypes) {
  TExpressionVerifier& Verifier = this->Verifier();
  Verifier.SetFieldCallback(this, &TDataQuery::ResolveSourceField);
  Verifier.SetQueryContext(this);
  Verifier.VerifyExpression(FWhereExpressionTokens.get(), true, AllowUnknownTypes);
  FQueryStatement->FollowMovedParameters();
}

void TDataQuery::ResolveOrderByFields() {
  TExpressionVerifier& Verifier = this->Verifier();
  for (size_t i = 0; i < FOrderByFields.size(); ++i) {
    TOrderByField& Item = *FOrderByFields[i];
    const TExpToken* Token = Item.FExpressionTokens.get();
    if (i == kMaxOrderByColumns) {
      Verifier.GeneralError(Token, "Maximum number of ORDER BY columns (1024) exceeded");
    }
    if (i == kMaxOrderByIndexColumns) {
      Verifier.GeneralError(Token, "Maximum number of ORDER BY columns (127) exceeded");
    }
    TResultField* Field = nullptr;
    if (Item.FFieldName.empty()) {
      if (Item.FFieldNum < 1 || Item.FFieldNum > FResultFields.size()) {
        Verifier.ExpectedExpressionError(Token, "column number");
      }
      Field = FResultFields[Item.FFieldNum - 1].get();
      if (Field->FResultDataType == kTypeBlob) Verifier.GeneralError(Token, "Invalid ORDER BY BLOB column number");
      continue;
    }
    Field = FindResultField(Item);
    if (Field == nullptr) Verifier.ExpectedExpressionError(Token, "column name");
    if (Field->FResultDataType == kTypeBlob) Verifier.GeneralError(Token, "Invalid ORDER BY BLOB column name");
    Item.FFieldNum = Field->FResultNum;
  }
}

TResultField* TDataQuery::FindResultField(const TClauseColumn& Item, bool AggregatesByColumn) const {
  for (const auto& Candidate : FResultFields) {
    const bool ByColumn = (AggregatesByColumn || Candidate->FCalculationType == rcNone) && !Candidate->FIsExpression &&
                          SameTextIgnoreCase(Candidate->FieldName(), Item.FFieldName) &&
                          (Item.FAliasName.empty() || SameTextIgnoreCase(Candidate->FAliasName, Item.FAliasName));
    const bool ByName = Item.FAliasName.empty() && SameTextIgnoreCase(Candidate->FResultName, Item.FFieldName);
    if (ByColumn || ByName) return Candidate.get();
  }
  return nullptr;
}

void TDataQuery::FindOrderByIndex() {
  FOrderByContainsExpressions = FOrderByExistingIndex = false;
  FOrderByIndexPos = 0;
  if (!FOrderedResult || FSourceTables.empty() || !FMergeQueries.empty() ||
      FOrderByFields.size() > kMaxKeyFields) {
    return;
  }
  TSourceTable* Driver = MasterSourceTable();
  TIndexDefinition Wanted;
  for (const auto& Item : FOrderByFields) {
    const TResultField& Field = *FResultFields[Item->FFieldNum - 1];
    if (Field.FIsExpression || Field.FCalculationType != rcNone) FOrderByContainsExpressions = true;
    if (Field.FSourceTable != Driver || FOrderByContainsExpressions) return;
    Wanted.KeyDescendingFields[Wanted.KeyFieldCount] = Item->FDescending;
    Wanted.KeyDescending = Wanted.KeyDescending || Item->FDescending;
    Wanted.KeyFields[Wanted.KeyFieldCount++] = Field.FFieldNum;
  }
  Wanted.KeyCaseInsensitive = FOrderByCaseInsensitive;
  TDataCursor& Cursor = Driver->Cursor();
  for (uint8_t Pos = 0; Pos <= Cursor.IndexCount(); ++Pos) {
    const TIndexDefinition* Existing = Cursor.GetIndexDefinition(Pos);
    if (Existing == nullptr) continue;
    if (Cursor.CompareIndexDefinitions(Wanted, *Existing, true, !FAutoOrderedResult)) {
      FOrderByExistingIndex = true;
      FOrderByIndexPos = Pos;
      return;
    }
  }
}

}  // namespace nimbra
