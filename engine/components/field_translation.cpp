/*
 * Converts between the engine's field descriptions, made of a type code, a subtype and cp1252
 * texts, and the framework's field types with UTF-8 texts. TranslateFieldDefinition builds on
 * TranslateFieldShape, which gets the type from TranslateFieldType; EngineFieldTypeOf goes the
 * other way. The two directions are not exact inverses, because several types share one
 * counterpart. DefaultFieldSize and CheckFieldSize hold the size rules for the framework types.
 */
#include "engine/components/field_translation.h"

#include <array>

#include "engine/util/field_type_codes.h"
#include "platform/data/database_error.h"
#include "platform/data/db_texts.h"
#include "platform/rtl/cp1252.h"

namespace nimbra {

using namespace plat;

namespace {

// Indexed by the engine's type code, so the order of the entries must stay. Codes 6 and 13 both
// give ftInteger, 18 and 19 both ftLargeint.
constexpr std::array<TFieldType, 24> kTypeTable = {
    ftUnknown, ftString,   ftDate,    ftBlob,    ftBoolean, ftSmallint, ftInteger,   ftFloat,
    ftBCD,     ftBytes,    ftTime,    ftDateTime, ftWord,   ftInteger,  ftUnknown,   ftVarBytes,
    ftUnknown, ftUnknown,  ftLargeint, ftLargeint, ftADT,   ftArray,    ftReference, ftDataSet};

// Three subtypes merge into ftMemo, so the exact one cannot be recovered from the result.
TFieldType BlobSubType(uint8_t SubType) {
  switch (SubType) {
    case 22:
    case 24:
    case 33:
      return ftMemo;
    case 26:
      return ftGraphic;
    default:
      return ftBlob;
  }
}

}  // namespace

TFieldType TranslateFieldType(uint8_t DataType, uint8_t SubType) {
  // Guards the table lookup at the end: code 24 is the first without an entry.
  if (DataType >= kTypeTable.size()) return ftUnknown;
  switch (DataType) {
    case kTypeString:
    case kTypeBytes:
    case kTypeVarBytes:
      // The subtype decides before the base type, so a bytes column with the GUID subtype becomes
      // ftGuid, not ftBytes.
      if (SubType == kSubTypeFixedChar) return ftFixedChar;
      if (SubType == kSubTypeGuid) return ftGuid;
      break;
    case kTypeBlob:
      return BlobSubType(SubType);
    case kTypeInteger:
      if (SubType == kSubTypeAutoInc) return ftAutoInc;
      break;
    case kTypeFloat:
      if (SubType == kSubTypeMoney) return ftCurrency;
      break;
    default:
      break;
  }
  return kTypeTable[DataType];
}

// Framework types without a case here get a value-initialized result. ftWideString shares its pair
// with ftString, and the OLE and Oracle types share theirs with ftBlob, so the distinction is lost
// once stored.
TEngineFieldType EngineFieldTypeOf(TFieldType Type) {
  switch (Type) {
    case plat::ftString:
    case plat::ftWideString: return {kTypeString, 0};
    case plat::ftFixedChar: return {kTypeString, kSubTypeFixedChar};
    case plat::ftGuid: return {kTypeString, kSubTypeGuid};
    case plat::ftSmallint: return {kTypeSmallInt, 0};
    case plat::ftInteger: return {kTypeInteger, 0};
    case plat::ftAutoInc: return {kTypeInteger, kSubTypeAutoInc};
    case plat::ftWord: return {kTypeWord, 0};
    case plat::ftBoolean: return {kTypeBoolean, 0};
    case plat::ftFloat: return {kTypeFloat, 0};
    case plat::ftCurrency: return {kTypeFloat, kSubTypeMoney};
    case plat::ftBCD: return {kTypeBCD, 0};
    case plat::ftDate: return {kTypeDate, 0};
    case plat::ftTime: return {kTypeTime, 0};
    case plat::ftDateTime: return {kTypeTimeStamp, 0};
    case plat::ftBytes: return {kTypeBytes, 0};
    case plat::ftVarBytes: return {kTypeVarBytes, 0};
    case plat::ftBlob:
    case plat::ftTypedBinary:
    case plat::ftParadoxOle:
    case plat::ftDBaseOle:
    case plat::ftOraBlob:
    case plat::ftOraClob: return {kTypeBlob, 0};
    case plat::ftMemo:
    case plat::ftFmtMemo: return {kTypeBlob, kSubTypeMemo};
    case plat::ftGraphic: return {kTypeBlob, kSubTypeGraphic};
    case plat::ftCursor: return {17, 0};
    case plat::ftLargeint: return {kTypeLargeInt, 0};
    case plat::ftADT: return {20, 0};
    case plat::ftArray: return {21, 0};
    case plat::ftReference: return {22, 0};
    case plat::ftDataSet: return {23, 0};
    default: return {};
  }
}

TTranslatedField TranslateFieldShape(const TFieldDefinition& Definition) {
  TTranslatedField f;
  f.Name = Cp1252ToUtf8(Definition.FieldName);
  f.FieldNo = Definition.FieldNum;
  f.Required = Definition.Required;
  f.DataType = TranslateFieldType(Definition.DataType, Definition.SubType);
  // Chosen by engine type, so fixed char and GUID columns take Length too. For BCD the size is the
  // number of decimals: Decimals 2 gives Size 2.
  switch (Definition.DataType) {
    case kTypeString:
    case kTypeBytes:
    case kTypeVarBytes:
      f.Size = Definition.Length;
      break;
    case kTypeBCD:
      f.Size = Definition.Decimals;
      break;
    default:
      break;
  }
  return f;
}

TTranslatedField TranslateFieldDefinition(const TFieldDefinition& Definition) {
  TTranslatedField f = TranslateFieldShape(Definition);
  // Values above fcUpperCase are replaced before the cast, so an unknown code from the engine
  // reads as no change.
  f.CharCase = Definition.CharCase <= fcUpperCase ? static_cast<TFieldCharCase>(Definition.CharCase) : fcNoChange;
  f.Compression = Definition.Compression;
  f.DefaultValue = Cp1252ToUtf8(Definition.Default);
  f.MinValue = Cp1252ToUtf8(Definition.Minimum);
  f.MaxValue = Cp1252ToUtf8(Definition.Maximum);
  f.Description = Cp1252ToUtf8(Definition.Description);
  return f;
}

int DefaultFieldSize(TFieldType DataType) {
  switch (DataType) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
      return 20;
    case ftBCD:
      return 4;
    case ftBytes:
    case ftVarBytes:
      return 16;
    case ftArray:
      return 10;
    case ftGuid:
      return 38;
    default:
      return 0;
  }
}

// ftBCD accepts 0 to 32 because its size counts decimals, so 0 is a real value there, while a
// string or bytes type needs at least 1. Types not listed accept only 0; a size outside the rule
// throws.
void CheckFieldSize(TFieldType DataType, int Size) {
  bool valid = false;
  switch (DataType) {
    case ftString:
    case ftFixedChar:
    case ftWideString:
    case ftGuid:
    case ftBytes:
    case ftVarBytes:
      valid = Size >= 1 && Size <= 512;
      break;
    case ftBCD:
      valid = Size >= 0 && Size <= 32;
      break;
    default:
      valid = Size == 0;
      break;
  }
  if (!valid) DatabaseError(db_texts::kInvalidFieldSize);
}

}  // namespace nimbra
