/*
 * Picks the Variant tag for a field type and converts values to it. A type without a tag and a
 * value that does not convert both end as an empty optional, so a caller cannot tell them apart.
 */
#include "platform/data/field_type_variant.h"

#include "platform/rtl/exceptions.h"

namespace plat {

std::optional<VarType> FieldTypeVarType(TFieldType type) {
  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftGuid:
    case ftMemo:
    case ftFmtMemo:
    case ftOraClob: return VarType::String;
    case ftSmallint: return VarType::Int16;
    case ftInteger:
    case ftAutoInc: return VarType::Int32;
    case ftWord: return VarType::UInt16;
    case ftLargeint: return VarType::Int64;
    case ftBoolean: return VarType::Boolean;
    case ftFloat: return VarType::Double;
    case ftCurrency:
    // A BCD value shares the currency tag and so its four decimals.
    case ftBCD: return VarType::Currency;
    case ftDate:
    case ftTime:
    case ftDateTime: return VarType::Date;
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftGraphic:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob: return VarType::Bytes;
    default: return std::nullopt;
  }
}

std::optional<Variant> ValueAsFieldType(const Variant& value, TFieldType type) {
  const std::optional<VarType> tag = FieldTypeVarType(type);
  if (!tag) return std::nullopt;
  // A conversion error means no value; other exceptions pass through to the caller.
  try {
    return value.AsType(*tag);
  } catch (const EConvertError&) {
    return std::nullopt;
  }
}

}  // namespace plat
