// Preparation of INSERT, UPDATE and DELETE: the target (the first source
// table, opened writable), the target columns and their values with the
// value types each column accepts, and the WHERE condition.
#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/data_cursor.h"
#include "engine/expr/expression_verifier.h"
#include "engine/sql/data_query.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/update_value_rules.h"
#include "engine/util/field_type_codes.h"

namespace nimbra {

namespace {

// A column token standing for Name of Table, at the table's position.
TExpToken* NewColumnToken(TQueryStatement& Statement, const TSourceTable& Table, const std::string& Name) {
  TExpToken* Token = Statement.Arena().NewToken();
  Token->TokenType = etFIELD;
  Token->SourceAlias = Table.AliasName();
  Token->FieldName = Name;
  Token->TokenLiteral = Name;
  Token->Line = Table.FLine;
  Token->Column = Table.FColumn;
  return Token;
}

// A constant or parameter at the root of a value, which its verification
// (booleans not transformed) leaves as it is.
bool IsVerifiedConstant(const TExpToken& Value) {
  return Value.TokenType == etCONST && Value.UpperExpToken == nullptr;
}

}  // namespace

void TDataQuery::PrepareInsert() {
  OpenSourceTables();
  for (const auto& Table : FSourceTables) Table->InitializeCurRecordBuffer();
  if (!FSubQueries.empty()) AddInsertSelectValues();
  ResolveUpdateFields(true);
  VerifyUpdateValues(true);
  OpenExtraTables();
}

void TDataQuery::PrepareUpdate() {
  OpenSourceTables();
  InitializeRecordBuffers();
  ResolveUpdateFields(false);
  VerifyUpdateValues(true);
  PrepareJoinsAndWhere();
  OpenExtraTables();
}

void TDataQuery::PrepareDelete() {
  OpenSourceTables();
  PrepareJoinsAndWhere();
  OpenExtraTables();
}

void TDataQuery::AddTableUpdateFields(TSourceTable& Table, std::vector<std::unique_ptr<TUpdateField>>& Into) {
  TDataCursor& Cursor = Table.Cursor();
  for (uint16_t Pos = 1; Pos <= Cursor.PhysicalFieldCount(); ++Pos) {
    const TFieldDefinition& Definition = Cursor.GetPhysicalFieldDefinitionByPos(Pos);
    if (Definition.Hidden) continue;
    auto Column = std::make_unique<TUpdateField>(this);
    Column->FFieldName = Definition.FieldName;
    Column->FExpressionTokens.reset(NewColumnToken(*FQueryStatement, Table, Definition.FieldName));
    Into.push_back(std::move(Column));
  }
}

// "*" stands for every visible column of the target in column order.
void TDataQuery::ResolveUpdateFields(bool StarAllowed) {
  TExpressionVerifier& V = Verifier();
  TSourceTable& Target = *MasterSourceTable();
  std::vector<std::unique_ptr<TUpdateField>> Resolved;
  for (auto& Item : FUpdateFields) {
    if (Item->FFieldName == "*" && StarAllowed) {
      AddTableUpdateFields(Target, Resolved);
      continue;
    }
    Resolved.push_back(std::move(Item));
  }
  FUpdateFields = std::move(Resolved);
  for (auto& Item : FUpdateFields) {
    TExpToken* Token = Item->FExpressionTokens.get();
    uint16_t Number = 0;
    TSourceTable* Table = FindSourceTable(Item->FAliasName, Item->FFieldName, Number, false);
    if (Table == nullptr) V.ExpectedTokenTypesError(Token, 1u << etFIELD);
    if (Table != &Target) V.GeneralError(Token, "Only columns from the table being updated can be assigned a value");
    ResolveSourceField(this, Token);
    const TFieldDefinition& Definition = Table->Cursor().GetPhysicalFieldDefinitionByNumber(Number);
    Item->FSourceTable = Table;
    Item->FFieldName = Item->FExpressionLiteral = Definition.FieldName;
    Item->FFieldNum = Number;
    Item->FAliasName = Table->AliasName();
    Item->FDataType = Definition.DataType;
    Item->FSubType = Definition.SubType;
    Item->FDataSize = Definition.DataSize;
    Item->FDataDecimals = Definition.DataDecimals;
    if (Definition.DataType == kTypeBlob) FHasBlobFields = true;
  }
  if (FUpdateValues.size() == FUpdateFields.size()) return;
  const size_t At = FUpdateValues.size() > FUpdateFields.size() ? FUpdateFields.size() - 1 : FUpdateValues.size();
  V.GeneralError(FUpdateFields[At]->FExpressionTokens.get(),
                 "The number of columns must match match the number of values");
}

// A parameter the verification moves below a new node is followed once
// all values are verified, also when one of them fails.
void TDataQuery::VerifyUpdateValues(bool AllowUnknownTypes) {
  TExpressionVerifier& V = Verifier();
  const bool Insert = FQueryType == kStatementInsert;
  const bool VerifyValues = !Insert || FSubQueries.empty();
  V.SetQueryContext(this);
  if (VerifyValues) {
    if (Insert) V.SetFieldCallback(nullptr, nullptr);
    else V.SetFieldCallback(this, &TDataQuery::ResolveSourceField);
  }
  try {
    for (size_t i = 0; i < FUpdateValues.size(); ++i) {
      TExpToken* Value = FUpdateValues[i]->FExpressionTokens.get();
      if (VerifyValues && !IsVerifiedConstant(*Value)) V.VerifyExpression(Value, false, AllowUnknownTypes);
      VerifyUpdateValueType(*FUpdateFields[i]->FExpressionTokens.get(), *FUpdateValues[i]->FExpressionTokens.get(),
                            AllowUnknownTypes);
    }
  } catch (...) {
    if (VerifyValues) FQueryStatement->FollowMovedParameters();
    throw;
  }
  if (VerifyValues) FQueryStatement->FollowMovedParameters();
}

// A date or time text given for a date or time column becomes that type;
// then the column must accept the value's type.
void TDataQuery::VerifyUpdateValueType(const TExpToken& Column, TExpToken& Value, bool AllowUnknownTypes) {
  TExpressionVerifier& V = Verifier();
  V.VerifyDateTimeLiteral(&Column, &Value);
  const TTypeRef ColumnType{Column.DataType, Column.SubType};
  if (!UpdateValueAccepted(ColumnType, {Value.DataType, Value.SubType}, AllowUnknownTypes)) {
    V.ExpectedTypesError(&Value, UpdateValueTypes(ColumnType));
  }
}

// One value per visible result column of the SELECT: a column token that
// reads the column from the SELECT's result row.
void TDataQuery::AddInsertSelectValues() {
  TDataQuery& Select = *FSubQueries.front();
  for (const auto& Field : Select.FResultFields) {
    if (Field->FIsHidden) continue;
    auto Value = std::make_unique<TUpdateValue>(this);
    Value->FExpressionLiteral = Field->FExpressionLiteral;
    TExpToken* Token = FQueryStatement->Arena().NewToken();
    Token->TokenType = etFIELD;
    Token->SourceObject = &Select;
    Token->SourceAlias = Field->FAliasName;
    Token->FieldName = Token->TokenLiteral = Field->FResultName;
    Token->FieldNumber = Field->FResultNum;
    Token->DataType = Field->FResultDataType;
    Token->SubType = Field->FResultSubType;
    Token->SetDataSize(Field->FResultDataSize);
    Token->DataDecimals = Field->FResultDataDecimals;
    if (const TExpToken* Written = Field->FExpressionTokens.get()) {
      Token->Line = Written->Line;
      Token->Column = Written->Column;
    }
    Value->FExpressionTokens.reset(Token);
    FUpdateValues.push_back(std::move(Value));
  }
}

}  // namespace nimbra
