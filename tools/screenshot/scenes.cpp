#include "tools/screenshot/scenes.h"

#include <QApplication>
#include <QImage>
#include <QInputDialog>
#include <QPixmap>
#include <QTabWidget>
#include <QThread>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTreeView>
#include <QCheckBox>
#include <QComboBox>
#include <QPainter>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>
#include <set>
#include <cmath>

#include "app/control/backup_service.h"
#include "app/control/statistics_source.h"
#include "app/control/update_check.h"
#include "app/qt/frm_statistik.h"
#include "app/core/maker.h"
#include "app/qt/application.h"
#include "app/qt/frm_info.h"
#include "app/qt/ribbon_bar.h"
#include "app/data/database_schema.h"
#include "app/data/dm_database.h"
#include "app/core/finding_tables.h"
#include "app/data/dm_ebay.h"
#include "app/qt/category_selection.h"
#include "app/qt/frm_search_assistant.h"
#include "app/qt/frm_select_category.h"
#include "app/control/category_controller.h"
#include "app/data/category_table.h"
#include "app/qt/folder_tree_widget.h"
#include "app/qt/folder_trees.h"
#include "app/qt/frm_search_assistant.h"
#include "app/qt/frm_select_cat.h"
#include "app/qt/watcher_page.h"
#include "app/qt/search_page.h"
#include "app/control/search_run_controller.h"
#include "app/core/result_rules.h"
#include "app/core/search_lists.h"
#include "platform/ui/qt/grid_filter_builder.h"
#include "platform/ui/qt/grid_view.h"
#include "app/qt/detail_browser.h"
#include "app/qt/watch_page.h"
#include "app/control/template_controller.h"
#include "app/control/template_record.h"
#include "marketplace/trading/marketplace_client.h"
#include "tools/fake-marketplace/fake_marketplace.h"
#include "tools/program-folder/program_folder.h"
#include "platform/rtl/clock.h"
#include "platform/ui/qt/qt_ports.h"

