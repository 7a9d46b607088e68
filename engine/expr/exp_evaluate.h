// The evaluator: computes an expression tree for one record.
//
// Evaluation is bottom-up and recomputes every node on every call; each
// node's value buffer receives its result and IsNull says whether it is
// NULL. The tree must have been typed by the verifier (or arrive packed and
// pass CheckExpTokenTree); every value access is bounded (node_value.h), so
// sizes carried by a received tree never make it touch memory outside a
// buffer.
//
// NULL logic is two-valued: comparisons give TRUE or FALSE (NULL = NULL is
// TRUE, NULL >= NULL TRUE, NULL > x FALSE, one NULL operand of = FALSE and
// of <> TRUE); text operands of <, >, <=, >= and of + are taken as they
// stand; arithmetic with a NULL operand is NULL; NOT, AND, OR and IF follow
// the value word, not the NULL flag. AND and OR stop when the left operand
// decides; IN stops at its first matching member.
//
// Errors: an infinite Float result raises plat::EOverflow, a NaN
// plat::EInvalidOp, a currency result outside its range plat::EOverflow, an
// integer result outside its type's range (also a date moved outside the
// day numbers) plat::EOverflow "Integer overflow", never a wrapped value; a
// text result beyond kMaxExpValueSize raises engine error 11016; division
// and MOD by zero give NULL. A column met without a field callback raises
// engine error 11949. Errors of the field callback, of a sub-select and of
// the cursor's text search pass through unchanged.
//
// The per-row path allocates nothing once value buffers have grown to the
// sizes the rows need (custom functions allocate per call).
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/expr/exp_token.h"
#include "engine/expr/expr_interfaces.h"
#include "engine/util/locale_compare.h"

namespace nimbra {

struct TEvaluateContext {
  const void* RecordBuffer = nullptr;
  void* ClientData = nullptr;
  pEvaluateFieldCallback FieldCallback = nullptr;
  LCID LocaleID = 0;
};

void EvaluateExpression(TExpToken* Token, const void* RecordBuffer, void* ClientData,
                        pEvaluateFieldCallback FieldCallback, LCID LocaleID);
void EvaluateNode(TExpToken* Token, const TEvaluateContext& Context);

void EvaluateUnaryOperator(TExpOperator Operator, TExpToken& Operand, TExpToken& Result);
// The operands are evaluated; writes Result's value and, for arithmetic,
// its NULL flag.
void EvaluateBinaryOperator(TExpOperator Operator, TExpToken& Left, TExpToken& Right,
                            TExpToken& Result, LCID LocaleID);
// = and <> of a prepared comparison whose left operand is text; PartialLength
// 0 compares the whole texts. Other operators write nothing.
void EvaluateStringComparison(TExpOperator Operator, int32_t PartialLength, bool CaseInsensitive,
                              LCID LocaleID, TExpToken& Result, TExpToken& Right, TExpToken& Left);

// The etFUNC part of the walk (exp_functions.cpp).
void EvaluateFunction(TExpToken& Token, const TEvaluateContext& Context);
// Fills Result (Integer) with the date or time part its operator names.
void EvaluateExtract(const TExpToken& Source, TExpToken& Result);
void EvaluateCustomFunction(TExpToken& Token, const TEvaluateContext& Context);

// eoSUM, eoRUNSUM, eoAVG, eoSTDDEV, eoMIN, eoMAX, eoCOUNT, eoLIST by name
// (case ignored); eoNOTDEFINED otherwise.
TExpOperator AggregateOperatorByName(std::string_view Name);

// The node's text, zero-terminated inside its own buffer (a zero is put
// right after the value when the value has none).
const char* NodeCString(TExpToken& Node);

// Raises engine error 11016 when a value of Size bytes may not be made.
void CheckValueSize(int64_t Size);

// Floats: plat::EOverflow when infinite, plat::EInvalidOp when NaN.
double CheckedFloat(long double Value);

}  // namespace nimbra
