#include "app/control/statistics_source.h"

#include <algorithm>

namespace hammerlook {
namespace {

std::optional<double> NullableFloat(const plat::TField& field) {
  if (field.IsNull()) return std::nullopt;
  return field.AsFloat();
}

std::optional<double> NullableDateTime(const plat::TField& field) {
  if (field.IsNull()) return std::nullopt;
  return field.AsDateTime();
}

StatRow ReadRow(const plat::TDataSet& query) {
  StatRow row;
  row.EndTime = NullableDateTime(query.FieldByName("EndTime"));
  const plat::TField& bids = query.FieldByName("BidCount");
  row.BidCount = bids.IsNull() ? 0 : bids.AsInteger();
  row.CurrentPrice = NullableFloat(query.FieldByName("CurrentPrice"));
  row.BuyItNowPrice = NullableFloat(query.FieldByName("BuyItNowPrice"));
  row.ShippingCost = NullableFloat(query.FieldByName("ShippingCost"));
  row.DatRefresh = NullableDateTime(query.FieldByName("DatRefresh"));
  return row;
}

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
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  return list;
}

std::vector<StatRow> DbStatisticsSource::Rows(const StatQuery& q) {
  QryWatcherStat.Close();
  QryWatcherStat.SetSQL(q.sql);
  QryWatcherStat.ParamByName("DateTo").SetAsDateTime(q.DateTo);
  if (q.DateFrom) QryWatcherStat.ParamByName("DateFrom").SetAsDateTime(*q.DateFrom);
  if (q.Currency) QryWatcherStat.ParamByName("Currency").SetAsString(*q.Currency);
  QryWatcherStat.Open();
  std::vector<StatRow> rows;
  for (QryWatcherStat.First(); !QryWatcherStat.Eof(); QryWatcherStat.Next()) rows.push_back(ReadRow(QryWatcherStat));
  return rows;
}

}  // namespace hammerlook
