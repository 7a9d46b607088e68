/*
 * Plain comparisons on day counts, bids and prices, without state; an empty optional stands for an
 * unknown date.
 */
#include "app/core/refresh_rules.h"

namespace hammerlook {

bool IsEndedLongAgo(std::optional<plat::TDateTime> end_time, plat::TDateTime now) {
  // An unknown end time gives false. With now at 46000.5 the limit is 45910.5, itself included.
  return end_time.has_value() && *end_time <= now - kEndedLongAgoDays;
}

bool StillToRefresh(std::optional<plat::TDateTime> dat_refresh, std::optional<plat::TDateTime> end_time) {
  return !dat_refresh || !end_time || *dat_refresh < *end_time;
}

bool ImportantlyChanged(int32_t row_bid_count, double row_current_price, int32_t bid_count, double current_price) {
  return row_bid_count < bid_count || row_current_price != current_price;
}

}  // namespace hammerlook
