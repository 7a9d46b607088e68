/*
 * Carries a custom function's arguments and result between engine bytes and variants. Incoming
 * parameters are rebuilt as a packed description and handed to the common unpacking. A result is
 * first written in the form natural to its own variant type and then converted in place to the
 * declared type, while long texts and BLOBs skip that buffer. Whatever cannot be expressed becomes
 * nullopt, so a bad result does not raise from the conversion.
 */
#include "engine/components/custom_function_bridge.h"

#include <algorithm>
#include <cstring>

#include "engine/components/engine_text.h"
#include "engine/components/param_packing.h"
#include "engine/expr/value_convert.h"
#include "engine/storage/le_bytes.h"
#include "engine/util/field_type_codes.h"
#include "platform/rtl/bcd.h"
#include "platform/rtl/datetime.h"

namespace nimbra {

using plat::VarType;

namespace {

// Room for the longest packed string, 512 bytes, and its terminating zero.
constexpr size_t kNativeBufferSize = 513;
constexpr uint8_t kBcdScale = 4;

// A value in the native engine form of its variant type.
struct TNativeValue {
  uint8_t DataType = 0;
  int32_t Size = 0;
  uint8_t Decimals = 0;
};

bool IsText(const plat::Variant& V) { return V.Type() == VarType::String; }

// Needs a zero-filled buffer of at least kNativeBufferSize bytes. The returned type and size
// describe what was written, for the conversion that follows.
std::optional<TNativeValue> WriteNative(const plat::Variant& V, uint8_t* Out) {
  switch (V.Type()) {
    case VarType::Int16:
    case VarType::UInt8:
      // A byte is widened to 16 bits: 200 is stored as C8 00.
      PutLE16(Out, static_cast<uint16_t>(static_cast<int16_t>(V.AsInt32())));
      return TNativeValue{kTypeSmallInt, 2};
    case VarType::Int32: PutLE32(Out, static_cast<uint32_t>(V.AsInt32())); return TNativeValue{kTypeInteger, 4};
    case VarType::Single:
    case VarType::Double: PutLEDouble(Out, V.AsDouble()); return TNativeValue{kTypeFloat, 8};
    case VarType::Currency: {
      const auto bytes = plat::BcdToBytes(plat::CurrToBcd(V.AsCurrency(), 32, kBcdScale));
      std::memcpy(Out, bytes.data(), bytes.size());
      return TNativeValue{kTypeBCD, static_cast<int32_t>(bytes.size()), kBcdScale};
    }
    case VarType::Date:
      PutLEDouble(Out, plat::TimeStampToMSecs(plat::DateTimeToTimeStamp(V.AsDate())));
      return TNativeValue{kTypeTimeStamp, 8};
    case VarType::Boolean: PutLE16(Out, V.AsBoolean() ? 1 : 0); return TNativeValue{kTypeBoolean, 2};
    case VarType::Int64: PutLE64(Out, static_cast<uint64_t>(V.AsInt64())); return TNativeValue{kTypeLargeInt, 8};
    case VarType::String: {
      const std::string text = ToEngineText(V.AsString());
      if (text.size() > kMaxPackedStringBytes) return std::nullopt;
      std::memcpy(Out, text.data(), text.size());
      // The size includes a terminator that is not written here but comes from the zero-filled
      // buffer: "abc" copies 3 bytes and reports 4.
      return TNativeValue{kTypeString, static_cast<int32_t>(text.size() + 1)};
    }
    default: return std::nullopt;
  }
}

// A BLOB result, or a text too long for the string buffer.
std::optional<std::vector<uint8_t>> LongResult(const plat::Variant& Result, TEngineFieldType Declared) {
  if (Result.Type() != VarType::String && Result.Type() != VarType::Bytes) return std::nullopt;
  const std::string bytes = IsText(Result) ? ToEngineText(Result.AsString()) : Result.AsBytes();
  std::vector<uint8_t> value(bytes.begin(), bytes.end());
  // "abc" gives 4 bytes for a memo and 3 for a BLOB of another subtype.
  if (Declared.DataType == kTypeString || Declared.SubType == kSubTypeMemo) value.push_back(0);
  return value;
}

}  // namespace

void FillFunctionParams(std::span<const TFunctionParam> InParams, const uint8_t* InRecordBuffer,
                        const std::vector<std::string>& InLongValues, TNIMBRAParams& Params) {
  TPackedParams packed;
  size_t record_size = 0;
  for (const TFunctionParam& p : InParams) {
    TFieldDefinition d;
    d.FieldNum = p.FieldNum;
    d.FieldName = p.FieldName;
    d.DataType = p.DataType;
    d.SubType = p.SubType;
    // Clamped because the description field has 16 bits; a plain cast would turn 65540 into 4.
    d.DataSize = static_cast<uint16_t>(std::clamp(p.DataSize, 0, 65535));
    d.DataDecimals = p.DataDecimals;
    d.Offset = static_cast<uint16_t>(std::clamp(p.Offset, 0, 65535));
    // The record must reach the end of its furthest parameter, counting one byte ahead of the
    // data: offset 10 with size 4 needs 15 bytes. The caller's buffer has to hold at least that
    // many.
    record_size = std::max(record_size, size_t{d.Offset} + 1 + d.DataSize);
    packed.Definitions.push_back(std::move(d));
  }
  if (InRecordBuffer != nullptr) packed.RecordBuffer.assign(InRecordBuffer, InRecordBuffer + record_size);
  packed.LongValues = InLongValues;
  UnpackParams(packed, Params);
}

std::optional<std::vector<uint8_t>> CustomFunctionResult(const plat::Variant& Result, TEngineFieldType Declared,
                                                         uint32_t ResultSize) {
  if (Result.IsNullOrEmpty()) return std::nullopt;
  // Measured after conversion, since 300 umlauts take 600 bytes in UTF-8 but 300 in cp1252 and
  // still fit.
  const bool long_text = IsText(Result) && ToEngineText(Result.AsString()).size() > kMaxPackedStringBytes;
  if (Declared.DataType == kTypeBlob || (Declared.DataType == kTypeString && long_text))
    return LongResult(Result, Declared);
  // The conversion overwrites its input, so the buffer must suit both the native value and the
  // declared size.
  std::vector<uint8_t> buffer(std::max<size_t>(kNativeBufferSize, ResultSize), 0);
  const std::optional<TNativeValue> native = WriteNative(Result, buffer.data());
  if (!native) return std::nullopt;
  const uint8_t decimals = Declared.DataType == kTypeBCD ? kBcdScale : 0;
  try {
    if (!ConvertFieldData(native->DataType, native->Size, native->Decimals, Declared.DataType,
                          static_cast<int32_t>(ResultSize), decimals, buffer.data()))
      return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (Declared.DataType == kTypeString) {
    // Keeps the text and one zero. If the buffer holds no zero, the resize adds one.
    const auto end = std::find(buffer.begin(), buffer.end(), uint8_t{0});
    buffer.resize(static_cast<size_t>(end - buffer.begin()) + 1);
  } else {
    // Cuts the work buffer to the declared width, for example from 513 bytes to 8 for a float.
    buffer.resize(ResultSize);
  }
  return buffer;
}

}  // namespace nimbra
