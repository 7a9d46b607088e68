/*
 * Answers how many bytes a field value takes in a record, in an index key and in a buffer of its
 * own, and whether a text can serve as a field's default or limit. Each function depends on its
 * arguments alone and decides by type code, so nothing is shared between calls. The one chain is
 * that the record size is worked out first and then handed to the key size.
 */
#include "engine/storage/field_types.h"

#include "engine/util/locale_compare.h"
#include "engine/util/text_form.h"

namespace nimbra {

// The arithmetic runs in int and is narrowed to 16 bits at the end, so 32767 is the largest wide
// Length whose result, 65535, still fits.
uint16_t CalcFieldDataSize(uint8_t DataType, uint8_t SubType, uint16_t Length) {
  switch (DataType) {
    case kTypeString:
      return static_cast<uint16_t>(SubType == kSubTypeWideChar ? Length * 2 + 1 : Length + 1);
    case kTypeDate:
    case kTypeInteger:
    case kTypeTime:
      return 4;
    case kTypeBlob:
    case kTypeFloat:
    case kTypeTimeStamp:
    case kTypeLargeInt:
      return 8;
    case kTypeBoolean:
    case kTypeSmallInt:
    case kTypeWord:
      return 2;
    case kTypeBCD:
      return 34;
    default:
      return Length;
  }
}

uint16_t GetFieldKeySize(uint8_t DataType, uint16_t DataSize) {
  return DataType == kTypeBCD ? 8 : DataSize;
}

// The declared length of the field plays no part here, and SubType matters for text alone.
uint16_t GetValueBufferSize(uint8_t DataType, uint8_t SubType) {
  switch (DataType) {
    case kTypeString:
      if (SubType == kSubTypeWideChar) return 256;
      if (SubType == kSubTypeGuid) return 39;
      return 513;
    case kTypeBlob:
    case kTypeBytes:
    case kTypeVarBytes:
      return 513;
    case kTypeDate:
    case kTypeInteger:
    case kTypeTime:
      return 4;
    case kTypeBoolean:
    case kTypeSmallInt:
    case kTypeWord:
      return 2;
    case kTypeFloat:
    case kTypeTimeStamp:
    case kTypeLargeInt:
      return 8;
    case kTypeBCD:
      return 34;
    default:
      return 0;
  }
}

bool IsValidDefaultValue(std::string_view Text, uint8_t DataType) {
  if (DataType == kTypeString || DataType == kTypeBytes || DataType == kTypeVarBytes) return true;
  if (Text.empty() || DataType > kTypeMax) return true;
  auto is = [&](std::string_view word) { return SameTextIgnoreCase(Text, word); };
  switch (DataType) {
    case kTypeDate: return is("CURRENT_DATE") || IsValidAnsiDate(Text);
    case kTypeTime: return is("CURRENT_TIME") || IsValidAnsiTime(Text);
    case kTypeTimeStamp:
      // A timestamp also takes a bare date or a bare time, but not the other way round:
      // CURRENT_TIMESTAMP is refused for a date.
      return is("CURRENT_TIMESTAMP") || is("CURRENT_DATE") || is("CURRENT_TIME") || IsValidAnsiDate(Text) ||
             IsValidAnsiDateTime(Text) || IsValidAnsiTime(Text);
    case kTypeBlob: return false;
    case kTypeBoolean: return IsValidAnsiBoolean(Text);
    case kTypeSmallInt: return IsValidSmallInt(Text);
    case kTypeInteger: return IsValidInteger(Text);
    case kTypeFloat: return IsValidAnsiFloat(Text);
    case kTypeBCD: return IsValidAnsiCurr(Text);
    case kTypeWord: return IsValidWord(Text);
    case kTypeLargeInt: return IsValidLargeInt(Text);
    default: return true;
  }
}

}  // namespace nimbra
