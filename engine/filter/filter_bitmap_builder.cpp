/*
 * Turns a rated condition tree into a bitmap of record numbers, and can hand back the single key
 * range that serves a plain comparison. BuildBitmap walks down from the root: column-free nodes go
 * to BuildConstant, nodes rated olNone to Evaluate, the rest to a builder for their token type,
 * which selects an index and scans key ranges. Those builders test the constants again and answer
 * false before they touch the bitmap, so BuildBitmap can still evaluate the same node over the
 * bits it was given. TFilterOptimizer writes the ratings into the nodes and has to run before the
 * build.
 */
#include "engine/filter/filter_bitmap_builder.h"

#include <cmath>

#include "engine/cursor/cursor_filters.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/key_ranges.h"
#include "engine/cursor/text_search.h"
#include "engine/expr/exp_evaluate.h"
#include "engine/expr/constant_list.h"
#include "engine/expr/filter_prepare.h"
#include "engine/expr/node_value.h"
#include "engine/filter/expression_filter.h"
#include "engine/filter/filter_optimizer.h"
#include "engine/filter/record_condition.h"
#include "engine/storage/field_types.h"
#include "engine/util/field_type_codes.h"

namespace nimbra {

namespace {

// A missing operand counts as NULL, so the range code needs no pointer test of its own.
bool IsNullConstant(const TExpToken* Constant) { return Constant == nullptr || Constant->IsNull; }

// A bound whose key orders the column's values as the comparison does.
bool KeysExactly(const TFieldDefinition& Field, const TExpToken* Bound) {
  // Float and timestamp bounds are read as doubles, and NaN is refused: no comparison with it
  // holds, which a position in key order cannot express. Types not named here, text among them,
  // answer false, which leaves Exact false in ServingRange.
  switch (Field.DataType) {
    case kTypeSmallInt:
    case kTypeInteger:
    case kTypeWord:
    case kTypeLargeInt:
    case kTypeDate:
    case kTypeTime: return true;
    case kTypeFloat:
    case kTypeTimeStamp: return !std::isnan(ReadNode<double>(*Bound));
    default: return false;
  }
}

}  // namespace

TFilterBitmapBuilder::TFilterBitmapBuilder(TDataCursor& Cursor) : C(Cursor) {}

// A condition over number and Boolean columns is decided by its compiled
// form, which reads the fields in place; any other by the evaluator.
void TFilterBitmapBuilder::Evaluate(TDataBitmap& Bitmap, TExpToken* Node, uint8_t UpperOperator) {
  if (const std::optional<TRecordCondition> condition = TRecordCondition::Compile(C, Node)) {
    C.Filters().EvaluateFilterRecords(
        Bitmap, [&](uint8_t* Record, int32_t) { return condition->Decide(Record); }, UpperOperator);
    return;
  }
  C.Filters().EvaluateFilterRecords(
      Bitmap, [&](uint8_t* Record, int32_t) { return EvaluateFilterRecord(C, Node, Record); }, UpperOperator);
}

// Evaluates the node once without a record, since no field is read, and settles the whole bitmap
// from the answer. TRUE under eoAND leaves the incoming records as they are, because x AND TRUE is
// x; under any other operator every bit is set and the deleted records are taken out again.
void TFilterBitmapBuilder::BuildConstant(TDataBitmap& Bitmap, TExpToken* Node, uint8_t UpperOperator) {
  EvaluateExpression(Node, nullptr, &C, GetFilterFieldValue, static_cast<LCID>(C.LocaleID()));
  // The evaluator leaves its Boolean result in the node itself as a 16-bit value, zero being
  // FALSE.
  if (ReadNode<uint16_t>(*Node) == 0) {
    Bitmap.ClearBits();
    return;
  }
  if (UpperOperator == eoAND) return;
  Bitmap.SetBits();
  C.Filters().RemoveDeletedFromBitmap(Bitmap);
}

void TFilterBitmapBuilder::BuildBitmap(TDataBitmap& Bitmap, TExpToken* Node, uint8_t UpperOperator) {
  if (Bitmap.BitCount() == 0 || Node == nullptr) return;
  // Tested before the rating, so that a column-free node is settled once even when it is rated
  // olNone, as happens when index optimization is switched off.
  if (!ContainsField(Node)) return BuildConstant(Bitmap, Node, UpperOperator);
  if (Node->OptimizeLevel == olNone) return Evaluate(Bitmap, Node, UpperOperator);
  TIndexPosGuard guard(C);
  bool built = true;
  switch (Node->TokenType) {
    case etUNARY: {
      if (Node->TokenOperator != eoNOT && Node->TokenOperator != eoMINUS && Node->TokenOperator != eoPLUS) {
        built = false;
        break;
      }
      TDataBitmap operand = Bitmap;
      // NOT hands eoNOT down, so an operand decided record by record is tested over all records,
      // not just the incoming ones. The result may then hold records outside the incoming set,
      // which an AND above cuts away: with incoming {1,2,3} and an operand true for {2}, the
      // inversion gives {1,3,4,...} and the AND leaves {1,3}.
      BuildBitmap(operand, Node->LeftExpToken, Node->TokenOperator == eoNOT ? static_cast<uint8_t>(eoNOT) : UpperOperator);
      Bitmap = std::move(operand);
      if (Node->TokenOperator == eoNOT) {
        Bitmap.NotBits();
        // Deleted records have clear bits in the operand, so the inversion sets them and they must
        // be removed again.
        C.Filters().RemoveDeletedFromBitmap(Bitmap);
      }
      break;
    }
    case etBINARY:
      if (Node->TokenOperator == eoAND) {
        TDataBitmap left = Bitmap;
        BuildBitmap(left, Node->LeftExpToken, eoAND);
        // The intersection is needed after each side, since a NOT below can set records that were
        // not in the incoming set. With incoming {1,2,3,4} and a left side of {2,4,5}, the right
        // side is built within {2,4}.
        left.AndBits(Bitmap);
        TDataBitmap right = left;
        BuildBitmap(right, Node->RightExpToken, eoAND);
        right.AndBits(left);
        Bitmap = std::move(right);
      } else if (Node->TokenOperator == eoOR) {
        TDataBitmap left = Bitmap;
        BuildBitmap(left, Node->LeftExpToken, eoOR);
        TDataBitmap right = left;
        // All bits are set so that the left result does not narrow the right side. In a OR (b AND
        // c) with a true for record 1 alone, the nested AND would otherwise intersect with {1} and
        // lose every other record that b AND c admits.
        right.SetBits();
        BuildBitmap(right, Node->RightExpToken, eoOR);
        right.OrBits(left);
        Bitmap = std::move(right);
      } else {
        built = IsCompareOperator(Node->TokenOperator) && BuildComparison(Bitmap, Node);
      }
      break;
    case etCOMPARE: built = BuildCompare(Bitmap, Node); break;
    case etEXTBINARY: built = BuildExtBinary(Bitmap, Node); break;
    default: built = false; break;
  }
  // A node the index cannot build (a kind without a rule, a constant that
  // no longer keys) is decided record by record, never passed through.
  if (!built) Evaluate(Bitmap, Node, UpperOperator);
}

// Serves column-against-constant comparisons and TEXTSEARCH. For TEXTSEARCH the operator and right
// operand are not tested here, because RateTextSearch leaves any form but = TRUE at olNone.
bool TFilterBitmapBuilder::BuildComparison(TDataBitmap& Bitmap, TExpToken* Node) {
  if (IsTextSearchFunction(Node->LeftExpToken)) {
    const TExpToken* call = Node->LeftExpToken;
    const TExpToken* words = call->GetArgumentExpToken(0);
    const TExpToken* column = call->GetArgumentExpToken(1);
    if (words == nullptr || column == nullptr || words->TokenType != etCONST) return false;
    C.InternalSetIndexPos(kTextIndexPos);
    C.Filters().TextSearch().BuildTextSearchBitmap(Bitmap, column->FieldNumber, NodeText(*words),
                                                   column->FieldName);
    return true;
  }
  const bool case_column = Node->CaseInsensitive && IsCaseFunctionOfField(Node->LeftExpToken);
  TFilterOptimizer optimizer(C);
  const TFieldDefinition* field = optimizer.FieldOf(TFilterOptimizer::ColumnOf(Node->LeftExpToken, case_column));
  // Byte columns key for = and <> but not for an ordering, so Keyable has to be told which kind
  // this is.
  const bool ordered = Node->TokenOperator != eoEQ && Node->TokenOperator != eoNE;
  if (field == nullptr || !TFilterOptimizer::Keyable(*field, Node->RightExpToken, ordered)) return false;
  if (!C.Filters().KeyRanges().ChangeToIndexForFields(field->FieldNum, case_column, false)) return false;
  BuildCompareBitmap(Bitmap, Node->TokenOperator, 0, Node->RightExpToken, *field);
  return true;
}

bool TFilterBitmapBuilder::BuildCompare(TDataBitmap& Bitmap, TExpToken* Node) {
  const bool case_column = Node->CaseInsensitive && IsCaseFunctionOfField(Node->LeftExpToken);
  TFilterOptimizer optimizer(C);
  const TFieldDefinition* field = optimizer.FieldOf(TFilterOptimizer::ColumnOf(Node->LeftExpToken, case_column));
  if (field == nullptr || !TFilterOptimizer::Keyable(*field, Node->RightExpToken, false)) return false;
  // A plain column under CaseInsensitive also asks for the case-ignoring index here, which
  // BuildComparison does not do. This has to agree with the insensitive flag in RateCompare, or
  // the node would be rated on one index and built from another.
  if (!C.Filters().KeyRanges().ChangeToIndexForFields(field->FieldNum, case_column || Node->CaseInsensitive, false))
    return false;
  BuildCompareBitmap(Bitmap, Node->TokenOperator, Node->PartialLength, Node->RightExpToken, *field);
  return true;
}

// Argument 0 is the tested value and the later arguments are constants; an IN list may keep items
// in ConstantList as well. All of them are tested before the bitmap changes, so one constant that
// does not key sends the whole node to the evaluator.
bool TFilterBitmapBuilder::BuildExtBinary(TDataBitmap& Bitmap, TExpToken* Node) {
  const uint8_t op = Node->TokenOperator;
  const bool in = op == eoIN || op == eoNOTIN;
  const bool between = op == eoBETWEEN || op == eoNOTBETWEEN;
  if (!in && !between) return false;
  const TExpToken* value = Node->GetArgumentExpToken(0);
  const bool case_column = Node->CaseInsensitive && IsCaseFunctionOfField(value);
  TFilterOptimizer optimizer(C);
  const TFieldDefinition* field = optimizer.FieldOf(TFilterOptimizer::ColumnOf(value, case_column));
  if (field == nullptr || (between ? Node->ArgumentCount() < 2 : InListItemCount(*Node) < 1)) return false;
  for (int32_t i = 1; i < Node->ArgumentCount(); ++i)
    if (!TFilterOptimizer::Keyable(*field, Node->GetArgumentExpToken(i), between)) return false;
  if (Node->ConstantList() != nullptr &&
      !ForEachInListItem(*Node, [&](TExpToken& Item) { return TFilterOptimizer::Keyable(*field, &Item, false); }))
    return false;
  if (!C.Filters().KeyRanges().ChangeToIndexForFields(field->FieldNum, case_column, false)) return false;
  if (between) {
    if (Node->ArgumentCount() != 3) return false;
    // The arguments stand as value, low, high, while BuildBetweenBitmap takes the high bound
    // first.
    BuildBetweenBitmap(Bitmap, op, Node->GetArgumentExpToken(2), Node->GetArgumentExpToken(1), *field);
    return true;
  }
  // The first item's bitmap replaces the incoming one, so that incoming bits do not leak into the
  // result; later items are united or intersected with it. IN (3, 5) is (= 3) OR (= 5), and NOT IN
  // (3, 5) is (<> 3) AND (<> 5).
  TDataBitmap element = Bitmap;
  bool first = true;
  ForEachInListItem(*Node, [&](TExpToken& Item) {
    BuildCompareBitmap(element, op == eoIN ? eoEQ : eoNE, 0, &Item, *field);
    if (first)
      Bitmap = element;
    else if (op == eoIN)
      Bitmap.OrBits(element);
    else
      Bitmap.AndBits(element);
    first = false;
    return true;
  });
  return true;
}

void TFilterBitmapBuilder::KeyOf(uint8_t* Key, const TFieldDefinition& Field, const TExpToken* Constant) const {
  // NULL zeroes the key to its full size, which also wipes what a reused range still held from an
  // earlier scan.
  if (IsNullConstant(Constant))
    std::fill(Key, Key + kMaxKeySize, 0);
  else
    C.Filters().KeyRanges().ConstantKey(Key, Field, Constant->Value(), Constant->DataSize(), false);
}

// The keys below Below and above Above, NULL keys included (the ranges of
// <> and NOT BETWEEN).
void TFilterBitmapBuilder::ScanOutside(TDataBitmap& Bitmap, const TFieldDefinition& Field, const TExpToken* Below,
                                       const TExpToken* Above) {
  // Two scans with exclusive bounds, united at the end. For <> 5 both bounds are 5, giving the
  // keys below 5 and those above it; NOT BETWEEN 3 AND 7 gives the keys below 3 and above 7.
  TKeyRanges& ranges = C.Filters().KeyRanges();
  const uint16_t key_size = GetFieldKeySize(Field.DataType, Field.DataSize);
  TKeyRange below;
  TKeyRange above;
  KeyOf(below.Low.data(), Field, Below);
  KeyOf(above.Low.data(), Field, Above);
  ranges.BuildKeyRange(below, eoLT, Field.DataType, true, IsNullConstant(Below), 0, key_size);
  ranges.BuildKeyRange(above, eoGT, Field.DataType, true, IsNullConstant(Above), 0, key_size);
  ranges.ScanRange(below, Bitmap);
  TDataBitmap upper = Bitmap;
  ranges.ScanRange(above, upper);
  Bitmap.OrBits(upper);
}

void TFilterBitmapBuilder::BuildCompareBitmap(TDataBitmap& Bitmap, uint8_t Operator, int32_t PartialLength,
                                              const TExpToken* Constant, const TFieldDefinition& Field) {
  TKeyRanges& ranges = C.Filters().KeyRanges();
  const bool text = Field.DataType == kTypeString;
  const bool is_null = IsNullConstant(Constant);
  // These comparisons with NULL admit nothing, so no scan is made; text > NULL is not among them
  // and goes on to the scan. GetOptimizationCount returns 0 for the same cases, and the two tests
  // must change together.
  if (is_null && ((!text && (Operator == eoGT || Operator == eoLT)) || (text && Operator == eoLT))) {
    Bitmap.ClearBits();
    return;
  }
  // <> a whole constant is two open ranges. <> a prefix is the one range of keys that begin with
  // it, inverted after the scan, while <> NULL takes its single range as built, without inversion.
  if (Operator == eoNE && !is_null && PartialLength == 0) return ScanOutside(Bitmap, Field, Constant, Constant);
  TKeyRange& range = ranges.ReusedRange(0);
  CompareRange(range, Operator, PartialLength, Constant, Field);
  ranges.ScanRange(range, Bitmap);
  if (Operator == eoNE && !is_null) {
    // <> a prefix: every record but those beginning with it.
    Bitmap.NotBits();
    C.Filters().RemoveDeletedFromBitmap(Bitmap);
  }
}

void TFilterBitmapBuilder::BuildBetweenBitmap(TDataBitmap& Bitmap, uint8_t Operator, const TExpToken* High,
                                              const TExpToken* Low, const TFieldDefinition& Field) {
  const bool low_null = IsNullConstant(Low);
  const bool high_null = IsNullConstant(High);
  // Comes before the operator is looked at, so one NULL bound empties NOT BETWEEN too. Text with
  // one NULL bound, and any column with two, go on to the scan.
  if (Field.DataType != kTypeString && low_null != high_null) {
    Bitmap.ClearBits();
    return;
  }
  if (Operator == eoNOTBETWEEN) return ScanOutside(Bitmap, Field, Low, High);
  TKeyRanges& ranges = C.Filters().KeyRanges();
  TKeyRange& range = ranges.ReusedRange(0);
  BetweenRange(range, High, Low, Field);
  ranges.ScanRange(range, Bitmap);
}

// The constant's key goes into Low whatever the operator, even for < and <=; BuildKeyRange makes
// the operator's range from it.
void TFilterBitmapBuilder::CompareRange(TKeyRange& Range, uint8_t Operator, int32_t PartialLength,
                                        const TExpToken* Constant, const TFieldDefinition& Field) {
  KeyOf(Range.Low.data(), Field, Constant);
  C.Filters().KeyRanges().BuildKeyRange(Range, Operator, Field.DataType, false, IsNullConstant(Constant),
                                        PartialLength, GetFieldKeySize(Field.DataType, Field.DataSize));
}

void TFilterBitmapBuilder::BetweenRange(TKeyRange& Range, const TExpToken* High, const TExpToken* Low,
                                        const TFieldDefinition& Field) {
  KeyOf(Range.Low.data(), Field, Low);
  KeyOf(Range.High.data(), Field, High);
  // The range is marked as a NULL range when both bounds are NULL; a single NULL bound just
  // contributes its zeroed key.
  C.Filters().KeyRanges().BuildKeyRange(Range, eoBETWEEN, Field.DataType, false,
                                        IsNullConstant(Low) && IsNullConstant(High), 0,
                                        GetFieldKeySize(Field.DataType, Field.DataSize));
}

bool TFilterBitmapBuilder::ServingRange(const TExpToken* Node, TServingRange& Into) {
  if (Node == nullptr || Node->OptimizeLevel != olFull) return false;
  const uint8_t op = Node->TokenOperator;
  const bool compare = Node->TokenType == etBINARY && (op == eoEQ || op == eoLT || op == eoLE || op == eoGT ||
                                                       op == eoGE);
  const bool between = Node->TokenType == etEXTBINARY && op == eoBETWEEN && Node->ArgumentCount() == 3;
  const TExpToken* column = compare ? Node->LeftExpToken : between ? Node->GetArgumentExpToken(0) : nullptr;
  // Plain columns only: a case-ignoring condition keys on another index.
  if (column == nullptr || column->TokenType != etFIELD || Node->CaseInsensitive) return false;
  const TFieldDefinition* field = TFilterOptimizer(C).FieldOf(column);
  if (field == nullptr) return false;
  const TExpToken* low = between ? Node->GetArgumentExpToken(1) : Node->RightExpToken;
  const TExpToken* high = between ? Node->GetArgumentExpToken(2) : nullptr;
  if (!TFilterOptimizer::Keyable(*field, low, op != eoEQ) || IsNullConstant(low)) return false;
  if (between && (!TFilterOptimizer::Keyable(*field, high, true) || IsNullConstant(high))) return false;
  // The guard puts the old index back on return, so IndexPos, the key size and the index
  // definition must all be taken while the serving index is still current.
  TIndexPosGuard guard(C);
  if (!C.Filters().KeyRanges().ChangeToIndexForFields(field->FieldNum, false, false)) return false;
  Into.IndexPos = C.IndexPos();
  Into.Range.Reset(C.KeySize() + 1u);
  if (between)
    BetweenRange(Into.Range, high, low, *field);
  else
    CompareRange(Into.Range, op, 0, low, *field);
  if (Into.Range.Empty || Into.Range.ExcludeEqual) return false;
  const TIndexDefinition* index = C.GetIndexDefinition(C.IndexPos());
  // In an index with further key fields the column is just the front of the key, so Exact stays
  // false there.
  Into.Exact = index != nullptr && index->KeyFieldCount == 1 && KeysExactly(*field, low) &&
               (!between || KeysExactly(*field, high));
  return true;
}

}  // namespace nimbra
