// The definitions and BLOB header of the table versions 0 to 5, field by
// field (little-endian), read by the upgrade and written by the test kit's
// old-table writer. The data header is old_data_header.h.
//
// Field definition, 265 bytes (versions 0-2) or 768 bytes (versions 3-5):
//   off  size  field
//   0    2     FieldNum
//   2    31    Name (length byte + 30 characters)
//   33   51    Description (length byte + 50 characters)
//   84   1     DataType       85  1  SubType
//   86   1     Length         87  1  Decimals
//   89   1     BcdDecimals (versions 3-5; before, Decimals serves)
//   88 / 90    Offset (2) in the old record (versions 0-2 / 3-5)
//   90 / 92    Required (1)
//   93   1     CharCase (versions 4 and 5)
//   92 / 94    Minimum, then Maximum and Default 51 bytes apart (length
//              byte + 50 characters each)
// The other bytes are written as zero and not read.
//
// Index definitions page, 2560 bytes (versions 0-2) or 4096 (3-5), at
// offset 0 of the index file: UpdateStamp (4) at 0, IndexCount (1) at 13,
// then the definitions of positions 0 .. IndexCount from offset 14:
//   76 bytes (versions 0-2): Name (31) at 0, KeySize (1) at 31, Descending
//     32, CaseInsensitive 33, Unique 34, KeyFieldCount 35, 16 key field
//     numbers (2 each) at 36;
//   120 bytes (versions 3-5): Name at 0, KeySize (2) at 31, Descending 33,
//     CaseInsensitive 34, Unique 35, KeyCompression 36, KeyFieldCount 37,
//     16 key field numbers at 54.
// Version 5 also keeps the full-text index's key field count (1) at 3891,
// its 16 field numbers at 3908, the first parameter page (4) at 3950 and
// the no-user-primary flag (1) at 3978. Index pages are 4096 bytes, page n
// at offset n x 4096; a parameter page links to the next at its offset 7.
// The parameter pages are the current text-parameter pages (index_records.h,
// text_index_params.h): page type 4 at 0, the link at 7, the data area from
// 13; the upgrade copies them whole with their links renumbered.
//
// BLOB header, 512 bytes: UpdateStamp (4) at 0, VersionNum (1) at 8, the
// free-block head (4) at 25 and the ending block (4) at 29. Blocks follow
// with the current 18-byte block header; versions 0-4 store every block
// position (links, heads, a field's first block) as the byte offset
// 512 + (n - 1) x block size, version 5 the block number n.
//
// Decoding never reads past the unit it is given; the counts decoded are
// bounded by the reader (old_table_reader.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace nimbra {

inline constexpr size_t kOldKeyFieldSlots = 16;
inline constexpr size_t kOldTextOffset = 3891;           // version 5 full-text data
inline constexpr size_t kOldRecordPrefixSize = 9;        // status, next free, record ID
inline constexpr int32_t kOldBlobHeaderSize = 512;

struct TOldFieldDefinition {
  uint16_t FieldNum = 0;
  std::string Name{};
  std::string Description{};
  uint8_t DataType = 0;
  uint8_t SubType = 0;
  uint8_t Length = 0;
  uint8_t Decimals = 0;
  uint8_t BcdDecimals = 0;  // versions 3-5
  uint16_t Offset = 0;
  bool Required = false;
  uint8_t CharCase = 0;  // versions 4 and 5
  std::string Minimum{};
  std::string Maximum{};
  std::string Default{};
};

struct TOldIndexDefinition {
  std::string Name{};
  uint16_t KeySize = 0;
  bool Descending = false;
  bool CaseInsensitive = false;
  bool Unique = false;
  uint8_t KeyCompression = 0;  // versions 3-5
  uint8_t KeyFieldCount = 0;
  std::array<uint16_t, kOldKeyFieldSlots> KeyFields{};
};

struct TOldIndexPage {
  int32_t UpdateStamp = 0;
  uint8_t IndexCount = 0;
  std::vector<TOldIndexDefinition> Indexes;  // positions 0 .. IndexCount
  // Version 5 only.
  uint8_t TextFieldCount = 0;
  std::array<uint16_t, kOldKeyFieldSlots> TextFields{};
  int32_t FirstParameterPage = 0;
  bool NoUserPrimary = false;
};

struct TOldBlobHeader {
  int32_t UpdateStamp = 0;
  uint8_t VersionNum = 0;
  int32_t FreeBlock = 0;    // as stored: offset or number
  int32_t EndingBlock = 0;  // as stored
};

size_t OldFieldDefinitionSize(uint8_t Version);
size_t OldIndexDefinitionsPageSize(uint8_t Version);
size_t OldIndexDefinitionSize(uint8_t Version);
// How many definitions (positions 0 .. IndexCount) the page has room for.
size_t OldIndexDefinitionCapacity(uint8_t Version);
// Versions 0 to 4 store BLOB positions as byte offsets.
inline bool OldBlobPositionsAreOffsets(uint8_t Version) { return Version <= 4; }
// The bytes a field takes in the old record after its null byte: BCD values
// of versions 0 to 4 are 64-bit scaled integers; every other type (and a
// version-5 BCD value, already in the 34-byte form) has its current size.
uint16_t OldFieldDataSize(const TOldFieldDefinition& Field, uint8_t Version);

void EncodeOldFieldDefinition(const TOldFieldDefinition& Field, uint8_t Version, uint8_t* Out);
TOldFieldDefinition DecodeOldFieldDefinition(const uint8_t* In, uint8_t Version);
// Out holds OldIndexDefinitionsPageSize(Version) bytes; Page.Indexes has
// IndexCount + 1 entries, no more than the capacity.
void EncodeOldIndexPage(const TOldIndexPage& Page, uint8_t Version, uint8_t* Out);
// The definitions of positions 0 .. IndexCount; the caller has bounded
// IndexCount by OldIndexDefinitionCapacity.
TOldIndexPage DecodeOldIndexPage(const uint8_t* In, uint8_t Version);
void EncodeOldBlobHeader(const TOldBlobHeader& Header, uint8_t* Out);
TOldBlobHeader DecodeOldBlobHeader(const uint8_t* In);

}  // namespace nimbra