namespace screenshot {
namespace {

// The fake marketplace of the running Render, for scenes that script it.
fake::FakeMarketplace*& SceneMarket() {
  static fake::FakeMarketplace* market = nullptr;
  return market;
}

QSplitter* PagesSplitter(hammerlook::Application& app) {
  return app.window().findChild<QSplitter*>("PagesSplitter");
}

QWidget* MainOnTab(hammerlook::Application& app, int tab) {
  app.window().ribbon()->setCurrentTab(tab);
  return &app.window();
}

// The ribbon of the tablet style ("Darstellung Ribbon-Toolbar": Tablet) on
// the window's actions, beside the window, which keeps its own style.
QWidget* TabletRibbon(hammerlook::Application& app) {
  auto* ribbon = new hammerlook::RibbonBar([&app](hammerlook::ActionId id) { return app.window().action(id); },
                                           &app.window());
  ribbon->setWindowFlags(Qt::Window);
  ribbon->setIconSize(16, 32, true);
  ribbon->resize(1200, ribbon->sizeHint().height());
  ribbon->show();
  return ribbon;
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
    if (buttons == plat::MessageButtons::YesNo && answer_questions_silently) return plat::MessageResult::Yes;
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
  int TaskDialog(const plat::TaskDialogOptions& options) override {
    std::unique_ptr<QDialog> dialog = builder_.BuildTaskDialog(options, &task_result_);
    const Qt::WindowFlags flags = dialog->windowFlags();
    shown = dialog.release();
    shown->setParent(&owner_, flags);
    shown->show();
    return plat::kCommandLinkEscape;
  }
  std::optional<std::string> Input(const std::string&, const std::string&, const std::string&,
                                   int) override {
    return std::nullopt;
  }
  std::optional<std::string> ChooseFolder(const std::string&, const std::string&) override {
    return std::nullopt;
  }
  std::optional<plat::TDateTime> InputDate(const std::string&, const std::string&, plat::TDateTime) override {
    return std::nullopt;
  }

  QWidget* shown = nullptr;
  bool answer_questions_silently = false;
  int task_result_ = plat::kCommandLinkEscape;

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

// A tab with its folder tree opened to every level.
QWidget* FoldersOnTab(hammerlook::Application& app, int tab) {
  MainOnTab(app, tab);
  for (QTreeWidget* tree : app.window().findChildren<QTreeWidget*>()) tree->expandAll();
  return &app.window();
}

// A message of the data module's start, as its dialogs show it.
QWidget* DatabaseMessage(hammerlook::Application& app, plat::MessageKind kind, const std::string& title,
                         const std::string& text) {
  ShownDialogs dialogs(app.window());
  dialogs.Message(kind, title, text, plat::MessageButtons::Ok);
  return dialogs.shown;
}

QWidget* UpgradeWarning(hammerlook::Application& app) {
  return DatabaseMessage(app, plat::MessageKind::Warning, hammerlook::DatabaseSchema::kUpgradeWarningTitle,
                         hammerlook::DatabaseSchema::UpgradeWarningText("Watcher", "Watcher_Old_1"));
}

QWidget* SiblingToolRunning(hammerlook::Application& app) {
  return DatabaseMessage(app, plat::MessageKind::Error, hammerlook::DatabaseSchema::kSiblingToolTitle,
                         hammerlook::DatabaseSchema::kSiblingToolText);
}

// The ports of a data module that seeds the scenes' database: nothing is
// asked (a fresh folder needs no upgrade).
class SeedPorts final : public plat::Dialogs, public plat::Ui, public hammerlook::SiblingToolProbe {
 public:
  plat::MessageResult Message(plat::MessageKind, const std::string&, const std::string&,
                              plat::MessageButtons) override {
    return plat::MessageResult::Ok;
  }
  int CommandLinks(plat::MessageKind, const std::string&, const std::string&,
                   const std::vector<std::string>&) override {
    return plat::kCommandLinkEscape;
  }
  std::optional<std::string> Input(const std::string&, const std::string&, const std::string&, int) override {
    return std::nullopt;
  }
  std::optional<std::string> ChooseFolder(const std::string&, const std::string&) override { return std::nullopt; }
  std::optional<plat::TDateTime> InputDate(const std::string&, const std::string&, plat::TDateTime) override {
    return std::nullopt;
  }
  void Hourglass() override {}
  void DefaultCursor() override {}
  void PumpEvents() override {}
  void Focus(const std::string&) override {}
  bool IsSiblingToolRunning() override { return false; }
};

// A folder row through the data module's query; its new Id.
std::string AddFolder(plat::TDataSet& folders, const std::string& text, const std::string& parent_id) {
  folders.Insert();
  folders.FieldByName("Txt").SetAsString(text);
  if (!parent_id.empty()) folders.FieldByName("ParentId").SetAsString(parent_id);
  const std::string id = folders.FieldByName("Id").AsString();
  folders.Post();
  return id;
}

// Three levels with umlauts, a flat folder and an orphan (its parent does
// not exist, so the tree leaves it out).
void AddFolderTree(plat::TDataSet& folders, const char* const (&names)[6]) {
  const std::string top = AddFolder(folders, names[0], "");
  AddFolder(folders, names[2], AddFolder(folders, names[1], top));
  AddFolder(folders, names[4], AddFolder(folders, names[3], ""));
  AddFolder(folders, names[5], "{00000000-0000-0000-0000-000000000000}");
}

// Templates in the coin folders, showing the list's display rules.
void AddTemplates(hammerlook::TDMDB& module) {
  struct Row {
    const char* query;
    const char* folder;
    double min_price, max_price;
    bool in_description, pick_up;
    const char* seller;
  };
  const Row rows[] = {
      {"Goldmark 1873", "Münzen", -1, 250, true, false, ""},
      {"Maria Theresien Taler", "Österreich", 20, -1, false, false, "muenzhaus_wien"},
      {"\"2 Euro\" Fehlprägung", "Münzen", -1, -1, true, true, ""},
      {"Schilling 1934 -(kopie,replik)", "Österreich", 5, 80, false, true, ""},
  };
  for (const Row& r : rows) {
    hammerlook::TSearch s;
    s.Query = r.query;
    s.Plattform = "EBAY-DE";
    s.MinPrice = r.min_price;
    s.MaxPrice = r.max_price;
    s.InDescription = r.in_description;
    s.LocalPickUpOnly = r.pick_up;
    s.Seller = r.seller;
    module.QryTemplatesCat.Locate("Txt", plat::Variant(std::string(r.folder)), {});
    const std::string folder = module.QryTemplatesCat.FieldByName("Id").AsString();
    module.QryTemplates.Append();
    hammerlook::SearchToTemplate(s, module.QryTemplates);
    module.QryTemplates.FieldByName("TemplatesCatId").SetAsString(folder);
    module.QryTemplates.Post();
  }
}

// The number of categories of the picker's scene and its cache file.
constexpr int kSceneCategories = 30000;

// The fake marketplace's tree of 30,000 categories over six levels, about
// 30 at the top, as a download would have stored it.
void AddCategories(hammerlook::TDMDB& module) {
  fake::CategorySettings settings;
  settings.size = kSceneCategories;
  settings.depth = 6;
  settings.top = 30;
  std::vector<hammerlook::CategoryRecord> rows;
  for (const fake::Category& c : fake::BuildCategoryTree(1, settings)) {
    rows.push_back({std::to_string(c.id), std::to_string(c.parentId), c.name, c.leaf, c.level});
  }
  hammerlook::ReplaceCategoryTable(module.QryCategories, rows);
}

// Watched articles in the furniture folders: one ending within the day
// (red), one with bids (its buy-it-now price struck out), two the scene
// marks as changed by a refresh (yellow), an ended one and one never
// refreshed.
void AddWatchedArticles(hammerlook::TDMDB& module) {
  struct Row {
    const char* item;
    const char* title;
    const char* folder;
    double hours_left;  // 0: no end time
    int bids;
    double price, buy_it_now;
  };
  const Row rows[] = {
      {"305112233441", "Thonet Stuhl Nr. 14, Bugholz, um 1900", "Thonet", 5, 3, 120.0, 250.0},
      {"305112233442", "Thonet Schaukelstuhl, restauriert", "Thonet", 50, 0, 0, 890.0},
      {"305112233443", "Wiener Kaffeehausstuhl, 4 Stück", "Stühle", 30, 7, 185.5, 300.0},
      {"305112233444", "Biedermeier Kommode Kirschbaum", "Möbel", 120, 1, 410.0, 0},
      {"305112233445", "Taschenuhr Savonette 14 K Gold", "Taschenuhren", 2, 12, 655.0, 0},
      {"305112233446", "Uhrenkette Doublé, 30 cm", "Taschenuhren", -20, 4, 38.0, 0},
      {"305112233447", "Regulator Wanduhr, Gründerzeit", "Uhren", 0, 0, 0, 0},
  };
  const plat::TDateTime now = plat::ProcessClock().NowLocal();
  plat::TDataSet& q = module.QryWatcher;
  for (const Row& r : rows) {
    module.QryWatcherCat.Locate("Txt", plat::Variant(std::string(r.folder)), {});
    q.Append();
    q.FieldByName("ItemId").SetAsString(r.item);
    q.FieldByName("Title").SetAsString(r.title);
    q.FieldByName("WatcherCatId").SetAsString(module.QryWatcherCat.FieldByName("Id").AsString());
    q.FieldByName("Currency").SetAsString("EUR");
    q.FieldByName("Category").SetAsString("Antiquitäten");
    if (r.hours_left != 0) {
      q.FieldByName("EndTime").SetAsDateTime(now + r.hours_left / 24);
      q.FieldByName("DatRefresh").SetAsDateTime(now - 1.0 / 24);
      q.FieldByName("BidCount").SetAsInteger(r.bids);
      q.FieldByName("ListingType").SetAsInteger(r.buy_it_now > 0 && r.bids == 0 ? 3 : 1);
    }
    if (r.price > 0) q.FieldByName("CurrentPrice").SetAsFloat(r.price);
    if (r.buy_it_now > 0) q.FieldByName("BuyItNowPrice").SetAsFloat(r.buy_it_now);
    if (r.price > 0 || r.buy_it_now > 0) q.FieldByName("Gesamt").SetAsFloat(r.price > 0 ? r.price : r.buy_it_now);
    q.Post();
  }
}

// The scenes' database, filled through the data module before the program
// starts on it.
void SeedDatabase(const std::string& settings_folder) {
  std::filesystem::create_directories(settings_folder);
  SeedPorts ports;
  hammerlook::CategoryCacheState categories;
  hammerlook::TDMDB module(
      hammerlook::TDMDBPorts{ports, ports, plat::ProcessClock(), ports, categories});
  module.OpenDatabase(settings_folder);
  const char* const templates[6] = {"Sammeln & Seltenes", "Münzen", "Österreich", "Fahrzeuge", "Oldtimer",
                                    "Verwaiste Vorlagen"};
  const char* const watched[6] = {"Möbel", "Stühle", "Thonet", "Uhren", "Taschenuhren", "Verwaiste Artikel"};
  AddFolderTree(module.QryTemplatesCat, templates);
  AddFolderTree(module.QryWatcherCat, watched);
  module.QryTemplates.Open();
  AddTemplates(module);
  AddCategories(module);
  categories.CategoriesRefreshed = true;  // the cache file is written at close
  module.QryWatcher.Open();
  AddWatchedArticles(module);
  module.CloseDatabase();
}

void Settle() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// Runs the event loop until `done` holds or 30 s have passed.
// Whether `done` held before the wait's bound (about 30 s).
bool SettleUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 3000 && !done(); ++i) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(10);
  }
  const bool reached = done();
  Settle();
  return reached;
}

