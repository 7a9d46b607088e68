// hammerlook_search: the search path against the in-process fake marketplace
// with gzip on, without widgets: from the search action to the last row in
// QryResults (the large-result question answered Yes), as total time and
// time per hit for 250 and 1,500 hits, and the picture download of the
// 1,500 results with the main thread's time per batch; then ViewResults'
// grid (offscreen Qt) bound to the filled table and painted once. Prints
// figures, asserts nothing.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QPixmap>

#include "app/control/main_controller.h"
#include "app/qt/search_page.h"
#include "platform/ui/grid_texts.h"
#include "platform/ui/qt/grid_view.h"
#include "app/control/picture_downloader.h"
#include "app/control/search_run_controller.h"
#include "app/core/finding_tables.h"
#include "app/data/dm_database.h"
#include "app/data/dm_ebay.h"
#include "bench/common/answering_ports.h"
#include "marketplace/trading/marketplace_client.h"
#include "platform/rtl/clock.h"
#include "platform/ui/manual_dispatcher.h"
#include "tools/fake-marketplace/fake_marketplace.h"

namespace {

using namespace hammerlook;
using Clock = std::chrono::steady_clock;

using bench::NotRunning;
using bench::QuietUi;
using bench::YesDialogs;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Runs posts until `done` holds; seconds spent running posts go to `busy`.
void RunUntil(plat::ManualDispatcher& dispatcher, const std::function<bool()>& done, double* busy = nullptr) {
  while (!done()) {
    const auto start = Clock::now();
    if (dispatcher.runPending() > 0) {
      if (busy) *busy += Seconds(Clock::now() - start);
      continue;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// ViewResults over the filled table: the bind (one read of every row) and
// the first paint, as the window does when a search ends.
void MeasureGridBind(TDMDB& db, plat::Dialogs& dialogs, const plat::Locale& locale) {
  plat::GridView grid("ViewResults", dialogs, locale);
  grid.SetColumns(ResultsGridColumns(plat::ProcessClock()));
  grid.SortBy(grid.ColumnOfField("CalcCountDown"), Qt::AscendingOrder, false);
  grid.resize(1200, 480);
  grid.show();
  const auto start = Clock::now();
  grid.SetDataSource(db.DsrResults());
  const auto bound = Clock::now();
  const QPixmap painted = grid.grab();
  const auto end = Clock::now();
  std::printf("grid: %d rows bound in %.1f ms, first paint %.1f ms (%dx%d)\n", grid.RowCount(),
              1000 * Seconds(bound - start), 1000 * Seconds(end - bound), painted.width(), painted.height());
  grid.SetDataSource(nullptr);
}

long PeakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    std::puts("usage: hammerlook_search\nRuns the search benchmark against the in-process fake and prints figures.");
    return 0;
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication qt(argc, argv);
  plat::InstallGridTexts();
  const std::string root = std::filesystem::temp_directory_path() / ("hammerlook-search-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root + "/settings");
  ::setenv("no_proxy", "127.0.0.1,localhost", 1);
  market::StartMarketplaceClient();
  fake::FakeMarketplace market;
  market.Start();
  market.SetGzip(true);
  market.Control("clock " + UtcTimeText(plat::NowUtc()));
  YesDialogs dialogs;
  QuietUi ui;
  NotRunning probe;
  CategoryCacheState categories;
  plat::GermanLocale locale;
  plat::ManualDispatcher dispatcher;
  {
    TDMDB db(TDMDBPorts{dialogs, ui, plat::ProcessClock(), probe, categories});
    db.OpenDatabase(root + "/settings/");
    TDMeBay ebay(dispatcher, dialogs, {market.TradingUrl(), market.FindingUrl(), market.PictureServiceUrl()});
    MainController frame(ui);
    SearchRunController run({dialogs, ui, plat::ProcessClock(), locale}, frame, ebay, db);
    TSearch form;
    run.PrepareFormSearch = [&](TSearch& s) {
      s = form;
      return true;
    };
    std::printf("%-12s %10s %12s %14s\n", "hits", "total s", "ms per hit", "main thread s");
    for (const char* keywords : {"fixture 250", "fixture 1500"}) {
      form.Query = keywords;
      form.Plattform = "EBAY-DE";
      double main_thread = 0;
      const auto start = Clock::now();
      run.ActSearchExecute(SearchAction::Search);
      RunUntil(dispatcher, [&] { return frame.State().FEnabled; }, &main_thread);
      const double total = Seconds(Clock::now() - start);
      const int hits = db.QryResults.RecordCount();
      std::printf("%-12d %10.3f %12.3f %14.3f\n", hits, total, 1000 * total / hits, main_thread);
      MeasureGridBind(db, dialogs, locale);
    }
    PictureDownloader pictures(dispatcher, db.QryResults);
    std::vector<double> batches;
    bool ended = false;
    pictures.OnTerminated = [&](uint64_t) { ended = true; };
    const auto start = Clock::now();
    pictures.Start(1);
    while (!ended) {
      const auto t = Clock::now();
      if (dispatcher.runPending() > 0) {
        batches.push_back(Seconds(Clock::now() - t));
        continue;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const double total = Seconds(Clock::now() - start);
    std::sort(batches.begin(), batches.end());
    std::printf("pictures: %d rows in %.3f s, %zu batches, main thread per batch median %.2f ms, max %.2f ms\n",
                db.QryResults.RecordCount(), total, batches.size(), 1000 * batches[batches.size() / 2],
                1000 * batches.back());
    db.CloseDatabase();
  }
  market.Stop();
  std::printf("peak RSS: %.1f MB\n", PeakRssKb() / 1024.0);
  std::filesystem::remove_all(root);
  return 0;
}
