// watchlist_stats: what the statistics window computes, without widgets:
// the statistics query on the watch list (canned, ORDER BY EndTime, over
// every folder and one currency), the key figures and the chart's days, for
// 10^4 and 10^5 watched articles whose end times spread over five years.
// The same SELECT runs in SQLite on the same rows (file database, no index
// on EndTime in either). Prints times, the cost per row and the ratio;
// asserts nothing. With --repeat both queries run several times and the
// fastest run of each counts.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/control/statistics_controller.h"
#include "app/control/statistics_source.h"
#include "app/core/vlm_globals.h"
#include "app/data/dm_database.h"
#include "bench/common/backup_rate.h"
#include "engine/components/nimbra_query.h"
#include "platform/rtl/clock.h"

namespace {

using namespace hammerlook;
using Clock = std::chrono::steady_clock;

// Answers the database module's question about a running sibling tool with a fixed no, so the
// result does not depend on what else runs on the machine.
class NotRunning final : public SiblingToolProbe {
 public:
  bool IsSiblingToolRunning() override { return false; }
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// One generated row, written unchanged to both databases so that the two queries work on the same
// data. Times are day counts with fractions, and currency points at a string literal, so it stays
// valid for the whole run.
struct Article {
  double end;
  int bids;
  double price, shipping;
  const char* currency;
  double refresh;
};

// Deterministic rows: five years of end times, most refreshed after the end.
std::vector<Article> Articles(int count, double today) {
  std::vector<Article> rows;
  // Fixed non-zero seed of a xorshift generator: the same count and today give the same rows, and
  // a zero state would stay zero forever.
  uint64_t x = 88172645463325252ull;
  for (int i = 0; i < count; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    // The remainder picks a point in the 1825 days before today: 500000 gives 0.5, so the end lies
    // 912.5 days back. No end is later than today.
    const double end = today - 5 * 365.0 * static_cast<double>(x % 1000000) / 1e6;
    // About a fifth of the rows are in USD, which the EUR filter drops, so roughly 8,000 of 10,000
    // are selected. About one row in 17 was last refreshed a day before its end, the others half a
    // day after it.
    rows.push_back({end, static_cast<int>(x % 7), 5 + static_cast<double>(x % 9000) / 100, (x % 3) * 2.5,
                    x % 5 == 0 ? "USD" : "EUR", x % 17 == 0 ? end - 1 : end + 0.5});
  }
  return rows;
}

void FillNimbra(TDMDB& db, const std::vector<Article>& rows) {
  nimbra::TNIMBRAQuery insert;
  insert.SetDatabaseName("Hammerlook");
  insert.SetSQL("INSERT INTO Watcher (Id, EndTime, BidCount, CurrentPrice, ShippingCost, Currency, DatRefresh) "
                "VALUES (:Id, :EndTime, :Bids, :Price, :Shipping, :Currency, :Refresh)");
  // One transaction around all inserts, so the rows are committed once and not one by one.
  db.Database.StartTransaction();
  for (const Article& a : rows) {
    insert.ParamByName("Id").SetAsString(NewGuidString());
    insert.ParamByName("EndTime").SetAsDateTime(a.end);
    insert.ParamByName("Bids").SetAsInteger(a.bids);
    insert.ParamByName("Price").SetAsFloat(a.price);
    insert.ParamByName("Shipping").SetAsFloat(a.shipping);
    insert.ParamByName("Currency").SetAsString(a.currency);
    insert.ParamByName("Refresh").SetAsDateTime(a.refresh);
    insert.ExecSQL();
  }
  db.Database.Commit();
}

// Writes the same articles to a SQLite file and returns the open handle, which the caller must
// close. BuyItNowPrice and WatcherCatId stay NULL.
sqlite3* FillSqlite(const std::string& path, const std::vector<Article>& rows) {
  sqlite3* s = nullptr;
  sqlite3_open(path.c_str(), &s);
  // The BEGIN at the end leaves a transaction open for the inserts below; without it SQLite would
  // commit each row on its own.
  sqlite3_exec(s,
               "CREATE TABLE Watcher (Id TEXT, EndTime REAL, BidCount INTEGER, CurrentPrice REAL, "
               "BuyItNowPrice REAL, ShippingCost REAL, Currency TEXT, DatRefresh REAL, WatcherCatId TEXT);"
               "BEGIN",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(s, "INSERT INTO Watcher VALUES (?, ?, ?, ?, NULL, ?, ?, ?, NULL)", -1, &st, nullptr);
  for (const Article& a : rows) {
    const std::string id = NewGuidString();
    // SQLite has to copy the id, because the string dies at the end of this pass.
    sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_double(st, 2, a.end);
    sqlite3_bind_int(st, 3, a.bids);
    sqlite3_bind_double(st, 4, a.price);
    // Parameters count only the question marks: shipping is the sixth column but the fifth
    // parameter, since BuyItNowPrice is a literal NULL.
    sqlite3_bind_double(st, 5, a.shipping);
    sqlite3_bind_text(st, 6, a.currency, -1, SQLITE_STATIC);
    sqlite3_bind_double(st, 7, a.refresh);
    sqlite3_step(st);
    // A stepped statement must be reset before it takes new bindings for the next row.
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_exec(s, "COMMIT", nullptr, nullptr, nullptr);
  return s;
}

// The statistics SELECT in SQLite, rows read into the same structures.
double SqliteSelect(sqlite3* s, double now, std::size_t& count) {
  const auto start = Clock::now();
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(s,
                     "SELECT EndTime, BidCount, CurrentPrice, BuyItNowPrice, ShippingCost, DatRefresh FROM Watcher "
                     "WHERE EndTime<? AND Currency=? ORDER BY EndTime",
                     -1, &st, nullptr);
  sqlite3_bind_double(st, 1, now);
  sqlite3_bind_text(st, 2, "EUR", -1, SQLITE_STATIC);
  std::vector<StatRow> rows;
  while (sqlite3_step(st) == SQLITE_ROW) {
    StatRow r;
    r.EndTime = sqlite3_column_double(st, 0);
    r.BidCount = sqlite3_column_int(st, 1);
    r.CurrentPrice = sqlite3_column_double(st, 2);
    // Index 4, because column 3 is BuyItNowPrice, NULL in every row and not copied.
    r.ShippingCost = sqlite3_column_double(st, 4);
    r.DatRefresh = sqlite3_column_double(st, 5);
    rows.push_back(r);
  }
  sqlite3_finalize(st);
  count = rows.size();
  return Seconds(Clock::now() - start);
}

// The statistics query, run Repeat times: the fastest run (the others only
// add what a loaded machine takes from it).
double QuerySeconds(DbStatisticsSource& source, const StatQuery& query, int repeat, std::vector<StatRow>& rows) {
  double best = 0;
  for (int i = 0; i < repeat; ++i) {
    const auto t = Clock::now();
    rows = source.Rows(query);
    const double s = Seconds(Clock::now() - t);
    // The first run always sets best; its initial 0 could never be beaten. With repeat at 1 or
    // more, rows holds the result of the last run, not necessarily the fastest.
    if (i == 0 || s < best) best = s;
  }
  return best;
}

void Run(int count, int repeat, const std::string& root) {
  const std::string folder = root + "/" + std::to_string(count) + "/";
  std::filesystem::create_directories(folder);
  bench::detail::SilentDialogs dialogs;
  bench::detail::NoUi ui;
  NotRunning probe;
  CategoryCacheState categories;
  // One moment serves as the latest possible end time, the bound of both queries and the reference
  // for the figures, so both sides select by the same limit.
  const double now = plat::ProcessClock().NowLocal();
  const std::vector<Article> articles = Articles(count, now);
  TDMDB db(TDMDBPorts{dialogs, ui, plat::ProcessClock(), probe, categories});
  db.OpenDatabase(folder);
  FillNimbra(db, articles);
  sqlite3* lite = FillSqlite(folder + "peer.sqlite", articles);

  DbStatisticsSource source;
  const StatQuery query = BuildStatQuery({std::nullopt, std::nullopt, "", std::string("EUR"), now});
  std::vector<StatRow> rows;
  const double query_s = QuerySeconds(source, query, repeat, rows);
  auto t = Clock::now();
  const StatOptions options{true, now, ','};
  // The chart below takes these figures as input, so they must be computed first.
  const KeyFigures figures = ComputeKeyFigures(rows, options);
  const std::vector<StatLine> lines = KeyFigureLines(figures, ',');
  const double figures_s = Seconds(Clock::now() - t);
  t = Clock::now();
  const StatChart chart = ComputeChart(rows, figures, options);
  const double chart_s = Seconds(Clock::now() - t);
  std::size_t lite_rows = 0;
  double lite_s = SqliteSelect(lite, now, lite_rows);
  // Starts at 1 because the first run is already done: repeat 3 means three runs here, as in
  // QuerySeconds.
  for (int i = 1; i < repeat; ++i) lite_s = std::min(lite_s, SqliteSelect(lite, now, lite_rows));
  sqlite3_close(lite);
  // The cost per row divides this by all articles, not just the selected ones: 0.05 s for 10,000
  // gives 5 us. The ratio compares the queries alone; above 1, SQLite was faster.
  const double total = query_s + figures_s + chart_s;
  std::printf("%-8d %8zu %10.3f %10.3f %10.3f %10.3f %12.2f %10.3f %8.2fx %6zu\n", count, rows.size(), query_s,
              figures_s * 1000, chart_s * 1000, total, 1e6 * total / static_cast<double>(count), lite_s,
              query_s / lite_s, chart.points.size());
  // Both queries should select the same rows; if the counts differ, the ratio compares unequal
  // work.
  if (lite_rows != rows.size()) std::printf("  rows differ: SQLite %zu\n", lite_rows);
  db.CloseDatabase();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes{10000, 100000};
  int repeat = 1;
  for (int i = 1; i < argc; ++i) {
    // An option without its value fails this test and ends in the usage text with exit code 2;
    // only --help returns 0.
    if (std::strcmp(argv[i], "--rows") == 0 && i + 1 < argc) {
      sizes = {std::atoi(argv[++i])};
    } else if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
      // At least one run, since QuerySeconds would otherwise return 0 and leave the rows empty.
      repeat = std::max(1, std::atoi(argv[++i]));
    } else {
      std::puts("usage: watchlist_stats [--rows N] [--repeat R]\n"
                "Times the statistics query, key figures and chart over 10^4 and 10^5 watched articles\n"
                "(or N) and the same SELECT in SQLite; prints figures. The query runs R times (default 1);\n"
                "its fastest run is printed.");
      return std::strcmp(argv[i], "--help") == 0 ? 0 : 2;
    }
  }
  // The process id keeps simultaneous runs out of each other's folders.
  const std::string root =
      std::filesystem::temp_directory_path() / ("watchlist-stats-bench-" + std::to_string(::getpid()));
  std::printf("%-8s %8s %10s %10s %10s %10s %12s %10s %9s %6s\n", "rows", "selected", "query s", "figures ms",
              "chart ms", "total s", "us per row", "sqlite s", "ratio", "days");
  for (int count : sizes) Run(count, repeat, root);
  // Runs after the last Run has closed both databases, whose files lie below root.
  std::filesystem::remove_all(root);
  return 0;
}
