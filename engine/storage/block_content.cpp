#include "engine/storage/block_content.h"

#include <algorithm>
#include <cstring>

#include "engine/core/error_codes.h"

namespace nimbra {

bool TBlockContent::Read(const uint8_t* Block) {
  const TBlockHeader header = DecodeBlockHeader(Block);
  if (header.Length > BufferSize()) {
    Header = TBlockHeader{};
    std::fill(FData.begin(), FData.end(), 0);
    return false;
  }
  Header = header;
  std::memcpy(FData.data(), Block + kBlockHeaderSize, FData.size());
  return true;
}

void TBlockContent::Write(uint8_t* Block) const {
  EncodeBlockHeader(Header, Block);
  std::memcpy(Block + kBlockHeaderSize, FData.data(), FData.size());
}

uint16_t TBlockContent::GetBlockData(uint32_t Offset, uint32_t LengthToGet, uint8_t* Dest, uint16_t& Got) const {
  Got = 0;
  if (LengthToGet > BufferSize() || Offset > BufferSize()) return NIMBRA_INVALIDBLOBLEN;
  const uint32_t stored = std::min<uint32_t>(Header.Length, BufferSize());
  const uint32_t n = Offset >= stored ? 0 : std::min(LengthToGet, stored - Offset);
  if (n > 0) std::memcpy(Dest, FData.data() + Offset, n);
  Got = static_cast<uint16_t>(n);
  return 0;
}

uint16_t TBlockContent::PutBlockData(uint32_t Offset, uint32_t LengthToSet, const uint8_t* Source) {
  if (LengthToSet > BufferSize() || Offset > BufferSize() - LengthToSet) return NIMBRA_INVALIDBLOBLEN;
  Header.Length = static_cast<uint16_t>(Offset + LengthToSet);
  if (LengthToSet > 0) std::memcpy(FData.data() + Offset, Source, LengthToSet);
  return 0;
}

uint16_t TBlockContent::TruncateBlockData(uint32_t Offset) {
  if (Offset >= BufferSize()) return NIMBRA_INVALIDBLOBLEN;
  Header.Length = static_cast<uint16_t>(Offset);
  std::fill(FData.begin() + Offset, FData.end(), 0);
  return 0;
}

}  // namespace nimbra
