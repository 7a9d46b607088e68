/*
 * Turns the raw values of a listing into what a result row shows: a total price, a countdown, a
 * type caption and a cell style. The style is a number made of three independent bits, which
 * CellStyle packs and LookOf unpacks, so both must agree on their meaning.
 */
#include "app/core/result_rules.h"

#include <cmath>
#include <cstdio>

namespace hammerlook {

double TotalPrice(double buy_it_now_price, double current_price, int32_t bid_count,
                  double shipping_cost) {
  double price = 0;
  // With buy-it-now at 50 and no bids, a current price of 80 gives 50 and one of 10 gives 10. Once
  // there are bids and a current price, buy-it-now no longer counts.
  if (buy_it_now_price > 0 && (bid_count == 0 || current_price == 0)) price = buy_it_now_price;
  if (price == 0 || (current_price > 0 && current_price < price)) price = current_price;
  // A shipping cost of -1 or less is left out of the total.
  return shipping_cost > -1 ? price + shipping_cost : price;
}

std::string CountDownText(plat::TDateTime end_time, plat::TDateTime now) {
  const double left = end_time - now;
  // Written as a negation so that a NaN difference also ends here instead of reaching llround.
  if (!(left > 0)) return "Beendet";
  // Whole seconds from whole milliseconds, so 26 hours read 1T 02:00:00.
  const int64_t ms = std::llround(left * 86400000.0);
  const int64_t seconds = ms / 1000;
  const int64_t days = seconds / 86400;
  const int64_t in_day = seconds % 86400;
  char time[16];
  std::snprintf(time, sizeof time, "%02d:%02d:%02d", static_cast<int>(in_day / 3600),
                static_cast<int>(in_day / 60 % 60), static_cast<int>(in_day % 60));
  return days >= 1 ? std::to_string(days) + "T " + time : std::string(time);
}

std::string ListingTypeText(int32_t listing_type) {
  switch (listing_type) {
    case 1: return "Auktion";
    case 2: return "Powerauktion";
    case 3: return "Festpreis";
    default: return "";
  }
}

ResultStyle CellStyle(const StyleRow& row, plat::TDateTime now, bool is_buy_it_now_cell) {
  const bool recent = row.recent_listing;
  // Also true for a listing that has already ended, as the difference is then negative; without an
  // end time it is false.
  const bool ending = row.end_time && *row.end_time - now <= 1;
  const bool crossed = is_buy_it_now_cell && row.bid_count && *row.bid_count > 0 &&
                       row.current_price && *row.current_price > 0;
  return static_cast<ResultStyle>((recent ? 1 : 0) | (ending ? 2 : 0) | (crossed ? 4 : 0));
}

// Ties the enumerator for all three bits to 7, the highest value the cast in CellStyle can
// produce.
static_assert(static_cast<int>(ResultStyle::RecentItemCountDownStrikeOut) == (1 | 2 | 4));

StyleLook LookOf(ResultStyle style) {
  const auto bits = static_cast<unsigned>(style);
  return {(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0};
}

}  // namespace hammerlook
