/*
 * Decodes the table descriptions in a server's replies and hands them to the client's file
 * objects. The unpack functions read fixed-size blocks in wire order, decode them into locals and
 * pass header and definitions to the file in one last call, which keeps a half-read reply out of
 * it. The variable counters touch no file and are simply returned.
 */
#include "engine/core/remote_table_info.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/data_password.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/blob_records.h"
#include "engine/storage/data_records.h"
#include "engine/storage/error_codes.h"
#include "engine/storage/index_definitions.h"
#include "engine/storage/index_file.h"
#include "engine/storage/index_records.h"
#include "engine/storage/table_file_bounds.h"
#include "engine/wire/wire_format.h"

namespace nimbra {

void UnpackDataFileInfo(TWireReader& Reader, int64_t RemoteEngineVersion, TDataFile& File, TDataPassword& Password) {
  uint8_t bytes[kDataHeaderSize];
  Reader.UnpackFixed(bytes, sizeof bytes);
  TDataHeader header = DecodeDataHeader(bytes);
  if (header.FieldCount > kMaxFieldCount) File.RaiseTableError(NIMBRA_UNCOMPRESS);
  // Older peers send no password string, so reading one from them would eat the first bytes of the
  // definitions.
  if (PeerHas(RemoteEngineVersion, vgTablePassword)) {
    const std::string password = Reader.UnpackString();
    if (!password.empty()) Password.Initialize(password);
  }
  std::vector<TFieldDefinition> definitions(header.FieldCount);
  uint8_t definition[kFieldDefinitionSize];
  for (TFieldDefinition& field : definitions) {
    Reader.UnpackFixed(definition, sizeof definition);
    field = DecodeResultFieldDefinition(definition);
  }
  File.TakeRemoteHeader(std::move(header), std::move(definitions));
}

void UnpackIndexFileInfo(TWireReader& Reader, TIndexFile& File) {
  File.TakeDataFileSettings();
  uint8_t bytes[kIndexDefinitionSize];
  // One buffer serves the header and then each definition, so it must hold the larger of the two.
  static_assert(kIndexHeaderSize <= kIndexDefinitionSize);
  Reader.UnpackFixed(bytes, kIndexHeaderSize);
  const TIndexHeader header = DecodeIndexHeader(bytes);
  if (header.IndexCount > kMaxSecondaryIndexes) File.RaiseCode(NIMBRA_UNCOMPRESS);
  std::array<TIndexDefinition, kIndexDefinitionCount> slots{};
  auto unpack_slot = [&](uint8_t Pos) {
    Reader.UnpackFixed(bytes, kIndexDefinitionSize);
    slots[Pos] = DecodeIndexDefinition(bytes);
  };
  // The bound is inclusive because slot 0 comes on top of the counted indexes: an IndexCount of 2
  // reads slots 0, 1 and 2, then the text slot, and the rest stay value-initialized.
  for (uint8_t pos = 0; pos <= header.IndexCount; ++pos) unpack_slot(pos);
  unpack_slot(kTextIndexPos);
  File.TakeRemoteDefinitions(header, slots);
}

void UnpackBlobFileInfo(TWireReader& Reader, TBlobFile& File) {
  uint8_t bytes[kBlobHeaderSize];
  Reader.UnpackFixed(bytes, sizeof bytes);
  File.TakeRemoteHeader(DecodeBlobHeader(bytes));
}

TVariableTableInfo ReadVariableTableInfo(TWireReader& Reader) {
  TVariableTableInfo info;
  info.RecordsUsed = Reader.UnpackInt<int32_t>();
  info.LastAutoIncID = Reader.UnpackInt<int32_t>();
  info.LastUpdated = Reader.UnpackDouble();
  info.RecordCount = Reader.UnpackInt<int32_t>();
  return info;
}

}  // namespace nimbra
