/*
 * Builds a throwaway user under /tmp, drives one real window over its data folder and saves a grab
 * for each requested scene. RenderKellerwart owns the data, the dialogs and the window and lends
 * them to the scenes through a KellerwartStage, so what one scene changes stays in place for the
 * next. Table() sets the order of rendering, whatever order the caller names. A null image from a
 * scene counts as a failure there. A QApplication must already exist.
 */
#include "tools/screenshot/kellerwart_scenes.h"

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "dbtool/core/protocol_texts.h"
#include "dbtool/qt/frm_qdk_main.h"
#include "dbtool/qt/frm_qdk_show_archive.h"
#include "dbtool/testkit/hammerlook_data_folder.h"
#include "platform/rtl/datetime.h"
#include "platform/ui/qt/qt_ports.h"
#include "tools/program-folder/program_folder.h"

namespace screenshot {
namespace {

void Settle() {
  // Several passes, because handling one batch of events can post more, such as layout and paint
  // requests.
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

struct KellerwartStage {
  std::string data_folder;
  testkit::HammerlookDataFolder& data;
  plat::QtDialogs& dialogs;
  kellerwart::TFrmQDKMain& window;
};

using Grab = std::function<QImage(KellerwartStage&)>;

// Opens a modal window with `open` and grabs it once it is shown; Escape
// closes it again.
QImage GrabModal(const std::function<void()>& open) {
  QImage image;
  // Armed before open() runs: open() blocks in the dialog's own event loop, and the timer fires
  // inside it. With no modal window active by then, the image stays null.
  QTimer::singleShot(100, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return;
    Settle();
    image = modal->grab().toImage();
    // Ending the dialog lets open() return. The scenes ignore the answer, so Ok serves for the
    // Yes/No question too.
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      box->done(QMessageBox::Ok);
    } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
      dialog->reject();
    }
  });
  open();
  return image;
}

QImage Window(KellerwartStage& stage) {
  Settle();
  return stage.window.grab().toImage();
}

QImage OptimiseWithOneFailure(KellerwartStage& stage) {
  // The temporary stream closes at the end of this statement, so the text is on disk before
  // FormCreate and the click. The file is gone again before the second FormCreate, which keeps it
  // out of later scenes; the picture is taken after that call.
  std::ofstream(stage.data_folder + "Kopie.dat") << "Dies ist keine Tabelle\n";
  stage.window.FormCreate();
  stage.window.button(kellerwart::Action::OptimizeTables)->click();
  std::filesystem::remove(stage.data_folder + "Kopie.dat");
  stage.window.FormCreate();
  return Window(stage);
}

QImage RepairWithLog(KellerwartStage& stage) {
  stage.data.FlipHeaderByte("WatcherCat");
  stage.window.button(kellerwart::Action::RepairTable)->click();
  return Window(stage);
}

QImage InUse(KellerwartStage& stage) {
  return GrabModal([&] {
    stage.dialogs.Message(plat::MessageKind::Error, kellerwart::kInUseTitle, kellerwart::kInUseText,
                          plat::MessageButtons::Ok);
  });
}

QImage ArchiveDate(KellerwartStage& stage) {
  return GrabModal([&] {
    stage.dialogs.InputDate(kellerwart::kDlgArchive.title, kellerwart::kDlgArchive.text,
                            plat::EncodeDate(2017, 12, 31));
  });
}

QImage ArchiveBrowser(KellerwartStage& stage) {
  kellerwart::TFrmQDKShowArchive browser(stage.dialogs, plat::GermanLocale(), &stage.window);
  browser.resize(640, 360);
  browser.show();
  Settle();
  QImage image = browser.grab().toImage();
  browser.hide();
  return image;
}

QImage CleanUpQuestion(KellerwartStage& stage) {
  return GrabModal([&] {
    stage.dialogs.Message(plat::MessageKind::Confirmation, kellerwart::kDeleteOldFilesTitle,
                          kellerwart::kDeleteOldFilesText, plat::MessageButtons::YesNo);
  });
}

