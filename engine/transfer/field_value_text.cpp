/*
 * Converts between a field's stored bytes and text by rewriting a zeroed buffer in place: the
 * input is copied to its front, and the converter chosen by field type overwrites it with the
 * result. Wide strings are handled first, because they share kTypeString with plain ones. The
 * reader keeps its buffer between calls and records in FUsed how much of it the next call must
 * clear. A conversion error becomes a false return; other exceptions reach the caller.
 */
#include "engine/transfer/field_value_text.h"

#include <algorithm>
#include <cstring>

#include "engine/expr/value_convert.h"
#include "engine/util/field_text.h"
#include "engine/util/field_type_codes.h"
#include "platform/rtl/bcd.h"
#include "platform/rtl/cp1252.h"
#include "platform/rtl/exceptions.h"

namespace nimbra {

namespace {

// Room for any value and for the 513-byte text form of any value.
constexpr size_t kTextBufferSize = 1024;
constexpr size_t kLargestStoredNumber = plat::kBcdSize;

bool IsWideString(const TFieldDefinition& Field) {
  return Field.DataType == kTypeString && Field.SubType == kSubTypeWideChar;
}
bool IsDateTime(uint8_t Type) { return Type == kTypeDate || Type == kTypeTime || Type == kTypeTimeStamp; }
bool IsDecimal(uint8_t Type) { return Type == kTypeFloat || Type == kTypeBCD; }
bool IsBytes(uint8_t Type) { return Type == kTypeBytes || Type == kTypeVarBytes; }

// Reads two-byte units, low byte first, up to the first zero unit or the end; an odd last byte is
// ignored. The bytes 61 00 E4 00 00 00 give the two characters 61 E4.
std::string WideToText(const uint8_t* Value, size_t Size) {
  std::string Text;
  for (size_t i = 0; i + 1 < Size; i += 2) {
    const char16_t Unit = static_cast<char16_t>(Value[i] | (Value[i + 1] << 8));
    if (Unit == 0) break;
    const auto Byte = plat::CodePointToCp1252(Unit);
    Text.push_back(Byte ? static_cast<char>(*Byte) : '?');
  }
  return Text;
}

// Writes no terminator, so the rest of Value must already be zero. Stops when no whole unit fits.
void TextToWide(std::string_view Text, std::vector<uint8_t>& Value) {
  size_t i = 0;
  for (unsigned char c : Text) {
    if (i + 2 > Value.size()) break;
    const char32_t Cp = plat::Cp1252ToCodePoint(c);
    Value[i++] = static_cast<uint8_t>(Cp & 0xFF);
    Value[i++] = static_cast<uint8_t>((Cp >> 8) & 0xFF);
  }
}

// A zero byte before the last non-zero byte would cut the text short.
bool HasInnerZero(const uint8_t* Value, size_t Size) {
  // Trailing zeros are padding and don't count: 41 42 00 00 leaves Last at 2 and passes, 41 00 42
  // 00 leaves it at 3 and the zero at index 1 is found. An all-zero value passes too.
  size_t Last = Size;
  while (Last > 0 && Value[Last - 1] == 0) --Last;
  return std::find(Value, Value + Last, 0) != Value + Last;
}

}  // namespace

bool FieldValueToText(const TFieldDefinition& Field, const uint8_t* Value, const TTextFormats& Formats,
                      std::string& Text) {
  if (IsWideString(Field)) {
    Text = WideToText(Value, Field.DataSize);
    return true;
  }
  if (IsBytes(Field.DataType) && HasInnerZero(Value, Field.DataSize)) return false;
  // At least one byte longer than the value, so a string that fills its field still ends at a
  // zero.
  std::vector<uint8_t> Buffer(std::max<size_t>(kTextBufferSize, Field.DataSize + 1u), 0);
  std::memcpy(Buffer.data(), Value, Field.DataSize);
  bool Ok = true;
  try {
    if (IsDecimal(Field.DataType)) {
      Ok = NumberBufferToStr(Buffer.data(), Buffer.size(), Field.DataType, Formats.DecSeparator);
    } else if (IsDateTime(Field.DataType)) {
      Ok = DateTimeBufferToStr(Buffer.data(), Buffer.size(), Field.DataType, Formats.DateFormat, Formats.TimeFormat);
    } else if (Field.DataType != kTypeString) {
      Ok = ConvertFieldData(Field.DataType, Field.DataSize, Field.DataDecimals, kTypeString, 513, 0, Buffer.data());
    }
  } catch (const plat::EConvertError&) {
    Ok = false;
  }
  Buffer.back() = 0;
  Text.assign(reinterpret_cast<const char*>(Buffer.data()));
  // The min only ever shortens; a plain resize to DataSize would pad a short text with zero bytes.
  if (IsBytes(Field.DataType)) Text.resize(std::min<size_t>(Text.size(), Field.DataSize));
  return Ok;
}

TFieldTextReader::TFieldTextReader(const TTextFormats& Formats)
    : FPictures(Formats.DateFormat, Formats.TimeFormat), FDecSeparator(Formats.DecSeparator) {}

bool TFieldTextReader::Read(const TFieldDefinition& Field, std::string_view Text) {
  const size_t Size = std::max<size_t>(kTextBufferSize, Field.DataSize + 2u);
  // FUsed can exceed the buffer: 600 wide characters count as 1200 bytes, though TextToWide
  // stopped at the end of a 1024-byte buffer.
  std::fill_n(FValue.begin(), std::min(FUsed, FValue.size()), 0);
  if (FValue.size() < Size) FValue.resize(Size, 0);
  if (IsWideString(Field)) {
    TextToWide(Text, FValue);
    FUsed = 2 * Text.size();
    return true;
  }
  // Keeps a zero byte behind the text for the converters.
  const size_t Length = std::min(Text.size(), kTextBufferSize - 1);
  std::memcpy(FValue.data(), Text.data(), Length);
  // A conversion writes the stored form (at most a BCD's 34 bytes) or within
  // the field's bytes.
  FUsed = std::max({Length, size_t{Field.DataSize} + 2, kLargestStoredNumber});
  return Convert(Field, Length);
}

bool TFieldTextReader::Convert(const TFieldDefinition& Field, size_t Length) {
  try {
    if (IsDecimal(Field.DataType)) {
      return StrToNumberBuffer(FValue.data(), FValue.size(), Field.DataType, Field.DataDecimals, FDecSeparator);
    }
    if (IsDateTime(Field.DataType)) {
      return StrToDateTimeBuffer(FValue.data(), FValue.size(), Field.DataType, FPictures);
    }
    if (Field.DataType == kTypeString) return true;
    // The source size counts the ending zero, so "42" is passed as 3 bytes.
    return ConvertFieldData(kTypeString, static_cast<int32_t>(Length + 1), 0, Field.DataType, Field.DataSize,
                            Field.DataDecimals, FValue.data());
  } catch (const plat::EConvertError&) {
    return false;
  }
}

}  // namespace nimbra
