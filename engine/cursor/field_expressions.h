// TFieldExpressions: the expression fields of a cursor (a result set's
// computed columns), computed into record buffers.
//
// The layer that parses an expression (the SQL engine, above the cursor)
// gives the cursor a TFieldExpression per expression field; the cursor
// evaluates each one against a record, delivering the values the
// expression reads through TFieldValues, and stores the result with
// PutField (WriteToExpressions). A NULL result stores NULL. Calculating
// does not re-enter itself (PutField on an expression field computes
// nothing).
//
// Values as delivered (DataSize bytes unless said otherwise): a string
// field's text with its terminator; a BLOB field opened read-only for the
// record, read whole and freed again, a memo with a terminating zero; a
// NULL memo as an empty text that is still NULL; any other type by value.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "engine/util/locale_compare.h"

namespace nimbra {

class TDataCursor;
class TExpToken;

// A record's field values for an expression.
class TFieldValues {
 public:
  virtual ~TFieldValues() = default;
  // The value of field FieldNum (the cursor's numbering).
  virtual void Value(uint16_t FieldNum, std::vector<uint8_t>& Bytes, bool& IsNull) = 0;
  // The record the values come from (the table's bytes, then the
  // expression fields), for expressions that read stored fields by their
  // physical numbers; nil when there is none.
  virtual uint8_t* RecordBuffer() { return nullptr; }
};

class TFieldExpression {
 public:
  virtual ~TFieldExpression() = default;
  // The result in the stored form of the field it computes (DataSize
  // bytes), or IsNull.
  virtual void Evaluate(TFieldValues& Values, LCID LocaleID, std::vector<uint8_t>& Result, bool& IsNull) = 0;
  // The expression as a tree, for a peer that computes the field itself;
  // nil when there is none. The tree stays the expression's.
  virtual const TExpToken* Tokens() const { return nullptr; }
};

class TFieldExpressions {
 public:
  explicit TFieldExpressions(TDataCursor& Cursor);

  void SetExpression(uint16_t FieldIndex, std::shared_ptr<TFieldExpression> Expression);
  void Clear() { FExpressions.clear(); }
  void Calculate(uint8_t* RecordBuffer);
  // The expression of the field at FieldIndex; nil when it has none.
  const TFieldExpression* Expression(uint16_t FieldIndex) const;

 private:
  TDataCursor& C;
  std::map<uint16_t, std::shared_ptr<TFieldExpression>> FExpressions;
};

}  // namespace nimbra