struct KellerwartScene {
  const char* name;
  Grab grab;
};

// Each name must begin with "kellerwart", or main would not route it here.
const std::vector<KellerwartScene>& Table() {
  static const std::vector<KellerwartScene> scenes = {
      {"kellerwart-main", Window},
      {"kellerwart-optimise-failure", OptimiseWithOneFailure},
      {"kellerwart-repair-log", RepairWithLog},
      {"kellerwart-in-use", InUse},
      {"kellerwart-archive-date", ArchiveDate},
      {"kellerwart-archive-browser", ArchiveBrowser},
      {"kellerwart-cleanup-question", CleanUpQuestion},
  };
  return scenes;
}

// An empty list selects nothing here, unlike in Render, where it selects every scene.
bool Wanted(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), "kellerwart") != names.end() ||
         std::find(names.begin(), names.end(), name) != names.end();
}

// A watched list worth looking at: folders, running and ended articles,
// some archived.
void Fill(testkit::HammerlookDataFolder& data) {
  std::vector<testkit::WatchedArticle> articles;
  const char* titles[] = {"Stehlampe Messing", "Eichentisch massiv", "Schallplatten Jazz 1960er", "Taschenuhr"};
  for (int i = 0; i < 4; ++i) {
    testkit::WatchedArticle article;
    article.item_id = std::to_string(203400100 + i);
    article.title = titles[i];
    // The ends fall a week apart, on 3, 10, 17 and 24 November; 0.8 of a day is 19:12.
    article.end_time = plat::EncodeDate(2017, 11, 3 + 7 * i) + 0.8;
    article.descriptions = i % 3;
    articles.push_back(article);
  }
  data.AddArticles(articles);
  data.AddArticles(articles, true);
}

}  // namespace

std::vector<std::string> KellerwartSceneNames() {
  std::vector<std::string> names;
  for (const KellerwartScene& scene : Table()) names.push_back(scene.name);
  return names;
}

bool IsKellerwartScene(const std::string& name) { return name.rfind("kellerwart", 0) == 0; }

int RenderKellerwart(const std::string& out_folder, const std::vector<std::string>& names) {
  // mkdtemp writes the unique name over the X characters, so this must be a writable array.
  char temp[] = "/tmp/kellerwart-screenshot-XXXXXX";
  if (!::mkdtemp(temp)) return 1;
  const std::string root = temp;
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
  ::setenv("TMPDIR", root.c_str(), 1);
  tools::LayProgramFiles(root + "/prog/");
  std::filesystem::create_directories(out_folder);
  // Lies under the XDG_DATA_HOME set above; the window is given the program folder but not this
  // path.
  const std::string data_folder = root + "/data/Velmora/Hammerlook Pro/";
  int failures = 0;
  {
    // The block destroys its locals in reverse order: the window goes before the ui, shell and
    // dialogs it was built on, and the data folder object last. All are gone before remove_all
    // deletes the files.
    testkit::HammerlookDataFolder data(data_folder);
    Fill(data);
    plat::QtDialogs dialogs(QString::fromUtf8(kellerwart::kApplicationTitle));
    plat::QtShell shell(root + "/prog/help/");
    plat::QtUi ui;
    kellerwart::TFrmQDKMain window({dialogs, ui, shell}, root + "/prog/");
    window.FormCreate();
    window.resize(820, 520);
    window.show();
    window.FormShow();
    KellerwartStage stage{data_folder, data, dialogs, window};
    for (const KellerwartScene& scene : Table()) {
      if (!Wanted(names, scene.name)) continue;
      const QImage image = scene.grab(stage);
      const std::string path = out_folder + "/" + scene.name + ".png";
      if (image.isNull() || !image.save(QString::fromStdString(path))) {
        std::fprintf(stderr, "screenshot: cannot write %s\n", path.c_str());
        ++failures;
        continue;
      }
      std::printf("%s %dx%d\n", scene.name, image.width(), image.height());
    }
    window.close();
  }
  std::filesystem::remove_all(root);
  return failures;
}

}  // namespace screenshot
