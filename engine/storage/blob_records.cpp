/*
 * Converts the two BLOB file records between structs and fixed little-endian byte offsets, so
 * neither struct padding nor the machine's byte order reaches the file. Each encoder and its
 * decoder use the same offsets and must change together. Callers supply buffers of the full record
 * size, since no function here checks one.
 */
#include "engine/storage/blob_records.h"

#include <cstring>

#include "engine/storage/le_bytes.h"

namespace nimbra {

static_assert(34 + 478 == kBlobHeaderSize);
static_assert(14 + 4 == kBlockHeaderSize);

void EncodeBlobHeader(const TBlobHeader& H, uint8_t* Out) {
  // Cleared first because the writes below skip bytes 4 to 7 and 34 to 511, which would otherwise
  // carry whatever the buffer held.
  std::memset(Out, 0, kBlobHeaderSize);
  PutLEInt32(Out + 0, H.UpdateStamp);
  Out[8] = H.VersionNum;
  PutDigestBytes(Out + 9, H.FileSignature);
  PutLEInt32(Out + 25, H.NextFreeBlock);
  PutLEInt32(Out + 29, H.NextEndingBlock);
  Out[33] = H.IsDirty ? 1 : 0;
}

TBlobHeader DecodeBlobHeader(const uint8_t* In) {
  TBlobHeader H;
  H.UpdateStamp = GetLEInt32(In + 0);
  H.VersionNum = In[8];
  H.FileSignature = GetDigestBytes(In + 9);
  H.NextFreeBlock = GetLEInt32(In + 25);
  H.NextEndingBlock = GetLEInt32(In + 29);
  H.IsDirty = In[33] != 0;
  return H;
}

void EncodeBlockHeader(const TBlockHeader& H, uint8_t* Out) {
  PutLEInt32(Out + 0, H.PrevNumber);
  PutLEInt32(Out + 4, H.NextNumber);
  PutLE16(Out + 8, H.Length);
  PutLEInt32(Out + 10, H.Signature);
  PutLEInt32(Out + 14, H.TotalLength);
}

TBlockHeader DecodeBlockHeader(const uint8_t* In) {
  TBlockHeader H;
  H.PrevNumber = GetLEInt32(In + 0);
  H.NextNumber = GetLEInt32(In + 4);
  H.Length = GetLE16(In + 8);
  H.Signature = GetLEInt32(In + 10);
  H.TotalLength = GetLEInt32(In + 14);
  return H;
}

}  // namespace nimbra
