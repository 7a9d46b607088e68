// Small predicates over the nodes of verified SQL conditions, shared by
// the join tree and the join filters.
#pragma once

#include "engine/expr/exp_token.h"
#include "engine/expr/exp_tree.h"
#include "engine/expr/expr_interfaces.h"
#include "engine/expr/filter_prepare.h"
#include "engine/sql/source_table.h"

namespace nimbra {

inline bool IsComparisonNode(const TExpToken* Token) {
  return Token != nullptr && (Token->TokenType == etBINARY || Token->TokenType == etCOMPARE) &&
         IsCompareOperator(Token->TokenOperator);
}

inline bool IsAndOrNode(const TExpToken* Token) {
  return Token != nullptr && Token->TokenType == etBINARY &&
         (Token->TokenOperator == eoAND || Token->TokenOperator == eoOR);
}

inline bool IsNotNode(const TExpToken* Token) {
  return Token != nullptr && Token->TokenType == etUNARY && Token->TokenOperator == eoNOT;
}

// The source table a resolved column reads; nil for anything else.
inline TSourceTable* ColumnTable(const TExpToken* Field) {
  if (Field == nullptr || Field->DataSource == nullptr) return nullptr;
  return static_cast<TSourceTable*>(Field->DataSource->AsSourceTable());
}

// The table of the first column found in Token (nil without one).
inline TSourceTable* FirstColumnTable(TExpToken* Token) { return ColumnTable(FindFieldExpToken(Token)); }

// An AND (or OR) node in Slot whose operands were examined and LeftMoved /
// RightMoved taken out of it: when either went, the node goes too and Slot
// holds the operand left (nil when none). True when nothing is left.
inline bool CollapseBinaryNode(TExpToken*& Slot, bool LeftMoved, bool RightMoved) {
  if (!LeftMoved && !RightMoved) return false;
  TExpToken* Token = Slot;
  TExpToken* Upper = Token->UpperExpToken;
  TExpToken* Kept = LeftMoved ? Token->RightExpToken : Token->LeftExpToken;
  Token->LeftExpToken = Token->RightExpToken = nullptr;
  FreeExpTokenTree(Token);
  Slot = Kept;
  if (Kept == nullptr) return true;
  Kept->UpperExpToken = Upper;
  return false;
}

// An evaluated Boolean condition holds TRUE.
inline bool IsTrueValue(const TExpToken& Token) {
  return !Token.IsNull && (Token.Value()[0] != 0 || Token.Value()[1] != 0);
}

}  // namespace nimbra
