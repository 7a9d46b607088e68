#pragma once

// How two compared values stand to each other, and whether a comparison
// operator passes for that standing. Shared by the expression evaluator and
// the compiled record conditions so both decide alike.

#include <cstdint>

#include "engine/expr/exp_types.h"

namespace nimbra {

// Unequal: the values differ but have no order (Booleans, bytes).
// None: the values cannot be compared at all.
enum class TCompareOrder : uint8_t { Less, Equal, Greater, Unequal, None };

template <class T>
TCompareOrder CompareOrderOf(T A, T B) {
  return A < B ? TCompareOrder::Less : (B < A ? TCompareOrder::Greater : TCompareOrder::Equal);
}

// A NULL compares equal to a NULL only and has no order against a value.
inline TCompareOrder NullCompareOrder(bool BothNull) {
  return BothNull ? TCompareOrder::Equal : TCompareOrder::Unequal;
}

inline bool ComparisonPasses(TExpOperator Operator, TCompareOrder Order) {
  switch (Operator) {
    case eoEQ: return Order == TCompareOrder::Equal;
    case eoNE: return Order != TCompareOrder::Equal;
    case eoGT: return Order == TCompareOrder::Greater;
    case eoLT: return Order == TCompareOrder::Less;
    case eoGE: return Order == TCompareOrder::Greater || Order == TCompareOrder::Equal;
    case eoLE: return Order == TCompareOrder::Less || Order == TCompareOrder::Equal;
    default: return false;
  }
}

}  // namespace nimbra
