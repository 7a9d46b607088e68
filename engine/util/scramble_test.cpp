/*
 * Checks the scrambling against known bytes, by a round trip, and on input it must leave alone.
 */
#include "engine/util/scramble.h"

#include <gtest/gtest.h>

#include <string>

#include "testkit/golden.h"

namespace nimbra {
namespace {

TEST(ScrambleBuffer, CombinesEachByteWithSeedMinusIAndKeyPlusI) {
  // Zero bytes leave the bare XOR stream in the buffer, so the golden bytes show it directly.
  std::string bytes(4, '\0');
  ScrambleBuffer(bytes.data(), 4, 0xFE, 0x01);
  // (0x01 ^ 0xFE), (0x00 ^ 0xFF), (0xFF ^ 0x00), (0xFE ^ 0x01)
  EXPECT_GOLDEN_BYTES(bytes, "FF FF FF FF");
  std::string text = "Kellerwart";
  ScrambleBuffer(text.data(), static_cast<int32_t>(text.size()), 0x5A, 0xC3);
  // Without this check a routine that did nothing would pass the round trip.
  EXPECT_NE(text, "Kellerwart");
  ScrambleBuffer(text.data(), static_cast<int32_t>(text.size()), 0x5A, 0xC3);
  EXPECT_EQ(text, "Kellerwart");
}

TEST(ScrambleBuffer, NonPositiveLengthChangesNothing) {
  std::string text = "abc";
  ScrambleBuffer(text.data(), 0, 1, 2);
  ScrambleBuffer(text.data(), -5, 1, 2);
  ScrambleBuffer(nullptr, 3, 1, 2);
  EXPECT_EQ(text, "abc");
}

}  // namespace
}  // namespace nimbra
