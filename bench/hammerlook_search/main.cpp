// hammerlook_search: the search path against the in-process fake marketplace
// with gzip on, without widgets: from the search action to the last row in
// QryResults (the large-result question answered Yes), as total time and
// time per hit for 250 and 1,500 hits, and the picture download of the
// 1,500 results with the main thread's time per batch. Prints figures,
// asserts nothing. The grid's bind and first paint are not measured here.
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

#include "app/control/main_controller.h"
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

long PeakRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char**) {
  if (argc > 1) {
    std::puts("usage: hammerlook_search\nRuns the search benchmark against the in-process fake and prints figures.");
    return 0;
  }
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
