// TBlockContent: the content of one block of a BLOB file, read and changed
// in place over the block's bytes: its 18-byte header (blob_records.h) and
// its data area of BufferSize = block size - 18 bytes, with the data
// operations the cursor's BLOB routines use. The cached block object of the
// BLOB file works through one over its own buffer, so a value's bytes are
// copied once, between the caller and the block.
//
// Valid() checks the stored Length against the data area: a longer one is
// refused (the BLOB file raises its corruption error), and reading then
// copies nothing, so no copy ever runs past the block. Data lengths past the
// area given by callers are refused with the BLOB length error.
#pragma once

#include <cstdint>

#include "engine/storage/blob_records.h"

namespace nimbra {

class TBlockContent {
 public:
  // Block holds 18 + BufferSize bytes and outlives the content.
  TBlockContent(uint8_t* Block, uint32_t BufferSize) : FBlock(Block), FBufferSize(BufferSize) {}

  uint32_t BufferSize() const { return FBufferSize; }
  TBlockHeader Header() const { return DecodeBlockHeader(FBlock); }
  // False when the stored Length passes the data area.
  bool Valid() const { return Header().Length <= FBufferSize; }

  // Each returns 0 or the error code 10029 (nothing changed then).
  // Copies min(LengthToGet, Length - Offset) bytes from data offset Offset
  // (none when the content is not Valid); Got receives the count.
  uint16_t GetBlockData(uint32_t Offset, uint32_t LengthToGet, uint8_t* Dest, uint16_t& Got) const;
  // The same bytes in place: Bytes points at them (valid while the block
  // is), Got receives the count.
  uint16_t PeekBlockData(uint32_t Offset, uint32_t LengthToGet, const uint8_t*& Bytes, uint16_t& Got) const;
  // Length := Offset + LengthToSet and the bytes stored at Offset.
  uint16_t PutBlockData(uint32_t Offset, uint32_t LengthToSet, const uint8_t* Source);
  // Length := Offset; the data from Offset on zeroed.
  uint16_t TruncateBlockData(uint32_t Offset);

 private:
  uint8_t* Data() const { return FBlock + kBlockHeaderSize; }
  void SetLength(uint32_t Value);

  uint8_t* FBlock;
  uint32_t FBufferSize;
};

}  // namespace nimbra
