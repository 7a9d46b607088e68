// watchlist: the watch list's write paths without widgets, on Watcher
// tables of 10^3, 10^4 and 10^5 rows spread over nested folders:
//   - saving 1,000 search results into the watch list (half of them
//     already watched), as WatchAddController does it;
//   - the refresh's write path: locating the row of a reply, mapping the
//     reply onto the listing and writing the row, for 1,000 replies.
// Prints the time per row for each size (the cost per row should stay flat
// as the table grows); asserts nothing. The filters and the grid's fill
// belong to the watch view and are not measured here.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/control/get_item_mapping.h"
#include "app/control/main_controller.h"
#include "app/control/watch_add_controller.h"
#include "app/data/dm_database.h"
#include "app/data/listing_transfer.h"
#include "bench/common/answering_ports.h"
#include "marketplace/trading/marketplace_client.h"
#include "platform/rtl/clock.h"

namespace {

using namespace hammerlook;
using Clock = std::chrono::steady_clock;

double MicrosPerRow(Clock::duration d, int rows) {
  return std::chrono::duration<double, std::micro>(d).count() / rows;
}

std::string ItemOf(int n) { return std::to_string(200000000000LL + n); }

// `rows` watched articles in 3 top folders with 3 subfolders each.
void Seed(TDMDB& db, int rows, std::vector<std::string>& folders) {
  for (int top = 0; top < 3; ++top) {
    db.QryWatcherCat.Append();
    db.QryWatcherCat.FieldByName("Txt").SetAsString("Ordner " + std::to_string(top));
    db.QryWatcherCat.Post();
    const std::string parent = db.QryWatcherCat.FieldByName("Id").AsString();
    folders.push_back(parent);
    for (int sub = 0; sub < 3; ++sub) {
      db.QryWatcherCat.Append();
      db.QryWatcherCat.FieldByName("Txt").SetAsString("Unterordner " + std::to_string(sub));
      db.QryWatcherCat.FieldByName("ParentId").SetAsString(parent);
      db.QryWatcherCat.Post();
      folders.push_back(db.QryWatcherCat.FieldByName("Id").AsString());
    }
  }
  for (int n = 0; n < rows; ++n) {
    db.QryWatcher.Append();
    db.QryWatcher.FieldByName("ItemId").SetAsString(ItemOf(n));
    db.QryWatcher.FieldByName("Title").SetAsString("Artikel " + std::to_string(n));
    db.QryWatcher.FieldByName("WatcherCatId").SetAsString(folders[static_cast<size_t>(n) % folders.size()]);
    db.QryWatcher.Post();
  }
}

void FillResults(TDMDB& db, int first, int count) {
  for (int n = first; n < first + count; ++n) {
    db.QryResults.Append();
    db.QryResults.FieldByName("ItemId").SetAsString(ItemOf(n));
    db.QryResults.FieldByName("Title").SetAsString("Ergebnis " + std::to_string(n));
    db.QryResults.FieldByName("CurrentPrice").SetAsFloat(12.5);
    db.QryResults.Post();
  }
}

void Run(int rows) {
  const std::string folder = (std::filesystem::temp_directory_path() / ("watchlist-bench-" + std::to_string(rows))).string() + "/";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  bench::YesDialogs dialogs;
  bench::QuietUi ui;
  bench::NotRunning sibling;
  bench::EmptyClipboard clipboard;
  CategoryCacheState categories;
  plat::TDateTime now = plat::ProcessClock().NowLocal();
  {
    TDMDB db(TDMDBPorts{dialogs, ui, plat::ProcessClock(), sibling, categories});
    db.OpenDatabase(folder);
    db.QryWatcherCat.Open();
    db.QryWatcher.Open();
    std::vector<std::string> folders;
    const auto seed_start = Clock::now();
    Seed(db, rows, folders);
    const double seed = MicrosPerRow(Clock::now() - seed_start, rows);

    // Saving 1,000 results: 500 already watched, 500 new.
    constexpr int kBatch = 1000;
    FillResults(db, rows - kBatch / 2, kBatch);
    std::vector<std::string> items;
    for (int n = rows - kBatch / 2; n < rows + kBatch / 2; ++n) items.push_back(ItemOf(n));
    MainController frame(ui);
    frame.WatcherTree().Add({"", "-1", "Alle"}, 0);
    frame.WatcherTree().Add({folders[1], folders[0], "Unterordner 0"}, 1);
    frame.WatcherTree().Select(1);
    WatchAddController add({dialogs, ui, clipboard}, frame, db);
    const auto save_start = Clock::now();
    add.ActSaveResultToWatcherExecute(SaveResultAction::CurrentCat, items);
    const double save = MicrosPerRow(Clock::now() - save_start, kBatch);

    // The refresh's write path for 1,000 replies spread over the table.
    market::trading::TeBayT_ItemType reply;
    reply.Title()->SetValue("Aktualisiert");
    reply.SellingStatus()->CurrentPrice()->SetValue(13.75);
    reply.SellingStatus()->BidCount()->SetValue(4);
    reply.Quantity()->SetValue(1);
    const auto refresh_start = Clock::now();
    for (int k = 0; k < kBatch; ++k) {
      const std::string id = ItemOf(static_cast<int>((static_cast<int64_t>(k) * 7919) % rows));
      reply.ItemID()->SetValue(id);
      if (!db.QryWatcher.Locate("ItemId", plat::Variant(id), {})) continue;
      TAuction auction;
      ReadAuctionFromWatcher(db, auction);
      ApplyGetItemReply(reply, {now, nullptr}, auction);
      db.QryWatcher.Edit();
      WriteRefreshedRow(auction, db.QryWatcher);
      db.QryWatcher.Post();
    }
    const double refresh = MicrosPerRow(Clock::now() - refresh_start, kBatch);
    std::printf("%7d rows: seed %8.1f us/row, save 1,000 results %8.1f us/row, refresh write %8.1f us/row\n", rows,
                seed, save, refresh);
    db.CloseDatabase();
  }
  std::filesystem::remove_all(folder);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--help") {
    std::printf("usage: watchlist [max rows]\n  the watch list's write paths on 10^3, 10^4 and 10^5 rows\n");
    return 0;
  }
  const int max_rows = argc > 1 ? std::atoi(argv[1]) : 100000;
  market::StartMarketplaceClient();
  for (int rows = 1000; rows <= max_rows; rows *= 10) Run(rows);
  return 0;
}