// Runs the event loop until the window that holds `widget` has been mapped
// and exposed by the display server: its geometry and layout are then the
// ones the display shows, whatever the load of the machine.
void SettleUntilExposed(QWidget* widget) {
  QWidget* window = widget->window();
  if (!window->isVisible()) return Settle();
  SettleUntil([window] {
    const QWindow* handle = window->windowHandle();
    return handle != nullptr && handle->isExposed();
  });
}

// Tab 1 with the top folder selected: its templates and its subfolders'.
QWidget* TemplatesGrid(hammerlook::Application& app) {
  QWidget* window = FoldersOnTab(app, 1);
  auto* tree = app.window().findChild<QTreeWidget*>("TreeTemplatesCat");
  const auto found = tree->findItems(QString::fromUtf8("Sammeln & Seltenes"), Qt::MatchExactly | Qt::MatchRecursive);
  if (!found.isEmpty()) tree->setCurrentItem(found.front());
  Settle();
  return window;
}

// Tab 2 on "Alle" with every folder open: the rows in their styles, two of
// them marked as changed by a refresh.
QWidget* WatchTabStyles(hammerlook::Application& app) {
  static const std::set<std::string> changed{"305112233443", "305112233445"};
  app.window().watcher()->ChangedItems = [] { return &changed; };
  QWidget* window = FoldersOnTab(app, 2);
  auto* tree = app.window().findChild<hammerlook::FolderTreeWidget*>("TreeWatcherCat");
  tree->setCurrentItem(tree->topLevelItem(0));
  tree->expandAll();
  Settle();
  return window;
}

// "Kategorie wählen" on the watch list, the folder "Stühle" preselected.
QWidget* SelectWatcherCat(hammerlook::Application& app) {
  hammerlook::FolderController* folders = app.window().folderTrees()->Watcher();
  auto* dialog = new hammerlook::TFrmSelectCat(*folders, folders->MainTree(), app.lifecycle().IniFileName(),
                                               &app.window());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  hammerlook::FolderTreeModel& tree = folders->MainTree();
  for (int i = 0; i < tree.Count(); ++i) {
    if (tree.Nodes()[static_cast<size_t>(i)].item.Txt == "Stühle") dialog->SetCatId(tree.Nodes()[static_cast<size_t>(i)].item.ID);
  }
  dialog->show();
  dialog->TreeWidget()->expandAll();
  Settle();
  return dialog;
}

// A watch folder being renamed in place (F2).
QWidget* WatchFolderEditing(hammerlook::Application& app) {
  QWidget* window = FoldersOnTab(app, 2);
  auto* tree = app.window().findChild<hammerlook::FolderTreeWidget*>("TreeWatcherCat");
  const auto found = tree->findItems(QString::fromUtf8("Taschenuhren"), Qt::MatchExactly | Qt::MatchRecursive);
  if (!found.isEmpty()) tree->setCurrentItem(found.front());
  Settle();
  app.window().action(hammerlook::ActionId::ActRenameWatcherCat)->trigger();
  Settle();
  return window;
}

// The save question for a form loaded from a template.
QWidget* TemplateSaveDialog(hammerlook::Application& app, bool changed) {
  ShownDialogs dialogs(app.window());
  dialogs.TaskDialog(hammerlook::SaveTemplateDialog(changed));
  return dialogs.shown;
}

QWidget* SearchAssistant(hammerlook::Application& app, const std::string& text) {
  auto* dialog = new hammerlook::TFrmSearchAssistant(app.lifecycle().ports().shell, &app.window());
  dialog->SetSearchText(text);
  dialog->show();
  Settle();
  return dialog;
}


// ---- categories ----------------------------------------------------------------

// The scene's own picker and controller (the program's answers its
// questions with modal boxes); kept until the pictures are taken.
struct CategoryScene {
  std::unique_ptr<ShownDialogs> dialogs;
  std::unique_ptr<plat::QtUi> ui;
  std::unique_ptr<hammerlook::CategoryController> controller;
  std::unique_ptr<hammerlook::TFrmSelectCategory> picker;
};
std::vector<CategoryScene>& CategoryScenes() {
  static std::vector<CategoryScene> scenes;
  return scenes;
}

