// The total price, the countdown text and the cell styles of a result row.
#include "app/core/result_rules.h"

#include <gtest/gtest.h>

namespace hammerlook {
namespace {

TEST(TotalPrice, FollowsTheRuleCaseByCase) {
  struct Case {
    double bin, current;
    int bids;
    double shipping, expected;
  };
  const Case cases[] = {
      {20, 15, 0, -1, 15},   // the lower current price wins even without bids
      {20, 15, 1, -1, 15},
      {20, 15, 1, 4.5, 19.5},
      {30, 0, 0, -1, 30},    // fixed price without a shipping cost
      {30, 0, 0, 0, 30},     // free shipping is added as 0
      {0, 12, 3, 2, 14},
      {20, 0, 2, -1, 20},    // bids but no current price
      {20, 25, 0, -1, 20},
      {0, 0, 0, -1, 0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(TotalPrice(c.bin, c.current, c.bids, c.shipping), c.expected)
        << c.bin << "/" << c.current << "/" << c.bids << "/" << c.shipping;
  }
}

TEST(CountDownText, EndedDaysAndHours) {
  const plat::TDateTime now = 46000.5;
  struct Case {
    double hours_left;
    const char* text;
  };
  const Case cases[] = {{-1, "Beendet"},          {0, "Beendet"},        {26, "1T 02:00:00"},
                        {23, "23:00:00"},         {49.5, "2T 01:30:00"}, {1.0 / 3600, "00:00:01"},
                        {24, "1T 00:00:00"}};
  for (const Case& c : cases) EXPECT_EQ(CountDownText(now + c.hours_left / 24, now), c.text) << c.hours_left;
}

TEST(CellStyle, EveryCombinationOfRecentEndingAndCrossedOut) {
  const plat::TDateTime now = 46000;
  for (int bits = 0; bits < 8; ++bits) {
    StyleRow row;
    row.recent_listing = bits & 1;
    row.end_time = now + ((bits & 2) ? 0.5 : 3);
    if (bits & 4) {
      row.bid_count = 2;
      row.current_price = 10;
    }
    const ResultStyle style = CellStyle(row, now, true);
    EXPECT_EQ(static_cast<int>(style), bits);
    const StyleLook look = LookOf(style);
    EXPECT_EQ(look.yellow_background, (bits & 1) != 0);
    EXPECT_EQ(look.red_text, (bits & 2) != 0);
    EXPECT_EQ(look.strike_out, (bits & 4) != 0);
    // Only the buy-it-now cell is crossed out.
    EXPECT_EQ(static_cast<int>(CellStyle(row, now, false)), bits & 3);
  }
}

TEST(CellStyle, EmptyValuesNeitherEndNorCrossOut) {
  const plat::TDateTime now = 46000;
  StyleRow row;
  row.bid_count = 3;  // no current price
  EXPECT_EQ(CellStyle(row, now, true), ResultStyle::Normal);
  row.end_time = now - 2;  // ended long ago still counts as ending
  EXPECT_EQ(CellStyle(row, now, true), ResultStyle::CountDown);
}

}  // namespace
}  // namespace hammerlook

namespace hammerlook {
namespace {

// The value list of both grids: listing type 2 is "Powerauktion" (never a
// placeholder).
TEST(ListingTypeTextTest, ValueList) {
  EXPECT_EQ(ListingTypeText(1), "Auktion");
  EXPECT_EQ(ListingTypeText(2), "Powerauktion");
  EXPECT_EQ(ListingTypeText(3), "Festpreis");
  EXPECT_EQ(ListingTypeText(0), "");
  EXPECT_EQ(ListingTypeText(-7), "");
}

}  // namespace
}  // namespace hammerlook
