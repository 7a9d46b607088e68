/*
 * Flattens table definitions into lists of byte strings, one item for each value, in the order in
 * which the items are to be sent. Numbers and texts become items directly, while field and index
 * definitions go through the storage layer's encoders and travel as fixed-size images. Lists carry
 * their count in front, so a reader knows how many items follow.
 */
#include "testkit/maintenance_blocks.h"

#include "engine/storage/data_records.h"
#include "engine/storage/index_records.h"
#include "engine/util/char_sets.h"

namespace testkit {
namespace {

// Low byte first, whatever the host's byte order. The value is widened to 64 bits before shifting:
// uint16_t 258 gives 02 01, and int32_t -1 gives four bytes of FF.
template <typename T>
std::vector<uint8_t> Number(T Value) {
  std::vector<uint8_t> bytes(sizeof(T));
  for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(Value) >> (8 * i));
  return bytes;
}

std::vector<uint8_t> Bytes(const std::string& Text) { return {Text.begin(), Text.end()}; }

std::vector<uint8_t> FieldBytes(const nimbra::TFieldDefinition& Field) {
  std::vector<uint8_t> bytes(nimbra::kFieldDefinitionSize, 0);
  nimbra::EncodeFieldDefinition(Field, bytes.data());
  return bytes;
}

std::vector<uint8_t> IndexBytes(const nimbra::TIndexDefinition& Index) {
  std::vector<uint8_t> bytes(nimbra::kIndexDefinitionSize, 0);
  nimbra::EncodeIndexDefinition(Index, bytes.data());
  return bytes;
}

}  // namespace

WireValue SettingsBlock(const nimbra::TNewTableDefinition& D) {
  WireValue value;
  auto& items = value.Items;
  items = {Number<int32_t>(D.LocaleID),      Number<uint16_t>(D.UserMajorVersion), Number<uint16_t>(D.UserMinorVersion),
           Number<uint8_t>(D.Encrypted),     Bytes(D.Password),                    Bytes(D.Description),
           Number<int32_t>(D.IndexPageSize), Number<int32_t>(D.BlobBlockSize),     Number<int32_t>(D.LastAutoIncID)};
  // A list that is present but empty is sent as count 0, which stays distinct from the -1 for no
  // list at all.
  if (D.TextIndexStopWords) {
    items.push_back(Number<int32_t>(static_cast<int32_t>(D.TextIndexStopWords->size())));
    for (const std::string& word : *D.TextIndexStopWords) items.push_back(Bytes(word));
  } else {
    items.push_back(Number<int32_t>(-1));
  }
  items.push_back(Bytes(nimbra::CharSetToStr(D.TextIndexSpaceChars)));
  items.push_back(Bytes(nimbra::CharSetToStr(D.TextIndexIncludeChars)));
  return value;
}

WireValue StructureBlock(const nimbra::TNewTableDefinition& D) {
  WireValue value;
  value.Items.push_back(Number<uint16_t>(static_cast<uint16_t>(D.FieldDefinitions.size())));
  for (const nimbra::TFieldDefinition& field : D.FieldDefinitions) value.Items.push_back(FieldBytes(field));
  value.Items.push_back(Number<uint8_t>(D.NumberOfIndexes));
  // The bound is inclusive because slot 0 is not part of the count: NumberOfIndexes 2 sends slots
  // 0, 1 and 2. The remainder wraps a slot past the end of the array back to its start instead of
  // reading beyond it.
  for (size_t slot = 0; slot <= D.NumberOfIndexes; ++slot) {
    value.Items.push_back(IndexBytes(D.IndexDefinitions[slot % D.IndexDefinitions.size()]));
  }
  value.Items.push_back(IndexBytes(D.IndexDefinitions[31]));
  return value;
}

WireValue DefinitionList(const std::vector<nimbra::TFieldDefinition>& Fields) {
  WireValue value;
  value.Items.push_back(Number<uint16_t>(static_cast<uint16_t>(Fields.size())));
  for (const nimbra::TFieldDefinition& field : Fields) value.Items.push_back(FieldBytes(field));
  return value;
}

WireValue IndexDefinitionValue(const nimbra::TIndexDefinition& Definition) { return Raw(IndexBytes(Definition)); }

WireTextIndexParams ReadTextIndexParams(nimbra::TWireReader& Reader) {
  WireTextIndexParams params;
  // The count is read once, before the words. A count of zero or below reads no words and goes
  // straight on to the two character strings.
  for (int32_t n = Reader.UnpackInt<int32_t>(); n > 0; --n) params.StopWords.push_back(Reader.UnpackString());
  params.SpaceChars = Reader.UnpackString();
  params.IncludeChars = Reader.UnpackString();
  return params;
}

}  // namespace testkit
