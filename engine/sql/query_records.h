// The clause records of a query object: select-list items and result
// columns, INSERT/UPDATE targets and values, ORDER BY and GROUP BY items and
// the JOIN clauses as written.
//
// Each record keeps a back pointer to the query that owns it (not owned) and
// owns the expression trees it holds; they are freed with it. Trees come
// from the statement's arena, which outlives every query object.
#pragma once

#include <cstdint>
#include <string>

#include "engine/expr/exp_tree.h"
#include "engine/sql/sql_types.h"

namespace nimbra {

class TDataQuery;
class TSourceTable;
struct TFieldDefinition;

// One select-list item; preparation turns it into a result column.
class TResultField {
 public:
  explicit TResultField(TDataQuery* Owner) : FDataQuery(Owner) {}
  TResultField(const TResultField&) = delete;
  TResultField& operator=(const TResultField&) = delete;

  const std::string& FieldName() const { return FFieldName; }
  // Definition takes the result column's type: data type and subtype, a
  // string's length (size - 1), a bytes length (size), BCD decimals.
  void ApplyResultType(TFieldDefinition& Definition) const;
  // A new name also becomes the result name while that is empty, unless it
  // is "*".
  void SetFieldName(std::string_view Value);

  TDataQuery* FDataQuery;
  TSourceTable* FSourceTable = nullptr;
  uint16_t FFieldNum = 0;
  std::string FAliasName;
  uint8_t FDataType = 0;
  uint8_t FSubType = 0;
  uint16_t FDataSize = 0;
  uint8_t FDataDecimals = 0;
  std::string FResultName;
  bool FAutoResultName = true;
  uint16_t FResultNum = 0;
  uint8_t FResultDataType = 0;
  uint8_t FResultSubType = 0;
  uint16_t FResultDataSize = 0;
  uint8_t FResultDataDecimals = 0;
  bool FIsExpression = false;
  TResultCalculation FCalculationType = rcNone;
  uint16_t FCountNum = 0;
  uint16_t FSumNum = 0;
  bool FCountAll = false;
  std::string FListSeparator;
  bool FIsHidden = false;
  bool FIsAggregateExpression = false;
  std::string FExpressionLiteral;
  ExpTokenHolder FExpressionTokens;
  std::string FResultExpressionLiteral;
  ExpTokenHolder FResultExpressionTokens;

 private:
  std::string FFieldName;
};

// A column of an INSERT column list or an UPDATE SET target.
class TUpdateField {
 public:
  explicit TUpdateField(TDataQuery* Owner) : FDataQuery(Owner) {}
  TUpdateField(const TUpdateField&) = delete;
  TUpdateField& operator=(const TUpdateField&) = delete;

  TDataQuery* FDataQuery;
  TSourceTable* FSourceTable = nullptr;
  std::string FFieldName;
  uint16_t FFieldNum = 0;
  std::string FAliasName;
  uint8_t FDataType = 0;
  uint8_t FSubType = 0;
  uint16_t FDataSize = 0;
  uint8_t FDataDecimals = 0;
  std::string FExpressionLiteral;
  ExpTokenHolder FExpressionTokens;
};

// A value of INSERT VALUES or UPDATE SET.
class TUpdateValue {
 public:
  explicit TUpdateValue(TDataQuery* Owner) : FDataQuery(Owner) {}
  TUpdateValue(const TUpdateValue&) = delete;
  TUpdateValue& operator=(const TUpdateValue&) = delete;

  TDataQuery* FDataQuery;
  std::string FExpressionLiteral;
  ExpTokenHolder FExpressionTokens;
};

// A column written in a GROUP BY or ORDER BY list: a column (FFieldName,
// FAliasName) or a 1-based result column number (FFieldNum).
class TClauseColumn {
 public:
  explicit TClauseColumn(TDataQuery* Owner) : FDataQuery(Owner) {}
  TClauseColumn(const TClauseColumn&) = delete;
  TClauseColumn& operator=(const TClauseColumn&) = delete;

  TDataQuery* FDataQuery;
  std::string FFieldName;
  std::string FAliasName;
  uint16_t FFieldNum = 0;
  std::string FExpressionLiteral;
  ExpTokenHolder FExpressionTokens;
};

class TGroupByField : public TClauseColumn {
 public:
  using TClauseColumn::TClauseColumn;
};

class TOrderByField : public TClauseColumn {
 public:
  using TClauseColumn::TClauseColumn;
  bool FDescending = false;
};

// A JOIN clause as written: its type, the table it joins and its ON
// condition (owned).
class TJoinExpression {
 public:
  TJoinExpression(TDataQuery* Owner, TJoinType JoinType, TExpToken* JoinTokens, TSourceTable* TargetTable)
      : FDataQuery(Owner), FJoinType(JoinType), FTargetTable(TargetTable), FJoinTokens(JoinTokens) {}
  TJoinExpression(const TJoinExpression&) = delete;
  TJoinExpression& operator=(const TJoinExpression&) = delete;

  TDataQuery* FDataQuery;
  TJoinType FJoinType;
  TSourceTable* FTargetTable;
  ExpTokenHolder FJoinTokens;
};

}  // namespace nimbra
