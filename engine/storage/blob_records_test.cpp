/*
 * Pins the exact bytes both encoders write and checks that decoding gives the fields back. Each
 * test encodes into a buffer of the record's size and decodes that same buffer.
 */
#include "engine/storage/blob_records.h"

#include <gtest/gtest.h>

#include <string>

#include "testkit/golden.h"

namespace nimbra {
namespace {

std::string Bytes(const uint8_t* P, size_t N) { return std::string(reinterpret_cast<const char*>(P), N); }

TEST(BlobHeader, GoldenBytesAndRoundTrip) {
  TBlobHeader h;
  // Four different bytes, so a wrong byte order shows in the golden bytes.
  h.UpdateStamp = 0x01020304;
  h.VersionNum = 6;
  h.FileSignature = MD5String("NIMBRA_SIG");
  h.NextFreeBlock = 4;
  h.NextEndingBlock = 5;
  h.IsDirty = true;
  uint8_t out[kBlobHeaderSize];
  EncodeBlobHeader(h, out);
  EXPECT_GOLDEN_BYTES(Bytes(out, sizeof out),
                      testkit::SparseHex(512, {{0, "04 03 02 01 00 00 00 00 06"},
                                               {9, "66 10 D8 B2 FF 0D 86 9E 74 C6 F7 E4 8B CF C5 BC"},
                                               {25, "04 00 00 00 05 00 00 00 01"}}));
  const TBlobHeader back = DecodeBlobHeader(out);
  EXPECT_EQ(back.NextEndingBlock, 5);
  EXPECT_EQ(back.FileSignature, h.FileSignature);
  EXPECT_TRUE(back.IsDirty);
}

TEST(BlockHeader, GoldenBytesAndRoundTrip) {
  const TBlockHeader first{.PrevNumber = 0, .NextNumber = 2, .Length = 494, .Signature = 1, .TotalLength = 1000};
  uint8_t out[kBlockHeaderSize];
  EncodeBlockHeader(first, out);
  // Length 494 is 0x01EE and TotalLength 1000 is 0x03E8, each stored low byte first.
  EXPECT_GOLDEN_BYTES(Bytes(out, sizeof out), "00 00 00 00 02 00 00 00 EE 01 01 00 00 00 E8 03 00 00");
  EXPECT_EQ(DecodeBlockHeader(out), first);
  // The extremes check that signs survive and that Length stays unsigned. The buffer still holds
  // the first header, so a field the encoder skipped would show up as a stale value, such as
  // TotalLength 1000.
  const TBlockHeader negative{.PrevNumber = -1, .NextNumber = 0x7FFFFFFF, .Length = 0xFFFF};
  EncodeBlockHeader(negative, out);
  EXPECT_EQ(DecodeBlockHeader(out), negative);
}

}  // namespace
}  // namespace nimbra
