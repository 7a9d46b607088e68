// The statistics window's controller: the query text and parameters, the
// date rules, the currency choice and the settings, and, on the real engine,
// which ended articles a date range takes.
#include "app/control/statistics_controller.h"

#include <gtest/gtest.h>

#include "app/control/statistics_source.h"
#include "app/data/data_test_fixture.h"
#include "platform/rtl/datetime.h"

namespace hammerlook {
namespace {

using plat::EncodeDate;
using plat::EncodeTime;

// A fixed day and a fixed time in the afternoon, so the tests can tell "now" from both midnights
// around it.
const double kToday = EncodeDate(2026, 12, 13);
const double kNow = kToday + EncodeTime(15, 30, 0, 0);
const char* kSelect =
    "SELECT EndTime, BidCount, CurrentPrice, BuyItNowPrice, ShippingCost, DatRefresh FROM Watcher WHERE EndTime<:DateTo";
// The outer parentheses matter: the text is joined to other conditions with AND, which binds
// tighter than OR.
const char* kNoFolder = "((WatcherCatId IS NULL) OR (WatcherCatId = '-1'))";
const char* kFolders = "WatcherCatId IN ('{A}','{A1}','{A2}')";

// Covers combinations of the three optional conditions and fixes their order in the text: start
// date, folder, currency. The parameters must be present exactly when the text names them.
TEST(StatQueryTest, TheTextFollowsVonFolderAndCurrency) {
  struct Case {
    bool von;
    const char* folder;
    bool currency;
    std::string sql;
  } cases[] = {
      {false, "", false, std::string(kSelect) + " ORDER BY EndTime"},
      {true, "", true, std::string(kSelect) + " AND EndTime>=:DateFrom AND Currency=:Currency ORDER BY EndTime"},
      {false, kNoFolder, true, std::string(kSelect) + " AND " + kNoFolder + " AND Currency=:Currency ORDER BY EndTime"},
      {true, kNoFolder, false, std::string(kSelect) + " AND EndTime>=:DateFrom AND " + kNoFolder + " ORDER BY EndTime"},
      {true, kFolders, true,
       std::string(kSelect) + " AND EndTime>=:DateFrom AND " + kFolders + " AND Currency=:Currency ORDER BY EndTime"},
      {false, kFolders, false, std::string(kSelect) + " AND " + kFolders + " ORDER BY EndTime"},
  };
  for (const Case& c : cases) {
    StatQueryOptions o;
    // A quarter of a day is 6:00 in the morning; the query must cut it back to midnight, as the
    // check on DateFrom below expects.
    if (c.von) o.date_from = kToday - 10 + 0.25;
    o.folder_condition = c.folder;
    if (c.currency) o.currency = "EUR";
    o.now = kNow;
    StatQuery q = BuildStatQuery(o);
    EXPECT_EQ(q.sql, c.sql);
    EXPECT_EQ(q.DateFrom.has_value(), c.von);
    if (c.von) {
      EXPECT_DOUBLE_EQ(*q.DateFrom, kToday - 10);
    }
    EXPECT_EQ(q.Currency.value_or(""), c.currency ? "EUR" : "");
  }
}

// The limit is exclusive. Yesterday therefore yields today's midnight, and a day 30 days back
// yields the midnight 29 days back, while an empty date and today both yield 15:30 today.
TEST(StatQueryTest, DateToIsNowForEmptyOrTodayElseTheDayAfterBis) {
  struct Case {
    const char* label;
    std::optional<double> bis;
    double date_to;
  } cases[] = {
      {"empty", std::nullopt, kNow},
      {"today", kToday, kNow},
      {"yesterday", kToday - 1, kToday},
      {"a month ago", kToday - 30, kToday - 29},
  };
  for (const Case& c : cases) {
    StatQueryOptions o;
    o.date_to = c.bis;
    o.now = kNow;
    EXPECT_DOUBLE_EQ(BuildStatQuery(o).DateTo, c.date_to) << c.label;
  }
}

// One case for each step of the fallback: the stored currency, then "EUR", then the first entry,
// then -1 for an empty list.
TEST(StatQueryTest, CurrencyChoice) {
  struct Case {
    const char* label;
    std::vector<std::string> list;
    std::string stored;
    int index;
  } cases[] = {
      {"stored", {"CHF", "EUR", "USD"}, "USD", 2},
      {"EUR", {"CHF", "EUR", "USD"}, "GBP", 1},
      {"first", {"CHF", "USD"}, "GBP", 0},
      {"empty list", {}, "EUR", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(ChooseCurrency(c.list, c.stored), c.index) << c.label;
}

// Rows as the engine gives them, recorded with the queries asked.
class ListSource final : public StatisticsSource {
 public:
  std::vector<std::string> Currencies() override { return currencies; }
  std::vector<StatRow> Rows(const StatQuery& query) override {
    // Stores a copy of each query, so a test can count the computations and inspect the parameters
    // of the last one.
    queries.push_back(query);
    return rows;
  }
  std::vector<std::string> currencies{"CHF", "EUR"};
  std::vector<StatRow> rows;
  std::vector<StatQuery> queries;
};

class StatisticsControllerTest : public DataModuleTest {
 protected:
  // Sets the clock to the constant the expected dates are built from, so "today" does not depend
  // on the day the tests run.
  StatisticsControllerTest() { clock_.SetNowLocal(kNow); }
  // The controller keeps a reference to the source, so a test has to declare the source first.
  StatisticsController Make(StatisticsSource& source) { return StatisticsController({source, ui_, clock_, ','}); }
  std::string IniPath() { return folder_ + "Hammerlook.ini"; }

  // A watched article that ended at `end`, refreshed after it, sold for
  // `price` with one bid.
  void AddArticle(const std::string& id, double end, double price, const std::string& currency = "EUR") {
    nimbra::TNIMBRAQuery query;
    query.SetDatabaseName("Hammerlook");
    query.SetSQL("INSERT INTO Watcher (Id, EndTime, BidCount, CurrentPrice, Currency, DatRefresh) "
                 "VALUES (:Id, :EndTime, 1, :Price, :Currency, :DatRefresh)");
    query.ParamByName("Id").SetAsString(id);
    query.ParamByName("EndTime").SetAsDateTime(end);
    query.ParamByName("Price").SetAsFloat(price);
    query.ParamByName("Currency").SetAsString(currency);
    // The fixed "now" lies after the end dates used in these tests, so the article counts as
    // refreshed after its end.
    query.ParamByName("DatRefresh").SetAsDateTime(kNow);
    query.ExecSQL();
  }
  // The first key figure line holds the number of ended articles, as text.
  std::string Ended(const StatisticsController& c) { return c.Result().lines[0].second; }
};

TEST_F(StatisticsControllerTest, NothingIsComputedBeforeCreateAndEveryChangeRecomputesAfter) {
  ListSource source;
  StatisticsController c = Make(source);
  // Create has not run yet, so this call stores the condition without asking the source for rows.
  c.SetFolderCondition("x");
  EXPECT_TRUE(source.queries.empty());
  c.Create(TvlmIniFile(IniPath()));
  c.SetFolderCondition("");
  c.SetDateFrom(kToday - 3);
  c.SetDateTo(kToday - 1);
  c.SetCurrencyIndex(0);
  c.SetIncludeShipping(false);
  // Five setters were called after Create, and Create itself computes nothing, which makes exactly
  // five queries.
  ASSERT_EQ(source.queries.size(), 5u);
  EXPECT_EQ(source.queries.back().Currency.value_or(""), "CHF");
  // The wait cursor must be gone once a recomputation has returned.
  EXPECT_FALSE(ui_.hourglass);
}

TEST_F(StatisticsControllerTest, DateRules) {
  ListSource source;
  StatisticsController c = Make(source);
  c.Create(TvlmIniFile(IniPath()));
  c.SetDateFrom(kToday + 5);
  EXPECT_EQ(c.DateFrom(), kToday);  // later than today: today
  // Sets up the next steps: with "Von" four days back, a "Bis" six days back is too early and is
  // moved up to it.
  c.SetDateFrom(kToday - 4);
  c.SetDateTo(kToday + 100);
  EXPECT_EQ(c.DateTo(), kToday);
  c.SetDateTo(kToday - 6);  // before "Von": "Von"
  EXPECT_EQ(c.DateTo(), kToday - 4);
  c.SetDateTo(std::nullopt);  // emptied below a "Von" date: "Von", as the window always did
  EXPECT_EQ(c.DateTo(), kToday - 4);
  // "Von" has to be emptied first; as long as it holds a date, an emptied "Bis" would take that
  // date again.
  c.SetDateFrom(std::nullopt);
  c.SetDateTo(std::nullopt);
  EXPECT_FALSE(c.DateTo().has_value());
}

TEST_F(StatisticsControllerTest, SettingsRoundTripWithDefaults) {
  ListSource source;
  source.currencies = {"CHF", "EUR", "USD"};
  {
    StatisticsController c = Make(source);
    c.Create(TvlmIniFile(IniPath()));
    // No settings have been saved yet, so the default applies, and "EUR" is the second of the
    // three currencies.
    EXPECT_EQ(c.CurrencyIndex(), 1);  // default "EUR"
    EXPECT_TRUE(c.IncludeShipping());
    c.SetCurrencyIndex(2);
    c.SetIncludeShipping(false);
    c.SetPanelWidth(233);
    TvlmIniFile ini(IniPath());
    c.SaveSettings(ini);
    ini.UpdateFile();
  }
  // Opens the file anew, so the values below come from what UpdateFile wrote and not from the
  // first controller.
  TvlmIniFile ini(IniPath());
  EXPECT_EQ(ini.ReadString("FrmStatistik", "CbxCurrency", ""), "USD");
  StatisticsController again = Make(source);
  again.Create(ini);
  // The stored text "USD" is looked up in the list again and found at index 2.
  EXPECT_EQ(again.CurrencyIndex(), 2);
  EXPECT_FALSE(again.IncludeShipping());
  EXPECT_EQ(again.PanelWidth(), 233);
}

TEST_F(StatisticsControllerTest, TheDateRangeTakesWholeDaysOnTheEngine) {
  Open();
  AddArticle("{1}", kToday - 1 + EncodeTime(0, 0, 1, 0), 10);   // early yesterday
  AddArticle("{2}", kToday - 1 + EncodeTime(23, 59, 0, 0), 20);  // late yesterday
  AddArticle("{3}", kToday + EncodeTime(9, 0, 0, 0), 30);        // earlier today
  // The only article in another currency; it stays out of the counts until the currency is
  // switched below.
  AddArticle("{4}", kToday - 2, 40, "CHF");
  DbStatisticsSource source;
  StatisticsController c = Make(source);
  c.Create(TvlmIniFile(IniPath()));
  EXPECT_EQ(source.Currencies(), (std::vector<std::string>{"CHF", "EUR"}));
  // With today as the end, the limit is 15:30, so the article that ended at 9:00 is counted
  // together with both from yesterday.
  c.SetDateTo(kToday);
  EXPECT_EQ(Ended(c), "3");
  c.SetDateTo(kToday - 1);
  // The limit is now today's midnight: 23:59 yesterday is still inside, 9:00 today is not.
  EXPECT_EQ(Ended(c), "2");
  // The sum of 10 and 20 from the two articles of yesterday, written with the decimal comma passed
  // in by Make.
  EXPECT_EQ(c.Result().lines[4].second, "30,00");
  // "Von" is yesterday's midnight, so the article that ended one second later is included.
  c.SetDateFrom(kToday - 1);
  c.SetDateTo(std::nullopt);  // takes "Von": yesterday only
  EXPECT_EQ(Ended(c), "2");
  c.SetDateFrom(std::nullopt);
  c.SetDateTo(std::nullopt);
  // Index 0 is "CHF" in the sorted list. With both dates empty again, the article from two days
  // ago is the only match.
  c.SetCurrencyIndex(0);
  EXPECT_EQ(Ended(c), "1");
  EXPECT_EQ(c.Result().chart.points.size(), 1u);
}

TEST_F(StatisticsControllerTest, NullCurrencyIsNeverOfferedAndAQuoteTravelsAsAParameter) {
  Open();
  // This row has neither a currency nor an end date, so it must not add an entry to the currency
  // list.
  Exec("INSERT INTO Watcher (Id) VALUES ('{N}')");
  AddArticle("{Q}", kToday - 1, 5, "a'b");
  DbStatisticsSource source;
  EXPECT_EQ(source.Currencies(), (std::vector<std::string>{"a'b"}));
  StatisticsController c = Make(source);
  c.Create(TvlmIniFile(IniPath()));
  // Neither the default "EUR" nor a stored text matches, so the first and only entry is chosen.
  EXPECT_EQ(c.CurrencyIndex(), 0);
  // AddArticle sets no folder, so the article matches this condition. The query also carries the
  // currency with the quote, which would break the SQL if it were pasted into the text.
  c.SetFolderCondition(kNoFolder);
  EXPECT_EQ(Ended(c), "1");
}

}  // namespace
}  // namespace hammerlook
