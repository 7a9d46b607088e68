// hammerlook-fake: Hammerlook's real main window on the fake marketplace,
// for trying the search by hand. The fake runs in this process on
// loopback with its clock at now; the program runs in a temporary settings
// folder that is removed at the end, so the user's own settings are never
// touched. Its program folder holds the detail page's template and the
// help pages. A search for "fixture 250" shows 250 listings with pictures.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "app/core/finding_tables.h"
#include "app/core/maker.h"
#include "app/qt/application.h"
#include "marketplace/trading/marketplace_client.h"
#include "platform/rtl/clock.h"
#include "platform/ui/grid_texts.h"
#include "platform/ui/qt/qt_ports.h"
#include "tools/fake-marketplace/fake_marketplace.h"
#include "tools/program-folder/program_folder.h"

namespace {

constexpr const char* kUsage =
    "usage: hammerlook-fake\n"
    "Opens Hammerlook on the fake marketplace in a temporary settings folder.\n"
    "Search for \"fixture 250\", \"fixture 1500\", \"fixture count N\" or \"fixture error 18\".\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  char temp[] = "/tmp/hammerlook-fake-XXXXXX";
  if (!::mkdtemp(temp)) return 1;
  const std::string root = temp;
  ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
  ::setenv("no_proxy", "127.0.0.1,localhost", 1);
  tools::LayProgramFiles(root + "/prog/");
  int qt_argc = 1;
  char* qt_argv[] = {argv[0], nullptr};
  QApplication app(qt_argc, qt_argv);
  QApplication::setApplicationName(QString::fromUtf8(hammerlook::kApplicationTitle));
  plat::SetUpQtApplication(app);
  plat::InstallGridTexts();
  market::StartMarketplaceClient();
  fake::FakeMarketplace market;
  market.Start();
  market.Control("clock " + hammerlook::UtcTimeText(plat::NowUtc()));
  std::printf("fake marketplace on %s, settings in %s\n", market.BaseUrl().c_str(), root.c_str());
  int result = 1;
  {
    hammerlook::Application hammerlook_app(root + "/prog/", root + "/prog/hammerlook");
    hammerlook_app.SetMarketplaceAddresses({market.TradingUrl(), market.FindingUrl(), market.PictureServiceUrl(),
                                            market.BaseUrl() + std::string(fake::kPadPath)});
    if (hammerlook_app.Create()) {
      hammerlook_app.window().show();
      result = QApplication::exec();
    }
  }
  market.Stop();
  std::filesystem::remove_all(root);
  return result;
}
