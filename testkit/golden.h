// Golden-bytes checks: a byte string compared with its expected hex form.
// The hex may hold spaces and line breaks for readability. A mismatch
// reports the first differing offset and both sides as hex dumps around it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace testkit {

// "01 ab FF" -> bytes; fails the test on a malformed hex string.
std::string HexToBytes(std::string_view hex);
// Bytes -> upper-case hex pairs separated by single spaces.
std::string BytesToHex(std::string_view bytes);

// A record of Size zero bytes with runs of hex placed at their offsets:
// SparseHex(18, {{0, "01 00"}, {8, "FF"}}). For mostly-zero on-disk records.
struct HexRun {
  size_t Offset;
  std::string_view Hex;
};
std::string SparseHex(size_t Size, std::initializer_list<HexRun> Runs);

testing::AssertionResult BytesMatchHex(std::string_view actual, std::string_view expected_hex);

}  // namespace testkit

#define EXPECT_GOLDEN_BYTES(actual, hex) EXPECT_TRUE(::testkit::BytesMatchHex((actual), (hex)))
