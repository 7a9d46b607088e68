/*
 * Translates the field definitions, index page and BLOB header of old tables between structures
 * and their raw little-endian bytes. Two layouts exist, split at version 3, and small offset
 * tables let one encoder and one decoder serve both. Versions 4 and 5 add single items, which are
 * tested for by version number. Each encoder clears its area first and writes at fixed offsets, so
 * the caller must supply a buffer of the full size for the version.
 */
#include "engine/storage/old_table_layout.h"

#include <algorithm>
#include <cstring>

#include "engine/storage/field_types.h"
#include "engine/storage/le_bytes.h"
#include "engine/util/field_type_codes.h"

namespace nimbra {

namespace {

// Capacities leave out the length byte in front: a name at 2 takes 31 bytes and ends where the
// description starts, at 33.
constexpr size_t kNameCapacity = 30;
constexpr size_t kTextCapacity = 50;
constexpr size_t kTextSlot = 1 + kTextCapacity;
constexpr size_t kIndexCountOffset = 13;
constexpr size_t kIndexDefinitionsOffset = 14;
constexpr size_t kTextFieldsOffset = 3908;
constexpr size_t kFirstParameterPageOffset = 3950;
constexpr size_t kNoUserPrimaryOffset = 3978;

bool IsNewLayout(uint8_t Version) { return Version >= 3; }

// The offsets that moved between the two field layouts.
struct TFieldOffsets {
  size_t Offset, Required, Texts;
};
TFieldOffsets FieldOffsets(uint8_t Version) {
  // The longer layout moves these fields by two bytes, which makes room for the separate BCD
  // decimal count at 89.
  return IsNewLayout(Version) ? TFieldOffsets{90, 92, 94} : TFieldOffsets{88, 90, 92};
}

// Index definition offsets: key size, the three flags, compression (0: none),
// key field count and the key field numbers.
struct TIndexOffsets {
  size_t KeySize, Descending, Compression, KeyFieldCount, KeyFields;
};
TIndexOffsets IndexOffsets(uint8_t Version) {
  // A compression offset of 0 means the field does not exist. Used as a real offset it would hit
  // the length byte of the name, so callers test the layout first.
  return IsNewLayout(Version) ? TIndexOffsets{31, 33, 36, 37, 54} : TIndexOffsets{31, 32, 0, 35, 36};
}

}  // namespace

size_t OldFieldDefinitionSize(uint8_t Version) { return IsNewLayout(Version) ? 768 : 265; }
size_t OldIndexDefinitionsPageSize(uint8_t Version) { return IsNewLayout(Version) ? 4096 : 2560; }
size_t OldIndexDefinitionSize(uint8_t Version) { return IsNewLayout(Version) ? 120 : 76; }

size_t OldIndexDefinitionCapacity(uint8_t Version) {
  // The version 5 page also holds the text fields, so its definitions must end before them. For
  // versions 3 and 4 this gives (4096 - 14) / 120 = 34, for 0 to 2 (2560 - 14) / 76 = 33.
  const size_t end = Version == 5 ? kOldTextOffset : OldIndexDefinitionsPageSize(Version);
  return (end - kIndexDefinitionsOffset) / OldIndexDefinitionSize(Version);
}

uint16_t OldFieldDataSize(const TOldFieldDefinition& Field, uint8_t Version) {
  // BCD values are scaled 64-bit integers up to version 4; from version 5 on the common size
  // calculation applies.
  if (Field.DataType == kTypeBCD && Version <= 4) return 8;
  return CalcFieldDataSize(Field.DataType, Field.SubType, Field.Length);
}

void EncodeOldFieldDefinition(const TOldFieldDefinition& Field, uint8_t Version, uint8_t* Out) {
  // Gaps and items the version lacks thus stay zero.
  std::memset(Out, 0, OldFieldDefinitionSize(Version));
  const TFieldOffsets at = FieldOffsets(Version);
  PutLE16(Out + 0, Field.FieldNum);
  PutShortString(Out + 2, kNameCapacity, Field.Name);
  PutShortString(Out + 33, kTextCapacity, Field.Description);
  Out[84] = Field.DataType;
  Out[85] = Field.SubType;
  Out[86] = Field.Length;
  Out[87] = Field.Decimals;
  // In the short layout byte 89 is the high half of the record offset, so it must not be written
  // there.
  if (IsNewLayout(Version)) Out[89] = Field.BcdDecimals;
  PutLE16(Out + at.Offset, Field.Offset);
  Out[at.Required] = Field.Required ? 1 : 0;
  // Byte 93 lies free between the required flag at 92 and the texts at 94; in versions 0 to 2 it
  // is the first character of the minimum.
  if (Version >= 4) Out[93] = Field.CharCase;
  PutShortString(Out + at.Texts, kTextCapacity, Field.Minimum);
  PutShortString(Out + at.Texts + kTextSlot, kTextCapacity, Field.Maximum);
  PutShortString(Out + at.Texts + 2 * kTextSlot, kTextCapacity, Field.Default);
}

TOldFieldDefinition DecodeOldFieldDefinition(const uint8_t* In, uint8_t Version) {
  const TFieldOffsets at = FieldOffsets(Version);
  TOldFieldDefinition f;
  f.FieldNum = GetLE16(In + 0);
  f.Name = GetShortString(In + 2, kNameCapacity);
  f.Description = GetShortString(In + 33, kTextCapacity);
  f.DataType = In[84];
  f.SubType = In[85];
  f.Length = In[86];
  f.Decimals = In[87];
  // The short layout has no count of its own for BCD values, so the general decimals stand in for
  // it.
  f.BcdDecimals = IsNewLayout(Version) ? In[89] : In[87];
  f.Offset = GetLE16(In + at.Offset);
  f.Required = In[at.Required] != 0;
  f.CharCase = Version >= 4 ? In[93] : 0;
  f.Minimum = GetShortString(In + at.Texts, kTextCapacity);
  f.Maximum = GetShortString(In + at.Texts + kTextSlot, kTextCapacity);
  f.Default = GetShortString(In + at.Texts + 2 * kTextSlot, kTextCapacity);
  return f;
}

void EncodeOldIndexPage(const TOldIndexPage& Page, uint8_t Version, uint8_t* Out) {
  std::memset(Out, 0, OldIndexDefinitionsPageSize(Version));
  const TIndexOffsets at = IndexOffsets(Version);
  PutLEInt32(Out + 0, Page.UpdateStamp);
  Out[kIndexCountOffset] = Page.IndexCount;
  // The number of entries decides what is written, not IndexCount; the caller keeps the two in
  // step and within the page's capacity.
  for (size_t i = 0; i < Page.Indexes.size(); ++i) {
    const TOldIndexDefinition& d = Page.Indexes[i];
    uint8_t* p = Out + kIndexDefinitionsOffset + i * OldIndexDefinitionSize(Version);
    PutShortString(p, kNameCapacity, d.Name);
    if (IsNewLayout(Version)) {
      PutLE16(p + at.KeySize, d.KeySize);
      p[at.Compression] = d.KeyCompression;
    } else {
      // The short layout has a single byte for the key size, so sizes up to 255 are kept.
      p[at.KeySize] = static_cast<uint8_t>(d.KeySize);
    }
    p[at.Descending] = d.Descending ? 1 : 0;
    // The three flags are adjacent in both layouts, so one offset is enough for them.
    p[at.Descending + 1] = d.CaseInsensitive ? 1 : 0;
    p[at.Descending + 2] = d.Unique ? 1 : 0;
    p[at.KeyFieldCount] = d.KeyFieldCount;
    for (size_t k = 0; k < kOldKeyFieldSlots; ++k) PutLE16(p + at.KeyFields + 2 * k, d.KeyFields[k]);
  }
  // Earlier versions end here, with the rest of the page left zero.
  if (Version != 5) return;
  Out[kOldTextOffset] = Page.TextFieldCount;
  for (size_t k = 0; k < kOldKeyFieldSlots; ++k) PutLE16(Out + kTextFieldsOffset + 2 * k, Page.TextFields[k]);
  PutLEInt32(Out + kFirstParameterPageOffset, Page.FirstParameterPage);
  Out[kNoUserPrimaryOffset] = Page.NoUserPrimary ? 1 : 0;
}

TOldIndexPage DecodeOldIndexPage(const uint8_t* In, uint8_t Version) {
  const TIndexOffsets at = IndexOffsets(Version);
  TOldIndexPage page;
  page.UpdateStamp = GetLEInt32(In + 0);
  page.IndexCount = In[kIndexCountOffset];
  // IndexCount is the last position used, so a count of 1 means entries 0 and 1. The sum is formed
  // in size_t, where 255 + 1 does not wrap, and is capped so that a wrong count byte cannot lead
  // past the page.
  const size_t count = std::min<size_t>(size_t{page.IndexCount} + 1, OldIndexDefinitionCapacity(Version));
  page.Indexes.resize(count);
  for (size_t i = 0; i < count; ++i) {
    TOldIndexDefinition& d = page.Indexes[i];
    const uint8_t* p = In + kIndexDefinitionsOffset + i * OldIndexDefinitionSize(Version);
    d.Name = GetShortString(p, kNameCapacity);
    d.KeySize = IsNewLayout(Version) ? GetLE16(p + at.KeySize) : p[at.KeySize];
    d.KeyCompression = IsNewLayout(Version) ? p[at.Compression] : 0;
    d.Descending = p[at.Descending] != 0;
    d.CaseInsensitive = p[at.Descending + 1] != 0;
    d.Unique = p[at.Descending + 2] != 0;
    d.KeyFieldCount = p[at.KeyFieldCount];
    for (size_t k = 0; k < kOldKeyFieldSlots; ++k) d.KeyFields[k] = GetLE16(p + at.KeyFields + 2 * k);
  }
  // For other versions the text fields, parameter page and primary flag keep their defaults.
  if (Version != 5) return page;
  page.TextFieldCount = In[kOldTextOffset];
  for (size_t k = 0; k < kOldKeyFieldSlots; ++k) page.TextFields[k] = GetLE16(In + kTextFieldsOffset + 2 * k);
  page.FirstParameterPage = GetLEInt32(In + kFirstParameterPageOffset);
  page.NoUserPrimary = In[kNoUserPrimaryOffset] != 0;
  return page;
}

void EncodeOldBlobHeader(const TOldBlobHeader& Header, uint8_t* Out) {
  // Bytes 4 to 7 and 9 to 24 have no member in the structure and are written as zero.
  std::memset(Out, 0, kOldBlobHeaderSize);
  PutLEInt32(Out + 0, Header.UpdateStamp);
  Out[8] = Header.VersionNum;
  PutLEInt32(Out + 25, Header.FreeBlock);
  PutLEInt32(Out + 29, Header.EndingBlock);
}

TOldBlobHeader DecodeOldBlobHeader(const uint8_t* In) {
  // The values are matched to members by position, so their order must follow the declaration of
  // TOldBlobHeader.
  return {GetLEInt32(In + 0), In[8], GetLEInt32(In + 25), GetLEInt32(In + 29)};
}

}  // namespace nimbra