CategoryScene& NewCategoryScene(hammerlook::Application& app) {
  hammerlook::AppLifecycle& life = app.lifecycle();
  CategoryScene scene;
  scene.dialogs = std::make_unique<ShownDialogs>(app.window());
  scene.dialogs->answer_questions_silently = true;
  scene.ui = std::make_unique<plat::QtUi>();
  scene.controller = std::make_unique<hammerlook::CategoryController>(
      hammerlook::CategoryControllerPorts{*scene.dialogs, *scene.ui},
      *dynamic_cast<hammerlook::TDMeBay*>(life.marketplace()), *dynamic_cast<hammerlook::TDMDB*>(life.database()),
      life.settings().categories);
  scene.picker = std::make_unique<hammerlook::TFrmSelectCategory>(*scene.controller,
                                                                  hammerlook::SelectCategoryPlacement{}, &app.window());
  CategoryScenes().push_back(std::move(scene));
  return CategoryScenes().back();
}

// The first child of `parent` that has children of its own (else the first).
QModelIndex BranchBelow(QTreeView* tree, const QModelIndex& parent) {
  QAbstractItemModel* model = tree->model();
  for (int row = 0; row < model->rowCount(parent); ++row) {
    if (model->hasChildren(model->index(row, 0, parent))) return model->index(row, 0, parent);
  }
  return model->index(0, 0, parent);
}

// The program's picker over 30,000 categories: "Alle" open, one branch
// opened down to level 4 and a node there selected.
QWidget* CategoryPicker30000(hammerlook::Application& app) {
  hammerlook::TFrmSelectCategory* picker = app.window().categories()->Dialog();
  QTreeView* tree = picker->tree();
  QModelIndex node = tree->model()->index(0, 0);
  for (int level = 1; level <= 3; ++level) {
    node = BranchBelow(tree, node);
    // The view fetches a node's children when it lays out; the next level
    // is looked for at once.
    if (tree->model()->canFetchMore(node)) tree->model()->fetchMore(node);
    tree->expand(node);
  }
  const QModelIndex chosen = tree->model()->index(0, 0, node);
  tree->setCurrentIndex(chosen);
  tree->scrollTo(chosen, QAbstractItemView::PositionAtCenter);
  picker->show();
  Settle();
  return picker;
}


// A download whose first call the fake holds back: the controls are off.
QWidget* CategoryPickerDownloading(hammerlook::Application& app) {
  SceneMarket()->Control("clear-faults\ndelay 5000");
  CategoryScene& scene = NewCategoryScene(app);
  scene.picker->show();
  scene.controller->Refresh();
  Settle();
  return scene.picker.get();
}

// A download to its end: the message of success over the refreshed picker.
QWidget* CategoryDownloadDone(hammerlook::Application& app) {
  SceneMarket()->Control("clear-faults\ncategories size=300 depth=4 top=12");
  CategoryScene& scene = NewCategoryScene(app);
  scene.picker->show();
  scene.controller->Refresh();
  SettleUntil([&] { return scene.controller->ControlsEnabled(); });
  return scene.dialogs->shown;
}

// The question before a template is deleted.
QWidget* TemplateDeleteQuestion(hammerlook::Application& app) {
  ShownDialogs dialogs(app.window());
  const hammerlook::DeleteTemplatesQuestion question = hammerlook::DeleteQuestion(1, "Goldmark 1873");
  dialogs.Message(plat::MessageKind::Confirmation, question.title, question.text, plat::MessageButtons::YesNo);
  return dialogs.shown;
}

QWidget* SearchFormEmpty(hammerlook::Application& app) { return MainOnTab(app, 0); }

// The form's check on a postal code without a radius, as its dialog shows it.
QWidget* SearchFormErrorPlz(hammerlook::Application& app) {
  MainOnTab(app, 0);
  hammerlook::SearchFormModel& form = app.window().search()->form();
  form.Edit(hammerlook::FormText::SearchText, "Fahrrad");
  form.Edit(hammerlook::FormText::PostalCode, "10115");
  app.window().search()->widget()->Load();
  const auto error = form.Validate(plat::ProcessClock().NowLocal());
  ShownDialogs dialogs(app.window());
  dialogs.Message(plat::MessageKind::Error, error->title, error->text, plat::MessageButtons::Ok);
  return dialogs.shown;
}

QWidget* MarketplaceError18(hammerlook::Application& app) {
  market::TKIVOError error;
  error.EType = 2;
  error.ECode = "18";
  error.EStr = "EBAY Error : Invalid postal code";
  ShownDialogs dialogs(app.window());
  dialogs.Message(plat::MessageKind::Error, hammerlook::FindingErrorText(error, "FindItemsAdvanced"), "",
                  plat::MessageButtons::Ok);
  return dialogs.shown;
}

// A search for "fixture 250" against the fake, its pictures fetched, rows tall.
QWidget* Results250Pictures(hammerlook::Application& app) {
  MainOnTab(app, 0);
  hammerlook::SearchPage& search = *app.window().search();
  search.form().Clear({});
  search.form().Edit(hammerlook::FormText::SearchText, "fixture 250");
  search.widget()->Load();
  hammerlook::MainController& frame = app.lifecycle().frame();
  frame.SetChecked(hammerlook::ActionId::ActDownloadPictures, true);
  frame.SetChecked(hammerlook::ActionId::ActSwitchRowHeight, true);
  search.OnAction(hammerlook::ActionId::ActSearch, false, {});
  SettleUntil([&] { return frame.State().FEnabled && !frame.State().progress_visible; });
  return &app.window();
}

// Ended, refreshed sales over the last three weeks, in "EUR" without a stale
// row and in "USD" with one never refreshed after its end; once per run.
void AddStatisticsRows() {
  static bool added = false;
  if (added) return;
  added = true;
  const double today = std::trunc(plat::ProcessClock().NowLocal());
  nimbra::TNIMBRAQuery insert;
  insert.SetDatabaseName("Hammerlook");
  insert.SetSQL("INSERT INTO Watcher (Id, ItemId, Title, EndTime, BidCount, CurrentPrice, ShippingCost, Currency, "
                "DatRefresh) VALUES (:Id, :ItemId, :Title, :EndTime, :Bids, :Price, :Shipping, :Currency, :Refresh)");
  for (int i = 0; i < 24; ++i) {
    const double end = today - 21 + i * 0.83 + 0.4;
    const bool stale = i == 19;  // a "USD" row
    insert.ParamByName("Id").SetAsString(hammerlook::NewGuidString());
    insert.ParamByName("ItemId").SetAsString(std::to_string(300000000100LL + i));
    insert.ParamByName("Title").SetAsString("Taschenuhr " + std::to_string(i + 1));
    insert.ParamByName("EndTime").SetAsDateTime(end);
    insert.ParamByName("Bids").SetAsInteger(i % 5 == 4 ? 0 : 1 + i % 7);
    insert.ParamByName("Price").SetAsFloat(40 + (i * 37) % 55 + (i % 3) * 0.5);
    insert.ParamByName("Shipping").SetAsFloat(i % 2 == 0 ? 4.9 : 6.0);
    insert.ParamByName("Currency").SetAsString(i % 4 == 3 ? "USD" : "EUR");
    insert.ParamByName("Refresh").SetAsDateTime(stale ? end - 1 : end + 0.2);
    insert.ExecSQL();
  }
}

