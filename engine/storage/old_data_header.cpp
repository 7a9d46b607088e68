/*
 * Reads the 127-byte header of an old table into the current header struct, and writes that struct
 * back in the old form. Both directions use the same offsets and must change together. The two
 * text fields go through a pair of helpers that apply ScrambleBuffer when the table is encrypted,
 * while the other fields are stored plain.
 */
#include "engine/storage/old_data_header.h"

#include <cstring>

#include "engine/storage/le_bytes.h"
#include "engine/util/locale_compare.h"
#include "engine/util/scramble.h"

namespace nimbra {

namespace {

constexpr size_t kDescriptionOffset = 35;
constexpr size_t kPasswordOffset = 87;
// Each text slot must end where the next field starts: 87 + 1 + 15 = 103 is the language
// identifier, and 35 + 1 + 50 = 86 is the Encrypted byte.
static_assert(kPasswordOffset + 1 + kOldPasswordCapacity == 103);
static_assert(kDescriptionOffset + 1 + kOldDescriptionCapacity == 86);
static_assert(116 + 11 == kOldDataHeaderSize);

// A short string of the old header, its characters scrambled when Scrambled.
std::string GetOldString(const uint8_t* In, size_t Capacity, bool Scrambled) {
  // The local slot is sized for the description, the longer of the two texts, so Capacity must not
  // exceed 50. Working on a copy leaves the caller's bytes unchanged.
  uint8_t slot[1 + kOldDescriptionCapacity] = {};
  std::memcpy(slot, In, 1 + Capacity);
  if (Scrambled) ScrambleBuffer(slot + 1, static_cast<int32_t>(Capacity), kOldHeaderScramble.Key, kOldHeaderScramble.Seed);
  return GetShortString(slot, Capacity);
}

void PutOldString(uint8_t* Out, size_t Capacity, const std::string& Text, bool Scrambled) {
  // The text and its zero fill must be in place before scrambling, because the scramble covers the
  // full capacity and not just the text.
  PutShortString(Out, Capacity, Text);
  if (Scrambled) ScrambleBuffer(Out + 1, static_cast<int32_t>(Capacity), kOldHeaderScramble.Key, kOldHeaderScramble.Seed);
}

}  // namespace

TOldDataHeader DecodeOldDataHeader(const uint8_t* In, const TMD5Digest& Signature) {
  TOldDataHeader out;
  TDataHeader& h = out.Header;
  h.UpdateStamp = GetLEInt32(In + 0);
  h.BlobBlockSize = GetLEInt32(In + 4);
  h.VersionNum = In[8];
  h.NextFreeRecord = GetLEInt32(In + 9);
  h.NextEndingRecord = GetLEInt32(In + 13);
  h.LastRecordID = GetLEInt32(In + 17);
  h.LastAutoIncID = h.LastRecordID;
  h.RecordLength = GetLE16(In + 21);
  h.FieldCount = GetLE16(In + 23);
  h.BlobFieldCount = GetLE16(In + 25);
  h.LastUpdated = GetLEDouble(In + 27);
  // Encrypted is read ahead of its place in the layout, since both strings below need it to decide
  // whether to unscramble.
  h.Encrypted = In[86] != 0;
  h.Description = GetOldString(In + kDescriptionOffset, kOldDescriptionCapacity, h.Encrypted);
  out.Password = GetOldString(In + kPasswordOffset, kOldPasswordCapacity, h.Encrypted);
  h.LocaleID = static_cast<int32_t>(MakeLocaleID(GetLE16(In + 103), GetLE16(In + 105)));
  h.UserMajorVersion = GetLE16(In + 107);
  h.UserMinorVersion = GetLE16(In + 109);
  h.LastBlobSignature = GetLEInt32(In + 112);
  h.IndexPageSize = kOldIndexPageSize;
  // The old layout has no field for a signature, so the caller's value is used.
  h.FileSignature = Signature;
  return out;
}

// LastAutoIncID has no place in the old form, so a value that differs from LastRecordID does not
// survive a round trip.
void EncodeOldDataHeader(const TDataHeader& Header, const std::string& Password, uint8_t* Out) {
  std::memset(Out, 0, kOldDataHeaderSize);
  PutLEInt32(Out + 0, Header.UpdateStamp);
  PutLEInt32(Out + 4, Header.BlobBlockSize);
  Out[8] = Header.VersionNum;
  PutLEInt32(Out + 9, Header.NextFreeRecord);
  PutLEInt32(Out + 13, Header.NextEndingRecord);
  PutLEInt32(Out + 17, Header.LastRecordID);
  PutLE16(Out + 21, Header.RecordLength);
  PutLE16(Out + 23, Header.FieldCount);
  PutLE16(Out + 25, Header.BlobFieldCount);
  PutLEDouble(Out + 27, Header.LastUpdated);
  PutOldString(Out + kDescriptionOffset, kOldDescriptionCapacity, Header.Description, Header.Encrypted);
  Out[86] = Header.Encrypted ? 1 : 0;
  PutOldString(Out + kPasswordOffset, kOldPasswordCapacity, Password, Header.Encrypted);
  // The low 16 bits go to 103 and the high 16 bits to 105: 0x00010409 is stored as 0x0409 and
  // 0x0001.
  PutLE16(Out + 103, static_cast<uint16_t>(Header.LocaleID & 0xFFFF));
  PutLE16(Out + 105, static_cast<uint16_t>(static_cast<uint32_t>(Header.LocaleID) >> 16));
  PutLE16(Out + 107, Header.UserMajorVersion);
  PutLE16(Out + 109, Header.UserMinorVersion);
  PutLEInt32(Out + 112, Header.LastBlobSignature);
}

}  // namespace nimbra
