/*
 * Converts index headers, index definitions and page headers between in-memory structs and byte
 * images with fixed offsets. Each Encode function has a Decode partner that uses the same offsets,
 * so moving a field means changing both. The functions are independent of each other and keep no
 * state. The caller supplies a buffer of the record's full size, since only the start pointer is
 * passed.
 */
#include "engine/storage/index_records.h"

#include <cstring>

#include "engine/storage/le_bytes.h"

namespace nimbra {

// In the first three sums the left number is where the last field ends, here IsDirty at 290 plus
// one byte, and the right number is the tail up to the record size.
static_assert(291 + 221 == kIndexHeaderSize);
static_assert(518 + 250 == kIndexDefinitionSize);
static_assert(11 + 2 == kPageHeaderSize);
static_assert(kIndexDefinitionAreaSize == 0x6000);

void EncodeIndexHeader(const TIndexHeader& H, uint8_t* Out) {
  std::memset(Out, 0, kIndexHeaderSize);
  PutLEInt32(Out + 0, H.UpdateStamp);
  Out[8] = H.VersionNum;
  PutDigestBytes(Out + 9, H.FileSignature);
  PutLEInt32(Out + 25, H.NextFreePage);
  PutLEInt32(Out + 29, H.NextEndingPage);
  Out[33] = H.IndexCount;
  // All 32 slots are stored whatever IndexCount says. Slot 31 of RootPages starts at 34 + 124 =
  // 158 and ends at 162, just where DataRootPages begins.
  for (size_t i = 0; i < kIndexDefinitionCount; ++i) {
    PutLEInt32(Out + 34 + 4 * i, H.RootPages[i]);
    PutLEInt32(Out + 162 + 4 * i, H.DataRootPages[i]);
  }
  Out[290] = H.IsDirty ? 1 : 0;
}

TIndexHeader DecodeIndexHeader(const uint8_t* In) {
  TIndexHeader H;
  H.UpdateStamp = GetLEInt32(In + 0);
  H.VersionNum = In[8];
  H.FileSignature = GetDigestBytes(In + 9);
  H.NextFreePage = GetLEInt32(In + 25);
  H.NextEndingPage = GetLEInt32(In + 29);
  H.IndexCount = In[33];
  for (size_t i = 0; i < kIndexDefinitionCount; ++i) {
    H.RootPages[i] = GetLEInt32(In + 34 + 4 * i);
    H.DataRootPages[i] = GetLEInt32(In + 162 + 4 * i);
  }
  H.IsDirty = In[290] != 0;
  return H;
}

void EncodeIndexDefinition(const TIndexDefinition& D, uint8_t* Out) {
  std::memset(Out, 0, kIndexDefinitionSize);
  // A name longer than 60 bytes is cut here, so such a definition does not compare equal after a
  // round trip.
  PutShortString(Out + 0, 60, D.IndexName);
  PutLE16(Out + 61, D.KeySize);
  // The offset jumps from 63 to 126; the bytes between keep the zeros of the memset above.
  Out[126] = D.KeyDescending ? 1 : 0;
  Out[127] = D.KeyCaseInsensitive ? 1 : 0;
  Out[128] = D.KeyUnique ? 1 : 0;
  Out[129] = D.KeyCompressionType;
  Out[130] = D.KeyFieldCount;
  for (size_t i = 0; i < kMaxKeyFields; ++i) {
    Out[131 + i] = D.KeyDescendingFields[i] ? 1 : 0;
    PutLE16(Out + 259 + 2 * i, D.KeyFields[i]);
  }
  Out[515] = D.NoKeyStatistics ? 1 : 0;
  Out[516] = D.IndexChanged ? 1 : 0;
  Out[517] = D.RemoveIndex ? 1 : 0;
}

TIndexDefinition DecodeIndexDefinition(const uint8_t* In) {
  TIndexDefinition D;
  D.IndexName = GetShortString(In + 0, 60);
  D.KeySize = GetLE16(In + 61);
  D.KeyDescending = In[126] != 0;
  D.KeyCaseInsensitive = In[127] != 0;
  D.KeyUnique = In[128] != 0;
  D.KeyCompressionType = In[129];
  D.KeyFieldCount = In[130];
  for (size_t i = 0; i < kMaxKeyFields; ++i) {
    D.KeyDescendingFields[i] = In[131 + i] != 0;
    D.KeyFields[i] = GetLE16(In + 259 + 2 * i);
  }
  D.NoKeyStatistics = In[515] != 0;
  D.IndexChanged = In[516] != 0;
  D.RemoveIndex = In[517] != 0;
  return D;
}

// No memset is needed: the fields of 1, 2, 4, 4 and 2 bytes fill all 13 without a gap.
void EncodePageHeader(const TPageHeader& H, uint8_t* Out) {
  Out[0] = H.PageType;
  PutLE16(Out + 1, H.NumberOfKeys);
  PutLEInt32(Out + 3, H.LeftNumber);
  PutLEInt32(Out + 7, H.RightNumber);
  PutLE16(Out + 11, H.CompressedSize);
}

TPageHeader DecodePageHeader(const uint8_t* In) {
  TPageHeader H;
  H.PageType = In[0];
  H.NumberOfKeys = GetLE16(In + 1);
  H.LeftNumber = GetLEInt32(In + 3);
  H.RightNumber = GetLEInt32(In + 7);
  H.CompressedSize = GetLE16(In + 11);
  return H;
}

}  // namespace nimbra