// The statistics window over all folders, in the given currency.
QWidget* Statistics(hammerlook::Application& app, const char* currency) {
  MainOnTab(app, 2);
  AddStatisticsRows();
  // The source lives as long as the window, which the main window owns:
  // both go before the database closes.
  auto* source = new hammerlook::DbStatisticsSource;
  static plat::GermanLocale locale;
  auto* window = new hammerlook::TFrmStatistik({*source, app.lifecycle().ports().ui, plat::ProcessClock(), locale,
                                                app.lifecycle().ports().shell, app.lifecycle().IniFileName()},
                                               app.lifecycle().frame().WatcherTree(), &app.window());
  QObject::connect(window, &QObject::destroyed, [source] { delete source; });
  window->SelectNode(0);
  window->CbxCurrency()->setCurrentText(QString::fromUtf8(currency));
  window->ChkIncludeShippingCost()->setChecked(true);
  window->resize(900, 560);
  window->show();
  Settle();
  return window;
}

// Opens nothing: a scene answers Yes to the question, which would mail.
class NoShell final : public plat::Shell {
 public:
  void OpenUrl(const std::string&) override {}
  void OpenFile(const std::string&) override {}
  void OpenHelp(int) override {}
};

// The manual check's question for a newer published version.
QWidget* UpdateNewer(hammerlook::Application& app) {
  ShownDialogs dialogs(app.window());
  NoShell shell;
  plat::GermanLocale locale;
  hammerlook::TvlmUpdateCheck check({dialogs, shell, app.lifecycle().ports().ui, app.dispatcher(), locale},
                                    {"8.40", hammerlook::kSupportMail});
  fake::PadSettings pad;
  pad.version = "8.5";
  pad.year = "2026";
  pad.month = "12";
  pad.day = "1";
  check.Evaluate(fake::PadDocument(pad), true);
  return dialogs.shown;
}

hammerlook::TDMDB& Database(hammerlook::Application& app) {
  return dynamic_cast<hammerlook::TDMDB&>(*app.lifecycle().database());
}

plat::GridView& ResultsGrid(hammerlook::Application& app) {
  return *app.window().grid(hammerlook::BottomPage::Results);
}

// A search from the form for `text`, the pictures on or off; runs until
// `done` holds.
void FormSearch(hammerlook::Application& app, const std::string& text, bool pictures,
                const std::function<bool()>& done) {
  MainOnTab(app, 0);
  hammerlook::SearchPage& search = *app.window().search();
  search.form().Clear({});
  search.form().Edit(hammerlook::FormText::SearchText, text);
  search.widget()->Load();
  hammerlook::MainController& frame = app.lifecycle().frame();
  frame.SetChecked(hammerlook::ActionId::ActDownloadPictures, pictures);
  search.OnAction(hammerlook::ActionId::ActSearch, false, {});
  SettleUntil(done);
}

bool Idle(hammerlook::Application& app) {
  const hammerlook::FrameState& s = app.lifecycle().frame().State();
  return s.FEnabled && !s.progress_visible;
}

// The window with a tool window or dialog painted where it stands: the
// scene shows both as the user sees them. The dialog is closed.
QWidget* Composite(hammerlook::Application& app, QWidget& dialog, QPoint at) {
  dialog.move(app.window().pos() + at);
  Settle();
  QPixmap shot = app.window().grab();
  QPainter painter(&shot);
  painter.drawPixmap(at, dialog.grab());
  painter.setPen(QColor(0x60, 0x60, 0x60));
  painter.drawRect(QRect(at, dialog.size()).adjusted(-1, -1, 0, 0));
  painter.end();
  dialog.close();
  auto* label = new QLabel;
  label->setParent(&app.window(), Qt::Window);
  label->setPixmap(shot);
  label->resize(shot.size());
  return label;
}

// Every control the search sends: a time range, postal code and radius, a
// seller, a third-level category and a watch folder.
QWidget* SearchFormFilled(hammerlook::Application& app) {
  MainOnTab(app, 0);
  hammerlook::SearchPage& search = *app.window().search();
  hammerlook::TSearch s;
  s.Query = "Taschenuhr -(quarz,replik) silber";
  s.Plattform = "EBAY-DE";
  s.MinPrice = 25;
  s.MaxPrice = 480.5;
  s.InDescription = true;
  s.EndDate = hammerlook::kEndDateTimeRange;
  s.EndTimeFrom = std::floor(plat::ProcessClock().NowLocal()) + 1 + 8.0 / 24;
  s.EndTimeTo = s.EndTimeFrom + 6 + 12.0 / 24;
  s.PostalCode = "10115";
  s.MaxDistance = 50;
  s.Seller = "uhrenhaus_berlin";
  s.CategoryId = "3937";
  s.WatcherCatId = "{6F9619FF-8B86-D011-B42D-00C04FC964FF}";
  hammerlook::SearchFormLookups lookups;
  lookups.category_name = [](int32_t) -> std::optional<std::string> { return "Taschenuhren"; };
  lookups.watcher_folder_name = [](const std::string&) -> std::string { return "Uhren"; };
  search.form().SearchToForm(s, lookups);
  search.widget()->Load();
  // The whole form in view, down to the watch folder.
  if (QSplitter* split = PagesSplitter(app)) split->setSizes({420, 200});
  return &app.window();
}

