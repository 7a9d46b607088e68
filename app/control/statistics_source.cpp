/*
 * Feeds the statistics from the application database. StatFields binds to the columns of an opened
 * query and turns its current row into a StatRow, keeping missing prices and dates apart from
 * zeros. Rows runs the caller's SQL on the member query, which stays open until the next Rows call
 * or the destructor, while Currencies uses a local query and so leaves that one alone.
 */
#include "app/control/statistics_source.h"

#include <algorithm>

namespace hammerlook {
namespace {

// False from GetAsFloat becomes nullopt, so a missing price is not counted as 0.
std::optional<double> NullableFloat(const plat::TField& field) {
  double value = 0;
  if (!field.GetAsFloat(value)) return std::nullopt;
  return value;
}

std::optional<double> NullableDateTime(const plat::TField& field) {
  double value = 0;
  if (!field.GetAsDateTime(value)) return std::nullopt;
  return value;
}

// The query's fields, looked up once per open rather than once per row.
struct StatFields {
  explicit StatFields(const plat::TDataSet& query)
      : EndTime(query.FieldByName("EndTime")),
        BidCount(query.FieldByName("BidCount")),
        CurrentPrice(query.FieldByName("CurrentPrice")),
        BuyItNowPrice(query.FieldByName("BuyItNowPrice")),
        ShippingCost(query.FieldByName("ShippingCost")),
        DatRefresh(query.FieldByName("DatRefresh")) {}

  StatRow Read() const {
    StatRow row;
    row.EndTime = NullableDateTime(EndTime);
    // A missing bid count reads as 0 bids, unlike the prices and dates, which stay empty.
    row.BidCount = BidCount.IsNull() ? 0 : BidCount.AsInteger();
    row.CurrentPrice = NullableFloat(CurrentPrice);
    row.BuyItNowPrice = NullableFloat(BuyItNowPrice);
    row.ShippingCost = NullableFloat(ShippingCost);
    row.DatRefresh = NullableDateTime(DatRefresh);
    return row;
  }

  // References into the query: the fields must outlive this object, and Read takes the values of
  // the row the cursor is on.
  const plat::TField &EndTime, &BidCount, &CurrentPrice, &BuyItNowPrice, &ShippingCost, &DatRefresh;
};

}  // namespace

DbStatisticsSource::DbStatisticsSource() {
  QryWatcherStat.SetDatabaseName("Hammerlook");
  QryWatcherStat.SetRequestLive(false);
}

DbStatisticsSource::~DbStatisticsSource() { QryWatcherStat.Close(); }

// A NULL currency names none: offered, it would hide every article.
std::vector<std::string> DbStatisticsSource::Currencies() {
  nimbra::TNIMBRAQuery query;
  query.SetDatabaseName("Hammerlook");
  query.SetSQL("SELECT DISTINCT Currency FROM Watcher");
  query.Open();
  std::vector<std::string> list;
  for (query.First(); !query.Eof(); query.Next()) {
    const plat::TField& currency = query.FieldByName("Currency");
    if (!currency.IsNull()) list.push_back(currency.AsString());
  }
  query.Close();
  // unique drops equal neighbours and nothing else, so the sort must come first.
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  return list;
}

std::vector<StatRow> DbStatisticsSource::Rows(const StatQuery& q) {
  QryWatcherStat.Close();
  QryWatcherStat.SetSQL(q.sql);
  QryWatcherStat.ParamByName("DateTo").SetAsDateTime(q.DateTo);
  // The optional values are bound only when set, so q.sql must name DateFrom and Currency in step
  // with them.
  if (q.DateFrom) QryWatcherStat.ParamByName("DateFrom").SetAsDateTime(*q.DateFrom);
  if (q.Currency) QryWatcherStat.ParamByName("Currency").SetAsString(*q.Currency);
  QryWatcherStat.Open();
  std::vector<StatRow> rows;
  const StatFields fields(QryWatcherStat);
  for (QryWatcherStat.First(); !QryWatcherStat.Eof(); QryWatcherStat.Next()) rows.push_back(fields.Read());
  return rows;
}

}  // namespace hammerlook
