#include "engine/core/packed_params.h"

#include "engine/storage/le_bytes.h"
#include "platform/rtl/exceptions.h"

namespace nimbra {
namespace {

[[noreturn]] void RaiseBadBlock(const std::string& Why) {
  throw plat::EDatabaseError("Invalid packed parameters: " + Why);
}

void AppendLE32(std::string& Out, uint32_t Value) {
  uint8_t bytes[4];
  PutLE32(bytes, Value);
  Out.append(reinterpret_cast<const char*>(bytes), 4);
}

class TBlockReader {
 public:
  explicit TBlockReader(std::string_view Block) : FBlock(Block) {}
  const uint8_t* Take(size_t Size) {
    if (Size > FBlock.size() - FPos) RaiseBadBlock("the block ends early");
    const auto* p = reinterpret_cast<const uint8_t*>(FBlock.data() + FPos);
    FPos += Size;
    return p;
  }
  uint32_t TakeLE32() { return GetLE32(Take(4)); }
  bool AtEnd() const { return FPos == FBlock.size(); }

 private:
  std::string_view FBlock;
  size_t FPos = 0;
};

}  // namespace

std::string EncodePackedParams(const TPackedParams& Packed) {
  std::string out(2, '\0');
  PutLE16(reinterpret_cast<uint8_t*>(out.data()), static_cast<uint16_t>(Packed.Definitions.size()));
  uint8_t definition[kFieldDefinitionSize];
  for (const TFieldDefinition& d : Packed.Definitions) {
    EncodeFieldDefinition(d, definition);
    out.append(reinterpret_cast<const char*>(definition), kFieldDefinitionSize);
  }
  AppendLE32(out, static_cast<uint32_t>(Packed.RecordBuffer.size()));
  out.append(reinterpret_cast<const char*>(Packed.RecordBuffer.data()), Packed.RecordBuffer.size());
  AppendLE32(out, static_cast<uint32_t>(Packed.LongValues.size()));
  for (const std::string& value : Packed.LongValues) {
    AppendLE32(out, static_cast<uint32_t>(value.size()));
    out += value;
  }
  return out;
}

TPackedParams DecodePackedParams(std::string_view Block) {
  TBlockReader reader(Block);
  const uint16_t count = GetLE16(reader.Take(2));
  if (count > kMaxPackedParams) RaiseBadBlock("more than 1024 parameters");
  TPackedParams packed;
  for (uint16_t i = 0; i < count; ++i) packed.Definitions.push_back(DecodeFieldDefinition(reader.Take(kFieldDefinitionSize)));
  const uint32_t record_size = reader.TakeLE32();
  const uint8_t* record = reader.Take(record_size);
  packed.RecordBuffer.assign(record, record + record_size);
  const uint32_t long_count = reader.TakeLE32();
  for (uint32_t i = 0; i < long_count; ++i) {
    const uint32_t length = reader.TakeLE32();
    const uint8_t* bytes = reader.Take(length);
    packed.LongValues.emplace_back(reinterpret_cast<const char*>(bytes), length);
  }
  if (!reader.AtEnd()) RaiseBadBlock("bytes after the last block");
  return packed;
}

}  // namespace nimbra
