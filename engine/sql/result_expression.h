// TResultExpression: an expression column of a live result, computed by
// the driver cursor for each record it reads (an expression field of its
// field mapping). It evaluates the select item's tree over the record's
// stored fields, read by their physical numbers, and stores the value in
// the column's stored form.
//
// StoreExpressionValue is that last step, shared with the canned rows: at
// most the column's DataSize bytes of the value, a string cut and
// terminated inside them.
//
// The tree belongs to the query's result column, which outlives the
// cursor's field mapping (the query frees its source tables, and so the
// driver cursor, before its result columns).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/cursor/field_expressions.h"
#include "engine/expr/exp_token.h"

namespace nimbra {

class TDataCursor;
class TResultField;
struct TFieldDefinition;

// Value (resized to at least Definition's DataSize + 1 bytes) takes Tree's
// value as the field stores it.
void StoreExpressionValue(const TExpToken& Tree, const TFieldDefinition& Definition, std::vector<uint8_t>& Value);

// A BLOB result column of Row takes Tree's value (a text without its
// terminating zero); the BLOB stays open on the row until the row is
// written.
void PutResultBlob(TDataCursor& Result, uint16_t FieldNum, uint8_t* Row, const TExpToken& Tree);

// Call (an aggregate call) becomes a column token of the result column
// Column: its arguments freed, its text the column's expression as written.
void MakeResultColumnToken(TExpToken& Call, const TResultField& Column);

class TResultExpression final : public TFieldExpression {
 public:
  TResultExpression(TDataCursor& Cursor, TExpToken* Tree, const TFieldDefinition& Definition);

  void Evaluate(TFieldValues& Values, LCID LocaleID, std::vector<uint8_t>& Result, bool& IsNull) override;
  const TExpToken* Tokens() const override { return FTree; }

 private:
  TDataCursor& FCursor;
  TExpToken* FTree;
  uint8_t FDataType;
  uint16_t FDataSize;
};

}  // namespace nimbra
