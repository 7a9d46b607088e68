// The pure rules of a watch-list refresh: which rows are still asked for,
// and when a refreshed row counts as importantly changed.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/rtl/datetime.h"

namespace hammerlook {

// Listings that ended this many days ago or more are never requested again.
inline constexpr double kEndedLongAgoDays = 90.0;

// True when the end time is known and lies at least 90 days before now.
bool IsEndedLongAgo(std::optional<plat::TDateTime> end_time, plat::TDateTime now);

// "Noch zu aktualisierende Artikel": never refreshed, refreshed before its
// end, or without an end time yet.
bool StillToRefresh(std::optional<plat::TDateTime> dat_refresh, std::optional<plat::TDateTime> end_time);

// The row's values before the refresh (NULL as 0) against the listing the
// reply made: bids rose or the current price changed.
bool ImportantlyChanged(int32_t row_bid_count, double row_current_price, int32_t bid_count, double current_price);

}  // namespace hammerlook
