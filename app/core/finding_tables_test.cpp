// The bid-range and end-time tables of a search request.
#include "app/core/finding_tables.h"

#include <gtest/gtest.h>

namespace hammerlook {
namespace {

TEST(FindingTables, BidRanges) {
  EXPECT_EQ(BidRangeFilter(0), std::nullopt);
  EXPECT_EQ(BidRangeFilter(1), (BidFilter{"MaxBids", 0}));
  // Entries 5 and 6 lie on either side of the change from MaxBids to MinBids; 9 and 10 lie on
  // either side of the table's end.
  EXPECT_EQ(BidRangeFilter(5), (BidFilter{"MaxBids", 10}));
  EXPECT_EQ(BidRangeFilter(6), (BidFilter{"MinBids", 1}));
  EXPECT_EQ(BidRangeFilter(9), (BidFilter{"MinBids", 30}));
  EXPECT_EQ(BidRangeFilter(10), std::nullopt);
  EXPECT_EQ(BidRangeFilter(-3), std::nullopt);
}

TEST(FindingTables, EndTimeWindows) {
  const plat::TDateTime now = 46000.25;
  struct Case {
    int index;
    double hours;
  };
  // The expected distance from now in hours: entry 14 is five days, so 120; 16 and 99 lie past the
  // date range entry and end at now itself.
  const Case cases[] = {{1, 1.0 / 60}, {6, 1}, {8, 3}, {9, 6}, {11, 24}, {14, 120}, {16, 0}, {99, 0}};
  for (const Case& c : cases) {
    const EndTimeWindow w = EndTimeWindowOf(c.index, now, 0, 0);
    EXPECT_FALSE(w.from) << c.index;
    ASSERT_TRUE(w.to) << c.index;
    // The tolerance is in days, about 0.09 milliseconds.
    EXPECT_NEAR(*w.to, now + c.hours / 24, 1e-9) << c.index;
  }
  EXPECT_FALSE(EndTimeWindowOf(0, now, 0, 0).to);
  // The negative end date is not above 0, so only the start is set.
  const EndTimeWindow only_from = EndTimeWindowOf(15, now, now + 1, -700000);
  EXPECT_EQ(only_from.from, now + 1);
  EXPECT_FALSE(only_from.to);
}

TEST(FindingTables, UtcTimeText) {
  EXPECT_EQ(UtcTimeText(plat::EncodeDate(2026, 12, 24) + plat::EncodeTime(17, 30, 0, 5)), "2026-12-24T17:30:00.005Z");
}

}  // namespace
}  // namespace hammerlook
