// Hammerlook's database at start-up, through the real data module:
//   first start   OpenDatabase in an empty folder: the seven creation scripts
//   next start    OpenDatabase on the database the first start made
//   upgrade N     OpenDatabase on a folder whose watch list is a version-5
//                 table of N rows (one column more, eBayPlus missing): the
//                 swap into a new version-6 table, per row
//   backup        a manual backup of the largest upgraded database (settings
//                 file and table files into a new ZIP archive), in MB/s of
//                 source files
// No other engine does this work, so there is no side-by-side run; the
// upgrade's cost per row should stay flat as N grows.
//
//   hammerlook_db [--rows N,N,...] [--dir PATH]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/data/dm_database.h"
#include "bench/common/backup_rate.h"
#include "engine/components/nimbra_database.h"
#include "engine/components/nimbra_query.h"

namespace {

using namespace hammerlook;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

class NotRunning final : public SiblingToolProbe {
 public:
  bool IsSiblingToolRunning() override { return false; }
};

struct Ports {
  bench::detail::SilentDialogs dialogs;
  bench::detail::NoUi ui;
  NotRunning probe;
  CategoryCacheState categories;
};

// Seconds one OpenDatabase takes in `folder` (the close is not timed).
double TimedStart(Ports& ports, const std::string& folder) {
  TDMDB module(TDMDBPorts{ports.dialogs, ports.ui, plat::ProcessClock(), ports.probe, ports.categories});
  const auto start = Clock::now();
  module.OpenDatabase(folder);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  module.CloseDatabase();
  return seconds;
}

// The watch-list script as version 5: without eBayPlus, with "Obsolet".
std::string WatcherVersion5Script() {
  std::string out;
  const std::string& script = BuiltinCreationScripts()[4].text;
  for (size_t at = 0; at < script.size();) {
    const size_t end = script.find('\n', at);
    std::string line = script.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? script.size() : end + 1;
    if (line.rfind("eBayPlus ", 0) == 0) continue;
    if (line == "USER MAJOR VERSION 6") line = "USER MAJOR VERSION 5";
    if (line == "DatRefresh TIMESTAMP,") line += "\nObsolet CHAR(10),";
    out += line + "\n";
  }
  return out;
}

// The database of a first start, with its watch list replaced by a
// version-5 table of `rows` rows.
void SeedWatcher(Ports& ports, const std::string& folder, int rows) {
  TimedStart(ports, folder);
  nimbra::TNIMBRADatabase database;
  database.SetDatabaseName("Seed");
  database.SetDirectory(folder);
  database.Open();
  nimbra::TNIMBRAQuery create;
  create.SetDatabaseName("Seed");
  create.SetSQL("DROP TABLE Watcher;\n" + WatcherVersion5Script());
  create.ExecSQL();
  nimbra::TNIMBRAQuery insert;
  insert.SetDatabaseName("Seed");
  insert.SetSQL("INSERT INTO Watcher (Id, ItemId, Title, CurrentPrice, Obsolet) VALUES (:Id, :ItemId, :Title, :Price, 'x')");
  database.StartTransaction();
  for (int n = 0; n < rows; ++n) {
    char id[40];
    std::snprintf(id, sizeof id, "{%08X-0000-0000-0000-000000000000}", static_cast<unsigned>(n));
    insert.ParamByName("Id").SetAsString(id);
    insert.ParamByName("ItemId").SetAsString(std::to_string(100000000 + n));
    insert.ParamByName("Title").SetAsString("Käfer Nr. " + std::to_string(n));
    insert.ParamByName("Price").SetAsFloat(n * 0.5);
    insert.ExecSQL();
  }
  database.Commit();
}

std::vector<int> ParseRows(const char* text) {
  std::vector<int> rows;
  for (const char* p = text; *p;) {
    rows.push_back(std::atoi(p));
    p = std::strchr(p, ',');
    if (!p) break;
    ++p;
  }
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes = {1000, 10000, 50000};
  std::string root = (fs::temp_directory_path() / "hammerlook_db_bench").string();
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--help")) {
      std::printf("usage: hammerlook_db [--rows N,N,...] [--dir PATH]\n"
                  "Times Hammerlook's database start (first and next) and the upgrade of a\n"
                  "version-5 watch list of N rows (default 1000,10000,50000).\n");
      return 0;
    }
    if (!std::strcmp(argv[i], "--rows") && i + 1 < argc) sizes = ParseRows(argv[++i]);
    else if (!std::strcmp(argv[i], "--dir") && i + 1 < argc) root = argv[++i];
  }
  Ports ports;
  fs::remove_all(root);
  const std::string fresh = root + "/fresh/";
  fs::create_directories(fresh);
  std::printf("first start (seven scripts)   %8.1f ms\n", TimedStart(ports, fresh) * 1000);
  std::printf("next start                    %8.1f ms\n", TimedStart(ports, fresh) * 1000);
  std::string largest;
  for (int rows : sizes) {
    const std::string folder = root + "/upgrade" + std::to_string(rows) + "/";
    fs::create_directories(folder);
    SeedWatcher(ports, folder, rows);
    const double seconds = TimedStart(ports, folder);
    std::printf("upgrade Watcher v5 %6d rows %8.1f ms  %7.1f us/row\n", rows, seconds * 1000,
                seconds * 1e6 / std::max(rows, 1));
    largest = folder;
  }
  if (!largest.empty()) {
    std::FILE* ini = std::fopen((largest + "Hammerlook.ini").c_str(), "w");
    if (ini) {
      std::fputs("[Version]\nProductVersion=8.40\n", ini);
      std::fclose(ini);
    }
    const std::string target = root + "/backup";
    fs::create_directories(target);
    const bench::BackupRate rate = bench::MeasureBackup(largest + "Hammerlook.ini", target);
    std::printf("backup %6.1f MB in %7.1f ms    %7.1f MB/s (%llu entries)\n", rate.source_megabytes,
                rate.seconds * 1000, rate.MegabytesPerSecond(), static_cast<unsigned long long>(rate.entries));
  }
  fs::remove_all(root);
  return 0;
}
