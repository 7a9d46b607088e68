/*
 * Turns the value of an expression tree into a column's stored bytes, and turns aggregate calls
 * into references to result columns. Evaluate runs the tree over one record, which leaves the
 * value in the tree's root token, and StoreExpressionValue then copies it from there. As the tree
 * holds its own result, each evaluation replaces the one before.
 */
#include "engine/sql/result_expression.h"

#include <algorithm>
#include <cstring>

#include "engine/cursor/data_cursor.h"
#include "engine/expr/constant_list.h"
#include "engine/expr/exp_evaluate.h"
#include "engine/expr/exp_tree.h"
#include "engine/filter/expression_filter.h"
#include "engine/sql/query_records.h"
#include "engine/storage/data_records.h"
#include "engine/util/field_type_codes.h"

namespace nimbra {

void StoreExpressionValue(const TExpToken& Tree, const TFieldDefinition& Definition, std::vector<uint8_t>& Value) {
  const size_t Size = Definition.DataSize;
  Value.assign(Size + 1u, 0);
  if (Tree.IsNull) return;
  std::memcpy(Value.data(), Tree.Value(), std::min<size_t>(static_cast<size_t>(std::max(Tree.DataSize(), 0)), Size));
  // The buffer starts zeroed, so short values are padded. With DataSize 4, "abcdef" is copied as
  // "abcd" and ends as "abc".
  if (Definition.DataType == kTypeString && Size > 0) Value[Size - 1] = 0;
}

void MakeResultColumnToken(TExpToken& Call, const TResultField& Column) {
  for (int32_t i = 0; i < Call.ArgumentCount(); ++i) {
    TExpToken* Argument = Call.GetArgumentExpToken(i);
    FreeExpTokenTree(Argument);
  }
  // The argument trees are already freed, so their pointers must go.
  Call.ClearArguments();
  Call.TakeConstantList();
  Call.TokenType = etFIELD;
  Call.TokenOperator = eoNOTDEFINED;
  Call.TokenLiteral = Column.FExpressionLiteral;
  Call.FieldName = Column.FResultName;
  Call.SourceAlias.clear();
  Call.DataSource = nullptr;
  Call.FieldNumber = Column.FResultNum;
}

TResultExpression::TResultExpression(TDataCursor& Cursor, TExpToken* Tree, const TFieldDefinition& Definition)
    : FCursor(Cursor), FTree(Tree), FDataType(Definition.DataType), FDataSize(Definition.DataSize) {}

void TResultExpression::Evaluate(TFieldValues& Values, LCID LocaleID, std::vector<uint8_t>& Result, bool& IsNull) {
  EvaluateExpression(FTree, Values.RecordBuffer(), &FCursor, GetFilterFieldValue, LocaleID);
  TFieldDefinition Definition;
  Definition.DataType = FDataType;
  Definition.DataSize = FDataSize;
  StoreExpressionValue(*FTree, Definition, Result);
  // Drops the spare byte StoreExpressionValue adds.
  Result.resize(FDataSize);
  IsNull = FTree->IsNull;
}

}  // namespace nimbra
