/*
 * Turns a parameter set into bytes and back, in two forms: one block in a string, and a series of
 * values in a wire message. The block functions copy the record and the long values whole, and
 * decoding checks that the lengths fit the block. The wire functions work slot by slot: packing
 * checks the whole set first, then writes the definitions and after them the slots, and unpacking
 * reads in the same order while it builds a new record. A bad block raises EDatabaseError, a bad
 * set NIMBRA_UNCOMPRESS.
 */
#include "engine/core/packed_params.h"

#include <span>

#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/field_types.h"
#include "engine/storage/le_bytes.h"
#include "engine/util/field_type_codes.h"
#include "engine/wire/wire_format.h"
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

// A cursor over bytes it does not own: Take returns a pointer into the block, which is valid only
// as long as the block's bytes are.
class TBlockReader {
 public:
  explicit TBlockReader(std::string_view Block) : FBlock(Block) {}
  const uint8_t* Take(size_t Size) {
    // FPos never passes the block's end, so the subtraction cannot wrap, while FPos + Size could
    // where size_t has 32 bits. With 10 bytes and FPos at 6, Take(5) finds 5 > 4 and raises.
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

// One indicator byte, 4 bytes of length and 4 bytes of index.
constexpr size_t kBlobSlotBytes = 9;
// Keeps the start of each slot within the 16 bits that UnpackSlot stores as Offset.
constexpr size_t kMaxRecordBytes = 0xFFFF;

bool IsBlob(const TFieldDefinition& Definition) { return Definition.DataType == kTypeBlob; }

size_t SlotSize(const TFieldDefinition& Definition) {
  // A BLOB's DataSize is not used, so its slot has 9 bytes whatever the definition says.
  return IsBlob(Definition) ? kBlobSlotBytes : size_t{Definition.DataSize} + 1;
}

// A known type whose DataSize is the one its type and size give.
bool DefinitionAgrees(const TFieldDefinition& Definition) {
  if (Definition.DataType == 0 || Definition.DataType > kTypeMax) return false;
  // The DataSize of a BLOB is not compared, since the slot width does not depend on it and
  // UnpackSlot sets it to 8.
  if (IsBlob(Definition)) return true;
  return Definition.DataSize != 0 &&
         Definition.DataSize == CalcFieldDataSize(Definition.DataType, Definition.SubType, Definition.Length);
}

// The slot of Definition in the record; empty when it lies outside.
std::span<const uint8_t> SlotOf(const TParameterSetView& Set, const TFieldDefinition& Definition) {
  // An unknown type gives the empty span too, so callers have one test to make. A slot that is
  // found has at least one byte, which IsNullSlot relies on.
  if (Definition.DataType == 0 || Definition.DataType > kTypeMax) return {};
  const size_t size = SlotSize(Definition);
  // The sum is made in size_t, so it cannot wrap at 16 bits. In a record of 14 bytes a BLOB slot
  // at offset 5 just fits (5 + 9 = 14); at offset 6 it does not.
  if (size_t{Definition.Offset} + size > Set.RecordBuffer.size()) return {};
  return {Set.RecordBuffer.data() + Definition.Offset, size};
}

bool IsNullSlot(std::span<const uint8_t> Slot) { return Slot[0] == 0; }

// The long value a BLOB slot names; nil when it names none or its length
// disagrees.
const std::string_view* LongValueOf(const TParameterSetView& Set, std::span<const uint8_t> Slot) {
  const int32_t length = GetLEInt32(Slot.data() + 1);
  const int32_t index = GetLEInt32(Slot.data() + 5);
  // The index counts from 1, so 0 names nothing. Testing for < 1 first keeps a negative index from
  // becoming a huge number in the cast.
  if (index < 1 || static_cast<size_t>(index) > Set.LongValues.size()) return nullptr;
  const std::string_view& value = Set.LongValues[static_cast<size_t>(index) - 1];
  return length >= 0 && static_cast<size_t>(length) == value.size() ? &value : nullptr;
}

// Runs over the whole set before the first value is written, so a refused set leaves the writer
// untouched and PackSlot can use slots and long values without testing them again. A NULL BLOB
// passes whatever length and index its slot holds, because PackSlot sends zeros in their place.
void CheckPackable(const TParameterSetView& Set) {
  if (Set.Definitions.size() > static_cast<size_t>(kMaxPackedParams)) RaiseEngineErrorCode(NIMBRA_UNCOMPRESS);
  for (const TFieldDefinition* definition : Set.Definitions) {
    if (definition == nullptr) RaiseEngineErrorCode(NIMBRA_UNCOMPRESS);
    const std::span<const uint8_t> slot = SlotOf(Set, *definition);
    if (slot.empty()) RaiseEngineErrorCode(NIMBRA_UNCOMPRESS);
    if (IsBlob(*definition) && !IsNullSlot(slot) && LongValueOf(Set, slot) == nullptr) {
      RaiseEngineErrorCode(NIMBRA_UNCOMPRESS);
    }
  }
}

// The Length a text or byte parameter's DataSize stands for, so that the
// receiver finds the two agreeing.
TFieldDefinition WireDefinition(const TFieldDefinition& Definition) {
  TFieldDefinition wire = Definition;
  if (IsBlob(wire) || CalcFieldDataSize(wire.DataType, wire.SubType, wire.Length) == wire.DataSize) return wire;
  if (wire.DataType == kTypeString) {
    // One byte of a string's DataSize is not counted in Length: a DataSize of 21 gives Length 20,
    // or 10 for wide characters at two bytes each.
    wire.Length = static_cast<uint16_t>(wire.SubType == kSubTypeWideChar ? (wire.DataSize - 1) / 2 : wire.DataSize - 1);
  } else if (CalcFieldDataSize(wire.DataType, wire.SubType, wire.DataSize) == wire.DataSize) {
    wire.Length = wire.DataSize;
  }
  return wire;
}

void PackSlot(TWireWriter& Writer, const TParameterSetView& Set, const TFieldDefinition& Definition) {
  const std::span<const uint8_t> slot = SlotOf(Set, Definition);
  if (!IsBlob(Definition)) {
    Writer.Pack(slot.data(), slot.size());
    return;
  }
  uint8_t wire_slot[kBlobSlotBytes];
  // The slot is changed in a copy, since the view gives read-only access to the caller's record.
  std::copy(slot.begin(), slot.end(), wire_slot);
  // The index refers to the sender's list; the reader numbers the values anew.
  PutLEInt32(wire_slot + 5, 0);
  if (IsNullSlot(slot)) {
    PutLEInt32(wire_slot + 1, 0);
    Writer.Pack(wire_slot, sizeof wire_slot);
    // The empty value must be sent as well: UnpackSlot reads one value after each BLOB slot, NULL
    // or not, and would otherwise take the next parameter's slot for it.
    Writer.Pack(nullptr, 0);
    return;
  }
  const std::string_view* value = LongValueOf(Set, slot);
  Writer.Pack(wire_slot, sizeof wire_slot);
  Writer.Pack(value->data(), value->size());
}

// Reads Definition's slot (and a BLOB's value) onto the end of Packed's
// record, laying its offset out anew.
void UnpackSlot(TWireReader& Reader, TFieldDefinition& Definition, TPackedParams& Packed) {
  std::vector<uint8_t> value(SlotSize(Definition));
  Reader.UnpackFixed(value.data(), value.size());
  if (IsBlob(Definition)) {
    const int32_t length = GetLEInt32(value.data() + 1);
    const std::span<const uint8_t> data = Reader.UnpackBytes();
    if (length < 0 || data.size() != static_cast<size_t>(length)) RaiseEngineErrorCode(NIMBRA_UNCOMPRESS);
    // A NULL BLOB travels as length 0 and an empty value; a value beside
    // the NULL mark is not a set any sender packs, and passing it on would
    // hand the procedure a value that the next hop drops.
    if (IsNullSlot(value) && length != 0) RaiseEngineErrorCode(NIMBRA_UNCOMPRESS);
    // A NULL BLOB adds an empty entry too, so the list's new size is the 1-based index of this
    // value: 1 for the first BLOB, 2 for the second.
    Packed.LongValues.emplace_back(data.begin(), data.end());
    Definition.DataSize = 8;
    PutLEInt32(value.data() + 5, static_cast<int32_t>(Packed.LongValues.size()));
  }
  // Tested before the offset is narrowed to 16 bits below. The offset is the record's size before
  // this slot is added, so it stays under the limit.
  if (Packed.RecordBuffer.size() + value.size() > kMaxRecordBytes) RaiseEngineErrorCode(NIMBRA_UNCOMPRESS);
  Definition.Offset = static_cast<uint16_t>(Packed.RecordBuffer.size());
  Packed.RecordBuffer.insert(Packed.RecordBuffer.end(), value.begin(), value.end());
}

}  // namespace

void PackParameterSet(TWireWriter& Writer, const TParameterSetView& Parameters) {
  CheckPackable(Parameters);
  Writer.PackInt<uint16_t>(static_cast<uint16_t>(Parameters.Definitions.size()));
  uint8_t definition[kFieldDefinitionSize];
  for (const TFieldDefinition* d : Parameters.Definitions) {
    // Cleared for each definition, so that a byte the encoder might not write goes out as 0 and
    // not as the previous definition's.
    std::fill(std::begin(definition), std::end(definition), 0);
    EncodeFieldDefinition(WireDefinition(*d), definition);
    Writer.Pack(definition, sizeof definition);
  }
  for (const TFieldDefinition* d : Parameters.Definitions) PackSlot(Writer, Parameters, *d);
}

void PackParameterSet(TWireWriter& Writer, const TPackedParams& Packed) {
  std::vector<const TFieldDefinition*> definitions;
  for (const TFieldDefinition& d : Packed.Definitions) definitions.push_back(&d);
  std::vector<std::string_view> long_values(Packed.LongValues.begin(), Packed.LongValues.end());
  // The view points into Packed and the two local vectors, which outlive the call.
  PackParameterSet(Writer, {definitions, Packed.RecordBuffer, long_values});
}

TPackedParams UnpackParameterSet(TWireReader& Reader) {
  const auto count = Reader.UnpackInt<uint16_t>();
  // Limits the count before the resize, so a message cannot ask for more than 1,024 definitions.
  if (count > kMaxPackedParams) RaiseEngineErrorCode(NIMBRA_UNCOMPRESS);
  TPackedParams packed;
  packed.Definitions.resize(count);
  uint8_t bytes[kFieldDefinitionSize];
  for (TFieldDefinition& definition : packed.Definitions) {
    Reader.UnpackFixed(bytes, sizeof bytes);
    definition = DecodeFieldDefinition(bytes);
    if (!DefinitionAgrees(definition)) RaiseEngineErrorCode(NIMBRA_UNCOMPRESS);
  }
  // Starts after the last definition has been read and checked: the slots follow the definitions
  // in the message, and UnpackSlot sizes its buffer by DataSize.
  for (TFieldDefinition& definition : packed.Definitions) UnpackSlot(Reader, definition, packed);
  return packed;
}

std::string EncodePackedParams(const TPackedParams& Packed) {
  std::string out(2, '\0');
  PutLE16(reinterpret_cast<uint8_t*>(out.data()), static_cast<uint16_t>(Packed.Definitions.size()));
  uint8_t definition[kFieldDefinitionSize];
  for (const TFieldDefinition& d : Packed.Definitions) {
    // The definitions keep their own Offset here, because the record is copied as it stands.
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

// The shortest block that decodes has 10 bytes: a parameter count of 0 (2 bytes), a record size of
// 0 and a long value count of 0 (4 bytes each).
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
  // The count has no limit of its own, but each round takes at least the 4 length bytes, so one
  // too large for the block ends in Take's error, with no memory reserved by the count.
  for (uint32_t i = 0; i < long_count; ++i) {
    const uint32_t length = reader.TakeLE32();
    const uint8_t* bytes = reader.Take(length);
    packed.LongValues.emplace_back(reinterpret_cast<const char*>(bytes), length);
  }
  if (!reader.AtEnd()) RaiseBadBlock("bytes after the last block");
  return packed;
}

}  // namespace nimbra