// Answers the program's next question box with Yes once its loop runs.
void AnswerNextQuestionYes() {
  auto* timer = new QTimer;
  timer->setInterval(50);
  QObject::connect(timer, &QTimer::timeout, timer, [timer] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    QAbstractButton* yes = box ? box->button(QMessageBox::Yes) : nullptr;
    if (yes == nullptr) return;
    yes->click();
    timer->deleteLater();
  });
  timer->start();
}

// The busy state while page 2 of "fixture 1500" is delayed (the large
// result's question answered Yes).
QWidget* SearchProgress(hammerlook::Application& app) {
  if (QSplitter* split = PagesSplitter(app)) split->setSizes({250, 370});
  SceneMarket()->Control("delay 1 times=1\ndelay 30000");
  AnswerNextQuestionYes();
  hammerlook::MainController& frame = app.lifecycle().frame();
  FormSearch(app, "fixture 1500", false, [&] { return frame.State().progress_visible && frame.State().progress_position > 0; });
  return &app.window();
}

void CancelSearch(hammerlook::Application& app) {
  if (auto* run = app.window().search()->run()) run->ActCancelSearchExecute();
  SceneMarket()->Control("clear-faults");
  SettleUntil([&] { return Idle(app); });
}

QWidget* SearchLargeQuestion(hammerlook::Application& app) {
  CancelSearch(app);
  ShownDialogs dialogs(app.window());
  dialogs.Message(plat::MessageKind::Confirmation, hammerlook::kLargeResultTitle, hammerlook::LargeResultText(1000),
                  plat::MessageButtons::YesNo);
  return dialogs.shown;
}

// Eight rows, one per look: recent (yellow), ending within a day (red),
// bids on a buy-it-now offer (its price struck out).
QWidget* ResultsStyles(hammerlook::Application& app) {
  CancelSearch(app);
  hammerlook::TDMDB& db = Database(app);
  db.ClearResults();
  const plat::TDateTime now = plat::ProcessClock().NowLocal();
  for (int look = 0; look < 8; ++look) {
    const bool recent = look & 1, ending = look & 2, crossed = look & 4;
    static const char* const kTitles[] = {"Normal", "Neu eingestellt", "Endet bald", "Neu, endet bald",
                                          "Sofortkauf mit Geboten", "Neu, Sofortkauf mit Geboten",
                                          "Endet bald, Sofortkauf mit Geboten", "Alle drei"};
    plat::TDataSet& r = db.QryResults;
    r.Append();
    r.FieldByName("ItemId").SetAsString(std::to_string(110000000001 + look));
    r.FieldByName("Title").SetAsString(kTitles[look]);
    r.FieldByName("EndTime").SetAsDateTime(now + (ending ? 0.1 + look * 0.05 : 2.5 + look * 0.3));
    r.FieldByName("RecentListing").SetAsBoolean(recent);
    r.FieldByName("BuyItNowPrice").SetAsFloat(49.0 + look);
    r.FieldByName("CurrentPrice").SetAsFloat(12.5 + look);
    r.FieldByName("BidCount").SetAsInteger(crossed ? 3 : 0);
    r.FieldByName("ShippingCost").SetAsFloat(4.9);
    r.FieldByName("Gesamt").SetAsFloat(hammerlook::TotalPrice(49.0 + look, 12.5 + look, crossed ? 3 : 0, 4.9));
    r.FieldByName("Currency").SetAsString("EUR");
    r.FieldByName("Category").SetAsString("Taschenuhren");
    r.Post();
  }
  app.lifecycle().frame().SetChecked(hammerlook::ActionId::ActSwitchRowHeight, false);
  MainOnTab(app, 0);
  ResultsGrid(app).Refresh();
  return &app.window();
}

// Three templates searched together; the tree shows one node per template
// with rows, the second template's node selected.
QWidget* ResultsThreeTemplates(hammerlook::Application& app) {
  hammerlook::TDMDB& db = Database(app);
  std::vector<std::string> ids;
  for (const char* query : {"fixture count 12", "fixture count 0", "fixture count 7"}) {
    hammerlook::TSearch s;
    s.Query = query;
    s.Plattform = "EBAY-DE";
    db.QryTemplates.Append();
    hammerlook::SearchToTemplate(s, db.QryTemplates);
    ids.push_back(db.QryTemplates.FieldByName("Id").AsString());
    db.QryTemplates.Post();
  }
  app.window().search()->OnAction(hammerlook::ActionId::ActSearchSelected, false, ids);
  SettleUntil([&] { return Idle(app); });
  MainOnTab(app, 0);
  auto* tree = app.window().findChild<QTreeWidget*>("TreeResults");
  if (tree && tree->topLevelItem(0) && tree->topLevelItem(0)->childCount() > 1) {
    tree->setCurrentItem(tree->topLevelItem(0)->child(1));
  }
  Settle();
  return &app.window();
}

// "fixture 250" grouped by category, the filter row with a criterion, the
// criteria line and the footer.
QWidget* ResultsGroupedFiltered(hammerlook::Application& app) {
  FormSearch(app, "fixture 250", false, [&] { return Idle(app); });
  plat::GridView& grid = ResultsGrid(app);
  hammerlook::MainController& frame = app.lifecycle().frame();
  frame.SetChecked(hammerlook::ActionId::ActSwitchRowHeight, false);
  frame.SetChecked(hammerlook::ActionId::ActFilterRowResult, true);
  frame.SetChecked(hammerlook::ActionId::ActGroupPanelResults, true);
  grid.SetFilterRowShown(true);
  grid.SetGroupByBoxShown(true);
  grid.GroupBy(grid.ColumnOfField("Category"));
  grid.SetFilterEntry(grid.ColumnOfField("Title"), "Artikel 1");
  Settle();
  return &app.window();
}

void ResetResultsGrid(hammerlook::Application& app) {
  plat::GridView& grid = ResultsGrid(app);
  for (int column : grid.GroupedColumns()) grid.Ungroup(column);
  for (int c = 0; c < grid.ColumnCount(); ++c) grid.SetFilterEntry(c, "");
  grid.SetGroupByBoxShown(false);
  grid.SetFilterRowShown(false);
  hammerlook::MainController& frame = app.lifecycle().frame();
  frame.SetChecked(hammerlook::ActionId::ActFilterRowResult, false);
  frame.SetChecked(hammerlook::ActionId::ActGroupPanelResults, false);
}

