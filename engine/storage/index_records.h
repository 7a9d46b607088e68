// The index file's on-disk records, little-endian, field by field:
//
// TIndexHeader (512 bytes at offset 0)
//   0 4 UpdateStamp, 4 4 (zero), 8 1 VersionNum, 9 16 FileSignature (MD5),
//   25 4 NextFreePage, 29 4 NextEndingPage, 33 1 IndexCount,
//   34 128 RootPages (32 x int32), 162 128 DataRootPages (32 x int32),
//   290 1 IsDirty, 291 221 (zero)
//
// TIndexDefinition (768 bytes; 32 slots from offset 512, slot n at
// 512 + n x 768; slot 31 is the full-text index)
//   0 61 IndexName (length byte + 60), 61 2 KeySize,
//   63 1 KeyForeign, 64 1 KeyForeignRule, 65 61 KeyForeignTable (all three
//   written as zero), 126 1 KeyDescending, 127 1 KeyCaseInsensitive,
//   128 1 KeyUnique, 129 1 KeyCompressionType, 130 1 KeyFieldCount,
//   131 128 KeyDescendingFields (one byte per key field),
//   259 256 KeyFields (128 x uint16; 0 ends; 0xFFFF RecordID, 0xFFFE hash),
//   515 1 NoKeyStatistics, 516 1 IndexChanged, 517 1 RemoveIndex,
//   518 250 (zero)
//
// TPageHeader (the first 13 bytes of every page)
//   0 1 PageType, 1 2 NumberOfKeys, 3 4 LeftNumber, 7 4 RightNumber,
//   11 2 CompressedSize
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/storage/data_records.h"
#include "engine/storage/md5.h"

namespace nimbra {

inline constexpr size_t kIndexHeaderSize = 512;
inline constexpr size_t kIndexDefinitionSize = 768;
inline constexpr size_t kIndexDefinitionCount = 32;
inline constexpr size_t kIndexDefinitionAreaSize = kIndexDefinitionSize * kIndexDefinitionCount;
inline constexpr size_t kPageHeaderSize = 13;
inline constexpr size_t kMaxKeyFields = 128;
// Every key buffer of the engine: 4096 + 10 bytes.
inline constexpr size_t kMaxKeySize = 4106;
// Slot of the full-text index; 255 is physical order (no index).
inline constexpr uint8_t kTextIndexPos = 31;
inline constexpr uint8_t kNoIndexPos = 255;

enum TIndexCompression : uint8_t { icNone = 0, icDuplicateByte = 1, icTrailingByte = 2, icFull = 3 };

// Page types.
inline constexpr uint8_t ptRoot = 0;
inline constexpr uint8_t ptInternal = 1;
inline constexpr uint8_t ptLeaf = 2;
inline constexpr uint8_t ptRootLeaf = 3;
inline constexpr uint8_t ptTextParams = 4;

struct TIndexHeader {
  int32_t UpdateStamp = 0;
  uint8_t VersionNum = 0;
  TMD5Digest FileSignature;
  int32_t NextFreePage = 0;
  int32_t NextEndingPage = 0;
  uint8_t IndexCount = 0;
  std::array<int32_t, kIndexDefinitionCount> RootPages{};
  std::array<int32_t, kIndexDefinitionCount> DataRootPages{};
  bool IsDirty = false;
};

struct TIndexDefinition {
  std::string IndexName;
  uint16_t KeySize = 0;
  bool KeyDescending = false;
  bool KeyCaseInsensitive = false;
  bool KeyUnique = false;
  uint8_t KeyCompressionType = icNone;
  uint8_t KeyFieldCount = 0;
  std::array<bool, kMaxKeyFields> KeyDescendingFields{};
  std::array<uint16_t, kMaxKeyFields> KeyFields{};
  bool NoKeyStatistics = false;
  bool IndexChanged = false;
  bool RemoveIndex = false;

  friend bool operator==(const TIndexDefinition&, const TIndexDefinition&) = default;
};

struct TPageHeader {
  uint8_t PageType = 0;
  uint16_t NumberOfKeys = 0;
  int32_t LeftNumber = 0;
  int32_t RightNumber = 0;
  uint16_t CompressedSize = 0;

  friend bool operator==(const TPageHeader&, const TPageHeader&) = default;
};

// An index file's definitions apart from its pages: the number of
// secondary indexes and the 32 slots.
struct TIndexDefinitionSet {
  uint8_t IndexCount = 0;
  std::array<TIndexDefinition, kIndexDefinitionCount> Slots{};
};

void EncodeIndexHeader(const TIndexHeader& Header, uint8_t* Out);
TIndexHeader DecodeIndexHeader(const uint8_t* In);
void EncodeIndexDefinition(const TIndexDefinition& Definition, uint8_t* Out);
TIndexDefinition DecodeIndexDefinition(const uint8_t* In);
void EncodePageHeader(const TPageHeader& Header, uint8_t* Out);
TPageHeader DecodePageHeader(const uint8_t* In);

}  // namespace nimbra
