/*
 * Reads and changes one block in place, with the data length kept only in the encoded header.
 * Reads go through PeekBlockData, to which GetBlockData adds the copy; changes go through
 * SetLength. Arguments are checked before anything is written, so a refused change leaves the
 * block as it was.
 */
#include "engine/storage/block_content.h"

#include <algorithm>
#include <cstring>

#include "engine/storage/error_codes.h"

namespace nimbra {

void TBlockContent::SetLength(uint32_t Value) {
  // The whole header is decoded and encoded again so that the links, Signature and TotalLength
  // survive; Value must fit 16 bits.
  TBlockHeader header = Header();
  header.Length = static_cast<uint16_t>(Value);
  EncodeBlockHeader(header, FBlock);
}

uint16_t TBlockContent::PeekBlockData(uint32_t Offset, uint32_t LengthToGet, const uint8_t*& Bytes,
                                      uint16_t& Got) const {
  Got = 0;
  Bytes = Data();
  if (LengthToGet > FBufferSize || Offset > FBufferSize) return NIMBRA_INVALIDBLOBLEN;
  const uint32_t stored = Valid() ? Header().Length : 0;
  // With 12 bytes stored, offset 5 and a request of 494 give min(494, 7) = 7. Testing Offset first
  // keeps the unsigned subtraction from wrapping.
  const uint32_t n = Offset >= stored ? 0 : std::min(LengthToGet, stored - Offset);
  Bytes = Data() + Offset;
  Got = static_cast<uint16_t>(n);
  return 0;
}

uint16_t TBlockContent::GetBlockData(uint32_t Offset, uint32_t LengthToGet, uint8_t* Dest, uint16_t& Got) const {
  const uint8_t* bytes = nullptr;
  const uint16_t code = PeekBlockData(Offset, LengthToGet, bytes, Got);
  if (Got > 0) std::memcpy(Dest, bytes, Got);
  return code;
}

uint16_t TBlockContent::PutBlockData(uint32_t Offset, uint32_t LengthToSet, const uint8_t* Source) {
  // Subtracting avoids an overflowing sum: in a 494-byte area, 95 bytes at offset 400 fail because
  // 400 > 399.
  if (LengthToSet > FBufferSize || Offset > FBufferSize - LengthToSet) return NIMBRA_INVALIDBLOBLEN;
  SetLength(Offset + LengthToSet);
  if (LengthToSet > 0) std::memcpy(Data() + Offset, Source, LengthToSet);
  return 0;
}

uint16_t TBlockContent::TruncateBlockData(uint32_t Offset) {
  if (Offset >= FBufferSize) return NIMBRA_INVALIDBLOBLEN;
  SetLength(Offset);
  std::memset(Data() + Offset, 0, FBufferSize - Offset);
  return 0;
}

}  // namespace nimbra
