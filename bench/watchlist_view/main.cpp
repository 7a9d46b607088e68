// watchlist_view: the watch list's view path without a window: the filter
// statement built, QryWatcher reopened and the grid model filled from it
// (the grid bound offscreen), for the four end-state filters on "Alle" and
// on a folder with subfolders (about 5% of the rows), on Watcher tables of
// 10^3, 10^4 and 10^5 rows spread over 260 nested folders. Prints the time
// per filter and per shown row, as wall time and as the process's CPU time
// (steadier on a loaded machine); asserts nothing.
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "app/control/main_controller.h"
#include "app/control/watcher_view_controller.h"
#include "app/data/dm_database.h"
#include "app/qt/watcher_page.h"
#include "bench/common/answering_ports.h"
#include "platform/rtl/clock.h"
#include "platform/ui/locale.h"
#include "platform/ui/qt/grid_view.h"

namespace {

using namespace hammerlook;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The process's CPU time (user and system) in seconds.
double CpuSeconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// 20 top folders, each with 4 subfolders of 2 folders each; the ids of all
// 260 in creation order.
std::vector<std::string> AddFolders(TDMDB& db) {
  std::vector<std::string> ids;
  auto add = [&](const std::string& text, const std::string& parent) {
    db.QryWatcherCat.Append();
    db.QryWatcherCat.FieldByName("Txt").SetAsString(text);
    if (!parent.empty()) db.QryWatcherCat.FieldByName("ParentId").SetAsString(parent);
    ids.push_back(db.QryWatcherCat.FieldByName("Id").AsString());
    db.QryWatcherCat.Post();
    return ids.back();
  };
  for (int t = 0; t < 20; ++t) {
    const std::string top = add("Ordner " + std::to_string(t), "");
    for (int s = 0; s < 4; ++s) {
      const std::string sub = add("Unterordner " + std::to_string(t) + "." + std::to_string(s), top);
      for (int g = 0; g < 2; ++g) add("Fach " + std::to_string(g), sub);
    }
  }
  return ids;
}

// Rows up to `count`, round robin over the folders; a third ended, a third
// running, a third without an end time.
void AddRows(TDMDB& db, const std::vector<std::string>& folders, int from, int count, plat::TDateTime now) {
  nimbra::TNIMBRAQuery& q = db.QryWatcher;
  for (int n = from; n < count; ++n) {
    q.Append();
    q.FieldByName("ItemId").SetAsString(std::to_string(300000000000LL + n));
    q.FieldByName("Title").SetAsString("Artikel " + std::to_string(n));
    q.FieldByName("WatcherCatId").SetAsString(folders[static_cast<size_t>(n) % folders.size()]);
    q.FieldByName("CurrentPrice").SetAsFloat(1 + n % 500);
    q.FieldByName("BidCount").SetAsInteger(n % 7);
    if (n % 3 != 2) q.FieldByName("EndTime").SetAsDateTime(now + (n % 3 == 0 ? -2.0 : 2.0) + n * 1e-6);
    if (n % 5 != 0) q.FieldByName("DatRefresh").SetAsDateTime(now - 1);
    q.Post();
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes = {1000, 10000, 100000};
  if (argc == 3 && std::string(argv[1]) == "--rows") {
    sizes = {std::atoi(argv[2])};
  } else if (argc > 1) {
    std::puts("usage: watchlist_view [--rows N]\nRuns the watch-list filter benchmark offscreen and prints figures\n"
              "(on 10^3, 10^4 and 10^5 watched articles, or on N).");
    return 0;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication qt(argc, argv);
  const std::string root =
      std::filesystem::temp_directory_path() / ("hammerlook-watchlist-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root + "/settings");
  bench::YesDialogs dialogs;
  bench::QuietUi ui;
  bench::NotRunning sibling;
  bench::ClosedShell shell;
  CategoryCacheState categories;
  plat::GermanLocale locale;
  const plat::TDateTime now = plat::ProcessClock().NowLocal();
  {
    TDMDB db(TDMDBPorts{dialogs, ui, plat::ProcessClock(), sibling, categories});
    db.OpenDatabase(root + "/settings/");
    const std::vector<std::string> folders = AddFolders(db);
    db.QryWatcher.Open();
    MainController frame(ui);
    db.FillTreeWatcherCat(frame.WatcherTree());
    WatcherViewController view({dialogs, ui, shell, plat::ProcessClock()}, frame, db);
    plat::GridView grid("ViewWatcher", dialogs, locale);
    grid.SetColumns(WatcherPage::Columns(plat::ProcessClock()));
    grid.SetDataSource(db.DsrWatcher());
    // "Alle Artikel" once more at the end: the first open after the rows
    // were written pays for reading them in.
    const WatcherFilter filters[] = {WatcherFilter::All, WatcherFilter::Active, WatcherFilter::Expired,
                                     WatcherFilter::ActiveAndNotRefreshed, WatcherFilter::All};
    const char* names[] = {"Alle Artikel", "Nur laufende", "Nur beendete", "Aktuelle", "Alle Artikel"};
    std::printf("%8s  %-14s %-8s %8s %10s %12s %10s %12s\n", "rows", "filter", "folder", "shown", "ms", "us per row",
                "cpu ms", "cpu us/row");
    int have = 0;
    for (int size : sizes) {
      const auto fill_start = Clock::now();
      grid.SetDataSource(nullptr);  // a bound grid would read the table again after every post
      AddRows(db, folders, have, size, now);
      grid.SetDataSource(db.DsrWatcher());
      have = size;
      std::fprintf(stderr, "%d rows written in %.1f s\n", size, Seconds(Clock::now() - fill_start));
      for (int node : {0, 1}) {  // "Alle", the first top folder with its 12 subfolders
        frame.WatcherTree().Select(node);
        for (size_t f = 0; f < std::size(filters); ++f) {
          const auto start = Clock::now();
          const double cpu_start = CpuSeconds();
          view.ActFilterWatcherExecute(filters[f]);
          const double ms = Seconds(Clock::now() - start) * 1000;
          const double cpu_ms = (CpuSeconds() - cpu_start) * 1000;
          const int shown = grid.RowCount();
          std::printf("%8d  %-14s %-8s %8d %10.1f %12.2f %10.1f %12.2f\n", size, names[f],
                      node == 0 ? "Alle" : "Ordner 0", shown, ms, shown ? ms * 1000 / shown : 0.0, cpu_ms,
                      shown ? cpu_ms * 1000 / shown : 0.0);
        }
      }
    }
    grid.SetDataSource(nullptr);
    db.CloseDatabase();
  }
  std::filesystem::remove_all(root);
  return 0;
}
