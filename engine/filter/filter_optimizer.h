// TFilterOptimizer: rates a filter or WHERE tree against a cursor's
// indexes: for each node whether an index serves it (OptimizeLevel: olNone
// every record must be read, olPartial an index narrows, olFull an index
// decides), the estimated matching records (OptimizeCount) and the bytes to
// read (OptimizeCost); and rewrites AND chains so that the cheapest
// condition comes first.
//
// Conditions an index serves ("column" is a stored column, or UPPER/LOWER
// of one in a case-insensitive node, served by a NOCASE index):
//   column op constant (=, <>, <, <=, >, >=), column IN (constants),
//   column [NOT] BETWEEN constant AND constant, prefix and case-ignoring
//   string comparisons (etCOMPARE), TEXTSEARCH(constant IN column) = TRUE on
//   a column of the full-text index; AND, OR and NOT of served conditions.
// A constant qualifies only when it is NULL or has the column's data type
// and, for text, fits the column (DataSize - 1 characters): a constant the
// preparation could not convert exactly, or a text longer than the column,
// would be keyed wrongly. Not served: ordering on Bytes columns, BCD, wide
// strings, VarBytes; under a locale other than 0 prefix and case-ignoring
// string conditions (a collation keeps neither together in key order).
// Everything else is olNone and evaluated record by record.
//
// Costs (with CalculateCosts; key_ranges.h has the formulas): a served
// condition costs its index cost; NOT adds the record cost of its operand's
// count; OR sums; AND keeps the cheaper side's index and demotes the other
// (olNone, the cheaper side's count and record cost) when reading the
// cheaper side's records costs less than the other's index. A node without
// a column is olFull at full-scan cost.
//
// Rating switches the cursor's index and restores its position on every
// exit. The cursor's NoIndexOptimization switch rates every node olNone.
#pragma once

#include <cstdint>

#include "engine/expr/exp_token.h"

namespace nimbra {

class TDataCursor;
struct TFieldDefinition;

class TFilterOptimizer {
 public:
  explicit TFilterOptimizer(TDataCursor& Cursor);

  TOptimizeLevel GetExpressionOptimizeLevel(TExpToken* Node, bool CalculateCosts);
  // Whether the costs can change Node's rating or rewrite: only an AND the
  // rating reaches weighs its sides' costs; any other tree rates the same
  // without them (its counts then cost no index descent).
  static bool CostsDecideRating(const TExpToken* Node);
  // True when the tree changed (its root stays the root).
  bool RewriteExpression(TExpToken* Node, bool UseCosts);
  TExpToken* GetSmallestCost(TExpToken* Upper, TExpToken* Node, bool UseCosts);
  static TExpToken* CompareCosts(TExpToken* Left, TExpToken* Right, bool UseCosts);
  // The estimated records of "Field Operator Constant" on the current
  // index (whose first key field is Field's column).
  int32_t GetOptimizationCount(TExpOperator Operator, const TExpToken* Field, const TExpToken* Constant,
                               int32_t PartialLength);

  // The column a served condition keys on: Operand itself (a column), or
  // the argument of UPPER/LOWER(column) when CaseColumn is allowed; nil
  // otherwise.
  static const TExpToken* ColumnOf(const TExpToken* Operand, bool CaseColumn);
  // The stored field of a column node; nil when the table has none.
  const TFieldDefinition* FieldOf(const TExpToken* Column) const;

  // Whether Constant can be keyed for Field (see above); Ordered: the
  // condition needs the key order (not only equality).
  static bool Keyable(const TFieldDefinition& Field, const TExpToken* Constant, bool Ordered);

 private:
  void RateLeaf(TExpToken* Node, bool CalculateCosts, TOptimizeLevel Level, int32_t Count, bool Partial);
  void RateComparison(TExpToken* Node, bool CalculateCosts);
  void RateTextSearch(TExpToken* Node, bool CalculateCosts);
  void RateCompare(TExpToken* Node, bool CalculateCosts);
  void RateExtBinary(TExpToken* Node, bool CalculateCosts);
  void RateAndOr(TExpToken* Node, bool CalculateCosts);
  bool CollatedText(const TFieldDefinition& Field) const;

  TDataCursor& C;
};

}  // namespace nimbra
