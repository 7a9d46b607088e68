/*
 * Pins the byte layout of the three index records. Each test fills a struct, encodes it, compares
 * the image with literal bytes and then decodes that image again. The literal bytes matter because
 * a round trip alone would still pass if an encoder and its decoder shared the same wrong offset.
 */
#include "engine/storage/index_records.h"

#include <gtest/gtest.h>

#include <string>

#include "testkit/golden.h"

namespace nimbra {
namespace {

std::string Bytes(const uint8_t* P, size_t N) { return std::string(reinterpret_cast<const char*>(P), N); }

TEST(IndexHeader, GoldenBytesAndRoundTrip) {
  TIndexHeader h;
  h.UpdateStamp = 2;
  h.VersionNum = 6;
  h.FileSignature = MD5String("NIMBRA_SIG");
  h.NextFreePage = 3;
  h.NextEndingPage = 4;
  h.IndexCount = 1;
  h.RootPages[0] = 1;
  h.RootPages[1] = 2;
  // The last slot and a negative value test both the array's end and the sign: -2 is stored as FE
  // FF FF FF at 34 + 4 * 31 = 158.
  h.RootPages[31] = -2;
  // Four different bytes make the byte order visible: 44 33 22 11 at 162 + 4 * 31 = 286.
  h.DataRootPages[31] = 0x11223344;
  uint8_t out[kIndexHeaderSize];
  EncodeIndexHeader(h, out);
  EXPECT_GOLDEN_BYTES(Bytes(out, sizeof out),
                      testkit::SparseHex(512, {{0, "02 00 00 00 00 00 00 00 06"},
                                               {9, "66 10 D8 B2 FF 0D 86 9E 74 C6 F7 E4 8B CF C5 BC"},
                                               {25, "03 00 00 00 04 00 00 00 01 01 00 00 00 02 00 00 00"},
                                               {158, "FE FF FF FF"},
                                               {286, "44 33 22 11"}}));
  const TIndexHeader back = DecodeIndexHeader(out);
  EXPECT_EQ(back.RootPages, h.RootPages);
  EXPECT_EQ(back.DataRootPages, h.DataRootPages);
  EXPECT_EQ(back.IndexCount, 1);
}

TEST(IndexDefinition, GoldenBytesAndRoundTrip) {
  TIndexDefinition d;
  d.IndexName = "ByCount";
  d.KeySize = 9;
  d.KeyCaseInsensitive = true;
  d.KeyCompressionType = icFull;
  d.KeyFieldCount = 2;
  d.KeyFields[0] = 2;
  d.KeyFields[1] = kRecordIDFieldNum;
  // Only the second key field is descending, so byte 131 is 0 and byte 132 is 1, the last two of
  // the run that starts at 126.
  d.KeyDescendingFields[1] = true;
  d.NoKeyStatistics = true;
  d.RemoveIndex = true;
  uint8_t out[kIndexDefinitionSize];
  EncodeIndexDefinition(d, out);
  EXPECT_GOLDEN_BYTES(Bytes(out, sizeof out),
                      testkit::SparseHex(768, {{0, "07 42 79 43 6F 75 6E 74"},
                                               {61, "09 00"},
                                               {126, "00 01 00 03 02 00 01"},
                                               {259, "02 00 FF FF"},
                                               {515, "01 00 01"}}));
  // The defaulted comparison covers every field, including those left at their defaults.
  EXPECT_EQ(DecodeIndexDefinition(out), d);
}

TEST(PageHeader, GoldenBytesAndRoundTrip) {
  // 40 is 0x28, which appears as 28 00 in the last two bytes.
  const TPageHeader h{.PageType = ptRootLeaf, .NumberOfKeys = 2, .LeftNumber = 0, .RightNumber = 5, .CompressedSize = 40};
  uint8_t out[kPageHeaderSize];
  EncodePageHeader(h, out);
  EXPECT_GOLDEN_BYTES(Bytes(out, sizeof out), "03 02 00 00 00 00 00 05 00 00 00 28 00");
  EXPECT_EQ(DecodePageHeader(out), h);
}

}  // namespace
}  // namespace nimbra
