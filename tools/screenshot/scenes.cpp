#include "tools/screenshot/scenes.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QTabWidget>
#include <QThread>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <QMessageBox>
#include <QTreeWidget>
#include <set>

#include "app/control/backup_service.h"
#include "app/core/maker.h"
#include "app/qt/application.h"
#include "app/qt/frm_info.h"
#include "app/qt/ribbon_bar.h"
#include "app/data/database_schema.h"
#include "app/data/dm_database.h"
#include "app/core/finding_tables.h"
#include "app/data/dm_ebay.h"
#include "app/qt/folder_tree_widget.h"
#include "app/qt/folder_trees.h"
#include "app/qt/frm_search_assistant.h"
#include "app/qt/frm_select_cat.h"
#include "app/qt/watcher_page.h"
#include "app/qt/search_page.h"
#include "app/qt/detail_browser.h"
#include "app/qt/watch_page.h"
#include "app/control/template_controller.h"
#include "app/control/template_record.h"
#include "marketplace/trading/marketplace_client.h"
#include "tools/fake-marketplace/fake_marketplace.h"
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
  module.QryWatcher.Open();
  AddWatchedArticles(module);
  module.CloseDatabase();
}

void Settle() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// Runs the event loop until `done` holds or 30 s have passed.
void SettleUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 3000 && !done(); ++i) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(10);
  }
  Settle();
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
    db.QryWatcher.Locate("ItemId", plat::Variant(item_id), {});
    watch.refresh()->ActRefreshAuctionsWatcherExecute(hammerlook::RefreshAction::Marked, {db.QryWatcher.Bookmark()});
    SettleUntil([&] { return frame.State().FEnabled; });
  }
  db.QryWatcher.Locate("ItemId", plat::Variant(item_id), {});
  watch.ShowWatcherDetails();
  frame.ShowArticleDetails();
  const std::string picture = db.QryWatcher.FieldByName("GalleryUrl").AsString();
  SettleUntil([&] { return picture.empty() || app.window().detailBrowser()->PictureLoaded(picture); });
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
  market.Control("delay 4000 times=1");
  app.window().watch()->refresh()->ActRefreshAuctionsWatcherExecute(hammerlook::RefreshAction::Marked, rows);
  SettleUntil([&] { return frame.State().FStatusBarText == "Artikel 2 von 5 wird aktualisiert"; });
  return &app.window();
}

fake::FakeMarketplace* scene_market = nullptr;

}  // namespace

const std::vector<Scene>& Scenes() {
  static const std::vector<Scene> scenes = {
      {"main-tab0-search", [](hammerlook::Application& a) { return MainOnTab(a, 0); }},
      {"main-tab1-templates", [](hammerlook::Application& a) { return MainOnTab(a, 1); }},
      {"main-tab2-watchlist", [](hammerlook::Application& a) { return MainOnTab(a, 2); }},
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
      {"watch-tab-styles", WatchTabStyles},
      {"watch-select-cat", SelectWatcherCat},
      {"watch-folder-editing", WatchFolderEditing},
      {"detail-refreshed-auction",
       [](hammerlook::Application& a) { return WatchedDetails(a, "990000000101", true); }},
      {"detail-never-refreshed", [](hammerlook::Application& a) { return WatchedDetails(a, "123456789012", false); }},
      // Last: the window closes with the refresh still running.
      {"refresh-under-way", [](hammerlook::Application& a) { return RefreshUnderWay(a, *scene_market); }},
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
  std::filesystem::copy(HAMMERLOOK_HTML_DETAIL_DIR, root + "/prog/html_detail");
  std::filesystem::create_directories(out_folder);

  SeedDatabase(root + "/data/" + hammerlook::kMakerFolder + "/" + hammerlook::kApplicationTitle + "/");

  int failures = 0;
  market::StartMarketplaceClient();
  fake::FakeMarketplace market;
  market.Start();
  scene_market = &market;
  market.Control("clock " + hammerlook::UtcTimeText(plat::NowUtc()));  // listings running now
  {
    hammerlook::Application app(root + "/prog/", root + "/prog/hammerlook");
    app.SetMarketplaceAddresses({market.TradingUrl(), market.FindingUrl(), market.PictureServiceUrl()});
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
