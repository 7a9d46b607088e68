/*
 * Maps enum values and field type codes to fixed words through independent switches that share no
 * state. A value without a word gives empty text instead of an error, so a caller has to test for
 * that itself.
 */
#include "engine/util/plan_words.h"

#include "engine/util/field_type_codes.h"

namespace nimbra {

std::string OptimizeLevelToStr(TOptimizeLevel Level) {
  switch (Level) {
    case olNone: return "UN-OPTIMIZED";
    case olPartial: return "PARTIALLY-OPTIMIZED";
    case olFull: return "OPTIMIZED";
  }
  // Reached only by a value outside the enum, such as a cast 3.
  return {};
}

std::string JoinTypeToStr(TJoinType JoinType) {
  switch (JoinType) {
    case jtNone: return "CARTESIAN JOIN";
    case jtInner: return "INNER JOIN";
    case jtLeftOuter: return "LEFT OUTER JOIN";
    // Right and full outer joins end here too, not just invalid values.
    default: return {};
  }
}

std::string MergeTypeToStr(TMergeType MergeType) {
  switch (MergeType) {
    case mtUnion: return "UNION";
    case mtUnionAll: return "UNION ALL";
    case mtIntersect: return "INTERSECT";
    case mtIntersectAll: return "INTERSECT ALL";
    case mtExcept: return "EXCEPT";
    case mtExceptAll: return "EXCEPT ALL";
    default: return {};
  }
}

std::string FieldTypeToSQLStr(uint8_t DataType, uint8_t SubType, int Size, int Decimals) {
  // The stored Size of a string is one more than its character count: 21 gives VARCHAR(20). BYTES
  // and VARBYTES print Size unreduced.
  const std::string text_size = std::to_string(Size - 1);
  switch (DataType) {
    case kTypeString:
      // A SubType not listed falls back to the general word of its type, here VARCHAR; the types
      // without such tests ignore SubType.
      if (SubType == kSubTypeFixedChar) return "CHAR(" + text_size + ")";
      if (SubType == kSubTypeWideChar) return "WIDECHAR(" + text_size + ")";
      if (SubType == kSubTypeGuid) return "GUID";
      return "VARCHAR(" + text_size + ")";
    case kTypeDate: return "DATE";
    case kTypeBlob:
      if (SubType == kSubTypeMemo) return "MEMO";
      if (SubType == kSubTypeGraphic) return "GRAPHIC";
      return "BLOB";
    case kTypeBoolean: return "BOOLEAN";
    case kTypeSmallInt: return "SMALLINT";
    case kTypeInteger: return SubType == kSubTypeAutoInc ? "AUTOINC" : "INTEGER";
    case kTypeFloat: return SubType == kSubTypeMoney ? "MONEY" : "FLOAT";
    // The first number is fixed at 0 and Size is not used; only Decimals varies.
    case kTypeBCD: return "DECIMAL(0," + std::to_string(Decimals) + ")";
    case kTypeBytes: return "BYTES(" + std::to_string(Size) + ")";
    case kTypeTime: return "TIME";
    case kTypeTimeStamp: return "TIMESTAMP";
    case kTypeWord: return "WORD";
    case kTypeVarBytes: return "VARBYTES(" + std::to_string(Size) + ")";
    case kTypeLargeInt: return "LARGEINT";
    default: return {};
  }
}

}  // namespace nimbra
