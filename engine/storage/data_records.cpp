/*
 * Converts the data file's header and field definitions between structs and fixed-size byte
 * blocks, one member at a time, so the disk layout does not depend on the compiler's padding or
 * the machine's byte order. Each encoder clears its block and then fills in known offsets, and its
 * decoder reads the same offsets back. An offset changed on one side must be changed on the other.
 * The result-set pair builds on the disk pair and adds the members that the disk form leaves out.
 */
#include "engine/storage/data_records.h"

#include <cstring>

#include "engine/storage/le_bytes.h"

namespace nimbra {

// The last field of each record ends at its size.
static_assert(198 + 314 == kDataHeaderSize);
static_assert(692 + 76 == kFieldDefinitionSize);


void EncodeDataHeader(const TDataHeader& H, uint8_t* Out) {
  // Clears the bytes no member covers, 4 to 7 and 198 to 511, so the same header always encodes to
  // the same block.
  std::memset(Out, 0, kDataHeaderSize);
  PutLEInt32(Out + 0, H.UpdateStamp);
  Out[8] = H.VersionNum;
  PutDigestBytes(Out + 9, H.FileSignature);
  PutLEInt32(Out + 25, H.NextFreeRecord);
  PutLEInt32(Out + 29, H.NextEndingRecord);
  PutLEInt32(Out + 33, H.LastRecordID);
  PutLEInt32(Out + 37, H.LastAutoIncID);
  PutLEInt32(Out + 41, H.RecordCount);
  // Low byte first: a RecordLength of 64 is stored as 0x40, 0x00.
  PutLE16(Out + 45, H.RecordLength);
  PutLE16(Out + 47, H.FieldCount);
  PutLE16(Out + 49, H.BlobFieldCount);
  PutLEInt32(Out + 51, H.BlobBlockSize);
  PutLEInt32(Out + 55, H.LastBlobSignature);
  PutLEInt32(Out + 59, H.IndexPageSize);
  PutLEDouble(Out + 63, H.LastUpdated);
  // The length byte at 71 and 100 characters end at 171, just before Encrypted at 172.
  PutShortString(Out + 71, 100, H.Description);
  Out[172] = H.Encrypted ? 1 : 0;
  std::memcpy(Out + 173, H.Digest.data(), 16);
  PutLEInt32(Out + 189, H.LocaleID);
  PutLE16(Out + 193, H.UserMajorVersion);
  PutLE16(Out + 195, H.UserMinorVersion);
  Out[197] = H.IsDirty ? 1 : 0;
}

TDataHeader DecodeDataHeader(const uint8_t* In) {
  TDataHeader H;
  H.UpdateStamp = GetLEInt32(In + 0);
  H.VersionNum = In[8];
  H.FileSignature = GetDigestBytes(In + 9);
  H.NextFreeRecord = GetLEInt32(In + 25);
  H.NextEndingRecord = GetLEInt32(In + 29);
  H.LastRecordID = GetLEInt32(In + 33);
  H.LastAutoIncID = GetLEInt32(In + 37);
  H.RecordCount = GetLEInt32(In + 41);
  H.RecordLength = GetLE16(In + 45);
  H.FieldCount = GetLE16(In + 47);
  H.BlobFieldCount = GetLE16(In + 49);
  H.BlobBlockSize = GetLEInt32(In + 51);
  H.LastBlobSignature = GetLEInt32(In + 55);
  H.IndexPageSize = GetLEInt32(In + 59);
  H.LastUpdated = GetLEDouble(In + 63);
  H.Description = GetShortString(In + 71, 100);
  // Any nonzero byte reads as true; encoding the header again writes it as 1.
  H.Encrypted = In[172] != 0;
  std::memcpy(H.Digest.data(), In + 173, 16);
  H.LocaleID = GetLEInt32(In + 189);
  H.UserMajorVersion = GetLE16(In + 193);
  H.UserMinorVersion = GetLE16(In + 195);
  H.IsDirty = In[197] != 0;
  return H;
}

void EncodeFieldDefinition(const TFieldDefinition& D, uint8_t* Out) {
  // Also zeroes the result-set members at 480 and from 486 on, which this form does not write.
  std::memset(Out, 0, kFieldDefinitionSize);
  PutLE16(Out + 0, D.FieldNum);
  PutShortString(Out + 2, 60, D.FieldName);
  PutShortString(Out + 63, 100, D.Description);
  Out[164] = D.DataType;
  Out[165] = D.SubType;
  PutLE16(Out + 166, D.Length);
  Out[168] = D.Decimals;
  PutLE16(Out + 169, D.DataSize);
  Out[171] = D.DataDecimals;
  PutLE16(Out + 172, D.Offset);
  Out[174] = D.Required ? 1 : 0;
  Out[175] = D.CharCase;
  PutShortString(Out + 176, 100, D.Minimum);
  PutShortString(Out + 277, 100, D.Maximum);
  PutShortString(Out + 378, 100, D.Default);
  Out[479] = D.Compression;
  // Jumps from 479 to 485: the bytes between belong to ExpressionField and ExpressionTokens and
  // stay zero here.
  Out[485] = D.Hidden ? 1 : 0;
}

TFieldDefinition DecodeFieldDefinition(const uint8_t* In) {
  TFieldDefinition D;
  D.FieldNum = GetLE16(In + 0);
  D.FieldName = GetShortString(In + 2, 60);
  D.Description = GetShortString(In + 63, 100);
  D.DataType = In[164];
  D.SubType = In[165];
  D.Length = GetLE16(In + 166);
  D.Decimals = In[168];
  D.DataSize = GetLE16(In + 169);
  D.DataDecimals = In[171];
  D.Offset = GetLE16(In + 172);
  D.Required = In[174] != 0;
  D.CharCase = In[175];
  D.Minimum = GetShortString(In + 176, 100);
  D.Maximum = GetShortString(In + 277, 100);
  D.Default = GetShortString(In + 378, 100);
  D.Compression = In[479];
  D.Hidden = In[485] != 0;
  return D;
}

void EncodeResultFieldDefinition(const TFieldDefinition& D, uint8_t* Out) {
  // Has to come first, since it clears the whole block and would wipe out the members written
  // below.
  EncodeFieldDefinition(D, Out);
  Out[480] = D.ExpressionField ? 1 : 0;
  PutShortString(Out + 486, 100, D.FieldOrigin);
  PutLE16(Out + 587, D.OriginFieldNum);
  PutLE16(Out + 589, D.FieldPos);
  // The last member: 591 plus a length byte and 100 characters ends at 692, where the zero tail
  // begins.
  PutShortString(Out + 591, 100, D.FieldDatabaseOrigin);
}

TFieldDefinition DecodeResultFieldDefinition(const uint8_t* In) {
  // Takes the shared members from the disk decoder; the ones it leaves at their defaults are
  // filled in below.
  TFieldDefinition D = DecodeFieldDefinition(In);
  D.ExpressionField = In[480] != 0;
  D.FieldOrigin = GetShortString(In + 486, 100);
  D.OriginFieldNum = GetLE16(In + 587);
  D.FieldPos = GetLE16(In + 589);
  D.FieldDatabaseOrigin = GetShortString(In + 591, 100);
  return D;
}

}  // namespace nimbra
