/*
 * Turns a parameter list into one flat record with a definition per parameter and a list of long
 * values, and back again. PackParams takes each parameter through PackOne, sums the slot sizes,
 * then lays the slots end to end. A slot is a presence byte followed by the value's bytes; a BLOB
 * or memo slot holds only the length and number of a block in LongValues. UnpackParams runs
 * CheckDefinition before UnpackOne reads a slot, and the caller's list changes only once every
 * definition has been read.
 */
#include "engine/components/param_packing.h"

#include <cstring>

#include "engine/components/engine_text.h"
#include "engine/components/field_translation.h"
#include "engine/components/nimbra_params.h"
#include "engine/storage/le_bytes.h"
#include "engine/util/field_type_codes.h"
#include "platform/data/database_error.h"
#include "platform/rtl/exceptions.h"

namespace nimbra {
namespace {

using plat::TFieldType;

// Four bytes of block length, then four bytes of block number, both little-endian.
constexpr size_t kLongValueSlotSize = 8;
// Sizes and offsets are stored as uint16_t, so this limit must hold before either is narrowed.
constexpr size_t kMaxRecordSize = 65535;
constexpr size_t kMaxParamNameLength = 60;
constexpr uint8_t kBcdDecimals = 4;

[[noreturn]] void RaiseBadBlock(const std::string& Why) {
  throw plat::EDatabaseError("Invalid packed parameters: " + Why);
}

// The engine type of a parameter; DataType 0 when it has none. Text too
// long for a packed string travels as a memo.
TEngineFieldType EngineTypeOf(TFieldType Type, size_t TextBytes) {
  // TextBytes counts the converted engine text, not the parameter's own string. A text of exactly
  // kMaxPackedStringBytes still travels as a string.
  const bool text = Type == plat::ftString || Type == plat::ftWideString || Type == plat::ftFixedChar;
  if (text && TextBytes > kMaxPackedStringBytes) return {kTypeBlob, kSubTypeMemo};
  return EngineFieldTypeOf(Type);
}

// The framework type of a packed definition (the engine's one translation,
// field_translation.h); ftUnknown for a type that packing never writes.
TFieldType FrameworkTypeOf(uint8_t DataType, uint8_t SubType) {
  // This list decides what unpacking accepts, so a type added to packing must be added here, and
  // to FixedSize if its size is fixed.
  switch (DataType) {
    case kTypeString: case kTypeBlob: case kTypeSmallInt: case kTypeInteger: case kTypeWord:
    case kTypeBoolean: case kTypeFloat: case kTypeBCD: case kTypeDate: case kTypeTime:
    case kTypeTimeStamp: case kTypeBytes: case kTypeVarBytes: case kTypeLargeInt:
      return TranslateFieldType(DataType, SubType);
    default: return plat::ftUnknown;
  }
}

// The record size a definition of this engine type must carry; 0 when any
// size is right (text and bytes).
size_t FixedSize(uint8_t DataType) {
  switch (DataType) {
    case kTypeSmallInt:
    case kTypeWord:
    case kTypeBoolean: return 2;
    case kTypeInteger:
    case kTypeDate:
    case kTypeTime: return 4;
    case kTypeFloat:
    case kTypeTimeStamp:
    case kTypeLargeInt:
    case kTypeBlob: return 8;
    case kTypeBCD: return 34;
    default: return 0;
  }
}

std::string CutTrailingBlanks(std::string Text) {
  while (!Text.empty() && Text.back() == ' ') Text.pop_back();
  return Text;
}

// One parameter's definition without its name and offset, and its value
// bytes.
struct TPackedParam {
  TFieldDefinition Definition;
  bool Present = false;
  std::vector<uint8_t> Value;
  std::string LongValue;
  // Tells an empty long value from none: an empty, non-null memo still gets a block, of length 0.
  bool HasLongValue = false;
};

// A null parameter still gets a full definition, so its slot keeps its place in the record; only
// Present stays false. It needs a known type too, since the type check comes before the null
// check.
TPackedParam PackOne(const TNIMBRAParam& Param, int Position) {
  TPackedParam packed;
  const TFieldType type = Param.DataType();
  const bool text_kind = type == plat::ftString || type == plat::ftFixedChar || type == plat::ftWideString;
  const std::string text = text_kind ? ToEngineText(Param.AsString()) : std::string();
  const TEngineFieldType engine = EngineTypeOf(type, text.size());
  if (engine.DataType == 0) plat::DatabaseErrorFmt("No parameter type for parameter '%s'", {Param.Name()});
  TFieldDefinition& d = packed.Definition;
  d.FieldNum = static_cast<uint16_t>(Position + 1);
  d.DataType = engine.DataType;
  d.SubType = engine.SubType;
  d.DataDecimals = engine.DataType == kTypeBCD ? kBcdDecimals : 0;
  if (engine.DataType == kTypeBlob) {
    d.DataSize = kLongValueSlotSize;
    if (Param.IsNull()) return packed;
    packed.LongValue = text_kind ? text : std::string(Param.GetDataSize(), '\0');
    if (!text_kind && !packed.LongValue.empty()) Param.GetData(reinterpret_cast<uint8_t*>(packed.LongValue.data()));
    packed.HasLongValue = true;
    packed.Present = true;
    return packed;
  }
  // Checked before the cast, which would otherwise wrap: 65536 would become 0.
  const size_t size = Param.GetDataSize();
  if (size > kMaxRecordSize) plat::DatabaseErrorFmt("Parameter '%s' is too large", {Param.Name()});
  d.DataSize = static_cast<uint16_t>(size);
  if (Param.IsNull()) return packed;
  packed.Value.assign(size, 0);
  Param.GetData(packed.Value.data());
  packed.Present = true;
  // Strings other than fixed-length ones lose their trailing blanks, and the rest of the slot is
  // zeroed: "ab  " in a 5-byte slot becomes a, b and three zeros. A text that is empty or all
  // blanks is marked absent, so it unpacks as a cleared parameter. Long texts returned earlier as
  // memos and keep their blanks.
  if (engine.DataType == kTypeString && engine.SubType != kSubTypeFixedChar) {
    const std::string cut = CutTrailingBlanks(ToEngineText(Param.AsString()));
    std::fill(packed.Value.begin(), packed.Value.end(), 0);
    std::memcpy(packed.Value.data(), cut.data(), std::min(cut.size(), size));
    packed.Present = !cut.empty();
  }
  return packed;
}

}  // namespace

// Works in two passes because the total must be known to fit before offsets are narrowed to 16
// bits. For a 4-byte value followed by a BLOB, the slots take 5 and 9 bytes, the offsets are 0 and
// 5, and the record is 14 bytes.
TPackedParams PackParams(const TNIMBRAParams& Params) {
  if (Params.Count() > kMaxPackedParams) throw plat::EDatabaseError("Too many parameters (more than 1024)");
  std::vector<TPackedParam> packed;
  packed.reserve(static_cast<size_t>(Params.Count()));
  size_t record_size = 0;
  for (int i = 0; i < Params.Count(); ++i) {
    packed.push_back(PackOne(Params.Items(i), i));
    packed.back().Definition.FieldName = ToEngineText(Params.Item(i).Name()).substr(0, kMaxParamNameLength);
    record_size += packed.back().Definition.DataSize + 1u;
  }
  if (record_size > kMaxRecordSize) throw plat::EDatabaseError("The parameters exceed 65535 bytes");
  TPackedParams result;
  result.Definitions.reserve(packed.size());
  // Zero filling leaves the value bytes of an absent parameter at zero.
  result.RecordBuffer.assign(record_size, 0);
  size_t offset = 0;
  for (TPackedParam& p : packed) {
    p.Definition.Offset = static_cast<uint16_t>(offset);
    uint8_t* slot = result.RecordBuffer.data() + offset;
    slot[0] = p.Present ? 1 : 0;
    if (p.HasLongValue) {
      result.LongValues.push_back(std::move(p.LongValue));
      PutLE32(slot + 1, static_cast<uint32_t>(result.LongValues.back().size()));
      // Taken after the push, so block numbers start at 1 and 0 stands for no block. The length
      // above is read from the stored string because p.LongValue has been moved from.
      PutLE32(slot + 5, static_cast<uint32_t>(result.LongValues.size()));
    } else if (!p.Value.empty()) {
      std::memcpy(slot + 1, p.Value.data(), p.Value.size());
    }
    offset += p.Definition.DataSize + 1u;
    result.Definitions.push_back(std::move(p.Definition));
  }
  return result;
}

namespace {

void CheckDefinition(const TFieldDefinition& d, size_t RecordSize) {
  if (FrameworkTypeOf(d.DataType, d.SubType) == plat::ftUnknown) {
    RaiseBadBlock("unknown type " + std::to_string(d.DataType));
  }
  const size_t fixed = FixedSize(d.DataType);
  if (fixed != 0 && d.DataSize != fixed) RaiseBadBlock("data size " + std::to_string(d.DataSize));
  if (d.DataType == kTypeString && d.DataSize == 0) RaiseBadBlock("empty string slot");
  // The extra 1 is the presence byte: offset 5 with data size 8 needs a record of at least 14
  // bytes. UnpackOne relies on this and does no range check of its own on the slot.
  if (size_t{d.Offset} + 1 + d.DataSize > RecordSize) RaiseBadBlock("offset beyond the record");
}

void UnpackOne(const TFieldDefinition& d, const TPackedParams& Packed, TNIMBRAParam& Param) {
  Param.SetName(FromEngineText(d.FieldName));
  Param.SetDataType(FrameworkTypeOf(d.DataType, d.SubType));
  const uint8_t* slot = Packed.RecordBuffer.data() + d.Offset;
  // Name and type are already set, so an absent value keeps both.
  if (slot[0] == 0) {
    Param.Clear();
    return;
  }
  if (d.DataType != kTypeBlob) {
    Param.SetData(slot + 1, d.DataSize);
    return;
  }
  const uint32_t length = GetLE32(slot + 1);
  const uint32_t index = GetLE32(slot + 5);
  // The number is 1-based: 2 means LongValues[1]. The length in the slot must also match the
  // block's real size.
  if (index == 0 || index > Packed.LongValues.size()) RaiseBadBlock("block index " + std::to_string(index));
  const std::string& bytes = Packed.LongValues[index - 1];
  if (bytes.size() != length) RaiseBadBlock("block length " + std::to_string(length));
  // Memo text comes back as UTF-8 text; other BLOB values stay bytes.
  if (d.SubType == kSubTypeMemo) {
    Param.SetAsMemo(FromEngineText(bytes));
  } else {
    Param.SetBlobData(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  }
}

}  // namespace

void UnpackParams(const TPackedParams& Packed, TNIMBRAParams& Params) {
  if (Packed.Definitions.size() > static_cast<size_t>(kMaxPackedParams)) RaiseBadBlock("more than 1024 parameters");
  // Filled in place of Params, so an exception part way leaves the caller's list as it was.
  TNIMBRAParams unpacked(nullptr);
  // Conversion and overflow errors from setting a value are rethrown as EDatabaseError, like the
  // other complaints about the block.
  try {
    for (const TFieldDefinition& d : Packed.Definitions) {
      CheckDefinition(d, Packed.RecordBuffer.size());
      UnpackOne(d, Packed, unpacked.AddParam());
    }
  } catch (const plat::EConvertError& e) {
    RaiseBadBlock(e.Message);
  } catch (const plat::EOverflow& e) {
    RaiseBadBlock(e.Message);  // a BCD beyond the currency range
  }
  Params.Assign(unpacked);
}

}  // namespace nimbra
