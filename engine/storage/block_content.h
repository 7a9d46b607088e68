// TBlockContent: the content of one block of a BLOB file, its 18-byte
// header (blob_records.h) and its data area of BufferSize = block size - 18
// bytes, with the data operations the cursor's BLOB routines use. The
// cached block object of the BLOB file holds one.
//
// Reading checks the stored Length against the data area: a longer one is
// refused (the BLOB file raises its corruption error), so no copy ever runs
// past the block. Data lengths past the area given by callers are refused
// with the BLOB length error.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/storage/blob_records.h"

namespace nimbra {

class TBlockContent {
 public:
  explicit TBlockContent(uint32_t BufferSize) : FData(BufferSize, 0) {}

  uint32_t BufferSize() const { return static_cast<uint32_t>(FData.size()); }
  TBlockHeader Header;
  const std::vector<uint8_t>& Data() const { return FData; }

  // Block holds 18 + BufferSize bytes. False when the stored Length passes
  // the data area; the content is then zero.
  bool Read(const uint8_t* Block);
  void Write(uint8_t* Block) const;

  // Each returns 0 or the error code 10029 (nothing changed then).
  // Copies min(LengthToGet, Length - Offset) bytes from data offset Offset;
  // Got receives the count.
  uint16_t GetBlockData(uint32_t Offset, uint32_t LengthToGet, uint8_t* Dest, uint16_t& Got) const;
  // Length := Offset + LengthToSet and the bytes stored at Offset.
  uint16_t PutBlockData(uint32_t Offset, uint32_t LengthToSet, const uint8_t* Source);
  // Length := Offset; the data from Offset on zeroed.
  uint16_t TruncateBlockData(uint32_t Offset);

 private:
  std::vector<uint8_t> FData;
};

}  // namespace nimbra
