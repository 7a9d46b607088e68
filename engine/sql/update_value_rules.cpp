/*
 * Judges by type codes alone whether a column takes a value, and picks the type set that describes
 * what the column takes. Both switches group the column types alike, so a change to one needs the
 * same change in the other, or the error would name types the check refuses.
 */
#include "engine/sql/update_value_rules.h"

#include "engine/util/field_type_codes.h"

namespace nimbra {

namespace {

bool IsInteger(uint8_t Type) {
  return Type == kTypeSmallInt || Type == kTypeInteger || Type == kTypeWord || Type == kTypeLargeInt;
}

bool IsMemo(TTypeRef Type) { return Type.DataType == kTypeBlob && Type.SubType == kSubTypeMemo; }

bool IsStringOrMemo(TTypeRef Type) { return Type.DataType == kTypeString || IsMemo(Type); }

}  // namespace

bool UpdateValueAccepted(TTypeRef Column, TTypeRef Value, bool AllowUnknownTypes) {
  const uint8_t V = Value.DataType;
  // Tested before the column's type, so an allowed unknown value passes even for a column type the
  // switch would refuse.
  if (V == 0) return AllowUnknownTypes;
  switch (Column.DataType) {
    case kTypeString: return IsStringOrMemo(Value);
    case kTypeDate:
    case kTypeTimeStamp: return V == kTypeDate || V == kTypeTimeStamp;
    case kTypeTime: return V == kTypeTime;
    case kTypeBlob:
      // The subtype splits BLOB columns: a memo takes a String but not a plain BLOB, while a plain
      // BLOB takes a memo but not a String.
      if (IsMemo(Column)) return IsStringOrMemo(Value);
      return V == kTypeBlob && (Value.SubType == 0 || Value.SubType == kSubTypeMemo || Value.SubType == kSubTypeGraphic);
    case kTypeBoolean: return V == kTypeBoolean || IsInteger(V);
    case kTypeSmallInt:
    case kTypeInteger:
    case kTypeWord:
    case kTypeLargeInt: return V == kTypeBoolean || IsInteger(V) || V == kTypeFloat || V == kTypeBCD;
    // Unlike the integer columns above, these refuse Boolean: a Boolean value fits an Integer
    // column but not a Float one.
    case kTypeFloat:
    case kTypeBCD: return IsInteger(V) || V == kTypeFloat || V == kTypeBCD;
    case kTypeBytes:
    case kTypeVarBytes: return V == kTypeBytes || V == kTypeVarBytes;
    default: return false;
  }
}

const TTypeSet& UpdateValueTypes(TTypeRef Column) {
  switch (Column.DataType) {
    case kTypeString: return typesets::StrOrMemo;
    case kTypeDate:
    case kTypeTimeStamp: return typesets::DateOrStamp;
    case kTypeTime: return typesets::TimeOnly;
    case kTypeBlob: return IsMemo(Column) ? typesets::StrOrMemo : typesets::Blob;
    case kTypeBoolean: return typesets::BoolOrInt;
    case kTypeSmallInt:
    case kTypeInteger:
    case kTypeWord:
    case kTypeLargeInt: return typesets::NumericOrBool;
    case kTypeFloat:
    case kTypeBCD: return typesets::Numeric;
    case kTypeBytes:
    case kTypeVarBytes: return typesets::BytesKinds;
    default: return typesets::Nothing;
  }
}

}  // namespace nimbra