QWidget* ResultsFieldChooser(hammerlook::Application& app) {
  ResetResultsGrid(app);
  plat::GridView& grid = ResultsGrid(app);
  grid.SetColumnChooserShown(true);
  auto* chooser = grid.findChild<QDialog*>("ColumnChooser");
  const QPoint at = grid.mapTo(&app.window(), QPoint(grid.width() - 240, 40));
  return Composite(app, *chooser, at);
}

// "Preis ist größer als 10 ODER Artikelbezeichnung beinhaltet 'Rad'".
QWidget* ResultsFilterBuilder(hammerlook::Application& app) {
  plat::GridView& grid = ResultsGrid(app);
  plat::GridFilterTree filter;
  filter.Root().group = plat::FilterGroupKind::Or;
  plat::FilterNode price, title;
  price.condition = {grid.ColumnOfField("CurrentPrice"), plat::FilterOperator::Greater, {"10"}};
  title.condition = {grid.ColumnOfField("Title"), plat::FilterOperator::Contains, {"Rad"}};
  filter.Root().children = {price, title};
  grid.SetBuilderFilter(filter);
  grid.ShowFilterBuilder();
  plat::GridFilterBuilder* builder = grid.FilterBuilder();
  builder->SelectPath({1});
  Settle();
  const QPoint at(140, 130);
  QWidget* shot = Composite(app, *builder, at);
  grid.SetBuilderFilter({});
  return shot;
}

// The "Bilder" bar mid-download: the first 15 pictures arrive, the rest stall.
QWidget* PicturesProgress(hammerlook::Application& app) {
  SceneMarket()->Control("delay 1 on=/gallery times=15\ndelay 30000 on=/gallery");
  hammerlook::MainController& frame = app.lifecycle().frame();
  frame.SetChecked(hammerlook::ActionId::ActSwitchRowHeight, true);
  FormSearch(app, "fixture 250", true, [&] {
    return frame.State().FEnabled && frame.State().progress_visible && frame.State().progress_position >= 10;
  });
  ResultsGrid(app).table()->scrollToTop();
  return &app.window();
}
// The watch list's query, open; a watched article added to it.
hammerlook::TDMDB& WatchList(hammerlook::Application& app) {
  auto& db = dynamic_cast<hammerlook::TDMDB&>(*app.lifecycle().database());
  if (!db.QryWatcher.Active()) db.QryWatcher.Open();
  return db;
}

void AddWatched(hammerlook::TDMDB& db, const std::string& item_id) {
  if (db.QryWatcher.Locate("ItemId", plat::Variant(item_id), {})) return;
  db.QryWatcher.Append();
  db.QryWatcher.FieldByName("ItemId").SetAsString(item_id);
  db.QryWatcher.Post();
}

// The detail page of a watched article, refreshed first when asked.
QWidget* WatchedDetails(hammerlook::Application& app, const std::string& item_id, bool refreshed) {
  MainOnTab(app, 2);
  hammerlook::MainController& frame = app.lifecycle().frame();
  SettleUntil([&] { return frame.State().FEnabled; });
  hammerlook::TDMDB& db = WatchList(app);
  AddWatched(db, item_id);
  hammerlook::WatchPage& watch = *app.window().watch();
  if (refreshed) {
    if (!db.QryWatcher.Locate("ItemId", plat::Variant(item_id), {})) return nullptr;
    watch.refresh()->ActRefreshAuctionsWatcherExecute(hammerlook::RefreshAction::Marked, {db.QryWatcher.Bookmark()});
    SettleUntil([&] { return frame.State().FEnabled; });
  }
  if (!db.QryWatcher.Locate("ItemId", plat::Variant(item_id), {})) return nullptr;
  watch.ShowWatcherDetails();
  frame.ShowArticleDetails();
  const std::string picture = db.QryWatcher.FieldByName("GalleryUrl").AsString();
  SettleUntil([&] { return picture.empty() || app.window().detailBrowser()->PictureLoaded(picture); });
  return &app.window();
}

// An article added by its number, the input box answered as a user would,
// to the watch list whose third row was chosen: the grid highlights one
// row, the one the detail page shows.
QWidget* WatchAddedByNumber(hammerlook::Application& app) {
  MainOnTab(app, 2);
  hammerlook::MainController& frame = app.lifecycle().frame();
  SettleUntil([&] { return frame.State().FEnabled; });
  frame.ShowArticleDetails();
  QTableView* table = app.window().grid(hammerlook::BottomPage::Watcher)->table();
  if (table->model()->rowCount() > 2) table->setCurrentIndex(table->model()->index(2, 0));
  Settle();
  auto* answer = new QTimer(&app.window());
  QObject::connect(answer, &QTimer::timeout, answer, [answer] {
    auto* box = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    answer->stop();
    box->setTextValue(QStringLiteral("990000000105"));
    box->accept();
    answer->deleteLater();
  });
  answer->start(10);
  app.window().action(hammerlook::ActionId::ActAddByItemId)->trigger();
  Settle();
  return &app.window();
}

// A refresh of five articles, its second call held back by the fake.
QWidget* RefreshUnderWay(hammerlook::Application& app, fake::FakeMarketplace& market) {
  MainOnTab(app, 2);
  hammerlook::MainController& frame = app.lifecycle().frame();
  SettleUntil([&] { return frame.State().FEnabled; });
  hammerlook::TDMDB& db = WatchList(app);
  std::vector<plat::TBookmark> rows;
  for (const char* item : {"990000000102", "990000000103", "990000000104", "990000000106", "990000000107"}) {
    AddWatched(db, item);
    rows.push_back(db.QryWatcher.Bookmark());
  }
  // The first Trading call goes through, the second waits: a picture
  // request of an earlier scene must not take the delay.
  const std::string trading(fake::FakeMarketplace::kTradingPath);
  market.Control("delay 0 on=" + trading + "\ndelay 4000 on=" + trading);
  app.window().watch()->refresh()->ActRefreshAuctionsWatcherExecute(hammerlook::RefreshAction::Marked, rows);
  if (!SettleUntil([&] { return frame.State().FStatusBarText == "Artikel 2 von 5 wird aktualisiert"; })) return nullptr;
  return &app.window();
}

