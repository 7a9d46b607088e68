// The manual backup's speed on a database the data module fills: watched
// articles in three folders, one in ten with a 20 KB description, at 10,000
// and 50,000 articles. Prints the backup in MB/s of table files, the archive
// size, and a plain copy of the same files as the yardstick (both with the
// files in the page cache). No other engine takes part: this is a file-level
// operation of the program alone.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "app/data/dm_database.h"
#include "bench/common/backup_rate.h"
#include "platform/rtl/clock.h"

namespace {

namespace fs = std::filesystem;

class NotRunning final : public hammerlook::SiblingToolProbe {
 public:
  bool IsSiblingToolRunning() override { return false; }
};

std::string RandomText(std::mt19937& random, size_t size) {
  static const char* const kWords[] = {"Käfer ", "Oldtimer ", "Ersatz ", "Teil ", "neu ", "gebraucht ",
                                    "Motor ", "<br>", "Lack ", "Felge "};
  std::string text;
  while (text.size() < size) text += kWords[random() % 10];
  return text;
}

void Fill(hammerlook::TDMDB& data, int articles) {
  std::mt19937 random(11);
  std::vector<std::string> folders;
  for (int i = 0; i < 3; ++i) {
    data.QryWatcherCat.Append();
    data.QryWatcherCat.FieldByName("Txt").SetAsString("Ordner " + std::to_string(i));
    data.QryWatcherCat.Post();
    folders.push_back(data.QryWatcherCat.FieldByName("Id").AsString());
  }
  data.QryWatcher.Open();
  for (int i = 0; i < articles; ++i) {
    data.QryWatcher.Append();
    data.QryWatcher.FieldByName("ItemId").SetAsString(std::to_string(110000000000LL + i));
    data.QryWatcher.FieldByName("Title").SetAsString(RandomText(random, 60));
    data.QryWatcher.FieldByName("WatcherCatId").SetAsString(folders[i % 3]);
    data.QryWatcher.FieldByName("CurrentPrice").SetAsFloat(random() % 100000 / 100.0);
    data.QryWatcher.Post();
    if (i % 10 != 0) continue;
    const std::string id = data.QryWatcher.FieldByName("Id").AsString();
    data.QryDescr.ParamByName("WatcherId").SetAsString(id);
    data.QryDescr.Open();
    data.QryDescr.Append();
    data.QryDescr.FieldByName("WatcherId").SetAsString(id);
    data.QryDescr.FieldByName("Descr").SetAsString(RandomText(random, 20000));
    data.QryDescr.Post();
    data.QryDescr.Close();
    // A posted BLOB value keeps its handle in the statement's cursor (256 at
    // most); freeing the statement releases them.
    data.QryDescr.UnPrepare();
  }
  data.QryWatcher.Close();
}

double PlainCopySeconds(const std::string& from, const std::string& to) {
  fs::create_directories(to);
  const auto start = std::chrono::steady_clock::now();
  for (const auto& entry : fs::directory_iterator(from)) {
    if (entry.is_regular_file()) fs::copy_file(entry.path(), to + "/" + entry.path().filename().string());
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void Run(const std::string& root, int articles) {
  const std::string folder = root + "/db" + std::to_string(articles) + "/";
  const std::string target = root + "/backup" + std::to_string(articles);
  fs::create_directories(folder);
  fs::create_directories(target);
  hammerlook::CategoryCacheState categories;
  NotRunning probe;
  bench::detail::SilentDialogs dialogs;
  bench::detail::NoUi ui;
  hammerlook::TDMDB data({dialogs, ui, plat::ProcessClock(), probe, categories});
  data.OpenDatabase(folder);
  Fill(data, articles);
  std::FILE* ini = std::fopen((folder + "Hammerlook.ini").c_str(), "w");
  std::fputs("[FrmInfo]\nChkBackup=1\n", ini);
  std::fclose(ini);

  const bench::BackupRate rate = bench::MeasureBackup(folder + "Hammerlook.ini", target);
  const double copy = PlainCopySeconds(folder, root + "/copy" + std::to_string(articles));
  data.CloseDatabase();
  std::printf("%6d articles: %7.1f MB in %2llu files, backup %6.3f s = %6.1f MB/s, archive %6.1f MB (%4.1f %%), "
              "plain copy %6.1f MB/s, backup/copy time %5.1f\n",
              articles, rate.source_megabytes, static_cast<unsigned long long>(rate.entries), rate.seconds,
              rate.MegabytesPerSecond(), rate.archive_megabytes,
              100.0 * rate.archive_megabytes / rate.source_megabytes, rate.source_megabytes / copy,
              rate.seconds / copy);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--help") {
    std::printf("usage: hammerlook_backup\nPrints the manual backup's speed on databases of 10,000 and 50,000 "
                "watched articles, made in a temporary folder.\n");
    return 0;
  }
  char temp[] = "/tmp/hammerlook-backup-bench-XXXXXX";
  if (::mkdtemp(temp) == nullptr) return 1;
  const std::string root = temp;
  ::setenv("TMPDIR", root.c_str(), 1);
  for (int articles : {10000, 50000}) Run(root, articles);
  fs::remove_all(root);
  return 0;
}
