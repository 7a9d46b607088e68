// hammerlook-tour OUTPUT_FOLDER: the whole-application tour (tour.h) with
// its checks (tour_checks.h). Hammerlook runs in this process on a fresh
// settings folder, the fake marketplace as a child process; the numbered
// pictures land in OUTPUT_FOLDER. Exit status 0 when every step and check
// passed, 1 otherwise (the failed step named on stderr).
#include <sys/stat.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "app/core/finding_tables.h"
#include "app/core/maker.h"
#include "marketplace/trading/marketplace_client.h"
#include "platform/rtl/clock.h"
#include "platform/rtl/program_folder.h"
#include "platform/ui/grid_texts.h"
#include "platform/ui/qt/qt_ports.h"
#include "tools/program-folder/program_folder.h"
#include "tools/tour/fake_process.h"
#include "tools/tour/tour.h"
#include "tools/tour/tour_checks.h"
#include "tools/tour/tour_context.h"

namespace {

constexpr const char* kUsage =
    "usage: hammerlook-tour OUTPUT_FOLDER\n"
    "  Starts Hammerlook on a fresh settings folder against the fake marketplace, searches,\n"
    "  saves articles into folders, refreshes them, opens the detail page, shows the\n"
    "  statistics, checks for updates, makes a ZIP backup and closes; then checks the\n"
    "  database, the settings file and the backup. One picture per screenshot goes to\n"
    "  OUTPUT_FOLDER as NN-name.png. Exit status 0 when everything passed.\n";
// For a hang outside every bounded wait: the whole tour on a loaded
// two-core machine under the sanitizers takes minutes, each wait at most the
// tests' deadline.
constexpr int kWatchdogSeconds = 3 * testkit::kDeadlineMs / 1000;

// A fresh environment below root: nothing of the user's is read or written.
tour::TourFolders PrepareEnvironment(const std::string& root) {
  for (const char* dir : {"home", "data", "run", "tmp", "prog", "backup"}) {
    std::filesystem::create_directories(root + "/" + dir);
  }
  ::chmod((root + "/run").c_str(), 0700);
  ::setenv("HOME", (root + "/home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (root + "/run").c_str(), 1);
  ::setenv("TMPDIR", (root + "/tmp").c_str(), 1);
  ::setenv("no_proxy", "127.0.0.1,localhost", 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  tools::LayProgramFiles(root + "/prog/");
  return {.program = root + "/prog/",
          .settings = root + "/data/" + hammerlook::kMakerFolder + "/" + hammerlook::kApplicationTitle + "/",
          .backup = root + "/backup"};
}

// Pictures of an earlier run would pass for this one's.
void ClearOutput(const std::string& folder) {
  std::filesystem::create_directories(folder);
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".png") std::filesystem::remove(entry.path());
  }
}

int RunAll(tour::TourContext& context, tour::FakeProcess& fake, const tour::TourFolders& folders,
           const std::string& root) {
  testkit::FakeShell shell;
  const tour::TourRecord record = tour::RunTour(context, fake, folders, shell);
  context.BeginStep("12 checks");
  const std::vector<tour::LoggedRequest> requests = fake.Requests();
  const std::vector<std::string> findings =
      tour::CheckTour({folders, record, requests, shell, context.Pictures(), root + "/unpacked"});
  if (findings.empty()) {
    std::printf("the tour passed: %zu pictures, %d chart points, %zu requests to the fake\n",
                context.Pictures().size(), record.chart_points, requests.size());
    return 0;
  }
  std::string text;
  for (const std::string& finding : findings) text += "\n  " + finding;
  context.Fail(std::to_string(findings.size()) + " checks failed:" + text);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string out = std::filesystem::absolute(argv[1]).string();
  char temp[] = "/tmp/hammerlook-tour-XXXXXX";
  if (!::mkdtemp(temp)) return 1;
  const std::string root = temp;
  const tour::TourFolders folders = PrepareEnvironment(root);
  ClearOutput(out);
  tour::TourContext context(out, root);
  context.ArmWatchdog(kWatchdogSeconds);
  context.BeginStep("00 fake marketplace");
  std::unique_ptr<tour::FakeProcess> fake;
  try {
    fake = std::make_unique<tour::FakeProcess>(plat::ProgramFolder() + FAKE_MARKETPLACE_FROM_TOUR);
    context.SetFake(fake.get());
    fake->Control("clock " + hammerlook::UtcTimeText(plat::NowUtc()));  // listings running now
  } catch (const std::exception& e) {
    context.Fail(e.what());
  }
  int qt_argc = 1;
  char* qt_argv[] = {argv[0], nullptr};
  QApplication app(qt_argc, qt_argv);
  QApplication::setApplicationName(QString::fromUtf8(hammerlook::kApplicationTitle));
  plat::SetUpQtApplication(app);
  plat::InstallGridTexts();
  market::StartMarketplaceClient();
  int result = 1;
  try {
    result = RunAll(context, *fake, folders, root);
  } catch (const std::exception& e) {
    context.Fail(std::string("an exception: ") + e.what());
  }
  context.SetFake(nullptr);
  fake->Stop();
  std::filesystem::remove_all(root);
  return result;
}
