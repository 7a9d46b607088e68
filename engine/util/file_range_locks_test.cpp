#include "engine/util/file_range_locks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <random>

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

// Consecutive one-byte ranges share an entry, whichever order they come in,
// and each stays a range of its own: held, released and checked one by one.
TEST(FileRangeLocks, NeighbouringBytesShareOneEntryAndStaySeparateRanges) {
  TFileRangeLocks locks;
  for (int64_t byte = 1000; byte < 2000; ++byte) locks.Add(byte, 1);
  for (int64_t byte = 999; byte >= 900; --byte) locks.Add(byte, 1);
  EXPECT_EQ(locks.Count(), 1100u);
  EXPECT_EQ(locks.EntryCount(), 1u);
  EXPECT_TRUE(locks.Holds(1500, 1));
  EXPECT_FALSE(locks.Holds(1500, 2));
  EXPECT_TRUE(locks.Overlaps(1999, 5));
  EXPECT_FALSE(locks.Overlaps(2000, 5));
  EXPECT_TRUE(locks.HoldsBytes(900, 1100));
  EXPECT_FALSE(locks.HoldsBytes(900, 1101));

  EXPECT_TRUE(locks.Remove(1500, 1));  // splits the run
  EXPECT_EQ(locks.EntryCount(), 2u);
  EXPECT_FALSE(locks.Holds(1500, 1));
  EXPECT_FALSE(locks.HoldsBytes(1499, 2));
  EXPECT_TRUE(locks.RemoveAt(1499));  // a byte inside a run starts its own range
  locks.Add(1500, 1);
  locks.Add(1499, 1);  // the gap closes: one run again
  EXPECT_EQ(locks.EntryCount(), 1u);
  EXPECT_EQ(locks.Count(), 1100u);
  locks.RemoveBytes(900, 1100);
  EXPECT_EQ(locks.Count(), 0u);
  EXPECT_EQ(locks.EntryCount(), 0u);
}

// A longer range beside a run is its own range: it never joins the run, and
// the run's bytes are never part of it.
TEST(FileRangeLocks, ALongerRangeBesideARunKeepsItsExactExtent) {
  TFileRangeLocks locks;
  locks.Add(10, 1);
  locks.Add(11, 4);  // bytes 11..14
  locks.Add(15, 1);
  EXPECT_EQ(locks.EntryCount(), 3u);
  EXPECT_FALSE(locks.HoldsBytes(10, 2));
  EXPECT_FALSE(locks.Holds(12, 1));
  EXPECT_FALSE(locks.RemoveAt(12));
  EXPECT_TRUE(locks.Holds(11, 4));
  EXPECT_TRUE(locks.Remove(11, 4));
  EXPECT_FALSE(locks.Overlaps(11, 4));
  EXPECT_TRUE(locks.Holds(10, 1));
  EXPECT_TRUE(locks.Holds(15, 1));
}

// The table answers as a plain list of the held ranges would, through any
// sequence of adds and releases.
TEST(FileRangeLocks, AgreesWithAPlainListOfRanges) {
  std::mt19937 random(7);
  TFileRangeLocks locks;
  std::map<int64_t, int64_t> plain;  // offset -> length
  const auto plain_overlaps = [&](int64_t offset, int64_t length) {
    for (const auto& [o, l] : plain)
      if (o <= offset + length - 1 && offset <= o + l - 1) return true;
    return false;
  };
  for (int step = 0; step < 20000; ++step) {
    const int64_t offset = random() % 200;
    const int64_t length = random() % 4 == 0 ? 1 + random() % 3 : 1;
    switch (random() % 4) {
      case 0:
      case 1:
        ASSERT_EQ(locks.Overlaps(offset, length), plain_overlaps(offset, length)) << step;
        if (!plain_overlaps(offset, length)) {
          locks.Add(offset, length);
          plain[offset] = length;
        }
        break;
      case 2: {
        const auto it = plain.find(offset);
        const bool held = it != plain.end() && it->second == length;
        ASSERT_EQ(locks.Holds(offset, length), held) << step;
        ASSERT_EQ(locks.Remove(offset, length), held) << step;
        if (held) plain.erase(it);
        break;
      }
      default: {
        bool bytes = true;
        for (int64_t b = offset; b < offset + length; ++b) {
          const auto it = plain.find(b);
          bytes = bytes && it != plain.end() && it->second == 1;
        }
        ASSERT_EQ(locks.HoldsBytes(offset, length), bytes) << step;
        if (bytes) {
          locks.RemoveBytes(offset, length);
          for (int64_t b = offset; b < offset + length; ++b) plain.erase(b);
        }
      }
    }
    ASSERT_EQ(locks.Count(), plain.size()) << step;
  }
}

}  // namespace
}  // namespace nimbra
