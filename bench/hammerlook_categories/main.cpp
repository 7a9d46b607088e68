// hammerlook_categories: the category table at 30,000 categories (the fake
// marketplace's seeded tree: six levels, 30 at the top), without widgets.
// Each step prints its time and the process's peak RSS so far:
//   load        OpenDatabase with the cache file "Categories.bin"
//   box         FillCbxCategories
//   fill        the dialog's FillTree (CategoryController)
//   expand all  every node expanded once through the dialog's tree model
//   select      writing CategoryId for a sixth-level node, its path expanded
//   paths       GetCategoryPath for 1,500 ids
//   download    the two GetCategories calls against the in-process fake,
//               the reply parsed and written into the table, then FillTree
//               (the main thread's share beside the total)
// Prints figures, asserts nothing.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/control/category_controller.h"
#include "app/data/category_table.h"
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

constexpr int kCategories = 30000;
constexpr int kPaths = 1500;

using bench::NotRunning;
using bench::QuietUi;
using bench::YesDialogs;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double PeakRssMb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

double Time(const std::function<void()>& step) {
  const auto start = Clock::now();
  step();
  return Seconds(Clock::now() - start);
}

void Print(const char* step, double seconds, const char* note = "") {
  std::printf("%-12s %10.3f %12.1f  %s\n", step, seconds, PeakRssMb(), note);
}

fake::CategorySettings SceneTree() {
  fake::CategorySettings settings;
  settings.size = kCategories;
  settings.depth = 6;
  settings.top = 30;
  return settings;
}

std::vector<CategoryRecord> SeededRows() {
  std::vector<CategoryRecord> rows;
  for (const fake::Category& c : fake::BuildCategoryTree(1, SceneTree())) {
    rows.push_back({std::to_string(c.id), std::to_string(c.parentId), c.name, c.leaf, c.level});
  }
  return rows;
}

// Writes the cache file as a download of this run would at close.
void WriteCache(const std::string& folder, plat::Dialogs& dialogs, plat::Ui& ui, SiblingToolProbe& probe) {
  CategoryCacheState state;
  TDMDB db(TDMDBPorts{dialogs, ui, plat::ProcessClock(), probe, state});
  db.OpenDatabase(folder);
  ReplaceCategoryTable(db.QryCategories, SeededRows());
  state.CategoriesRefreshed = true;
  db.CloseDatabase();
}

// Expands every node once, level by level, as a user opening them all would.
int ExpandAll(CategoryTreeModel& tree) {
  int expanded = 0;
  for (int node = 0; node < tree.NodeCount(); ++node) {
    if (tree.Expand(node)) ++expanded;
  }
  return expanded;
}

// A sixth-level id and the ids above it, top first.
std::vector<int32_t> DeepPath(const std::vector<CategoryRecord>& rows) {
  std::unordered_map<std::string, const CategoryRecord*> by_id;
  for (const CategoryRecord& row : rows) by_id[row.CategoryId] = &row;
  for (const CategoryRecord& row : rows) {
    if (row.CategoryLevel != 6) continue;
    std::vector<int32_t> path;
    for (const CategoryRecord* r = &row; r != nullptr;) {
      path.insert(path.begin(), std::stoi(r->CategoryId));
      if (r->ParentId == r->CategoryId) break;
      const auto up = by_id.find(r->ParentId);
      r = up == by_id.end() ? nullptr : up->second;
    }
    return path;
  }
  return {};
}

// Opens the nodes of the path's ids from the top, the last one selected.
void OpenPath(CategoryTreeModel& tree, const std::vector<int32_t>& path) {
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    if (tree.SetCategoryId(path[i])) tree.Expand(tree.Selected());
  }
}

void Run(const std::string& folder) {
  YesDialogs dialogs;
  QuietUi ui;
  NotRunning probe;
  WriteCache(folder, dialogs, ui, probe);
  fake::FakeMarketplace market;
  market.Start();
  market.SetGzip(true);
  plat::ManualDispatcher dispatcher;
  CategoryCacheState state;
  TDMDB db(TDMDBPorts{dialogs, ui, plat::ProcessClock(), probe, state});
  TDMeBay ebay(dispatcher, dialogs, {market.TradingUrl(), market.FindingUrl(), market.PictureServiceUrl()});
  std::printf("%-12s %10s %12s\n", "step", "seconds", "peak RSS MB");
  Print("start", 0);
  const double load = Time([&] { db.OpenDatabase(folder); });
  Print("load", load, (std::to_string(db.QryCategories.RecordCount()) + " rows").c_str());
  std::vector<CategoryChoice> box;
  const double fill_box = Time([&] { db.FillCbxCategories(box); });
  Print("box", fill_box, (std::to_string(box.size()) + " entries").c_str());
  CategoryController controller({dialogs, ui}, ebay, db, state);
  Print("fill", Time([&] { controller.FillTree(); }));
  int expanded = 0;
  const double expand_all = Time([&] { expanded = ExpandAll(controller.Tree()); });
  Print("expand all", expand_all,
        (std::to_string(expanded) + " nodes, " + std::to_string(controller.Tree().NodeCount()) + " built").c_str());
  const std::vector<CategoryRecord> rows = ReadCategoryTable(db.QryCategories);
  const std::vector<int32_t> path = DeepPath(rows);
  controller.FillTree();
  OpenPath(controller.Tree(), path);
  bool found = false;
  const double select = Time([&] { found = !path.empty() && controller.Tree().SetCategoryId(path.back()); });
  Print("select", select, found ? "found" : "missing");
  size_t total = 0;
  const double paths = Time([&] {
    for (int i = 0; i < kPaths; ++i) {
      total += db.GetCategoryPath(rows[static_cast<size_t>(i) * rows.size() / kPaths].CategoryId).size();
    }
  });
  Print("paths", paths, (std::to_string(kPaths) + " ids, " + std::to_string(total) + " bytes").c_str());
  market.Control("categories size=" + std::to_string(kCategories) + " depth=6 top=30");
  double main_thread = 0;
  const double download = Time([&] {
    controller.Refresh();
    while (!controller.ControlsEnabled()) {
      const auto start = Clock::now();
      if (dispatcher.runPending() > 0) {
        main_thread += Seconds(Clock::now() - start);
        continue;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  Print("download", download,
        ("main thread " + std::to_string(main_thread).substr(0, 5) + " s, " +
         std::to_string(db.QryCategories.RecordCount()) + " rows")
            .c_str());
  db.CloseDatabase();
}

}  // namespace

int main(int argc, char**) {
  if (argc > 1) {
    std::puts("usage: hammerlook_categories\nRuns the category benchmark (30,000 categories) and prints figures.");
    return 0;
  }
  const std::string root =
      std::filesystem::temp_directory_path() / ("hammerlook-categories-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root + "/settings");
  ::setenv("no_proxy", "127.0.0.1,localhost", 1);
  market::StartMarketplaceClient();
  Run(root + "/settings/");
  std::filesystem::remove_all(root);
  return 0;
}
