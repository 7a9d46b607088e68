// The BLOB file's on-disk records, little-endian, field by field:
//
// TBlobHeader (512 bytes at offset 0; enciphered as one unit when the table
// is encrypted)
//   0 4 UpdateStamp, 4 4 (zero), 8 1 VersionNum, 9 16 FileSignature (MD5),
//   25 4 NextFreeBlock (free chain through the blocks' NextNumber),
//   29 4 NextEndingBlock, 33 1 IsDirty, 34 478 (zero)
//
// TBlockHeader (the first 18 bytes of every block)
//   0 4 PrevNumber, 4 4 NextNumber, 8 2 Length (data bytes used),
//   10 4 Signature (first block only), 14 4 TotalLength (first block only)
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/storage/md5.h"

namespace nimbra {

inline constexpr size_t kBlobHeaderSize = 512;
inline constexpr size_t kBlockHeaderSize = 18;

struct TBlobHeader {
  int32_t UpdateStamp = 0;
  uint8_t VersionNum = 0;
  TMD5Digest FileSignature;
  int32_t NextFreeBlock = 0;
  int32_t NextEndingBlock = 0;
  bool IsDirty = false;
};

struct TBlockHeader {
  int32_t PrevNumber = 0;
  int32_t NextNumber = 0;
  uint16_t Length = 0;
  int32_t Signature = 0;
  int32_t TotalLength = 0;

  friend bool operator==(const TBlockHeader&, const TBlockHeader&) = default;
};

void EncodeBlobHeader(const TBlobHeader& Header, uint8_t* Out);
TBlobHeader DecodeBlobHeader(const uint8_t* In);
void EncodeBlockHeader(const TBlockHeader& Header, uint8_t* Out);
TBlockHeader DecodeBlockHeader(const uint8_t* In);

}  // namespace nimbra
