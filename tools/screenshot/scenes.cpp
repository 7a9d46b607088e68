#include "tools/screenshot/scenes.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QTabWidget>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "app/qt/application.h"
#include "app/qt/frm_info.h"
#include "app/qt/ribbon_bar.h"

namespace screenshot {
namespace {

QWidget* MainOnTab(hammerlook::Application& app, int tab) {
  app.window().ribbon()->setCurrentTab(tab);
  return &app.window();
}

QWidget* InfoPage(hammerlook::Application& app, int page) {
  hammerlook::TFrmInfo* info = app.window().info();
  info->pageControl()->setCurrentIndex(page);
  info->show();
  return info;
}

void Settle() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

}  // namespace

const std::vector<Scene>& Scenes() {
  static const std::vector<Scene> scenes = {
      {"main-tab0-search", [](hammerlook::Application& a) { return MainOnTab(a, 0); }},
      {"main-tab1-templates", [](hammerlook::Application& a) { return MainOnTab(a, 1); }},
      {"main-tab2-watchlist", [](hammerlook::Application& a) { return MainOnTab(a, 2); }},
      {"info-page0-info", [](hammerlook::Application& a) { return InfoPage(a, 0); }},
      {"info-page1-options", [](hammerlook::Application& a) { return InfoPage(a, 1); }},
      {"info-page2-backup", [](hammerlook::Application& a) { return InfoPage(a, 2); }},
  };
  return scenes;
}

int Render(const std::string& out_folder, const std::vector<std::string>& names) {
  // A temporary settings folder: the real window must never touch the
  // user's own settings.
  char temp[] = "/tmp/hammerlook-screenshot-XXXXXX";
  if (!::mkdtemp(temp)) return 1;
  const std::string root = temp;
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
  std::filesystem::create_directories(root + "/prog");
  std::filesystem::create_directories(out_folder);

  int failures = 0;
  {
    hammerlook::Application app(root + "/prog/", root + "/prog/hammerlook");
    if (!app.Create()) return 1;
    app.window().resize(1200, 760);
    app.window().show();
    Settle();
    for (const Scene& scene : Scenes()) {
      if (!names.empty() && std::find(names.begin(), names.end(), scene.name) == names.end()) {
        continue;
      }
      QWidget* widget = scene.prepare(app);
      Settle();
      const QImage image = widget->grab().toImage();
      const std::string path = out_folder + "/" + scene.name + ".png";
      if (!image.save(QString::fromStdString(path))) {
        std::fprintf(stderr, "screenshot: cannot write %s\n", path.c_str());
        ++failures;
        continue;
      }
      std::printf("%s %dx%d\n", scene.name.c_str(), widget->width(), widget->height());
      if (widget != &app.window()) widget->hide();
    }
    app.window().close();
  }
  std::filesystem::remove_all(root);
  return failures;
}

}  // namespace screenshot
