/*
 * Tests the three refresh rules at their boundaries, with dates written as day offsets from one
 * fixed moment so that no result depends on the clock.
 */
#include "app/core/refresh_rules.h"

#include <gtest/gtest.h>

namespace hammerlook {
namespace {

// Half a day is exact in a double, so kNow - 90 lands precisely on the 90-day limit.
constexpr plat::TDateTime kNow = 46000.5;

TEST(RefreshRules, EndedLongAgoFromNinetyDaysOn) {
  EXPECT_FALSE(IsEndedLongAgo(std::nullopt, kNow));
  EXPECT_FALSE(IsEndedLongAgo(kNow + 3, kNow));
  EXPECT_FALSE(IsEndedLongAgo(kNow - 89.99, kNow));
  EXPECT_TRUE(IsEndedLongAgo(kNow - 90, kNow));
  EXPECT_TRUE(IsEndedLongAgo(kNow - 400, kNow));
}

TEST(RefreshRules, StillToRefresh) {
  EXPECT_TRUE(StillToRefresh(std::nullopt, kNow));
  EXPECT_TRUE(StillToRefresh(kNow, std::nullopt));
  EXPECT_TRUE(StillToRefresh(std::nullopt, std::nullopt));
  EXPECT_TRUE(StillToRefresh(kNow - 1, kNow));
  // A refresh at the very moment of the end already counts as done; one a day earlier does not.
  EXPECT_FALSE(StillToRefresh(kNow, kNow));
  EXPECT_FALSE(StillToRefresh(kNow + 1, kNow));
}

TEST(RefreshRules, OnlyRisingBidsOrAnotherPriceAreImportant) {
  EXPECT_TRUE(ImportantlyChanged(2, 10, 3, 10));
  EXPECT_TRUE(ImportantlyChanged(2, 10, 2, 11));
  EXPECT_TRUE(ImportantlyChanged(0, 0, 0, 5));
  EXPECT_FALSE(ImportantlyChanged(2, 10, 2, 10));
  EXPECT_FALSE(ImportantlyChanged(5, 10, 3, 10));  // fewer bids: not important
}

}  // namespace
}  // namespace hammerlook
