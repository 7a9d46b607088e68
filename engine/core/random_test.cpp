#include "engine/core/random.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "testkit/child.h"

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

// A forked child copies the parent's generator; drawing the parent's numbers
// would make both pick the same read-lock bytes.
TEST(Random, AForkedChildDrawsItsOwnNumbers) {
  Random(2);  // the generator exists before the fork
  const testkit::ChildResult child =
      testkit::RunInChild([] { return std::to_string(Random(0x7FFFFFFF)) + " " + std::to_string(Random(0x7FFFFFFF)); });
  ASSERT_TRUE(child.exited) << child.message;
  const std::string parent = std::to_string(Random(0x7FFFFFFF)) + " " + std::to_string(Random(0x7FFFFFFF));
  EXPECT_NE(child.message, parent);
}

}  // namespace
}  // namespace nimbra
