// The rows of an UPDATE or DELETE over joined tables: a target row is taken
// when some combination of the other tables' rows satisfies the JOIN
// conditions and the WHERE clause. The other tables are walked in nested
// loops (inner joins and comma joins); the first matching combination stays
// in their record buffers, where the SET values read it. Each target row is
// changed at most once.
#include "engine/cursor/data_cursor.h"
#include "engine/expr/exp_evaluate.h"
#include "engine/expr/expression_verifier.h"
#include "engine/expr/node_value.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"

namespace nimbra {

void TDataQuery::VerifyChangeJoins(bool AllowUnknownTypes) {
  TExpressionVerifier& V = Verifier();
  for (const auto& Join : FJoinExpressions) {
    if (Join->FJoinType != jtInner) {
      V.GeneralError(Join->FJoinTokens.get(), "Outer joins in UPDATE and DELETE statements are not supported yet");
    }
    V.SetFieldCallback(this, &TDataQuery::ResolveSourceField);
    V.SetQueryContext(this);
    V.VerifyExpression(Join->FJoinTokens.get(), true, AllowUnknownTypes);
    FQueryStatement->FollowMovedParameters();
  }
}

bool TDataQuery::JoinedRowMatches() {
  const auto Holds = [&](TExpToken* Condition) {
    EvaluateExpression(Condition, nullptr, this, &TDataQuery::GetChangeFieldValue, static_cast<LCID>(FLocaleID));
    return ReadNode<uint16_t>(*Condition) != 0;
  };
  for (const auto& Join : FJoinExpressions) {
    if (!Holds(Join->FJoinTokens.get())) return false;
  }
  return !FHasWhereExpression || Holds(FWhereExpressionTokens.get());
}

bool TDataQuery::FindJoinedMatch(size_t Index) {
  if (Index == FSourceTables.size()) return JoinedRowMatches();
  TSourceTable& Table = *FSourceTables[Index];
  TDataCursor& Cursor = Table.Cursor();
  Cursor.SetToBegin();
  while (Cursor.GetNextRecord(Table.CurRecordBuffer()) == 0) {
    if (FindJoinedMatch(Index + 1)) return true;
  }
  return false;
}

}  // namespace nimbra
