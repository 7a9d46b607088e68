// Filter preparation and the small tree routines of the SQL optimiser.
//
// PrepareFilterExpression makes the tree a filter or a SQL condition
// actually evaluates: subtrees that reference no column are evaluated once
// and replaced by constants of the compared column's type, and comparisons
// with a text prefix (Name = 'abc*' in a filter, Name LIKE 'abc%') become
// prepared comparisons of the first characters (etCOMPARE with
// PartialLength). Prepared and unprepared evaluation agree on every row:
//   - a constant whose conversion to the column's type is not exact
//     (clipped, or a fraction or digits lost) is not folded to that type; the
//     comparison keeps the constant and compares in the wider type;
//   - LIKE '%' (only "%") stays a LIKE, so it never matches NULL;
//   - a LIKE prefix with escapes keeps the literal text the pattern stands
//     for (ab\%% with "\" as escape compares "ab%").
// Filters keep their own rules: = '*' matches every record, NULL included,
// and <> '*' none; CaseInsensitive compares ignoring case.
//
// The new tree comes from Token's arena and is the caller's; Token's tree
// is not changed. Errors of the folding evaluation leave the routine with
// the partly built tree already released.
#pragma once

#include <string_view>

#include "engine/expr/exp_token.h"
#include "engine/expr/expr_interfaces.h"
#include "engine/util/locale_compare.h"

namespace nimbra {

TExpToken* PrepareFilterExpression(TExpToken* Token, void* ClientData,
                                   pEvaluateFieldCallback FieldCallback, LCID LocaleID,
                                   bool CaseInsensitive, bool NoPartialCompare);

// A new etCONST node holding Token's value converted to TargetToken's type
// (ConvertConstantValue; InvalidValue set when it clipped). A String value,
// or one already of the target's type, keeps its own type.
TExpToken* EvaluateAsConstant(const TExpToken* TargetToken, TExpToken* Token,
                              const void* RecordBuffer, void* ClientData,
                              pEvaluateFieldCallback FieldCallback, LCID LocaleID);

// True when Text's only wildcards W form a non-empty run at its end (a W
// preceded by the escape E is literal); see the header of the source file.
bool HasOnlyTrailingWildcard(std::string_view Text, char Wildcard, char Escape);

// eoGT <-> eoLT, eoGE <-> eoLE; others unchanged.
TExpOperator ReverseCompareOperator(const TExpToken* Token);
TExpToken* SwapOperands(TExpToken* Token);
// a < b becomes b > a.
TExpToken* ReverseComparison(TExpToken* Token);
// Exchanges the places of A and B in their parents (both must have one).
void SwapExpTokens(TExpToken* A, TExpToken* B);
// Root := Token when Root is nil, else a new AND node over Root and Token.
void AndExpTokens(TExpToken*& Root, TExpToken* Token);

bool ContainsNotOperator(const TExpToken* Token);
bool ContainsField(const TExpToken* Token);
bool ContainsNonAggregateField(const TExpToken* Token);
bool ContainsConstant(const TExpToken* Token);
bool ContainsTextSearch(const TExpToken* Token);
bool ContainsAggregate(const TExpToken* Token);
// The first etFIELD node in search order; nil when there is none.
TExpToken* FindFieldExpToken(TExpToken* Token);

}  // namespace nimbra
