// The statistics of ended watched articles: rows of the statistics query in
// end-time order become the eight key figures and the chart's points.
//
// A row counts only when its data were refreshed after its end (DatRefresh
// not NULL and not before EndTime); the others are left out and raise the
// note. A counted row with bids is sold; its price is CurrentPrice, else
// BuyItNowPrice (NULL as 0), plus ShippingCost (NULL as 0) when shipping is
// included. The chart has one point per day with sales, each the average
// price of that day; the days are kept in a map, so an end time far in the
// past or the future allocates nothing large.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/datetime.h"

namespace hammerlook {

struct StatRow {
  std::optional<plat::TDateTime> EndTime;
  int BidCount = 0;  // NULL reads as 0
  std::optional<double> CurrentPrice;
  std::optional<double> BuyItNowPrice;
  std::optional<double> ShippingCost;
  std::optional<plat::TDateTime> DatRefresh;
};

struct StatOptions {
  bool include_shipping = true;
  plat::TDateTime today = 0;  // the chart's last possible day
  char decimal_separator = ',';
};

struct KeyFigures {
  int Ended = 0;
  int Sold = 0;
  long long Bids = 0;
  double Sum = 0;
  double Min = 0;
  double Max = 0;
  bool note = false;  // rows were left out

  double SoldShare() const { return Ended == 0 ? 0 : Sold * 100.0 / Ended; }
  double AverageBids() const { return Sold == 0 ? 0 : static_cast<double>(Bids) / Sold; }
  double Average() const { return Sold == 0 ? 0 : Sum / Sold; }
};

// One line of the key-figure list: caption and formatted value.
using StatLine = std::pair<std::string, std::string>;

struct ChartPoint {
  plat::TDateTime day = 0;
  double price = 0;  // the day's average selling price
};

struct StatChart {
  std::vector<ChartPoint> points;
  double FMin = 0, FMax = 0, FAvr = 0;  // drawn as flat lines beside the points
};

double StatPrice(const StatRow& row, bool include_shipping);
bool StatRowCounts(const StatRow& row);

KeyFigures ComputeKeyFigures(const std::vector<StatRow>& rows, const StatOptions& options);
// The eight lines in their order, numbers with the given decimal separator.
std::vector<StatLine> KeyFigureLines(const KeyFigures& figures, char decimal_separator);
StatChart ComputeChart(const std::vector<StatRow>& rows, const KeyFigures& figures,
                       const StatOptions& options);

// printf's "%.Nf" with the given decimal separator and no thousands separators.
std::string FormatFixed(double value, int decimals, char decimal_separator);

inline constexpr const char* kStatNote =
    "Es existieren Artikel, deren Daten nach Angebotsende noch nicht aktualisiert wurden. Diese "
    "wurden aus der Auswertung entfernt.";

}  // namespace hammerlook
