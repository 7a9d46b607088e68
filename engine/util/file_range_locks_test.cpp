#include "engine/util/file_range_locks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace nimbra {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

TEST(FileRangeLocks, OverlapCoversNestedTouchingAndDisjointRanges) {
  TFileRangeLocks locks;
  locks.Add(100, 10);  // bytes 100..109
  locks.Add(kMax, 1);
  struct Case {
    int64_t offset, length;
    bool overlaps;
  } cases[] = {
      {100, 10, true},      {102, 2, true},      {90, 11, true},     {109, 5, true},
      {0, kMax, true},      {90, 10, false},     {110, 1, false},    {0, 100, false},
      {kMax - 1, 1, false}, {kMax - 1, 2, true}, {200, 1000, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(locks.Overlaps(c.offset, c.length), c.overlaps) << c.offset << "+" << c.length;
  }
}

TEST(FileRangeLocks, RemoveNeedsTheExactRange) {
  TFileRangeLocks locks;
  locks.Add(100, 10);
  EXPECT_FALSE(locks.Remove(100, 9));
  EXPECT_FALSE(locks.Remove(101, 9));
  EXPECT_FALSE(locks.Remove(0, 200));
  EXPECT_TRUE(locks.Holds(100, 10));
  EXPECT_TRUE(locks.Remove(100, 10));
  EXPECT_FALSE(locks.Remove(100, 10));
  EXPECT_EQ(locks.Count(), 0u);
}

}  // namespace
}  // namespace nimbra
