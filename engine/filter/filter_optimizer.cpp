/*
 * Rates the nodes of a condition tree by how well an index can serve them, and reorders AND chains
 * so that the best served condition comes to the front. GetExpressionOptimizeLevel works from the
 * bottom up: leaves are rated from their column's index and their constants, while AND, OR and NOT
 * combine the ratings of their operands. With CalculateCosts, nodes also receive a record count
 * and a cost taken from key ranges. All of this is stored in the nodes, where RewriteExpression
 * and later TFilterBitmapBuilder read it, so rating has to come before both.
 */
#include "engine/filter/filter_optimizer.h"

#include <algorithm>
#include <cstring>

#include "engine/cursor/cursor_filters.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/key_ranges.h"
#include "engine/cursor/text_search.h"
#include "engine/expr/constant_list.h"
#include "engine/expr/filter_prepare.h"
#include "engine/expr/node_value.h"
#include "engine/storage/field_types.h"
#include "engine/util/field_type_codes.h"

namespace nimbra {

namespace {

bool IsConstant(const TExpToken* Token) { return Token != nullptr && Token->TokenType == etCONST; }

// Operators that need keys in value order, for which Keyable refuses byte columns.
bool IsOrdering(uint8_t Operator) {
  return Operator == eoGT || Operator == eoLT || Operator == eoGE || Operator == eoLE || Operator == eoBETWEEN ||
         Operator == eoNOTBETWEEN;
}

// Booleans are held as 16-bit values, and any nonzero value counts as TRUE.
bool IsTrueConstant(const TExpToken* Token) {
  return IsConstant(Token) && !Token->IsNull && Token->DataType == kTypeBoolean && ReadNode<uint16_t>(*Token) != 0;
}

}  // namespace

TFilterOptimizer::TFilterOptimizer(TDataCursor& Cursor) : C(Cursor) {}

// Finds the field an operand stands for: the field itself, or the one inside a case function when
// the condition ignores case. Any other operand gives null, which FieldOf passes on as null, so
// callers can chain the two and test once.
const TExpToken* TFilterOptimizer::ColumnOf(const TExpToken* Operand, bool CaseColumn) {
  if (Operand == nullptr) return nullptr;
  if (Operand->TokenType == etFIELD) return Operand;
  if (CaseColumn && IsCaseFunctionOfField(Operand)) return Operand->GetArgumentExpToken(0);
  return nullptr;
}

const TFieldDefinition* TFilterOptimizer::FieldOf(const TExpToken* Column) const {
  if (Column == nullptr || Column->FieldNumber == 0) return nullptr;
  // A field number is not taken for a position, so each position's FieldNum is compared. The
  // result points at the cursor's own definition and is not the caller's to free.
  for (uint16_t pos = 1; pos <= C.PhysicalFieldCount(); ++pos) {
    const TFieldDefinition& field = C.GetPhysicalFieldDefinitionByPos(pos);
    if (field.FieldNum == Column->FieldNumber) return &field;
  }
  return nullptr;
}

// Text under a nonzero locale. The rating methods leave case-ignoring conditions on such a column,
// and prefix comparisons, to the evaluator.
bool TFilterOptimizer::CollatedText(const TFieldDefinition& Field) const {
  return C.LocaleID() != 0 && Field.DataType == kTypeString;
}

// Tells whether a constant can be turned into a key of the field. The field's type is judged
// first, so a BLOB, BCD or wide-character column is refused even for NULL. Rating and bitmap build
// both ask this, because a parameter constant can take a new value between them.
bool TFilterOptimizer::Keyable(const TFieldDefinition& Field, const TExpToken* Constant, bool Ordered) {
  if (!IsConstant(Constant)) return false;
  switch (Field.DataType) {
    case kTypeBlob:
    case kTypeBCD:
    case kTypeVarBytes: return false;
    case kTypeBytes:
      if (Ordered) return false;
      break;
    case kTypeString:
      if (Field.SubType == kSubTypeWideChar) return false;
      break;
    default: break;
  }
  // NULL passes before the type test, as its key does not depend on the constant's type or size.
  if (Constant->IsNull) return true;
  // The constant's raw bytes are handed on as a value of the field, so the types have to be
  // identical.
  if (Constant->DataType != Field.DataType || Constant->InvalidValue) return false;
  // The terminating zero has to fit too: with a DataSize of 11, a text of 10 characters gives 11
  // and keys, while one of 11 gives 12 and is left to the evaluator.
  if (Field.DataType == kTypeString) return NodeText(*Constant).size() + 1u <= Field.DataSize;
  if (Field.DataType == kTypeBytes) return Constant->DataSize() == Field.DataSize;
  return true;
}

// ---- Counts -------------------------------------------------------------------------------------

int32_t TFilterOptimizer::GetOptimizationCount(TExpOperator Operator, const TExpToken* Field,
                                               const TExpToken* Constant, int32_t PartialLength) {
  // Estimates how many records a leaf admits by counting keys in the ranges the bitmap build would
  // scan. Callers select the serving index first. An unknown field, or a cursor without key
  // statistics, gives 0.
  const TFieldDefinition* field = FieldOf(Field);
  if (field == nullptr || C.NoKeyStatistics()) return 0;
  const bool text = field->DataType == kTypeString;
  const bool is_null = Constant == nullptr || Constant->IsNull;
  if (is_null && ((!text && (Operator == eoGT || Operator == eoLT)) || (text && Operator == eoLT))) return 0;
  TKeyRanges& ranges = C.Filters().KeyRanges();
  const uint16_t key_size = GetFieldKeySize(field->DataType, field->DataSize);
  TKeyRange& range = ranges.ReusedRange(0);
  auto constant_key = [&](TKeyRange& Into) {
    if (is_null)
      Into.Low.fill(0);
    else
      ranges.ConstantKey(Into.Low.data(), *field, Constant->Value(), Constant->DataSize(), false);
  };
  constant_key(range);
  if (Operator == eoNE && !is_null) {
    // The range holds the records that begin with the prefix, so the count is all the others: of
    // 1000 records with 40 matching, 960. The lower limit of 0 covers a key count above the number
    // of records in use.
    if (PartialLength > 0) {
      ranges.BuildKeyRange(range, eoNE, field->DataType, false, false, PartialLength, key_size);
      return std::max(0, C.PhysicalRecordsUsed() - ranges.CountRange(range));
    }
    // Both ranges are needed at once, so this one takes slot 1; asking for slot 0 again would
    // overwrite the first.
    TKeyRange& above = ranges.ReusedRange(1);
    constant_key(above);
    ranges.BuildKeyRange(range, eoLT, field->DataType, true, false, 0, key_size);
    ranges.BuildKeyRange(above, eoGT, field->DataType, true, false, 0, key_size);
    return ranges.CountRange(range) + ranges.CountRange(above);
  }
  ranges.BuildKeyRange(range, Operator, field->DataType, false, is_null, PartialLength, key_size);
  return ranges.CountRange(range);
}

// ---- Rating -----------------------------------------------------------------------------------

void TFilterOptimizer::RateLeaf(TExpToken* Node, bool CalculateCosts, TOptimizeLevel Level, int32_t Count,
                                bool Partial) {
  Node->OptimizeLevel = Level;
  // Without costs, count and cost keep whatever they held before. They must not be read then, so
  // RewriteExpression needs UseCosts to match the way the tree was rated.
  if (!CalculateCosts) return;
  TKeyRanges& ranges = C.Filters().KeyRanges();
  Node->OptimizeCount = Count;
  Node->OptimizeCost = ranges.IndexCost(Count) + (Partial ? ranges.RecordCost(Count) : 0);
}

void TFilterOptimizer::RateTextSearch(TExpToken* Node, bool CalculateCosts) {
  const TExpToken* call = Node->LeftExpToken;
  const TExpToken* words = call->GetArgumentExpToken(0);
  const TExpToken* column = call->GetArgumentExpToken(1);
  // Any other form returns with the olNone that GetExpressionOptimizeLevel set beforehand. The
  // other leaf raters refuse a node in the same way, by returning early.
  if (Node->TokenOperator != eoEQ || !IsTrueConstant(Node->RightExpToken) || !IsConstant(words) ||
      words->IsNull || words->DataType != kTypeString || column == nullptr || column->TokenType != etFIELD ||
      !C.IsTextIndexField(column->FieldNumber))
    return;
  // The index is changed without being put back here; the guard in GetExpressionOptimizeLevel
  // restores it for all the leaf raters.
  C.InternalSetIndexPos(kTextIndexPos);
  const int32_t count =
      CalculateCosts
          ? C.Filters().TextSearch().GetTextSearchOptimizationCount(column->FieldNumber, column->FieldName,
                                                                     NodeText(*words))
          : 0;
  RateLeaf(Node, CalculateCosts, olFull, count, false);
}

void TFilterOptimizer::RateComparison(TExpToken* Node, bool CalculateCosts) {
  if (IsTextSearchFunction(Node->LeftExpToken)) return RateTextSearch(Node, CalculateCosts);
  const bool case_column = Node->CaseInsensitive && IsCaseFunctionOfField(Node->LeftExpToken);
  const TExpToken* column = ColumnOf(Node->LeftExpToken, case_column);
  if (column == nullptr || (Node->LeftExpToken->TokenType != etFIELD && !case_column)) return;
  const TFieldDefinition* field = FieldOf(column);
  if (field == nullptr || !Keyable(*field, Node->RightExpToken, IsOrdering(Node->TokenOperator))) return;
  if (case_column && (field->DataType != kTypeString || CollatedText(*field))) return;
  if (!C.Filters().KeyRanges().ChangeToIndexForFields(field->FieldNum, case_column, false)) return;
  const int32_t count =
      CalculateCosts ? GetOptimizationCount(Node->TokenOperator, column, Node->RightExpToken, 0) : 0;
  RateLeaf(Node, CalculateCosts, olFull, count, false);
}

void TFilterOptimizer::RateCompare(TExpToken* Node, bool CalculateCosts) {
  const bool case_column = Node->CaseInsensitive && IsCaseFunctionOfField(Node->LeftExpToken);
  const TExpToken* column = ColumnOf(Node->LeftExpToken, case_column);
  const TFieldDefinition* field = FieldOf(column);
  if (field == nullptr || !Keyable(*field, Node->RightExpToken, false)) return;
  const bool insensitive = case_column || Node->CaseInsensitive;
  if (field->DataType != kTypeString) return;
  // Collated text is still served for a whole, case-sensitive comparison; ignoring case or
  // matching a prefix is not.
  if (CollatedText(*field) && (insensitive || Node->PartialLength > 0)) return;
  if (!C.Filters().KeyRanges().ChangeToIndexForFields(field->FieldNum, insensitive, false)) return;
  // <> a prefix is built by inverting a range, so it is rated olPartial and its cost includes
  // reading the counted records.
  const bool partial = Node->TokenOperator == eoNE && Node->PartialLength > 0;
  const int32_t count = CalculateCosts ? GetOptimizationCount(static_cast<TExpOperator>(Node->TokenOperator), column,
                                                              Node->RightExpToken, Node->PartialLength)
                                       : 0;
  RateLeaf(Node, CalculateCosts, partial ? olPartial : olFull, count, partial);
}

void TFilterOptimizer::RateExtBinary(TExpToken* Node, bool CalculateCosts) {
  const uint8_t op = Node->TokenOperator;
  const bool in = op == eoIN || op == eoNOTIN;
  const bool between = op == eoBETWEEN || op == eoNOTBETWEEN;
  if (!in && !between) return;
  const TExpToken* value = Node->GetArgumentExpToken(0);
  const bool case_column = Node->CaseInsensitive && IsCaseFunctionOfField(value);
  const TExpToken* column = ColumnOf(value, case_column);
  const TFieldDefinition* field = FieldOf(column);
  if (field == nullptr || (value->TokenType != etFIELD && !case_column)) return;
  if (case_column && (field->DataType != kTypeString || CollatedText(*field))) return;
  if (between && Node->ArgumentCount() != 3) return;
  if (in && InListItemCount(*Node) < 1) return;
  for (int32_t i = 1; i < Node->ArgumentCount(); ++i) {
    const TExpToken* constant = Node->GetArgumentExpToken(i);
    if (!Keyable(*field, constant, between)) return;
    // A NULL bound: the evaluator's answer depends on the NULL rules of
    // both comparisons; evaluated.
    if (between && constant->IsNull) return;
  }
  if (Node->ConstantList() != nullptr &&
      !ForEachInListItem(*Node, [&](TExpToken& Item) { return Keyable(*field, &Item, false); })) {
    return;
  }
  if (!C.Filters().KeyRanges().ChangeToIndexForFields(field->FieldNum, case_column, false)) return;
  int32_t count = 0;
  if (CalculateCosts && in) {
    ForEachInListItem(*Node, [&](TExpToken& Item) {
      // The items' counts are added, so IN (3, 5) with 10 and 4 records gives 14. An item listed
      // twice is counted twice, which makes the sum an upper estimate.
      count += GetOptimizationCount(op == eoIN ? eoEQ : eoNE, column, &Item, 0);
      return true;
    });
  } else if (CalculateCosts) {
    // BETWEEN admits no more than either of its half ranges, so the smaller one serves as the
    // estimate. With 300 records >= the low bound and 500 <= the high bound, the count is 300.
    count = std::min(GetOptimizationCount(eoGE, column, Node->GetArgumentExpToken(1), 0),
                     GetOptimizationCount(eoLE, column, Node->GetArgumentExpToken(2), 0));
  }
  RateLeaf(Node, CalculateCosts, olFull, count, false);
}

// Rates both operands first and then combines them. With costs, an AND may also take the index
// away from its dearer operand, which changes that operand's stored rating.
void TFilterOptimizer::RateAndOr(TExpToken* Node, bool CalculateCosts) {
  TExpToken* left = Node->LeftExpToken;
  TExpToken* right = Node->RightExpToken;
  const TOptimizeLevel l = GetExpressionOptimizeLevel(left, CalculateCosts);
  const TOptimizeLevel r = GetExpressionOptimizeLevel(right, CalculateCosts);
  const bool is_and = Node->TokenOperator == eoAND;
  if (!CalculateCosts) {
    Node->OptimizeLevel = is_and ? TCursorFilters::EvaluateAndOptimizeLevels(l, r)
                                 : TCursorFilters::EvaluateOrOptimizeLevels(l, r);
    return;
  }
  if (!is_and) {
    Node->OptimizeLevel = TCursorFilters::EvaluateOrOptimizeLevels(l, r);
    // An OR that comes out as olNone keeps the full-scan count and cost set before the call.
    // Otherwise both sides have to be scanned, so counts and costs add up, records in both sides
    // being counted twice.
    if (Node->OptimizeLevel != olNone) {
      Node->OptimizeCount = left->OptimizeCount + right->OptimizeCount;
      Node->OptimizeCost = left->OptimizeCost + right->OptimizeCost;
    }
    return;
  }
  TKeyRanges& ranges = C.Filters().KeyRanges();
  const int64_t lc = left->OptimizeCost;
  const int64_t rc = right->OptimizeCost;
  // At equal cost neither side is demoted, and the AND takes the cost of one side, not the sum.
  if (lc == rc) {
    Node->OptimizeCount = std::min(left->OptimizeCount, right->OptimizeCount);
    Node->OptimizeCost = lc;
    Node->OptimizeLevel = TCursorFilters::EvaluateAndOptimizeLevels(l, r);
    return;
  }
  // A demoted operand is evaluated as a whole over the other side's records, whatever its own
  // operands were rated, so it is charged for reading that many records.
  auto demote = [&](TExpToken* Token, int32_t Count) {
    Token->OptimizeLevel = olNone;
    Token->OptimizeCount = Count;
    Token->OptimizeCost = ranges.RecordCost(Count);
  };
  // Demotes the dearer side when reading the cheaper side's records costs less than the dearer
  // side's index work. Say left costs 10 and admits 20 records, RecordCost(20) is 25 and right
  // costs 400: right drops to olNone at cost 25 and the AND costs 35. BuildBitmap builds the left
  // operand first, so the cheaper side has to stand on the left for the other to be evaluated
  // within its records.
  if (lc < rc && ranges.RecordCost(left->OptimizeCount) < rc) demote(right, left->OptimizeCount);
  else if (rc < lc && ranges.RecordCost(right->OptimizeCount) < lc) demote(left, right->OptimizeCount);
  Node->OptimizeCount = std::min(left->OptimizeCount, right->OptimizeCount);
  Node->OptimizeCost = left->OptimizeCost + right->OptimizeCost;
  // Read from the nodes again instead of l and r, since a demotion may have changed one of them.
  Node->OptimizeLevel = TCursorFilters::EvaluateAndOptimizeLevels(left->OptimizeLevel, right->OptimizeLevel);
}

// Tells whether rating with costs can give other levels than rating without. Costs change a level
// just where RateAndOr demotes an operand of an AND, so the search goes down through unary
// operators and OR and ends at the first AND.
bool TFilterOptimizer::CostsDecideRating(const TExpToken* Node) {
  if (Node == nullptr) return false;
  switch (Node->TokenType) {
    case etUNARY: return CostsDecideRating(Node->LeftExpToken);
    case etBINARY:
      if (Node->TokenOperator == eoAND) return true;
      if (Node->TokenOperator != eoOR) return false;
      return CostsDecideRating(Node->LeftExpToken) || CostsDecideRating(Node->RightExpToken);
    default: return false;
  }
}

TOptimizeLevel TFilterOptimizer::GetExpressionOptimizeLevel(TExpToken* Node, bool CalculateCosts) {
  if (Node == nullptr) return olNone;
  TKeyRanges& ranges = C.Filters().KeyRanges();
  const bool scan_only = C.Filters().NoIndexOptimization();
  // A column-free node needs no index but is settled by one evaluation, hence olFull. It is still
  // charged a full scan, so with costs in use a cheaper index condition goes ahead of it.
  if (!ContainsField(Node) && !scan_only) {
    Node->OptimizeLevel = olFull;
    if (CalculateCosts) {
      Node->OptimizeCount = C.PhysicalRecordsUsed();
      Node->OptimizeCost = ranges.FullScanCost();
    }
    return olFull;
  }
  TIndexPosGuard guard(C);
  // Starts from the worst case, no index and a full scan, so a branch below that cannot serve the
  // node just leaves it as it is.
  Node->OptimizeLevel = olNone;
  if (CalculateCosts) {
    Node->OptimizeCount = C.PhysicalRecordsUsed();
    Node->OptimizeCost = ranges.FullScanCost();
  }
  // The operands are not visited and may hold older ratings. That does no harm, because olNone at
  // the root makes BuildBitmap evaluate the whole tree.
  if (scan_only) return olNone;
  switch (Node->TokenType) {
    case etUNARY: {
      if (Node->TokenOperator != eoNOT && Node->TokenOperator != eoMINUS && Node->TokenOperator != eoPLUS) break;
      TExpToken* operand = Node->LeftExpToken;
      const TOptimizeLevel level = GetExpressionOptimizeLevel(operand, CalculateCosts);
      if (Node->TokenOperator == eoNOT) {
        if (level == olNone) break;
        // NOT is olPartial even over an olFull operand, so CompareCosts prefers a fully served
        // condition when costs are equal or not used. Its cost adds reading the operand's records
        // to the operand's own cost.
        Node->OptimizeLevel = olPartial;
        if (CalculateCosts) {
          Node->OptimizeCount = operand->OptimizeCount;
          Node->OptimizeCost = operand->OptimizeCost + ranges.RecordCost(operand->OptimizeCount);
        }
      } else {
        Node->OptimizeLevel = level;
        if (CalculateCosts) {
          Node->OptimizeCount = operand->OptimizeCount;
          Node->OptimizeCost = operand->OptimizeCost;
        }
      }
      break;
    }
    case etBINARY:
      if (IsCompareOperator(Node->TokenOperator))
        RateComparison(Node, CalculateCosts);
      else if (Node->TokenOperator == eoAND || Node->TokenOperator == eoOR)
        RateAndOr(Node, CalculateCosts);
      break;
    case etCOMPARE: RateCompare(Node, CalculateCosts); break;
    case etEXTBINARY: RateExtBinary(Node, CalculateCosts); break;
    default: break;
  }
  return Node->OptimizeLevel;
}

// ---- Rewriting ---------------------------------------------------------------------------------

TExpToken* TFilterOptimizer::CompareCosts(TExpToken* Left, TExpToken* Right, bool UseCosts) {
  if (UseCosts && Left->OptimizeCost != Right->OptimizeCost) {
    // An unserved right side does not win over a served left one, however low its cost: a demoted
    // node is cheap just because the other side narrows the records first. With left olFull at 50
    // and right olNone at 20, left stays.
    const bool right_wins = Right->OptimizeCost < Left->OptimizeCost &&
                            (Right->OptimizeLevel != olNone ||
                             (Left->OptimizeLevel == olNone && Right->OptimizeLevel == olNone));
    return right_wins ? Right : Left;
  }
  // Without costs, or at equal cost, the level decides. A tie keeps Left, so equally good
  // conditions stay in their order and the rewrite reports no change for them.
  if (Left->OptimizeLevel == olNone && Right->OptimizeLevel != olNone) return Right;
  if (Left->OptimizeLevel == olPartial && Right->OptimizeLevel == olFull) return Right;
  return Left;
}

// Returns the best condition of an AND chain. It goes down through AND nodes alone, so an OR or
// NOT counts as one condition and moves as a whole. Upper links and depths are written on the way
// down, because RewriteExpression compares the depths.
TExpToken* TFilterOptimizer::GetSmallestCost(TExpToken* Upper, TExpToken* Node, bool UseCosts) {
  Node->UpperExpToken = Upper;
  Node->Level = Upper->Level + 1;
  if (Node->TokenType != etBINARY || Node->TokenOperator != eoAND) return Node;
  TExpToken* left = GetSmallestCost(Node, Node->LeftExpToken, UseCosts);
  TExpToken* right = GetSmallestCost(Node, Node->RightExpToken, UseCosts);
  return CompareCosts(left, right, UseCosts);
}

// Brings the best condition of the chain to the front operand, then does the same within both
// operands. It stops at any node that is not an AND, so a chain beneath an OR or NOT keeps its
// order. Returns true when anything moved, which means the stored ratings no longer fit the tree.
bool TFilterOptimizer::RewriteExpression(TExpToken* Node, bool UseCosts) {
  if (Node == nullptr) return false;
  Node->Level = 1;
  if (Node->TokenType != etBINARY || Node->TokenOperator != eoAND) return false;
  TExpToken* left = GetSmallestCost(Node, Node->LeftExpToken, UseCosts);
  TExpToken* right = GetSmallestCost(Node, Node->RightExpToken, UseCosts);
  TExpToken* cheapest = CompareCosts(left, right, UseCosts);
  bool changed = false;
  if (cheapest == left) {
    // In (a AND b) AND c with b cheapest, b has depth 3 and c depth 2. Exchanging them gives (a
    // AND c) AND b, and turning the operands round gives b AND (a AND c). When right is not the
    // shallower one, left already stands in front.
    if (right->Level < left->Level) {
      SwapExpTokens(left, right);
      SwapOperands(Node);
      changed = true;
    }
  } else {
    // In a AND (b AND c) with c cheapest, a has depth 2 and c depth 3, so exchanging them gives c
    // AND (b AND a). Otherwise turning the operands of Node round is enough.
    if (left->Level < right->Level)
      SwapExpTokens(left, right);
    else
      SwapOperands(Node);
    changed = true;
  }
  // The operands are read from Node again because the swaps may have replaced them. Both calls are
  // made before the results are joined; joining the calls themselves with || would skip the right
  // side once the left had changed.
  const bool left_changed = RewriteExpression(Node->LeftExpToken, UseCosts);
  const bool right_changed = RewriteExpression(Node->RightExpToken, UseCosts);
  return changed || left_changed || right_changed;
}

}  // namespace nimbra
