#include "engine/expr/datetime_literal.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/util/field_text.h"
#include "engine/util/field_type_codes.h"

namespace nimbra {

bool ConvertDateTimeLiteral(TExpToken& Constant, uint8_t DataType) {
  if (DataType != kTypeDate && DataType != kTypeTime && DataType != kTypeTimeStamp) return false;
  // The text as it stands, converted in a scratch buffer so that a failed
  // attempt leaves the node untouched and a short text still has room for
  // the 8-byte stored form.
  const auto* Text = reinterpret_cast<const char*>(Constant.Value());
  const size_t Limit = std::min<size_t>(static_cast<size_t>(std::max(Constant.DataSize(), 0)),
                                        static_cast<size_t>(Constant.ValueBufferSize()));
  const size_t Length = Text != nullptr ? strnlen(Text, Limit) : 0;
  std::vector<uint8_t> Scratch(std::max<size_t>(Length + 1, 8), 0);
  if (Length > 0) std::memcpy(Scratch.data(), Text, Length);
  if (!StrToEngineDateTimeBuffer(Scratch.data(), Scratch.size(), DataType)) return false;
  const int32_t StoredSize = DataType == kTypeTimeStamp ? 8 : 4;
  Constant.SetValueBufferSize(StoredSize);
  std::memcpy(Constant.Value(), Scratch.data(), static_cast<size_t>(StoredSize));
  return true;
}

}  // namespace nimbra
