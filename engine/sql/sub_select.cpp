// IN and NOT IN sub-selects. The sub-select runs once, before the query
// that reads it, into its result (canned, or live on its driver cursor).
// For each row of the outer query the condition becomes a filter on that
// result, "column = the outer value of this row": built at the first row,
// only re-bound and rebuilt at the later ones. IN holds when the filtered
// result has a row, NOT IN when it has none.
#include <string>

#include "engine/cursor/cursor_filters.h"
#include "engine/cursor/data_cursor.h"
#include "engine/expr/exp_text.h"
#include "engine/expr/filter_prepare.h"
#include "engine/filter/expression_filter.h"
#include "engine/sql/data_query.h"
#include "engine/sql/join.h"
#include "engine/sql/query_statement.h"
#include "engine/storage/data_records.h"
#include "engine/util/field_type_codes.h"

namespace nimbra {

void TDataQuery::BuildSubSelectFilter(TExpToken* Node) {
  TDataCursor& Result = *FResultTable;
  TDataQuery& Outer = FParentQuery != nullptr ? *FParentQuery : *this;
  if (FSubSelectFilterHandle != 0) {
    ResetFilter(Result, FSubSelectFilterHandle, nullptr, &Outer, &TDataQuery::GetSourceFieldValue,
                static_cast<LCID>(Outer.FLocaleID));
    return;
  }
  TExpToken* Tree = BuildSubSelectExpression(Node);
  FSubSelectFilterHandle = AddFilter(Result, {.ClientData = &Result, .NextToken = Tree, .FreeTokens = true,
                                              .UseExisting = true, .CalculateCosts = true});
  WriteSubQueryExecution(Node, FSubSelectFilterHandle);
  Result.Filters().ActivateFilter(FSubSelectFilterHandle);
}

// The result column: on a live result the driver's stored column, on a
// canned one the result table's first column.
TExpToken* TDataQuery::SubSelectColumnToken(TExpToken* Like) {
  const TResultField& Field = *FResultFields.front();
  const uint16_t Number = FInPlaceResult ? Field.FFieldNum : Field.FResultNum;
  const TFieldDefinition& Definition = FResultTable->GetPhysicalFieldDefinitionByNumber(Number);
  TExpToken* Column = Like->Arena()->NewToken();
  Column->TokenType = etFIELD;
  Column->FieldName = Column->TokenLiteral = Definition.FieldName;
  Column->FieldNumber = Number;
  Column->DataType = Definition.DataType;
  Column->SubType = Definition.SubType;
  Column->SetDataSize(Definition.DataSize);
  Column->DataDecimals = Definition.DataDecimals;
  return Column;
}

TExpToken* TDataQuery::BuildSubSelectExpression(TExpToken* Node) {
  TExpToken* OuterValue = Node->GetArgumentExpToken(0);
  ExpTokenHolder Column(SubSelectColumnToken(Node));
  TDataQuery& Outer = FParentQuery != nullptr ? *FParentQuery : *this;
  TExpToken* Value = CurrentValueConstant(Outer, Column.get(), OuterValue);
  TExpToken* Equal = Node->Arena()->NewToken();
  Equal->TokenType = etBINARY;
  Equal->TokenOperator = eoEQ;
  Equal->TokenLiteral = "=";
  Equal->DataType = kTypeBoolean;
  Equal->SetDataSize(2);
  const TExpToken* Selected = FResultFields.front()->FExpressionTokens.get();
  Equal->CaseInsensitive = IsCaseFunctionOfField(OuterValue) && IsCaseFunctionOfField(Selected) &&
                           OuterValue->TokenOperator == Selected->TokenOperator;
  Equal->LeftExpToken = Column.release();
  Equal->RightExpToken = Value;
  Equal->LeftExpToken->UpperExpToken = Equal;
  Value->UpperExpToken = Equal;
  return Equal;
}

void TDataQuery::WriteSubQueryExecution(const TExpToken* Node, int32_t FilterHandle) {
  if (!PlanOn()) return;
  const auto& Filter = static_cast<const TExpressionFilter&>(FResultTable->Filters().FindFilter(FilterHandle));
  AddPlanTitle("Sub-Query Execution");
  AddPlanLine("The expression:");
  AddPlanLine("");
  AddPlanLine(ExpTokenToText(Node));
  AddPlanLine("");
  AddPlanLine(std::string(Filter.Rewritten() ? "has been rewritten and is " : "is ") +
              OptimizeLevelToStr(Filter.OptimizeLevel()) + " and is estimated to cost " +
              std::to_string(Filter.FilterTokens()->OptimizeCost) + " bytes per candidate row");
  AddPlanLine("");
}

void TDataQuery::DropSubSelectFilter() {
  const int32_t Handle = FSubSelectFilterHandle;
  FSubSelectFilterHandle = 0;
  if (Handle == 0 || FResultTable == nullptr || FInPlaceResult) return;
  FResultTable->Filters().DropFilter(Handle);
}

}  // namespace nimbra
