/*
 * Filters statistics rows, adds up their prices and prepares the results for a list and a chart.
 * ComputeKeyFigures and ComputeChart both go through StatRowCounts and StatPrice, so the list and
 * the chart agree on which rows count and what they cost. ComputeChart copies its flat lines from
 * the figures it is given, so these must be computed first, from the same rows and options. No
 * state is kept between calls.
 */
#include "app/core/stat_figures.h"

#include <charconv>
#include <cmath>

namespace hammerlook {

// A CurrentPrice of 0 is a value and does not fall back to BuyItNowPrice; only NULL does.
double StatPrice(const StatRow& row, bool include_shipping) {
  double price = row.CurrentPrice ? *row.CurrentPrice : row.BuyItNowPrice.value_or(0);
  if (include_shipping) price += row.ShippingCost.value_or(0);
  return price;
}

bool StatRowCounts(const StatRow& row) {
  return row.EndTime && row.DatRefresh && *row.DatRefresh >= *row.EndTime;
}

KeyFigures ComputeKeyFigures(const std::vector<StatRow>& rows, const StatOptions& options) {
  KeyFigures f;
  for (const StatRow& row : rows) {
    if (!StatRowCounts(row)) {
      f.note = true;
      continue;
    }
    ++f.Ended;
    // Such a row stays in Ended, so it lowers SoldShare without touching the prices.
    if (row.BidCount <= 0) continue;
    const double price = StatPrice(row, options.include_shipping);
    ++f.Sold;
    f.Bids += row.BidCount;
    f.Sum += price;
    if (f.Min == 0 || f.Min > price) f.Min = price;
    if (price > f.Max) f.Max = price;
  }
  return f;
}

std::string FormatFixed(double value, int decimals, char decimal_separator) {
  if (!std::isfinite(value) || value == 0) value = 0;  // no "-0,00"
  // A finite double has at most 309 digits before the point, so 400 bytes leave room for the sign,
  // the point and 89 decimals.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  std::string text(buf, ec == std::errc() ? end : buf);
  for (char& c : text)
    if (c == '.') c = decimal_separator;
  return text;
}

std::vector<StatLine> KeyFigureLines(const KeyFigures& f, char sep) {
  return {
      {"Anzahl abgelaufener Artikel", std::to_string(f.Ended)},
      {"Anzahl verkaufter Artikel", std::to_string(f.Sold)},
      {"Anteil verkaufter Artikel", FormatFixed(f.SoldShare(), 1, sep) + "%"},
      {"Ø Anzahl Gebote", FormatFixed(f.AverageBids(), 1, sep)},
      {"Summe Verkaufspreis", FormatFixed(f.Sum, 2, sep)},
      {"Min. Verkaufspreis", FormatFixed(f.Min, 2, sep)},
      {"Max. Verkaufspreis", FormatFixed(f.Max, 2, sep)},
      {"Ø Verkaufspreis", FormatFixed(f.Average(), 2, sep)},
  };
}

namespace {

// BidCount counts the day's sold rows here, not their bids; it is the divisor of the average.
struct DaySum {
  double SumBid = 0;
  int BidCount = 0;
};

// The first row with bids: the chart starts on its day.
std::size_t FirstSaleRow(const std::vector<StatRow>& rows) {
  // Returns rows.size() when no row has bids.
  std::size_t i = 0;
  while (i < rows.size() && rows[i].BidCount == 0) ++i;
  return i;
}

}  // namespace

StatChart ComputeChart(const std::vector<StatRow>& rows, const KeyFigures& figures,
                       const StatOptions& options) {
  StatChart chart;
  chart.FMin = figures.Min;
  chart.FMax = figures.Max;
  chart.FAvr = figures.Average();
  const std::size_t first = FirstSaleRow(rows);
  if (first == rows.size()) return chart;
  const double first_day = rows[first].EndTime ? std::trunc(*rows[first].EndTime) : plat::kMinDateTime;
  const double last_day = std::trunc(options.today);
  std::map<double, DaySum> days;
  for (std::size_t i = first; i < rows.size(); ++i) {
    const StatRow& row = rows[i];
    // StatRowCounts also guarantees that EndTime is set, which the dereference below needs.
    if (row.BidCount <= 0 || !StatRowCounts(row)) continue;
    const double day = std::trunc(*row.EndTime);
    if (day < first_day || day > last_day) continue;  // outside the list of days
    DaySum& sum = days[day];
    sum.SumBid += StatPrice(row, options.include_shipping);
    ++sum.BidCount;
  }
  chart.points.reserve(days.size());
  // The map yields the days in ascending order, and an entry exists only once a sale was added, so
  // the divisor is at least 1.
  for (const auto& [day, sum] : days) chart.points.push_back({day, sum.SumBid / sum.BidCount});
  return chart;
}

}  // namespace hammerlook
