#include "engine/core/random.h"

#include <gtest/gtest.h>

#include <set>

namespace nimbra {
namespace {

TEST(Random, StaysInRange) {
  for (int i = 0; i < 1000; ++i) {
    const int32_t r = Random(7);
    EXPECT_GE(r, 0);
    EXPECT_LT(r, 7);
    const double f = RandomFloat();
    EXPECT_GE(f, 0.0);
    EXPECT_LT(f, 1.0);
  }
  EXPECT_EQ(Random(1), 0);
  EXPECT_EQ(Random(0), 0);
  EXPECT_EQ(Random(-5), 0);
}

TEST(Random, ReseedingGivesAFreshSequence) {
  std::set<int32_t> firsts;
  for (int i = 0; i < 4; ++i) {
    Randomize();
    firsts.insert(Random(0x7FFFFFFF));
  }
  // Four equal draws out of 2^31 would mean the seed did not change.
  EXPECT_GT(firsts.size(), 1u);
}

}  // namespace
}  // namespace nimbra
