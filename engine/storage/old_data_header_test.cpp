// The 127-byte data header of the table versions 0 to 5, pinned by golden
// bytes both ways, plain and with its description and password scrambled.
#include "engine/storage/old_data_header.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/storage/md5.h"
#include "testkit/golden.h"

namespace nimbra {
namespace {

// LastAutoIncID, RecordCount and IndexPageSize stay unset here, so the values the first test
// expects for them do not come from this sample.
TDataHeader SampleHeader(bool Encrypted) {
  TDataHeader h;
  h.UpdateStamp = 0x11223344;
  h.BlobBlockSize = 512;
  h.VersionNum = 3;
  h.NextFreeRecord = 2;
  h.NextEndingRecord = 5;
  h.LastRecordID = 9;
  h.RecordLength = 64;
  h.FieldCount = 3;
  h.BlobFieldCount = 1;
  h.LastUpdated = 2.5;
  h.Description = "Alt";
  h.Encrypted = Encrypted;
  h.LocaleID = 0x00010407;
  h.UserMajorVersion = 1;
  h.UserMinorVersion = 2;
  h.LastBlobSignature = 7;
  return h;
}

std::string Encode(const TDataHeader& Header, const std::string& Password) {
  // The buffer gets its full size before the call, since the encoder writes through a raw pointer
  // and cannot grow it.
  std::string out(kOldDataHeaderSize, '\0');
  EncodeOldDataHeader(Header, Password, reinterpret_cast<uint8_t*>(out.data()));
  return out;
}

// The fields at their offsets; description and password plain.
const std::string kPlainHex = testkit::SparseHex(kOldDataHeaderSize, {
    {0, "44 33 22 11  00 02 00 00  03  02 00 00 00  05 00 00 00  09 00 00 00  40 00  03 00  01 00"},
    {27, "00 00 00 00 00 00 04 40"},  // 2.5
    {35, "03 41 6C 74"},              // "Alt"
    {87, "02 78 79"},                 // "xy"
    {103, "07 04  01 00  01 00  02 00"},
    {112, "07 00 00 00"},
});

TEST(OldDataHeaderTest, APlainHeaderIsWrittenAndReadFieldByField) {
  const std::string bytes = Encode(SampleHeader(false), "xy");
  EXPECT_GOLDEN_BYTES(bytes, kPlainHex);
  const TMD5Digest signature = MD5String("Signatur");
  // The signature is handed in by the caller, and the decoded header must return it as its
  // FileSignature.
  const TOldDataHeader old = DecodeOldDataHeader(reinterpret_cast<const uint8_t*>(bytes.data()), signature);
  const TDataHeader& h = old.Header;
  EXPECT_EQ(h.UpdateStamp, 0x11223344);
  EXPECT_EQ(h.VersionNum, 3);
  EXPECT_EQ(h.NextFreeRecord, 2);
  EXPECT_EQ(h.NextEndingRecord, 5);
  EXPECT_EQ(h.LastRecordID, 9);
  // The sample sets the last record ID to 9 but no auto-increment ID; decoding must give both the
  // same value.
  EXPECT_EQ(h.LastAutoIncID, 9);
  EXPECT_EQ(h.RecordCount, 0);
  EXPECT_EQ(h.RecordLength, 64);
  EXPECT_EQ(h.FieldCount, 3);
  EXPECT_EQ(h.BlobFieldCount, 1);
  EXPECT_EQ(h.BlobBlockSize, 512);
  EXPECT_EQ(h.LastBlobSignature, 7);
  EXPECT_EQ(h.IndexPageSize, 4096);
  EXPECT_EQ(h.LastUpdated, 2.5);
  EXPECT_EQ(h.Description, "Alt");
  EXPECT_FALSE(h.Encrypted);
  EXPECT_EQ(h.LocaleID, 0x00010407);
  EXPECT_EQ(h.UserMajorVersion, 1);
  EXPECT_EQ(h.UserMinorVersion, 2);
  EXPECT_TRUE(h.FileSignature == signature);
  EXPECT_EQ(h.Digest, (std::array<uint8_t, 16>{}));
  EXPECT_EQ(old.Password, "xy");
}

// Only the characters of the two texts change; they read back unscrambled.
TEST(OldDataHeaderTest, AnEncryptedHeaderScramblesItsDescriptionAndPassword) {
  // Both encodings differ in the Encrypted flag alone, so a byte that differs between them is due
  // to that flag.
  const std::string plain = Encode(SampleHeader(false), "geheim");
  const std::string bytes = Encode(SampleHeader(true), "geheim");
  for (size_t i = 0; i < kOldDataHeaderSize; ++i) {
    // Characters sit at 36 to 85 (description) and 88 to 102 (password). The length bytes at 35
    // and 87 are outside both ranges and must stay plain; byte 86 is the flag itself.
    const bool text = (i > 35 && i < 86) || (i > 87 && i < 103);
    if (i == 86) {
      EXPECT_EQ(bytes[i], 1);
    } else if (!text) {
      EXPECT_EQ(bytes[i], plain[i]) << i;
    }
  }
  EXPECT_NE(bytes.substr(88, 6), "geheim");
  // The signature is left empty here, so the two texts must unscramble without it.
  const TOldDataHeader old = DecodeOldDataHeader(reinterpret_cast<const uint8_t*>(bytes.data()), {});
  EXPECT_TRUE(old.Header.Encrypted);
  EXPECT_EQ(old.Header.Description, "Alt");
  EXPECT_EQ(old.Password, "geheim");
}

TEST(OldDataHeaderTest, ALengthBytePastItsSlotReadsTheSlotOnly) {
  std::string bytes = Encode(SampleHeader(false), "xy");
  // The slots hold 50 and 15 characters. Taken at their word, lengths 200 and 99 would run to
  // bytes 236 and 187, past the end of the 127-byte header.
  bytes[35] = static_cast<char>(200);
  bytes[87] = static_cast<char>(99);
  const TOldDataHeader old = DecodeOldDataHeader(reinterpret_cast<const uint8_t*>(bytes.data()), {});
  EXPECT_EQ(old.Header.Description.size(), kOldDescriptionCapacity);
  EXPECT_EQ(old.Password.size(), kOldPasswordCapacity);
}

}  // namespace
}  // namespace nimbra