// Each scene starts where the window started: the search tab with its form,
// the pages split as they were, the watch list on "Alle", so nothing a scene
// showed shows in the next.
void StartScene(hammerlook::Application& app, const QList<int>& split_sizes) {
  MainOnTab(app, 0);
  app.window().action(hammerlook::ActionId::ActShowSearchForm)->trigger();
  if (QSplitter* split = PagesSplitter(app)) split->setSizes(split_sizes);
  auto* watch_folders = app.window().findChild<hammerlook::FolderTreeWidget*>("TreeWatcherCat");
  watch_folders->setCurrentItem(watch_folders->topLevelItem(0));
  Settle();
}

}  // namespace

const std::vector<Scene>& Scenes() {
  static const std::vector<Scene> scenes = {
      {"main-tab0-search", [](hammerlook::Application& a) { return MainOnTab(a, 0); }},
      {"main-tab1-templates", [](hammerlook::Application& a) { return MainOnTab(a, 1); }},
      {"main-tab2-watchlist", [](hammerlook::Application& a) { return MainOnTab(a, 2); }},
      {"ribbon-tablet", TabletRibbon},
      {"info-page0-info", [](hammerlook::Application& a) { return InfoPage(a, 0); }},
      {"info-page1-options", [](hammerlook::Application& a) { return InfoPage(a, 1); }},
      {"info-page2-backup", [](hammerlook::Application& a) { return InfoPage(a, 2); }},
      {"main-tab1-template-folders", [](hammerlook::Application& a) { return FoldersOnTab(a, 1); }},
      {"main-tab2-watch-folders", [](hammerlook::Application& a) { return FoldersOnTab(a, 2); }},
      {"db-upgrade-warning", UpgradeWarning},
      {"db-sibling-tool", SiblingToolRunning},
      {"backup-done", BackupDone},
      {"backup-incomplete", BackupIncomplete},
      {"backup-no-folder", BackupNoFolder},
      {"search-form-empty", SearchFormEmpty},
      {"search-form-error-plz", SearchFormErrorPlz},
      {"marketplace-error-18", MarketplaceError18},
      {"results-250-pictures", Results250Pictures},
      {"templates-grid", TemplatesGrid},
      {"template-save-dialog", [](hammerlook::Application& a) { return TemplateSaveDialog(a, false); }},
      {"template-save-changed-dialog", [](hammerlook::Application& a) { return TemplateSaveDialog(a, true); }},
      {"search-assistant",
       [](hammerlook::Application& a) { return SearchAssistant(a, "Kinder* -buch (rad,wagen) \"VW Käfer\""); }},
      {"search-assistant-empty", [](hammerlook::Application& a) { return SearchAssistant(a, ""); }},
      {"template-delete-question", TemplateDeleteQuestion},
      {"category-picker-30000", CategoryPicker30000},
      {"category-picker-downloading", CategoryPickerDownloading},
      {"category-download-done", CategoryDownloadDone},
      {"watch-tab-styles", WatchTabStyles},
      {"watch-select-cat", SelectWatcherCat},
      {"watch-folder-editing", WatchFolderEditing},
      {"statistics-chart", [](hammerlook::Application& a) { return Statistics(a, "EUR"); }},
      {"statistics-note", [](hammerlook::Application& a) { return Statistics(a, "USD"); }},
      {"update-newer-version", UpdateNewer},
      {"search-form-filled", SearchFormFilled},
      {"search-progress", SearchProgress},
      {"search-large-question", SearchLargeQuestion},
      {"results-styles", ResultsStyles},
      {"results-three-templates", ResultsThreeTemplates},
      {"results-grouped-filtered", ResultsGroupedFiltered},
      {"results-field-chooser", ResultsFieldChooser},
      {"results-filter-builder", ResultsFilterBuilder},
      {"pictures-progress", PicturesProgress},
      {"detail-refreshed-auction",
       [](hammerlook::Application& a) { return WatchedDetails(a, "990000000101", true); }},
      {"detail-never-refreshed", [](hammerlook::Application& a) { return WatchedDetails(a, "123456789012", false); }},
      {"watch-added-by-number", WatchAddedByNumber},
      // Last: the window closes with the refresh still running.
      {"refresh-under-way", [](hammerlook::Application& a) { return RefreshUnderWay(a, *SceneMarket()); }},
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
  tools::LayProgramFiles(root + "/prog/");
  std::filesystem::create_directories(out_folder);

  SeedDatabase(root + "/data/" + hammerlook::kMakerFolder + "/" + hammerlook::kApplicationTitle + "/");

  int failures = 0;
  market::StartMarketplaceClient();
  fake::FakeMarketplace market;
  market.Start();
  market.Control("clock " + hammerlook::UtcTimeText(plat::NowUtc()));  // listings running now
  SceneMarket() = &market;
  {
    hammerlook::Application app(root + "/prog/", root + "/prog/hammerlook");
    app.SetMarketplaceAddresses({market.TradingUrl(), market.FindingUrl(), market.PictureServiceUrl(),
                                 market.BaseUrl() + std::string(fake::kPadPath)});
    if (!app.Create()) return 1;
    app.window().resize(1200, 760);
    app.window().show();
    Settle();
    const QList<int> split_sizes = PagesSplitter(app) ? PagesSplitter(app)->sizes() : QList<int>();
    for (const Scene& scene : Scenes()) {
      if (!names.empty() && std::find(names.begin(), names.end(), scene.name) == names.end()) {
        continue;
      }
      StartScene(app, split_sizes);
      QWidget* widget = scene.prepare(app);
      if (widget == nullptr) {
        std::fprintf(stderr, "screenshot: scene %s could not be set up\n", scene.name.c_str());
        ++failures;
        continue;
      }
      SettleUntilExposed(widget);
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
    CategoryScenes().clear();
    app.window().close();
  }
  std::filesystem::remove_all(root);
  return failures;
}

}  // namespace screenshot
