/*
 * Pins the byte layout of two fixed-size records, the data header and the field definition, and
 * checks that decoding gives the fields back. The layout tests fill a struct, encode it, compare
 * the buffer with golden bytes placed by offset, then decode it. Field definitions have two
 * encodings: the stored one drops the result-set fields, the result one carries them. A changed
 * offset or width here means a changed file or wire format.
 */
#include "engine/storage/data_records.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/storage/md5.h"
#include "testkit/golden.h"

namespace nimbra {
namespace {

// Takes the length explicitly, so zero bytes inside a record stay part of the string instead of
// ending it.
std::string Bytes(const uint8_t* P, size_t N) { return std::string(reinterpret_cast<const char*>(P), N); }

// Leaves Encrypted and Digest at their defaults; the encryption test sets them on top of this
// header.
TDataHeader FixtureHeader() {
  TDataHeader h;
  h.UpdateStamp = 7;
  h.VersionNum = 6;
  h.FileSignature = MD5String("NIMBRA_SIG");
  h.NextFreeRecord = 3;
  h.NextEndingRecord = 4;
  h.LastRecordID = 3;
  h.RecordCount = 2;
  h.RecordLength = 64;
  h.FieldCount = 3;
  h.BlobFieldCount = 1;
  h.BlobBlockSize = 512;
  h.LastBlobSignature = 1;
  h.IndexPageSize = 1024;
  // Held relative to kLastUpdatedOffset: a reader must add the offset back to get the day number
  // 46023.
  h.LastUpdated = 46023.0 - kLastUpdatedOffset;  // 2026-01-01 00:00
  h.Description = "Moebel";
  h.UserMajorVersion = 1;
  h.UserMinorVersion = 2;
  h.IsDirty = true;
  return h;
}

TEST(DataHeader, GoldenBytesAndRoundTrip) {
  // Not initialised, so a byte the encoder fails to write would reach the golden comparison as
  // whatever was on the stack.
  uint8_t out[kDataHeaderSize];
  EncodeDataHeader(FixtureHeader(), out);
  EXPECT_GOLDEN_BYTES(Bytes(out, sizeof out),
                      testkit::SparseHex(512, {{0, "07 00 00 00 00 00 00 00 06"},
                                               {9, "66 10 D8 B2 FF 0D 86 9E 74 C6 F7 E4 8B CF C5 BC"},
                                               {25, "03 00 00 00 04 00 00 00 03 00 00 00 00 00 00 00"},
                                               {41, "02 00 00 00 40 00 03 00 01 00 00 02 00 00"},
                                               {55, "01 00 00 00 00 04 00 00"},
                                               {63, "00 00 00 00 26 C3 23 C1"},
                                               {71, "06 4D 6F 65 62 65 6C"},
                                               {189, "00 00 00 00 01 00 02 00 01"}}));
  const TDataHeader back = DecodeDataHeader(out);
  uint8_t again[kDataHeaderSize];
  EncodeDataHeader(back, again);
  // Encoding the decoded header again must give the same bytes, which catches a non-default field
  // that decoding drops without checking each one by name.
  EXPECT_EQ(Bytes(out, sizeof out), Bytes(again, sizeof again));
  EXPECT_EQ(back.Description, "Moebel");
  EXPECT_DOUBLE_EQ(back.LastUpdated + kLastUpdatedOffset, 46023.0);
}

TEST(DataHeader, EncryptedDigestAndDamagedDescriptionLength) {
  TDataHeader h = FixtureHeader();
  h.Encrypted = true;
  for (size_t i = 0; i < 16; ++i) h.Digest[i] = static_cast<uint8_t>(0xA0 + i);
  uint8_t out[kDataHeaderSize];
  EncodeDataHeader(h, out);
  // The description's length byte sits at 71 and its 100 characters at 72 to 171, so the flag
  // follows at 172 and the 16 digest bytes at 173 to 188.
  EXPECT_EQ(out[172], 1);
  EXPECT_EQ(out[173], 0xA0);
  EXPECT_EQ(out[188], 0xAF);
  // A length byte beyond the 100-character slot reads as the slot, not past it.
  out[71] = 255;
  const TDataHeader back = DecodeDataHeader(out);
  EXPECT_EQ(back.Description.size(), 100u);
  // Fields sit at fixed offsets, so the bad length does not move where the digest is read.
  EXPECT_EQ(back.Digest, h.Digest);
}

TEST(FieldDefinition, StoredFieldsOnlyAndNoAddress) {
  TFieldDefinition d;
  d.FieldNum = 1;
  d.FieldName = "Name";
  d.Description = "Art";
  d.DataType = 1;
  d.Length = 20;
  d.DataSize = 21;
  d.Offset = 25;
  d.Required = true;
  d.CharCase = 2;
  d.Minimum = "A";
  d.Maximum = "Z";
  d.Default = "AA";
  d.Compression = 6;
  d.Hidden = true;
  // Result-set-only fields never reach the file.
  d.ExpressionField = true;
  d.FieldOrigin = "other.Name";
  d.OriginFieldNum = 9;
  d.FieldPos = 4;
  d.FieldDatabaseOrigin = "db";
  uint8_t out[kFieldDefinitionSize];
  EncodeFieldDefinition(d, out);
  EXPECT_GOLDEN_BYTES(Bytes(out, sizeof out),
                      testkit::SparseHex(768, {{0, "01 00 04 4E 61 6D 65"},
                                               {63, "03 41 72 74"},
                                               {164, "01 00 14 00 00 15 00 00 19 00 01 02 01 41"},
                                               {277, "01 5A"},
                                               {378, "02 41 41"},
                                               {479, "06 00 00 00 00 00 01"}}));
  const TFieldDefinition back = DecodeFieldDefinition(out);
  EXPECT_EQ(back.FieldName, "Name");
  EXPECT_EQ(back.Default, "AA");
  EXPECT_EQ(back.Offset, 25);
  EXPECT_TRUE(back.Hidden);
  // True in d but zero in the stored bytes, so decoding gives false.
  EXPECT_FALSE(back.ExpressionField);
  EXPECT_EQ(back.FieldOrigin, "");
  EXPECT_EQ(back.FieldPos, 0);
  // Non-stored bytes set in a file are not taken over either.
  out[480] = 1;
  // Byte 480 is the ExpressionField flag and 589 the low byte of FieldPos, as the result encoding
  // below shows.
  out[589] = 7;
  EXPECT_FALSE(DecodeFieldDefinition(out).ExpressionField);
  EXPECT_EQ(DecodeFieldDefinition(out).FieldPos, 0);
  // A result set's field on the wire carries them.
  EncodeResultFieldDefinition(d, out);
  // The buffer still holds the patched 7 at 589, where FieldPos must now read 4, so the encoder
  // has to overwrite what it finds.
  EXPECT_GOLDEN_BYTES(Bytes(out, sizeof out),
                      testkit::SparseHex(768, {{0, "01 00 04 4E 61 6D 65"},
                                               {63, "03 41 72 74"},
                                               {164, "01 00 14 00 00 15 00 00 19 00 01 02 01 41"},
                                               {277, "01 5A"},
                                               {378, "02 41 41"},
                                               {479, "06 01 00 00 00 00 01 0A 6F 74 68 65 72 2E 4E 61 6D 65"},
                                               {587, "09 00 04 00 02 64 62"}}));
  const TFieldDefinition wire = DecodeResultFieldDefinition(out);
  EXPECT_TRUE(wire.ExpressionField);
  EXPECT_EQ(wire.FieldOrigin, "other.Name");
  EXPECT_EQ(wire.OriginFieldNum, 9);
  EXPECT_EQ(wire.FieldPos, 4);
  EXPECT_EQ(wire.FieldDatabaseOrigin, "db");
  EXPECT_EQ(wire.Default, "AA");
}

}  // namespace
}  // namespace nimbra
