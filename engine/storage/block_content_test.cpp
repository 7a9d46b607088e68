/*
 * Runs the block operations over plain byte vectors. One test spreads a value across a chain of
 * blocks and reads it back; the other takes a single 494-byte data area through its limits. A
 * header is encoded before the first PutBlockData, because that call decodes the header and writes
 * it back with the new Length.
 */
#include "engine/storage/block_content.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/golden.h"

namespace nimbra {
namespace {

// A 1000-byte value as a chain of 512-byte blocks: 494, 494 and 12 bytes.
TEST(BlockContent, ValueAsAChainOfBlocks) {
  std::vector<uint8_t> value(1000);
  // The low byte of i * 31 repeats only every 256 positions, and 494 is no multiple of 256, so
  // swapped or shifted pieces would not compare equal.
  for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>(i * 31);
  std::vector<std::vector<uint8_t>> blocks;
  uint32_t at = 0;
  for (int32_t n = 1; at < value.size(); ++n) {
    blocks.emplace_back(512);
    TBlockContent b(blocks.back().data(), 512 - 18);
    const uint32_t part = std::min<uint32_t>(b.BufferSize(), static_cast<uint32_t>(value.size()) - at);
    TBlockHeader header;
    header.PrevNumber = n - 1;
    // A NextNumber of 0 ends the chain: the second block stops at 988 and links to 3, the third
    // reaches 1000 and gets 0.
    header.NextNumber = at + part < value.size() ? n + 1 : 0;
    if (n == 1) {
      header.Signature = 1;
      header.TotalLength = 1000;
    }
    EncodeBlockHeader(header, blocks.back().data());
    ASSERT_EQ(b.PutBlockData(0, part, value.data() + at), 0);
    at += part;
  }
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_GOLDEN_BYTES(std::string(blocks[0].begin(), blocks[0].begin() + 18),
                      "00 00 00 00 02 00 00 00 EE 01 01 00 00 00 E8 03 00 00");
  EXPECT_GOLDEN_BYTES(std::string(blocks[2].begin(), blocks[2].begin() + 18),
                      "02 00 00 00 00 00 00 00 0C 00 00 00 00 00 00 00 00 00");
  std::vector<uint8_t> back;
  for (auto& block : blocks) {
    TBlockContent b(block.data(), 494);
    ASSERT_TRUE(b.Valid());
    uint8_t buffer[494];
    uint16_t got = 0;
    ASSERT_EQ(b.GetBlockData(0, 494, buffer, got), 0);
    back.insert(back.end(), buffer, buffer + got);
  }
  EXPECT_EQ(back, value);
}

TEST(BlockContent, LengthBounds) {
  // The fill makes truncation visible: the block's last byte stays 0x55 until TruncateBlockData
  // clears the tail.
  std::vector<uint8_t> block(512, 0x55);
  EncodeBlockHeader(TBlockHeader{}, block.data());
  TBlockContent b(block.data(), 494);
  uint8_t bytes[495] = {};
  uint16_t got = 0;
  EXPECT_EQ(b.PutBlockData(0, 495, bytes), 10029);
  // Offset and length each fit alone, but 400 + 95 = 495 passes the area by one byte.
  EXPECT_EQ(b.PutBlockData(400, 95, bytes), 10029);
  EXPECT_EQ(b.Header().Length, 0);
  EXPECT_EQ(b.PutBlockData(0, 12, bytes), 0);
  EXPECT_EQ(b.GetBlockData(0, 494, bytes, got), 0);
  EXPECT_EQ(got, 12);
  // The requested size is itself held to the area, even though only 12 bytes are stored.
  EXPECT_EQ(b.GetBlockData(0, 495, bytes, got), 10029);
  EXPECT_EQ(b.TruncateBlockData(494), 10029);
  EXPECT_EQ(b.TruncateBlockData(5), 0);
  EXPECT_EQ(b.Header().Length, 5);
  EXPECT_EQ(block[18 + 5], 0);
  EXPECT_EQ(block.back(), 0);

  // A stored Length above the data area is refused, and nothing is read.
  TBlockHeader h;
  h.Length = 495;
  EncodeBlockHeader(h, block.data());
  EXPECT_FALSE(b.Valid());
  // The code is 0 here too, so only Valid() tells this block from an empty one.
  EXPECT_EQ(b.GetBlockData(0, 494, bytes, got), 0);
  EXPECT_EQ(got, 0);
  h.Length = 494;
  EncodeBlockHeader(h, block.data());
  EXPECT_TRUE(b.Valid());
}

}  // namespace
}  // namespace nimbra
