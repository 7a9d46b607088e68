// The request tables of a search: which bid filter a bid-range entry sends
// and how far ahead an end-time entry reaches.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/rtl/datetime.h"

namespace hammerlook {

struct BidFilter {
  std::string_view name;  // "MinBids" or "MaxBids"
  int bound;
  bool operator==(const BidFilter&) const = default;
};
// nullopt for "Alle" and for an index the table does not cover.
std::optional<BidFilter> BidRangeFilter(int index);

// The end-time window of an "Angebotsende" entry, in local time.
struct EndTimeWindow {
  std::optional<plat::TDateTime> from;
  std::optional<plat::TDateTime> to;
};
// Entries 1..14 reach now plus their span ("3 Stunden" three hours);
// "Zeitbereich" (15) takes the search's dates that are above 0; an index
// above 15 sends "EndTimeTo" now; 0 and negative indexes send nothing.
EndTimeWindow EndTimeWindowOf(int index, plat::TDateTime now, plat::TDateTime range_from,
                              plat::TDateTime range_to);

// "YYYY-MM-DDTHH:MM:SS.zzzZ" of a UTC time.
std::string UtcTimeText(plat::TDateTime utc);

}  // namespace hammerlook
