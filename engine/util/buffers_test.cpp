/*
 * Exercises the buffer helpers at their edges: growth after a shrink, non-positive sizes, rounding
 * of negative values, the cap on the compression counters and the limits of the numeric types. The
 * resize test carries one block through a sequence of calls, so each step depends on the contents
 * and size left by the previous one. The minimum and maximum checks are static assertions and fail
 * at compile time.
 */
#include "engine/util/buffers.h"

#include <climits>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "platform/rtl/exceptions.h"

namespace nimbra {
namespace {

// The range is half-open: from is checked, to is not.
bool AllZero(const uint8_t* p, int32_t from, int32_t to) {
  for (int32_t i = from; i < to; ++i)
    if (p[i] != 0) return false;
  return true;
}

TEST(ResizeBuffer, GrowsZeroFilledShrinksOnlyWhenAllowedAndFrees) {
  uint8_t* buffer = nullptr;
  int32_t size = 0;

  ResizeBuffer(10, buffer, size, false);
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(size, 10);
  EXPECT_TRUE(AllZero(buffer, 0, 10));

  // A non-zero pattern lets later steps tell surviving bytes from newly zeroed ones.
  std::memset(buffer, 0xAB, 10);
  ResizeBuffer(4, buffer, size, false);
  // A smaller request without AllowShrink leaves the size at 10, so the next growth has ten old
  // bytes to preserve.
  EXPECT_EQ(size, 10);

  // Growing keeps the old bytes and zeroes only the new ones.
  ResizeBuffer(5000, buffer, size, false);
  EXPECT_EQ(size, 5000);
  EXPECT_EQ(buffer[9], 0xAB);
  EXPECT_TRUE(AllZero(buffer, 10, 5000));

  ResizeBuffer(4, buffer, size, true);
  EXPECT_EQ(size, 4);
  EXPECT_EQ(buffer[3], 0xAB);

  // Growing again after a shrink zeroes what the shrink gave back.
  ResizeBuffer(10, buffer, size, false);
  EXPECT_EQ(buffer[3], 0xAB);
  EXPECT_TRUE(AllZero(buffer, 4, 10));

  ResizeBuffer(0, buffer, size, false);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(size, 0);

  ResizeBuffer(8, buffer, size, false);
  // A negative size frees the block just as zero does.
  ResizeBuffer(-1, buffer, size, false);
  EXPECT_EQ(buffer, nullptr);
  EXPECT_EQ(size, 0);
}

TEST(FreeMemAndNil, FreesAndClearsNullIsFine) {
  void* p = nullptr;
  FreeMemAndNil(p);
  EXPECT_EQ(p, nullptr);
  p = std::malloc(16);
  FreeMemAndNil(p);
  EXPECT_EQ(p, nullptr);
}

TEST(RoundUpToMultiple, Table) {
  struct Case {
    int32_t value, multiple, expected;
  } const cases[] = {
      {4096, 256, 4096}, {4097, 256, 4352}, {0, 8, 0},    {1, 8, 8},
      {65535, 65536, 65536}, {65537, 65536, 131072},
      {-5, 4, 0},  // truncating division, as the engine always computed it
      {INT32_MIN, -1, INT32_MIN},
  };
  for (const auto& c : cases) {
    // Names the failing row, since every row shares the same assertion.
    SCOPED_TRACE(std::to_string(c.value) + " / " + std::to_string(c.multiple));
    EXPECT_EQ(RoundUpToMultiple(c.value, c.multiple), c.expected);
  }
}

TEST(RoundUpToMultiple, ZeroMultipleAndOverflowAreErrors) {
  EXPECT_THROW(RoundUpToMultiple(100, 0), plat::EInvalidOp);
  // INT32_MAX / 65536 is 32767, so the next multiple is 32768 * 65536 = 2147483648, one more than
  // an int32_t can hold.
  EXPECT_THROW(RoundUpToMultiple(INT32_MAX, 65536), plat::EOverflow);
}

TEST(CopyList, ReplacesDestWithSourceAndItsCapacity) {
  int a = 1, b = 2, c = 3;
  std::vector<void*> source{&a, &b};
  // Capacity well above the two elements shows that CopyList reserves by capacity; assigning the
  // elements alone would not guarantee room for 50.
  source.reserve(50);
  // Dest starts longer than the source, so leftover elements would make the comparison fail.
  std::vector<void*> dest{&c, &c, &c};
  CopyList(source, dest);
  EXPECT_EQ(dest, source);
  EXPECT_GE(dest.capacity(), 50u);
}

TEST(KeyCompressionCounters, CapAtCountAnd254) {
  uint8_t x[300], y[300];
  std::memset(x, 7, sizeof x);
  std::memset(y, 7, sizeof y);
  // All 300 bytes match, yet the counter stops at its cap; the next call shows that a smaller
  // Count wins instead.
  EXPECT_EQ(CountEqualLeadingBytes(x, y, 300), 254);
  EXPECT_EQ(CountEqualLeadingBytes(x, y, 20), 20);
  y[5] = 8;
  EXPECT_EQ(CountEqualLeadingBytes(x, y, 300), 5);
  EXPECT_EQ(CountEqualLeadingBytes(x, y, 0), 0);

  uint8_t z[300] = {};
  EXPECT_EQ(CountTrailingZeroBytes(&z[299], 300), 254);
  z[290] = 1;
  // Counting runs backwards from index 299 and stops at the 1 in index 290, so indexes 299 down to
  // 291 give 9.
  EXPECT_EQ(CountTrailingZeroBytes(&z[299], 300), 9);
  EXPECT_EQ(CountTrailingZeroBytes(&z[299], 3), 3);
  // The very first byte examined is non-zero, so the count is 0.
  EXPECT_EQ(CountTrailingZeroBytes(&z[290], 10), 0);
}

TEST(ZeroBytes, ClearsExactlyCount) {
  uint8_t buffer[8];
  std::memset(buffer, 0xFF, sizeof buffer);
  ZeroBytes(buffer, 5);
  EXPECT_TRUE(AllZero(buffer, 0, 5));
  // The byte directly behind the cleared range must keep its old value.
  EXPECT_EQ(buffer[5], 0xFF);
}

TEST(MinMax, EachTypeAtItsLimits) {
  static_assert(MaxInteger(INT32_MIN, -1) == -1 && MinInteger(INT32_MAX, 0) == 0);
  static_assert(MaxLargeInt(INT64_MIN, INT64_MAX) == INT64_MAX && MinLargeInt(-1, 1) == -1);
  static_assert(MaxWord(65535, 0) == 65535 && MinWord(65535, 1) == 1);
  static_assert(MaxSmallInt(-32768, 32767) == 32767 && MinSmallInt(-32768, 0) == -32768);
  static_assert(MaxByte(255, 0) == 255 && MinByte(255, 3) == 3);
  using plat::Currency;
  // Raw values of opposite sign and different magnitude show that the comparison is signed: -15000
  // is the smaller one.
  static_assert(MaxCurrency(Currency::FromRaw(-15000), Currency::FromRaw(5)) == Currency::FromRaw(5));
  static_assert(MinCurrency(Currency::FromRaw(-15000), Currency::FromRaw(5)) == Currency::FromRaw(-15000));
  static_assert(MaxFloat(-0.5L, 1e300L) == 1e300L && MinFloat(-0.5L, 0.0L) == -0.5L);
}

}  // namespace
}  // namespace nimbra
