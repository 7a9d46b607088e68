// TJoin: the link from a source table to a table read after it (its
// target), with the condition that becomes a filter on the target's cursor.
//
// Orientation: in a column-to-column comparison of the condition the column
// of the earlier table stands left and the target's column right
// (preparation establishes it, FlipJoinTokens turns a condition round).
//
// The join filter: at the first initialisation of an execution the
// condition becomes a filter tree for the target (BuildNextJoinFilter): the
// target's own parts stay conditions of its columns, every part reading
// another table becomes a constant evaluated from that table's current row,
// remembering the expression it came from, so that later initialisations
// only re-bind the constants (ResetFilter) and rebuild the bitmap, served
// from the target's indexes where it can. A constant compared with a target
// column takes the column's type only when every value of the other side
// converts into it exactly (same type at most as large, a narrower integer,
// a 16- or 32-bit integer into a float); otherwise it keeps its own type and
// the comparison runs in the wider type, so 2.5 never matches 2 and a long
// text never matches its first characters.
//
// Ownership: the join owns its condition; the filter tree comes from the
// condition's arena and is the cursor's, and its constants point into the
// condition, so the filter is dropped before the condition goes (the
// destructor, DropJoinFilter).
#pragma once

#include <cstdint>

#include "engine/expr/exp_tree.h"
#include "engine/sql/sql_types.h"

namespace nimbra {

class TDataQuery;
class TSourceTable;

class TJoin {
 public:
  TJoin(TSourceTable* SourceTable, TJoinType JoinType, TSourceTable* TargetTable, TExpToken* JoinTokens);
  TJoin(const TJoin&) = delete;
  TJoin& operator=(const TJoin&) = delete;
  ~TJoin();

  TExpToken* JoinTokens() const { return FJoinTokens.get(); }
  // With NextJoinToken: the join takes JoinType and the condition is ANDed
  // onto its own.
  void AddJoinTokens(TJoinType JoinType, TExpToken* NextJoinToken);
  // Every comparison of the condition with its operands swapped and its
  // operator mirrored (through NOT, AND and OR).
  void FlipJoinTokens();
  // Moves the parts of the condition that do not express the join itself:
  // to the query's WHERE (inner join) or to the target's join scan
  // conditions; nil condition when nothing is left.
  void ReduceJoinExpression();
  // The condition compares a column of ParentTable, or a join of the target
  // depends upon it.
  bool DependsUpon(const TSourceTable* ParentTable) const;
  // A new filter tree for the target from Token (see above); the caller's.
  TExpToken* BuildNextJoinFilter(TExpToken* Token);
  // Builds or re-binds the join filter, then reads the target's first (or,
  // backwards, last) combined row; a LEFT OUTER join is True also when the
  // target has none.
  bool InitializeJoin(TReadDirection Direction = rdForward);
  // Leaves the target's cursor unplaced: the join's first or last read
  // places it.
  void BuildJoinFilter();
  void DropJoinFilter();
  // How well the target's indexes serve Token as a join filter.
  TOptimizeLevel GetConditionOptimizeLevel(TExpToken* Token);
  // The plan lines of the target's join scan conditions, once per run.
  void DescribeScanConditions();
  void ClearScanTokensGenerated() { FScanTokensGenerated = false; }

  TSourceTable* FSourceTable;
  TJoinType FJoinType;
  TSourceTable* FTargetTable;
  int32_t FJoinFilterHandle = 0;
  TOptimizeLevel FJoinOptimizeLevel = olNone;

 private:
  TDataQuery& Query() const;
  // Reduction of one node (Slot points at it); true when it was moved
  // away (Slot then holds what replaces it, nil when nothing).
  bool ReduceCondition(TExpToken*& Slot, bool IsTop, bool InOr);
  // The join type's rule for a node that may move.
  bool ApplyJoinTypeRule(TExpToken*& Slot, bool IsTop, bool InOr);
  bool MoveToScan(TExpToken*& Slot);
  bool ConditionReferences(const TExpToken* Token, const TSourceTable* Table) const;
  // A constant holding Token's current value (typed like TypeOf when that
  // is exact, else its own type), remembering Token.
  TExpToken* CurrentValueConstant(const TExpToken* TypeOf, TExpToken* Token);
  TExpToken* PrepareForTarget(TExpToken* Token);
  TExpToken* BuildComparisonFilter(TExpToken* Token);
  TExpToken* BuildExtBinaryFilter(TExpToken* Token);
  void WriteFilterPlanLines();

  ExpTokenHolder FJoinTokens;
  bool FScanTokensGenerated = false;
};

// A constant holding Token's value over the current rows of Query's tables,
// remembering Token so that a filter reset evaluates it again; typed like
// TypeOf when every value of Token converts into it exactly, else its own
// type.
TExpToken* CurrentValueConstant(TDataQuery& Query, const TExpToken* TypeOf, TExpToken* Token);

// Whether every value of type (Type, Size) converts exactly into
// (TargetType, TargetSize).
bool ConvertsExactly(uint8_t Type, int32_t Size, uint8_t TargetType, int32_t TargetSize);

}  // namespace nimbra
