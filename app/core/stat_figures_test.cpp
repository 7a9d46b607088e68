// The statistics calculator: which rows count, the prices, the eight lines
// and the chart's days.
#include "app/core/stat_figures.h"

#include <gtest/gtest.h>

#include "platform/rtl/datetime.h"

namespace hammerlook::stat_figures_test {
namespace {

using plat::EncodeDate;
using plat::EncodeTime;

// The time of day is deliberate input: ComputeChart has to cut it off to get the last day.
const double kToday = EncodeDate(2026, 12, 13) + EncodeTime(15, 0, 0, 0);

// Builds a row that counts, because its refresh lies half a day after its end. With 0 bids it is
// ended but not sold. BuyItNowPrice stays NULL until a test sets it.
StatRow Sold(double end, int bids, std::optional<double> price, std::optional<double> shipping = {}) {
  StatRow r;
  r.EndTime = end;
  r.BidCount = bids;
  r.CurrentPrice = price;
  r.ShippingCost = shipping;
  r.DatRefresh = end + 0.5;
  return r;
}

StatOptions Options(bool shipping = true) { return {shipping, kToday, ','}; }

// Index 4 is the sum line, so this also ties the computed 14.5 to its formatted text.
TEST(StatFiguresTest, ThePriceFollowsTheShippingBox) {
  const double day = EncodeDate(2026, 12, 1);
  std::vector<StatRow> rows{Sold(day, 3, 10.0, 4.5)};
  EXPECT_DOUBLE_EQ(ComputeKeyFigures(rows, Options(true)).Sum, 14.5);
  EXPECT_DOUBLE_EQ(ComputeKeyFigures(rows, Options(false)).Sum, 10.0);
  EXPECT_EQ(KeyFigureLines(ComputeKeyFigures(rows, Options(true)), ',')[4].second, "14,50");
}

// In the last case both prices are NULL and count as 0, which leaves the shipping of 2.5 as the
// whole price.
TEST(StatFiguresTest, NullPricesFallBackAndNullShippingIsZero) {
  struct Case {
    const char* label;
    std::optional<double> current, buy_now, shipping;
    double price;
  } cases[] = {
      {"current", 7.0, 99.0, 1.0, 8.0},
      {"buy it now", {}, 99.0, {}, 99.0},
      {"nothing", {}, {}, 2.5, 2.5},
  };
  for (const Case& c : cases) {
    StatRow r = Sold(EncodeDate(2026, 1, 1), 1, c.current, c.shipping);
    r.BuyItNowPrice = c.buy_now;
    EXPECT_DOUBLE_EQ(StatPrice(r, true), c.price) << c.label;
  }
}

// One sale among two ended rows gives 50,0%, and the two bids are divided by the one sale, not by
// both rows. The unsold price of 20 must not reach the sum or the minimum.
TEST(StatFiguresTest, AFixedPriceWithoutBidsIsEndedButNotSold) {
  std::vector<StatRow> rows{Sold(EncodeDate(2026, 12, 1), 0, 20.0), Sold(EncodeDate(2026, 12, 2), 2, 30.0)};
  KeyFigures f = ComputeKeyFigures(rows, Options());
  EXPECT_EQ(f.Ended, 2);
  EXPECT_EQ(f.Sold, 1);
  std::vector<StatLine> lines = KeyFigureLines(f, ',');
  std::vector<StatLine> expected{
      {"Anzahl abgelaufener Artikel", "2"}, {"Anzahl verkaufter Artikel", "1"},
      {"Anteil verkaufter Artikel", "50,0%"}, {"Ø Anzahl Gebote", "2,0"},
      {"Summe Verkaufspreis", "30,00"},      {"Min. Verkaufspreis", "30,00"},
      {"Max. Verkaufspreis", "30,00"},       {"Ø Verkaufspreis", "30,00"},
  };
  EXPECT_EQ(lines, expected);
}

// Covers the three ways to fail StatRowCounts: never refreshed, refreshed 0.01 days (about 14
// minutes) too early, and no end time. Each is paired with one good row.
TEST(StatFiguresTest, RowsNotRefreshedAfterTheirEndAreLeftOutAndSetTheNote) {
  const double end = EncodeDate(2026, 12, 1) + 0.5;
  StatRow never = Sold(end, 1, 5.0);
  never.DatRefresh.reset();
  StatRow before = Sold(end, 1, 6.0);
  before.DatRefresh = end - 0.01;
  StatRow no_end = Sold(end, 1, 7.0);
  no_end.EndTime.reset();
  for (const StatRow& left_out : {never, before, no_end}) {
    std::vector<StatRow> rows{left_out, Sold(end, 2, 10.0)};
    KeyFigures f = ComputeKeyFigures(rows, Options());
    EXPECT_TRUE(f.note);
    EXPECT_EQ(f.Ended, 1);
    EXPECT_DOUBLE_EQ(f.Sum, 10.0);
    // The left-out row comes first and has bids, so it sets the chart's start day. Without an end
    // time the start falls back to kMinDateTime, and the good row still gets its point.
    EXPECT_EQ(ComputeChart(rows, f, Options()).points.size(), 1u);
  }
  EXPECT_FALSE(ComputeKeyFigures({Sold(end, 1, 1.0)}, Options()).note);
}

// Min runs through 12, 3, 0 and 9. The free sale still counts as sold, so the average is 24 / 4 =
// 6 and the bids are 10 / 4 = 2.5.
TEST(StatFiguresTest, MinMaxAndAverage) {
  const double d = EncodeDate(2026, 11, 1);
  std::vector<StatRow> rows{Sold(d, 1, 12.0), Sold(d + 1, 4, 3.0), Sold(d + 2, 1, 0.0), Sold(d + 3, 4, 9.0)};
  KeyFigures f = ComputeKeyFigures(rows, Options(false));
  // A free sale resets Min to 0, and the next price takes its place again.
  EXPECT_DOUBLE_EQ(f.Min, 9.0);
  EXPECT_DOUBLE_EQ(f.Max, 12.0);
  EXPECT_DOUBLE_EQ(f.Average(), 6.0);
  EXPECT_EQ(KeyFigureLines(f, ',')[3].second, "2,5");
}

// With no rows the divisors are 0, and the KeyFigures methods return 0 instead of dividing. Each
// text may therefore hold only zeros, the comma and the percent sign.
TEST(StatFiguresTest, NoRowsGiveZerosAndAnEmptyChart) {
  KeyFigures f = ComputeKeyFigures({}, Options());
  for (const StatLine& line : KeyFigureLines(f, ','))
    EXPECT_EQ(line.second.find_first_not_of("0,%"), std::string::npos) << line.first;
  EXPECT_TRUE(ComputeChart({}, f, Options()).points.empty());
}

// The sales at d+0.3 and d+0.7 share day d and average to 15, while d+1 gets no point at all. FAvr
// is taken over the three sales, 70 / 3, not over the two daily averages, which would give 27.5.
TEST(StatFiguresTest, OneAveragedPointPerDayWithSalesEndingAtTheLastSale) {
  const double d = EncodeDate(2026, 12, 1);
  std::vector<StatRow> rows{Sold(d - 3, 0, 50.0),  // no bids before the first sale: skipped
                            Sold(d + 0.3, 1, 10.0), Sold(d + 0.7, 2, 20.0),
                            Sold(d + 2.1, 1, 40.0)};  // nothing from d+3 to today
  KeyFigures f = ComputeKeyFigures(rows, Options(false));
  StatChart chart = ComputeChart(rows, f, Options(false));
  ASSERT_EQ(chart.points.size(), 2u);
  EXPECT_DOUBLE_EQ(chart.points[0].day, d);
  EXPECT_DOUBLE_EQ(chart.points[0].price, 15.0);
  EXPECT_DOUBLE_EQ(chart.points[1].day, d + 2);
  EXPECT_DOUBLE_EQ(chart.points[1].price, 40.0);
  EXPECT_DOUBLE_EQ(chart.FMin, 10.0);
  EXPECT_DOUBLE_EQ(chart.FMax, 40.0);
  EXPECT_DOUBLE_EQ(chart.FAvr, 70.0 / 3);
}

// The first sale puts the start in year one, so the second row is dropped by the limit of today
// alone. A list with one element per calendar day would have to span some two thousand years here.
TEST(StatFiguresTest, EndTimesInYearOneOrFarAheadAllocateNothingLarge) {
  std::vector<StatRow> rows{Sold(EncodeDate(1, 1, 1), 1, 5.0), Sold(EncodeDate(9999, 12, 31), 1, 6.0)};
  KeyFigures f = ComputeKeyFigures(rows, Options());
  StatChart chart = ComputeChart(rows, f, Options());
  ASSERT_EQ(chart.points.size(), 1u);  // days after today are not on the chart
  EXPECT_DOUBLE_EQ(chart.points[0].day, EncodeDate(1, 1, 1));
}

// The double nearest to 0.05 lies slightly above it, so one decimal rounds up to 0.1.
TEST(StatFiguresTest, FormatFixedUsesTheSeparatorAndNoGrouping) {
  EXPECT_EQ(FormatFixed(1234567.891, 2, ','), "1234567,89");
  EXPECT_EQ(FormatFixed(0.05, 1, '.'), "0.1");
  EXPECT_EQ(FormatFixed(-0.0, 2, ','), "0,00");
}

}  // namespace
}  // namespace hammerlook::stat_figures_test
