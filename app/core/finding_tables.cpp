/*
 * Turns list positions of a search into request values: a bid filter by table lookup, an end-time
 * window by adding a fraction of a day to the current time, and a UTC time as text. The functions
 * share no state, and a position without an entry gives nullopt or an empty window.
 */
#include "app/core/finding_tables.h"

#include <cstdio>

#include "app/core/search_lists.h"

namespace hammerlook {
namespace {

// A TDateTime counts in days, so spans are fractions of a day that can be added directly.
constexpr double kMinute = 1.0 / 1440;
constexpr double kHour = 1.0 / 24;

// Entries 1..14 of the end-time list.
constexpr double kEndSpans[] = {1 * kMinute,  3 * kMinute, 5 * kMinute, 10 * kMinute, 30 * kMinute,
                                1 * kHour,    2 * kHour,   3 * kHour,   6 * kHour,    12 * kHour,
                                1,            2,           3,           5};
// Ties the table to the index test in EndTimeWindowOf: with fewer spans, an index just below
// kEndDateTimeRange would read past the end.
static_assert(std::size(kEndSpans) == kEndDateTimeRange - 1);

}  // namespace

std::optional<BidFilter> BidRangeFilter(int index) {
  static constexpr BidFilter kTable[] = {{"MaxBids", 0},  {"MaxBids", 1},  {"MaxBids", 3},
                                         {"MaxBids", 5},  {"MaxBids", 10}, {"MinBids", 1},
                                         {"MinBids", 10}, {"MinBids", 20}, {"MinBids", 30}};
  if (index < 1 || index > static_cast<int>(std::size(kTable))) return std::nullopt;
  return kTable[index - 1];
}

EndTimeWindow EndTimeWindowOf(int index, plat::TDateTime now, plat::TDateTime range_from,
                              plat::TDateTime range_to) {
  EndTimeWindow w;
  if (index <= 0) return w;
  if (index < kEndDateTimeRange) {
    // Index 6 reads kEndSpans[5], one hour; the start stays open.
    w.to = now + kEndSpans[index - 1];
  } else if (index == kEndDateTimeRange) {
    // Each date is tested alone, so a range may be open at either end.
    if (range_from > 0) w.from = range_from;
    if (range_to > 0) w.to = range_to;
  } else {
    w.to = now;
  }
  return w;
}

std::string UtcTimeText(plat::TDateTime utc) {
  plat::DateTimeParts p;
  if (!plat::TryDecodeDateTime(utc, p)) return {};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", p.Date.Year, p.Date.Month, p.Date.Day,
                p.Time.Hour, p.Time.Minute, p.Time.Second, p.Time.MilliSecond);
  return text;
}

}  // namespace hammerlook
