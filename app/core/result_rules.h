// The pure rules of a result row: its total price, the remaining-time text
// of the countdown column and the style of its cells. They depend only on
// the row's values and "now", so the grid, the watch list and the tests
// share them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/rtl/datetime.h"

namespace hammerlook {

// Gesamt: the buy-it-now price when there are no bids (or no current
// price), the current price when it is lower or the only one, plus the
// shipping cost when one is known (above -1).
double TotalPrice(double buy_it_now_price, double current_price, int32_t bid_count,
                  double shipping_cost);

// "Beendet" when the end has passed, else "hh:nn:ss", preceded by "nT "
// when n whole days are left.
std::string CountDownText(plat::TDateTime end_time, plat::TDateTime now);

// The value list of ListingType: 1 "Auktion", 2 "Powerauktion", 3
// "Festpreis", anything else nothing.
std::string ListingTypeText(int32_t listing_type);

// The eight looks of a data cell.
enum class ResultStyle : uint8_t {
  Normal,
  RecentItem,
  CountDown,
  RecentItemCountDown,
  StrikeOut,
  RecentItemStrikeOut,
  CountDownStrikeOut,
  RecentItemCountDownStrikeOut,
};

// The values a row's style depends on; nullopt is an empty column.
struct StyleRow {
  bool recent_listing = false;
  std::optional<plat::TDateTime> end_time;
  std::optional<int32_t> bid_count;
  std::optional<double> current_price;
};

// is_buy_it_now_cell: the cell of the buy-it-now column, which is crossed
// out once bids exist.
ResultStyle CellStyle(const StyleRow& row, plat::TDateTime now, bool is_buy_it_now_cell);

struct StyleLook {
  bool yellow_background = false;  // RGB(255, 255, 128)
  bool red_text = false;
  bool strike_out = false;
};
StyleLook LookOf(ResultStyle style);

inline constexpr uint32_t kRecentItemRgb = 0xFFFF80;

}  // namespace hammerlook
