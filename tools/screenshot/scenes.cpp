#include "tools/screenshot/scenes.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QTabWidget>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <QMessageBox>

#include "app/control/backup_service.h"
#include "app/core/maker.h"
#include "app/qt/application.h"
#include "app/qt/frm_info.h"
#include "app/qt/ribbon_bar.h"
#include "platform/rtl/clock.h"
#include "platform/ui/qt/qt_ports.h"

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

// Shows every message box as the program's dialogs build it, but without a
// modal loop, and answers OK (or Yes). The box last shown is the scene's
// widget; the main window owns it.
class ShownDialogs final : public plat::Dialogs {
 public:
  explicit ShownDialogs(QWidget& owner)
      : owner_(owner), builder_(QString::fromUtf8(hammerlook::kApplicationTitle)) {}

  plat::MessageResult Message(plat::MessageKind kind, const std::string& title,
                              const std::string& text, plat::MessageButtons buttons) override {
    std::unique_ptr<QMessageBox> box = builder_.BuildMessageBox(kind, title, text, buttons);
    const Qt::WindowFlags flags = box->windowFlags();
    shown = box.release();
    shown->setParent(&owner_, flags);
    shown->show();
    return buttons == plat::MessageButtons::Ok ? plat::MessageResult::Ok
                                               : plat::MessageResult::Yes;
  }
  int CommandLinks(plat::MessageKind, const std::string&, const std::string&,
                   const std::vector<std::string>&) override {
    return plat::kCommandLinkEscape;
  }
  std::optional<std::string> Input(const std::string&, const std::string&, const std::string&,
                                   int) override {
    return std::nullopt;
  }
  std::optional<std::string> ChooseFolder(const std::string&, const std::string&) override {
    return std::nullopt;
  }

  QWidget* shown = nullptr;

 private:
  QWidget& owner_;
  plat::QtDialogs builder_;
};

std::string SceneFolder(const std::string& name) {
  const std::string folder = std::string(std::getenv("HOME")) + "/" + name;
  std::filesystem::create_directories(folder);
  return folder;
}

// "Daten sichern" into backup_folder, from the folder of settings_file,
// with the application's options otherwise.
QWidget* BackupMessage(hammerlook::Application& app, const std::string& backup_folder,
                       const std::string& settings_file) {
  app.lifecycle().WriteSettings();
  hammerlook::Options options = app.lifecycle().info().options();
  options.EdtBackup = backup_folder;
  options.ChkInfoAfterBackup = true;
  ShownDialogs dialogs(app.window());
  plat::QtUi ui;
  hammerlook::BackupService service({options, settings_file, dialogs, ui, plat::ProcessClock()});
  service.BackUpDataBase();
  return dialogs.shown;
}

QWidget* BackupDone(hammerlook::Application& app) {
  return BackupMessage(app, SceneFolder("Sicherung"), app.lifecycle().IniFileName());
}

// A settings folder that holds the settings file and no table.
QWidget* BackupIncomplete(hammerlook::Application& app) {
  const std::string settings = SceneFolder("ohne-tabellen") + "/" + hammerlook::kSettingsFileName;
  app.lifecycle().WriteSettings();
  std::filesystem::copy_file(app.lifecycle().IniFileName(), settings,
                             std::filesystem::copy_options::overwrite_existing);
  return BackupMessage(app, SceneFolder("Sicherung"), settings);
}

QWidget* BackupNoFolder(hammerlook::Application& app) {
  return BackupMessage(app, std::string(std::getenv("HOME")) + "/fehlt",
                       app.lifecycle().IniFileName());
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
      {"backup-done", BackupDone},
      {"backup-incomplete", BackupIncomplete},
      {"backup-no-folder", BackupNoFolder},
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
