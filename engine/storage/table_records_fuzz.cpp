// Fuzz target of the table files' record decoders and the page unpacker.
// Byte 0 picks the record; for pages bytes 1..4 give the index settings
// (key size, unique, compression type, no statistics) and byte 5 the page
// size step (1024 << n, n <= 4). The rest, zero-padded to the record's size,
// is the record. A page that unpacks must pack and unpack to the same entries.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/storage/blob_records.h"
#include "engine/storage/block_content.h"
#include "engine/storage/data_records.h"
#include "engine/storage/index_records.h"
#include "engine/storage/page_entries.h"

namespace {

std::vector<uint8_t> Record(const uint8_t* Data, size_t Size, size_t Skip, size_t Length) {
  std::vector<uint8_t> out(Length, 0);
  if (Size > Skip) std::memcpy(out.data(), Data + Skip, std::min(Size - Skip, Length));
  return out;
}

void FuzzPage(const uint8_t* Data, size_t Size) {
  if (Size < 6) return;
  nimbra::TPageSettings s;
  s.KeySize = static_cast<uint16_t>(1 + (Data[1] | Data[2] << 8) % nimbra::kMaxKeySize);
  s.KeyUnique = (Data[3] & 1) != 0;
  s.KeyCompressionType = static_cast<uint8_t>((Data[3] >> 1) & 3);
  s.NoKeyStatistics = (Data[4] & 1) != 0;
  const uint32_t pageSize = 1024u << (Data[5] % 5);
  const std::vector<uint8_t> block = Record(Data, Size, 6, pageSize);
  nimbra::TPageEntries page(s, pageSize - 13);
  if (!page.Unpack(block.data())) return;
  std::vector<uint8_t> again(pageSize);
  if (!page.Pack(again.data())) std::abort();  // what was read always fits again
  nimbra::TPageEntries back(s, pageSize - 13);
  if (!back.Unpack(again.data()) || back.NumberOfKeys() != page.NumberOfKeys()) std::abort();
  for (uint32_t k = 1; k <= page.NumberOfKeys(); ++k)
    if (!std::equal(page.GetKey(k), page.GetKey(k) + page.EntrySize(), back.GetKey(k))) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size == 0) return 0;
  switch (Data[0] % 7) {
    case 0: {
      const auto r = Record(Data, Size, 1, nimbra::kDataHeaderSize);
      std::vector<uint8_t> out(nimbra::kDataHeaderSize);
      nimbra::EncodeDataHeader(nimbra::DecodeDataHeader(r.data()), out.data());
      break;
    }
    case 1: {
      const auto r = Record(Data, Size, 1, nimbra::kFieldDefinitionSize);
      std::vector<uint8_t> out(nimbra::kFieldDefinitionSize);
      nimbra::EncodeFieldDefinition(nimbra::DecodeFieldDefinition(r.data()), out.data());
      break;
    }
    case 2: {
      const auto r = Record(Data, Size, 1, nimbra::kBlobHeaderSize);
      std::vector<uint8_t> out(nimbra::kBlobHeaderSize);
      nimbra::EncodeBlobHeader(nimbra::DecodeBlobHeader(r.data()), out.data());
      break;
    }
    case 3: {
      const auto r = Record(Data, Size, 1, nimbra::kBlockHeaderSize);
      std::vector<uint8_t> out(nimbra::kBlockHeaderSize);
      nimbra::EncodeBlockHeader(nimbra::DecodeBlockHeader(r.data()), out.data());
      if (out != r) std::abort();
      // The block reader over a 512-byte block: a Length past the data area is refused.
      auto block = Record(Data, Size, 1, 512);
      nimbra::TBlockContent content(block.data(), 512 - 18);
      if (content.Valid()) {
        uint8_t data[512 - 18];
        uint16_t got = 0;
        if (content.GetBlockData(0, sizeof data, data, got) != 0 || got > sizeof data) std::abort();
      }
      break;
    }
    case 4: {
      const auto r = Record(Data, Size, 1, nimbra::kIndexHeaderSize);
      std::vector<uint8_t> out(nimbra::kIndexHeaderSize);
      nimbra::EncodeIndexHeader(nimbra::DecodeIndexHeader(r.data()), out.data());
      break;
    }
    case 5: {
      const auto r = Record(Data, Size, 1, nimbra::kIndexDefinitionSize);
      std::vector<uint8_t> out(nimbra::kIndexDefinitionSize);
      nimbra::EncodeIndexDefinition(nimbra::DecodeIndexDefinition(r.data()), out.data());
      break;
    }
    default:
      FuzzPage(Data, Size);
      break;
  }
  return 0;
}
