/*
 * Turns the statistics window's choices into one query and the query's rows into key figures, a
 * note and a chart. Each setter stores its corrected value and calls Recompute, which does nothing
 * until Create has loaded the currency list and settings. BuildStatQuery and ChooseCurrency depend
 * only on their arguments, so they can be tested without a controller.
 */
#include "app/control/statistics_controller.h"

#include <cmath>

namespace hammerlook {

StatQuery BuildStatQuery(const StatQueryOptions& options) {
  StatQuery q;
  q.sql = "SELECT EndTime, BidCount, CurrentPrice, BuyItNowPrice, ShippingCost, DatRefresh FROM Watcher"
          " WHERE EndTime<:DateTo";
  if (options.date_from) {
    q.sql += " AND EndTime>=:DateFrom";
    q.DateFrom = std::trunc(*options.date_from);
  }
  // The condition goes in as SQL text between ANDs, so one with an OR at its top level must bring
  // its own parentheses. The currency is bound as a parameter instead.
  if (!options.folder_condition.empty()) q.sql += " AND " + options.folder_condition;
  if (options.currency) {
    q.sql += " AND Currency=:Currency";
    q.Currency = options.currency;
  }
  q.sql += " ORDER BY EndTime";
  const double today = std::trunc(options.now);
  const bool to_now = !options.date_to || std::trunc(*options.date_to) == today;
  // The query compares with "<", so a past day needs the following midnight as its limit to be
  // included whole: the 12th gives the 13th at 0:00. Today ends at the present moment, which keeps
  // articles still running out.
  q.DateTo = to_now ? options.now : std::trunc(*options.date_to) + 1;
  return q;
}

int ChooseCurrency(const std::vector<std::string>& currencies, const std::string& stored) {
  // Searches the whole list for the stored currency before trying "EUR", so list order does not
  // affect which of the two wins.
  for (const std::string& wanted : {stored, std::string("EUR")})
    for (std::size_t i = 0; i < currencies.size(); ++i)
      if (currencies[i] == wanted) return static_cast<int>(i);
  return currencies.empty() ? -1 : 0;
}

// The ports hold references, so source, ui and clock must outlive the controller.
StatisticsController::StatisticsController(StatisticsPorts ports) : ports_(ports) {}

void StatisticsController::Create(const TvlmIniFile& ini) {
  FAllowRefresh = false;
  currencies_ = ports_.source.Currencies();
  panel_width_ = ini.ReadInteger(kStatisticsSection, "PnlLeft", panel_width_);
  // Needs currencies_ filled first, since the stored text is turned into an index of that list.
  currency_index_ = ChooseCurrency(currencies_, ini.ReadString(kStatisticsSection, "CbxCurrency", "EUR"));
  include_shipping_ = ini.ReadBool(kStatisticsSection, "ChkIncludeShippingCost", true);
  FAllowRefresh = true;
}

void StatisticsController::SaveSettings(TvlmIniFile& ini) const {
  ini.WriteInteger(kStatisticsSection, "PnlLeft", panel_width_);
  // Saves the text and not the index, as the list may differ next time. An index of -1 must not
  // reach currencies_.
  ini.WriteString(kStatisticsSection, "CbxCurrency", currency_index_ < 0 ? "" : currencies_[currency_index_]);
  ini.WriteBool(kStatisticsSection, "ChkIncludeShippingCost", include_shipping_);
}

std::optional<plat::TDateTime> StatisticsController::NotAfterToday(std::optional<plat::TDateTime> day) {
  const double today = std::trunc(ports_.clock.NowLocal());
  if (day && std::trunc(*day) > today) return today;
  return day;
}

void StatisticsController::SetFolderCondition(std::string condition) {
  folder_condition_ = std::move(condition);
  Recompute();
}

void StatisticsController::SetDateFrom(std::optional<plat::TDateTime> day) {
  date_from_ = NotAfterToday(day);
  Recompute();
}

// Kept as the window always did it: an empty "Bis" below a "Von" date takes
// the "Von" date, since an empty field counts as the earliest date.
void StatisticsController::SetDateTo(std::optional<plat::TDateTime> day) {
  date_to_ = NotAfterToday(day);
  if (date_from_ && (!date_to_ || *date_from_ > *date_to_)) date_to_ = date_from_;
  Recompute();
}

void StatisticsController::SetCurrencyIndex(int index) {
  // Any index outside the list becomes -1, which drops the currency condition from the query.
  currency_index_ = index >= 0 && index < static_cast<int>(currencies_.size()) ? index : -1;
  Recompute();
}

void StatisticsController::SetIncludeShipping(bool include) {
  include_shipping_ = include;
  Recompute();
}

StatQueryOptions StatisticsController::QueryOptions() {
  StatQueryOptions o{date_from_, date_to_, folder_condition_, std::nullopt, ports_.clock.NowLocal()};
  if (currency_index_ >= 0) o.currency = currencies_[currency_index_];
  return o;
}

void StatisticsController::Recompute() {
  if (!FAllowRefresh) return;
  plat::HourglassGuard hourglass(ports_.ui);
  // Kept before the rows are fetched, so LastQuery shows what was asked of the source.
  last_query_ = BuildStatQuery(QueryOptions());
  const std::vector<StatRow> rows = ports_.source.Rows(last_query_);
  const StatOptions options{include_shipping_, ports_.clock.NowLocal(), ports_.decimal_separator};
  const KeyFigures figures = ComputeKeyFigures(rows, options);
  result_.lines = KeyFigureLines(figures, ports_.decimal_separator);
  result_.note = figures.note ? kStatNote : "";
  result_.chart = ComputeChart(rows, figures, options);
}

}  // namespace hammerlook
