// Kellerwart's archive moves over a real Hammerlook data folder (made by
// Hammerlook's data module): N watched articles, each with one description,
// all ended, are archived with "Artikel archivieren" and restored with
// "Artikel zurückspielen", each move one transaction over the four tables
// and the closing optimisation of Watcher and WatcherArchive included. At
// the largest N the seven tables are then optimised. Prints seconds and
// microseconds per article; flat per-article costs mean no quadratic growth.
//
//   kellerwart [--articles N,N,...] [--dir PATH]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "dbtool/control/main_controller.h"
#include "dbtool/testkit/answering_ports.h"
#include "dbtool/testkit/hammerlook_data_folder.h"
#include "engine/components/global_components.h"

namespace {

using Clock = std::chrono::steady_clock;

// The protocol's last line; the shell and the rest of the window do nothing.
class BenchView final : public plat::Shell, public kellerwart::MainView {
 public:
  std::string last_line;
  void OpenUrl(const std::string&) override {}
  void OpenFile(const std::string&) override {}
  void OpenHelp(int) override {}
  void ClearProtocol() override {}
  void AddProtocolLine(const std::string& line) override { last_line = line; }
  void SetProgressMaximum(int) override {}
  void SetProgress(int) override {}
  void SetActionsEnabled(bool) override {}
  void ShowArchive() override {}
};

double Seconds(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::vector<int> ParseCounts(const char* text) {
  std::vector<int> counts;
  for (const char* p = text; *p;) {
    counts.push_back(std::atoi(p));
    p = std::strchr(p, ',');
    if (!p) break;
    ++p;
  }
  return counts;
}

void RunOne(const std::string& root, int articles, bool optimise_all) {
  const std::string program = root + "/n" + std::to_string(articles) + "/";
  std::filesystem::create_directories(program);
  // The data folder is the program folder itself.
  std::ofstream(program + "Pfad.ini") << "[Pfad]\r\nIni=*\r\n";
  testkit::HammerlookDataFolder data(program);
  std::vector<testkit::WatchedArticle> rows(static_cast<size_t>(articles));
  for (int i = 0; i < articles; ++i) {
    rows[static_cast<size_t>(i)].item_id = std::to_string(300000000 + i);
    rows[static_cast<size_t>(i)].end_time = plat::EncodeDate(2017, 1, 1) + (i % 360);
    rows[static_cast<size_t>(i)].descriptions = 1;
  }
  const double fill = Seconds([&] { data.AddArticles(rows); });

  testkit::AnsweringPorts ports;
  BenchView view;
  kellerwart::TQDKController controller({ports, ports, view}, view, program);
  controller.FormCreate();
  if (!controller.FormShow()) {
    std::fprintf(stderr, "the exclusive check failed\n");
    std::exit(1);
  }
  ports.dates = {plat::EncodeDate(2017, 12, 31)};
  const double archive = Seconds([&] { controller.ActMoveToArchiveExecute(); });
  const std::string archived = view.last_line;
  ports.dates = {plat::EncodeDate(2000, 1, 1), plat::EncodeDate(2017, 12, 31)};
  const double restore = Seconds([&] { controller.ActMoveFromArchiveExecute(); });
  const std::string restored = view.last_line;
  std::printf("%8d articles  fill %7.2f s  archive %7.2f s (%7.1f us/article)  restore %7.2f s (%7.1f us/article)\n",
              articles, fill, archive, archive * 1e6 / articles, restore, restore * 1e6 / articles);
  std::printf("          %s; %s\n", archived.c_str(), restored.c_str());
  if (optimise_all) {
    const double optimise = Seconds([&] { controller.ActOptimizeTablesExecute(); });
    std::printf("          optimise the seven tables: %.2f s (%s)\n", optimise, view.last_line.c_str());
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> counts = {1000, 10000, 100000};
  std::string dir;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--help")) {
      std::printf("usage: kellerwart [--articles N,N,...] [--dir PATH]\n");
      return 0;
    }
    if (!std::strcmp(argv[i], "--articles") && i + 1 < argc) counts = ParseCounts(argv[++i]);
    if (!std::strcmp(argv[i], "--dir") && i + 1 < argc) dir = argv[++i];
  }
  if (dir.empty()) {
    char temp[] = "/tmp/bench-kellerwart-XXXXXX";
    if (!::mkdtemp(temp)) return 1;
    dir = temp;
  }
  nimbra::StartComponentLayer();
  for (size_t i = 0; i < counts.size(); ++i) RunOne(dir, counts[i], i + 1 == counts.size());
  std::filesystem::remove_all(dir);
  return 0;
}
