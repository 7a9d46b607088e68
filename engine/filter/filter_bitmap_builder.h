// TFilterBitmapBuilder: builds a filter's bitmap from its rated tree.
//
// A node rated served (OptimizeLevel above olNone) is built from index key
// ranges: comparisons, IN, BETWEEN, prefix and case-ignoring comparisons
// and TEXTSEARCH from the index that serves them; AND builds its right side
// within its left side's records, OR unites both, NOT inverts (deleted
// records removed). Every other node, and a node whose constant no longer
// keys (a reset parameter), is evaluated record by record within the
// incoming records (UpperOperator eoAND) or over every record, by its
// compiled form (record_condition.h) where it has one, else by the
// evaluator. A node without a column is evaluated once. The result equals the record-by-
// record evaluation of the node within the incoming records.
//
// The cursor's index position is restored on every exit.
#pragma once

#include <cstdint>

#include "engine/cursor/key_ranges.h"
#include "engine/expr/exp_token.h"
#include "engine/util/data_bitmap.h"

namespace nimbra {

class TDataCursor;
struct TFieldDefinition;

// One key range of one index that holds the records a condition admits.
// Exact: a record's key lies in the range exactly when the record passes
// the condition, so that the range alone decides each record.
struct TServingRange {
  uint8_t IndexPos = 0;
  TKeyRange Range;
  bool Exact = false;
};

class TFilterBitmapBuilder {
 public:
  explicit TFilterBitmapBuilder(TDataCursor& Cursor);

  // The index and key range that the bitmap build of Node (a rated tree)
  // scans, when that one range is all of it: a comparison (=, <, <=, >,
  // >=) or BETWEEN of a plain column with non-NULL constants, rated
  // olFull. None for every other node and for a range that is empty or not
  // one key range (a collated text's exclusive bound). Exact only for a number,
  // date or time column that is its index's one key field, with no NaN
  // bound (-0 and +0 are one key as they are one value); text is always
  // checked record by record. The cursor's index is restored. Into (kept
  // by the caller from one execution to the next, TKeyRange::Reset) holds
  // the range when the answer is true.
  bool ServingRange(const TExpToken* Node, TServingRange& Into);

  void BuildBitmap(TDataBitmap& Bitmap, TExpToken* Node, uint8_t UpperOperator);
  // The current index's first key field is Field's column.
  void BuildCompareBitmap(TDataBitmap& Bitmap, uint8_t Operator, int32_t PartialLength, const TExpToken* Constant,
                          const TFieldDefinition& Field);
  void BuildBetweenBitmap(TDataBitmap& Bitmap, uint8_t Operator, const TExpToken* High, const TExpToken* Low,
                          const TFieldDefinition& Field);

 private:
  void KeyOf(uint8_t* Key, const TFieldDefinition& Field, const TExpToken* Constant) const;
  // Into a fresh range or a reused one (TKeyRanges::ReusedRange): both
  // keys are written here.
  void CompareRange(TKeyRange& Range, uint8_t Operator, int32_t PartialLength, const TExpToken* Constant,
                    const TFieldDefinition& Field);
  void BetweenRange(TKeyRange& Range, const TExpToken* High, const TExpToken* Low, const TFieldDefinition& Field);
  void ScanOutside(TDataBitmap& Bitmap, const TFieldDefinition& Field, const TExpToken* Below,
                   const TExpToken* Above);
  void Evaluate(TDataBitmap& Bitmap, TExpToken* Node, uint8_t UpperOperator);
  void BuildConstant(TDataBitmap& Bitmap, TExpToken* Node, uint8_t UpperOperator);
  // False when the node cannot be served now (evaluate it instead).
  bool BuildComparison(TDataBitmap& Bitmap, TExpToken* Node);
  bool BuildCompare(TDataBitmap& Bitmap, TExpToken* Node);
  bool BuildExtBinary(TDataBitmap& Bitmap, TExpToken* Node);

  TDataCursor& C;
};

}  // namespace nimbra
