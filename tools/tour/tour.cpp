/*
 * Drives the real application through one scripted session, using key presses, clicks and actions,
 * and photographs it on the way. The steps run in a fixed order and build on each other: folders
 * made early receive the saved articles, and the growing article count is what later waits compare
 * against. Each step starts something, then waits for a visible or stored result before the next
 * begins. Modal windows are answered by a watcher whose answers are queued before the action that
 * opens them. The fake is steered by control scripts and its recording is read back to count
 * calls. What the steps learn is gathered in a TourRecord for the checks that follow.
 */
#include "tools/tour/tour.h"

#include <QAbstractButton>
#include <QAction>
#include <QPushButton>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QtCharts/QLineSeries>
#include <algorithm>
#include <filesystem>

#include "app/core/backup_rules.h"
#include "app/core/maker.h"
#include "app/data/dm_database.h"
#include "app/qt/application.h"
#include "app/qt/detail_browser.h"
#include "app/qt/folder_tree_widget.h"
#include "app/qt/frm_info.h"
#include "app/qt/frm_select_cat.h"
#include "app/qt/frm_statistik.h"
#include "app/qt/ribbon_bar.h"
#include "app/qt/watch_page.h"
#include "engine/components/nimbra_query.h"
#include "platform/rtl/clock.h"
#include "platform/ui/qt/grid_view.h"
#include "tools/fake-marketplace/fake_marketplace.h"
#include "tools/tour/fake_process.h"
#include "tools/tour/modal_watcher.h"
#include "tools/tour/tour_context.h"

namespace tour {
namespace {

using hammerlook::ActionId;
using hammerlook::BottomPage;

constexpr const char* kKeywords = "fixture tour";
constexpr int kTourHits = 12;
// Start looks for each of these names with .dat added in the settings folder.
constexpr const char* kTables[] = {"Templates", "TemplatesCat", "Watcher", "WatcherCat",
                                   "Descr",     "WatcherArchive", "DescrArchive"};
// Ended fixture articles: two added by number, two from the mail.
constexpr const char* kByNumber[] = {"990000000121", "990000000122"};
constexpr const char* kByMail[] = {"990000000123", "990000000124"};

// Fetches the whole recording anew on each call, so the number covers earlier steps too and not
// just the calls since the last look.
size_t CountRequests(FakeProcess& fake, const std::function<bool(const LoggedRequest&)>& which) {
  const std::vector<LoggedRequest> requests = fake.Requests();
  return static_cast<size_t>(std::count_if(requests.begin(), requests.end(), which));
}

bool IsPadFetch(const LoggedRequest& r) { return r.method == "GET" && r.path == fake::kPadPath; }
bool IsGetItem(const LoggedRequest& r) { return r.callName == "GetItem"; }
bool IsSettingsDialog(QWidget& w) {
  return qobject_cast<hammerlook::TFrmInfo*>(&w) != nullptr && w.windowTitle() == QStringLiteral("Info/Einstellungen");
}

// One session from start to close. The helpers in the first half wrap lookups in the window, the
// trees and the grids; a failed lookup mostly ends the tour through Fail, which does not return,
// so the code after it may use the result without a check.
class Driver {
 public:
  Driver(TourContext& context, FakeProcess& fake, const TourFolders& folders, testkit::FakeShell& shell)
      : context_(context), fake_(fake), folders_(folders), shell_(shell), watcher_([&](const std::string& what) {
          context_.Fail(what);
        }) {
    // The context keeps a bare pointer to the watcher, so the destructor withdraws it before
    // watcher_ is destroyed.
    context_.SetWatcher(&watcher_);
  }
  ~Driver() { context_.SetWatcher(nullptr); }

  // The order is part of the test. The article count goes 3 and 5 in Save, then 6, 7 and 9 in Add,
  // and Refresh expects one call for each of the nine. Close destroys the application, so nothing
  // that uses the window may come after it.
  TourRecord Run() {
    record_.started = plat::Now();
    Start();
    Search();
    Folders();
    Save();
    Add();
    Refresh();
    Details();
    Statistics();
    UpdateCheck();
    Backup();
    Close();
    return record_;
  }

 private:
  // ---- the window -------------------------------------------------------
  hammerlook::TFrmMain& Window() { return app_->window(); }
  // Like Window, this reaches through app_ and is valid only between Start and the reset in Close.
  const hammerlook::FrameState& Frame() { return app_->lifecycle().frame().State(); }
  // Both signs are needed for a step to count as finished: the frame enabled again and no progress
  // display left.
  bool Idle() { return Frame().FEnabled && !Frame().progress_visible; }
  void Trigger(ActionId id) {
    QAction* action = Window().action(id);
    // Triggering a disabled action does nothing and says nothing; without this check the step
    // would fail later in a wait that does not name the cause.
    if (!action->isEnabled()) context_.Fail(std::string("the action \"") + hammerlook::Action(id).caption + "\" is disabled");
    action->trigger();
  }
  // A shortcut reaches its action only in the active window; a closed
  // modal window leaves none active for a moment.
  void Key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    Window().activateWindow();
    context_.WaitUntil("the main window active", [&] { return Window().isActiveWindow(); });
    QTest::keyClick(&Window(), static_cast<Qt::Key>(key), modifiers);
  }
  void OnTab(int tab) {
    if (!Window().ribbon()->setCurrentTab(tab)) context_.Fail("the ribbon has no tab " + std::to_string(tab));
    QApplication::processEvents();
  }
  hammerlook::FolderTreeWidget& WatchTree() {
    auto* tree = Window().findChild<hammerlook::FolderTreeWidget*>("TreeWatcherCat");
    if (tree == nullptr) context_.Fail("the window has no TreeWatcherCat");
    return *tree;
  }
  // Searches every level for the exact caption and takes the first match, so the tour's folder
  // names must be unique in the tree. Null when there is none.
  QTreeWidgetItem* FolderItem(QTreeWidget& tree, const char* name) {
    const auto found = tree.findItems(QString::fromUtf8(name), Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.front();
  }
  void SelectFolder(const char* name) {
    QTreeWidgetItem* item = FolderItem(WatchTree(), name);
    if (item == nullptr) context_.Fail(std::string("the watch tree has no folder \"") + name + "\"");
    WatchTree().setCurrentItem(item);
    QApplication::processEvents();
  }
  // Looks in the frame's tree model, while FolderItem looks in the widget. A new folder has to
  // turn up in both before the tour goes on.
  bool HasFolder(const char* name) {
    for (const auto& node : app_->lifecycle().frame().WatcherTree().Nodes()) {
      if (node.item.Txt == name) return true;
    }
    return false;
  }
  std::string FolderId(const char* name) {
    for (const auto& node : app_->lifecycle().frame().WatcherTree().Nodes()) {
      if (node.item.Txt == name) return node.item.ID;
    }
    // No return follows, because Fail does not come back.
    context_.Fail(std::string("the watch tree model has no folder \"") + name + "\"");
  }
  // Counts in the database and not in the grid, so the number does not depend on which folder is
  // selected.
  int WatchedCount() {
    nimbra::TNIMBRAQuery query;
    query.SetDatabaseName("Hammerlook");
    query.SetSQL("SELECT COUNT(*) AS N FROM Watcher");
    query.Open();
    return query.FieldByName("N").AsInteger();
  }

  // ---- the results grid -------------------------------------------------
  plat::GridView& Grid(BottomPage page) { return *Window().grid(page); }
  int Rows(BottomPage page) { return Grid(page).table()->model()->rowCount(); }
  std::string ItemIdAt(BottomPage page, int row) {
    plat::GridView& grid = Grid(page);
    const int column = grid.ColumnOfField("ItemId");
    if (column < 0) context_.Fail("the grid has no ItemId column");
    return grid.table()->model()->index(row, column).data().toString().toStdString();
  }
  int PicturesShown() {
    plat::GridView& grid = Grid(BottomPage::Results);
    const int column = grid.ColumnOfField("Picture");
    if (column < 0) context_.Fail("the results grid has no Picture column");
    int shown = 0;
    for (int row = 0; row < Rows(BottomPage::Results); ++row) {
      // A cell counts once its decoration role holds something; the bool adds 0 or 1.
      shown += grid.table()->model()->index(row, column).data(Qt::DecorationRole).isValid();
    }
    return shown;
  }
  // Selects the rows through the selection model, in this order; their item numbers.
  std::vector<std::string> SelectResults(std::initializer_list<int> rows) {
    QTableView& table = *Grid(BottomPage::Results).table();
    table.clearSelection();
    std::vector<std::string> items;
    for (int row : rows) {
      const QModelIndex index = table.model()->index(row, 0);
      // Select without Clear adds to the selection: after {0, 1, 2} all three rows are selected
      // and row 2 is the current one.
      table.selectionModel()->setCurrentIndex(
          index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
      items.push_back(ItemIdAt(BottomPage::Results, row));
    }
    QApplication::processEvents();
    return items;
  }

  // ---- steps ------------------------------------------------------------
  void Start() {
    context_.BeginStep("01 start");
    // folders_.program already ends in a slash, so the program name is appended directly.
    app_ = std::make_unique<hammerlook::Application>(folders_.program, folders_.program + "hammerlook", std::nullopt,
                                                     &shell_);
    const std::string base = fake_.BaseUrl();
    // Set before Create, so that the start sequence already has the fake's addresses. They are
    // matched by position: trading, finding, picture, PAD.
    app_->SetMarketplaceAddresses({base + std::string(fake::FakeMarketplace::kTradingPath),
                                   base + std::string(fake::FakeMarketplace::kFindingPath),
                                   base + std::string(fake::FakeMarketplace::kPicturePath) + "?" +
                                       std::string(fake::FakeMarketplace::kPictureQuery),
                                   base + std::string(fake::kPadPath)});
    if (!app_->Create()) context_.Fail("the start sequence failed");
    context_.SetMainWindow(&Window());
    Window().resize(1200, 760);
    Window().show();
    Window().activateWindow();
    context_.WaitUntil("the window on tab 0, idle", [&] { return Idle() && Frame().active_tab == 0; });
    for (const char* table : kTables) {
      // The settings folder was fresh, so a table file found here was made by this start.
      if (!std::filesystem::exists(folders_.settings + table + ".dat")) {
        context_.Fail(std::string("the table ") + table + " was not created");
      }
    }
    context_.Shoot(Window(), "start");
    // The search form shows whole at the larger size too.
    Window().resize(1600, 1000);
    context_.Shoot(Window(), "start-1600");
    Window().resize(1200, 760);
  }

  void Search() {
    context_.BeginStep("02 search");
    OnTab(0);
    for (ActionId id : {ActionId::ActDownloadPictures, ActionId::ActSwitchRowHeight}) {
      // Triggering a checkable action flips it, so one that is already on must be left alone.
      if (!Window().action(id)->isChecked()) Trigger(id);
    }
    auto* box = Window().findChild<QComboBox*>("CbxSearchText");
    if (box == nullptr || box->lineEdit() == nullptr) context_.Fail("the search form has no CbxSearchText");
    box->setFocus();
    QTest::keyClicks(box->lineEdit(), QString::fromUtf8(kKeywords));
    Key(Qt::Key_F7);
    context_.WaitUntil("the search's twelve hits",
                       [&] { return Idle() && Rows(BottomPage::Results) == kTourHits; });
    // Twelve rows do not yet mean twelve pictures, so these get a wait of their own before the
    // screenshot.
    context_.WaitUntil("every gallery picture in the grid", [&] { return Idle() && PicturesShown() == kTourHits; });
    Grid(BottomPage::Results).table()->scrollToTop();
    QApplication::processEvents();
    context_.Shoot(Window(), "search");
  }

  // Adds a folder under the selected one and names it in place.
  void AddFolderInPlace(const char* name) {
    Trigger(ActionId::ActAddWatcherCat);
    QLineEdit* editor = nullptr;
    // The predicate sets editor itself, so the pointer is valid once the wait has succeeded.
    context_.WaitUntil("the folder's in-place editor", [&] {
      editor = WatchTree().findChild<QLineEdit*>("FolderNameEditor");
      return editor != nullptr && editor->isVisible();
    });
    // With the whole text selected, the typed name replaces whatever the editor offered.
    editor->selectAll();
    QTest::keyClicks(editor, QString::fromUtf8(name));
    QTest::keyClick(editor, Qt::Key_Return);
    context_.WaitUntil(std::string("the folder \"") + name + "\" stored and in the tree",
                       [&] { return HasFolder(name) && FolderItem(WatchTree(), name) != nullptr; });
  }

  void Folders() {
    context_.BeginStep("03 folders");
    OnTab(2);
    WatchTree().setCurrentItem(WatchTree().topLevelItem(0));
    AddFolderInPlace("Tour A");
    // Selecting "Tour A" first puts "Tour B" below it. Details relies on this nesting.
    SelectFolder("Tour A");
    AddFolderInPlace("Tour B");
    record_.tour_a_id = FolderId("Tour A");
    record_.tour_b_id = FolderId("Tour B");
    WatchTree().expandAll();
    context_.Shoot(Window(), "folders");
  }

  void Save() {
    context_.BeginStep("04 save");
    OnTab(0);
    record_.tour_a_items = SelectResults({0, 1, 2});
    // Queued before the key press: the picker may run its own loop inside that press, and the
    // watcher fails the tour on a window nobody expects.
    watcher_.Expect({.what = "the folder picker \"Kategorie wählen\"",
                     .fits = [](QWidget& w) {
                       return qobject_cast<hammerlook::TFrmSelectCat*>(&w) != nullptr &&
                              w.windowTitle() == QString::fromUtf8("Kategorie wählen");
                     },
                     .ready = [&](QWidget& w) {
                       auto& picker = static_cast<hammerlook::TFrmSelectCat&>(w);
                       // The picker can be on screen before its tree is filled; answering then
                       // would pass a null item to setCurrentItem.
                       return FolderItem(*picker.TreeWidget(), "Tour A") != nullptr;
                     },
                     .answer = [&](QWidget& w) {
                       auto& picker = static_cast<hammerlook::TFrmSelectCat&>(w);
                       picker.TreeWidget()->expandAll();
                       picker.TreeWidget()->setCurrentItem(FolderItem(*picker.TreeWidget(), "Tour A"));
                       context_.Shoot(picker, "save-picker");
                       QMetaObject::invokeMethod(picker.BtnOK(), &QAbstractButton::click, Qt::QueuedConnection);
                     }});
    Key(Qt::Key_F8, Qt::AltModifier);
    // The database began empty, so the three selected results make exactly 3. AllAnswered shows
    // that the picker really came up.
    context_.WaitUntil("three results saved into \"Tour A\"",
                       [&] { return watcher_.AllAnswered() && Idle() && WatchedCount() == 3; });
    OnTab(2);
    SelectFolder("Tour B");
    OnTab(0);
    record_.tour_b_items = SelectResults({3, 4});
    // This shortcut saves into the folder selected in the watch tree. No answer is queued, so a
    // picker appearing here would fail the tour.
    Key(Qt::Key_F8, Qt::ControlModifier);
    context_.WaitUntil("two results saved into \"Tour B\"", [&] { return Idle() && WatchedCount() == 5; });
    OnTab(2);
    context_.Shoot(Window(), "saved");
  }

  // A message box showing `text`: its picture, then `button`.
  void ExpectMessage(const std::string& text, const std::string& picture, const std::string& button) {
    // The lambdas copy the texts, because they run from the watcher's timer after this function
    // has returned.
    watcher_.Expect({.what = "the message \"" + text + "\"",
                     .fits = [text](QWidget& w) { return qobject_cast<QMessageBox*>(&w) != nullptr && WindowShows(w, text); },
                     .ready = {},
                     .answer = [this, picture, button](QWidget& w) {
                       context_.Shoot(w, picture);
                       if (!PressButton(w, button)) context_.Fail("the message has no button \"" + button + "\"");
                     }});
  }

  void ExpectItemNumber(const char* item, bool shoot) {
    watcher_.Expect({.what = std::string("the input box for ") + item,
                     .fits = [](QWidget& w) {
                       return qobject_cast<QInputDialog*>(&w) != nullptr &&
                              w.windowTitle() == QString::fromUtf8("Artikel-Nr. hinzufügen");
                     },
                     .ready = {},
                     .answer = [&, item, shoot](QWidget& w) {
                       QLineEdit* edit = w.findChild<QLineEdit*>();
                       // Replaces any number the box proposes instead of typing behind it.
                       edit->selectAll();
                       QTest::keyClicks(edit, QString::fromUtf8(item));
                       if (shoot) context_.Shoot(w, "add-number");
                       if (!PressButton(w, "OK")) context_.Fail("the input box has no OK button");
                     }});
  }

  void Add() {
    context_.BeginStep("05 add");
    OnTab(2);
    // Read from the tree and not assumed: the articles added below belong to whichever folder is
    // selected now.
    record_.added_folder_id = app_->lifecycle().frame().WatcherTree().SelectedId();
    int expected = WatchedCount();
    for (const char* item : kByNumber) {
      // Compares pointers, which is enough here: item is a copy of the array's own element, so it
      // is true in the first pass alone and one picture is taken.
      ExpectItemNumber(item, item == kByNumber[0]);
      Key(Qt::Key_F6);
      ++expected;
      // The exact count is awaited for each number, 6 and then 7, so the second input box is not
      // opened before the first article is stored.
      context_.WaitUntil(std::string("the article ") + item + " added",
                         [&] { return watcher_.AllAnswered() && WatchedCount() == expected; });
      record_.added_items.push_back(item);
    }
    // The mail as a browser or mail program would put it on the clipboard. Each article number
    // stands in the middle of a link, with another parameter behind it, so the number has to be
    // cut out on both sides.
    const std::string html =
        std::string("<html><body><p>Guten Tag,</p><p>diese Artikel beobachten Sie:</p><ul>") +
        "<li><a href=\"https://cgi.ebay.de/ws/eBayISAPI.dll?ViewItem&amp;item=" + kByMail[0] +
        "&amp;ssPageName=ADME\">Artikel 1</a></li>" +
        "<li><a href=\"https://cgi.ebay.de/ws/eBayISAPI.dll?ViewItem&amp;item=" + kByMail[1] +
        "&amp;ssPageName=ADME\">Artikel 2</a></li></ul></body></html>";
    auto* mime = new QMimeData;
    mime->setHtml(QString::fromStdString(html));
    // The plain text holds no article numbers, so they can only come from the HTML.
    mime->setText(QStringLiteral("Artikel 1\nArtikel 2"));
    // The clipboard takes ownership of mime; it must not be deleted here.
    QApplication::clipboard()->setMimeData(mime);
    ExpectMessage("Es wurden 2 Artikel hinzugefügt.", "add-mail", "OK");
    Trigger(ActionId::ActAddByMail);
    // expected stays at 7 from the loop above, so both articles of the mail together make 9.
    context_.WaitUntil("the two articles of the mail", [&] { return watcher_.AllAnswered() && WatchedCount() == expected + 2; });
    for (const char* item : kByMail) record_.added_items.push_back(item);
  }

  void Refresh() {
    context_.BeginStep("06 refresh");
    OnTab(2);
    WatchTree().setCurrentItem(WatchTree().topLevelItem(0));
    // Taken before the run, as it goes into the status text and the number of calls to wait for.
    const int rows = WatchedCount();
    // The third call is held back until the busy window is shot.
    fake_.Control("delay 1 times=2 on=/ws/api.dll\nhold times=1 on=/ws/api.dll");
    Trigger(ActionId::ActRefreshAuctionsAll);
    // With nine watched articles this reads "Artikel 3 von 9 wird aktualisiert". It must match the
    // status bar to the letter.
    const std::string third = "Artikel 3 von " + std::to_string(rows) + " wird aktualisiert";
    context_.WaitUntil("\"" + third + "\"", [&] { return Frame().FStatusBarText == third; });
    context_.Shoot(Window(), "refresh-busy");
    // Sent only after the picture is taken; the held call would otherwise go on and the busy
    // window could be gone.
    fake_.Control("release");
    context_.WaitUntil("the refresh's end", [&] {
      // The count covers the whole recording and must be equal, so a GetItem call from an earlier
      // step or a repeated one would keep this wait from ending. Idle is tested first, which
      // spares the fake a request on each look during the run.
      return Idle() && CountRequests(fake_, IsGetItem) == static_cast<size_t>(rows);
    });
    QApplication::processEvents();
    // The page shows the row the grid highlights, the one focused before the run.
    const QTableView& table = *Grid(BottomPage::Watcher).table();
    const QModelIndexList highlighted = table.selectionModel()->selectedRows();
    // Three things have to agree: exactly one row is selected, it is the current row, and the
    // detail page holds the same item number.
    if (highlighted.size() != 1 || highlighted.front().row() != table.currentIndex().row() ||
        Window().watch()->details()->CurrentAuctionDetail().ItemId != ItemIdAt(BottomPage::Watcher, highlighted.front().row())) {
      context_.Fail("after the refresh the detail page does not show the highlighted row");
    }
    context_.Shoot(Window(), "refreshed");
  }

  // Returns -1 when the item is not in the grid, which the wait in Details uses to see whether the
  // row has arrived.
  int RowOf(BottomPage page, const std::string& item) {
    for (int row = 0; row < Rows(page); ++row) {
      if (ItemIdAt(page, row) == item) return row;
    }
    return -1;
  }

  // "Tour A" shows its own rows and those of "Tour B" below it.
  void Details() {
    context_.BeginStep("07 details");
    OnTab(2);
    SelectFolder("Tour A");
    const std::string item = record_.tour_a_items.at(0);
    context_.WaitUntil("the row of " + item + " under \"Tour A\"", [&] { return RowOf(BottomPage::Watcher, item) >= 0; });
    Trigger(ActionId::ActShowArticleDetails);
    plat::GridView& grid = Grid(BottomPage::Watcher);
    const int column = grid.ColumnOfField("Title");
    // Falls back to column 1 when the grid has no Title column; a click on any cell of the row
    // would do.
    const QModelIndex cell = grid.table()->model()->index(RowOf(BottomPage::Watcher, item), column < 0 ? 1 : column);
    // The row has to be scrolled into view first, or visualRect would lie outside the viewport and
    // the click would miss it.
    grid.table()->scrollTo(cell);
    QTest::mouseClick(grid.table()->viewport(), Qt::LeftButton, Qt::NoModifier,
                      grid.table()->visualRect(cell).center());
    // The cast to a reference throws when the database is of another type, and the exception ends
    // the tour.
    auto& db = dynamic_cast<hammerlook::TDMDB&>(*app_->lifecycle().database());
    // The click should move the dataset to the clicked row; the picture address is read from that
    // record next.
    if (db.QryWatcher.FieldByName("ItemId").AsString() != item) context_.Fail("the click did not reach the row of " + item);
    const std::string picture = db.QryWatcher.FieldByName("GalleryUrl").AsString();
    if (picture.empty()) context_.Fail("the refreshed article " + item + " has no gallery picture");
    // Needs both the page in front and this article's own picture, so a page still showing another
    // article's picture does not pass.
    context_.WaitUntil("the detail page with its gallery picture", [&] {
      return Frame().top_page == hammerlook::TopPage::ArticleDetails &&
             Window().detailBrowser()->PictureLoaded(picture);
    });
    context_.Shoot(Window(), "details");
  }

  void Statistics() {
    context_.BeginStep("08 statistics");
    OnTab(2);
    WatchTree().setCurrentItem(WatchTree().topLevelItem(0));
    watcher_.Expect({.what = "the statistics window \"Auswertung\"",
                     .fits = [](QWidget& w) {
                       return qobject_cast<hammerlook::TFrmStatistik*>(&w) != nullptr &&
                              w.windowTitle() == QStringLiteral("Auswertung");
                     },
                     .ready = [](QWidget& w) {
                       // The window opens before its chart has to be filled; the answer waits for
                       // the first point so that the count and the picture are not empty.
                       return static_cast<hammerlook::TFrmStatistik&>(w).Series(1)->count() > 0;
                     },
                     .answer = [&](QWidget& w) {
                       auto& window = static_cast<hammerlook::TFrmStatistik&>(w);
                       record_.chart_points = static_cast<int>(window.Series(1)->count());
                       context_.Shoot(window, "statistics");
                       // The window has no button: it closes as Esc closes it.
                       QMetaObject::invokeMethod(&window, &QDialog::reject, Qt::QueuedConnection);
                     }});
    Trigger(ActionId::ActStatistic);
    context_.WaitUntil("the statistics window closed", [&] { return watcher_.AllAnswered() && Idle(); });
  }

  void UpdateCheck() {
    context_.BeginStep("09 update check");
    // Sent before the check starts, since the program reads the PAD document as soon as the action
    // runs.
    fake_.Control("pad 99.9 2026 12 1");
    ExpectMessage("Neue Programmversion verfügbar", "update-question", "Nein");
    Trigger(ActionId::ActCheckUpdate);
    context_.WaitUntil("the question answered \"Nein\"", [&] { return watcher_.AllAnswered() && Idle(); });
    // Counted over the whole recording, so this also fails when an earlier step, such as the
    // start, has already read the document.
    if (CountRequests(fake_, IsPadFetch) != 1) {
      context_.Fail("the manual check did not read the PAD document once");
    }
  }

  void Backup() {
    context_.BeginStep("10 backup");
    // Three answers are queued for two windows, in the order they come up: the settings dialog,
    // the message box over it, and the settings dialog once more when the box has closed.
    watcher_.Expect({.what = "the settings dialog",
                     .fits = IsSettingsDialog,
                     .ready = {},
                     .answer = [&](QWidget& w) {
                       auto& info = static_cast<hammerlook::TFrmInfo&>(w);
                       QTabWidget& pages = *info.pageControl();
                       for (int i = 0; i < pages.count(); ++i) {
                         // Tab captions can carry an ampersand as a shortcut mark, so it is
                         // removed before comparing.
                         if (pages.tabText(i).remove('&') == QStringLiteral("Datensicherung")) pages.setCurrentIndex(i);
                       }
                       auto* folder = info.findChild<QLineEdit*>("EdtBackup");
                       folder->setFocus();
                       // The preset folder is replaced, so the backup goes to the tour's own
                       // folder.
                       folder->selectAll();
                       QTest::keyClicks(folder, QString::fromStdString(folders_.backup));
                       context_.Shoot(info, "backup-settings");
                       if (!PressButton(info, "Daten sichern")) context_.Fail("no button \"Daten sichern\"");
                     }});
    ExpectMessage("Datensicherung abgeschlossen", "backup-done", "OK");
    // The same window object was already answered above. Without again the watcher would leave it
    // alone, and the dialog would stay open.
    watcher_.Expect({.what = "the settings dialog after the backup",
                     .fits = IsSettingsDialog,
                     .ready = {},
                     .answer = [&](QWidget& w) {
                       if (!PressButton(w, "OK")) context_.Fail("the settings dialog has no OK button");
                     },
                     .again = true});
    record_.backup_day = hammerlook::DateOf(plat::Now());
    Trigger(ActionId::ActInfo);
    context_.WaitUntil("the settings dialog closed", [&] { return watcher_.AllAnswered() && !Window().info()->isVisible(); });
  }

  void Close() {
    context_.BeginStep("11 close");
    // Read before the exit, since the frame that holds the selection is destroyed at the end of
    // this step.
    record_.selected_at_close = app_->lifecycle().frame().WatcherTree().SelectedId();
    context_.Shoot(Window(), "close");
    Trigger(ActionId::ActExit);
    context_.WaitUntil("the window closed", [&] { return !Window().isVisible(); });
    // An answer still queued means that an expected window never came up, which would otherwise go
    // unnoticed.
    if (!watcher_.AllAnswered()) context_.Fail("still expected: " + watcher_.Waiting());
    // The context must let go of the window before app_.reset destroys it.
    context_.SetMainWindow(nullptr);
    app_.reset();
    QApplication::processEvents();
  }

  TourContext& context_;
  FakeProcess& fake_;
  const TourFolders& folders_;
  testkit::FakeShell& shell_;
  ModalWatcher watcher_;
  // Declared after watcher_ and so destroyed before it: when a step throws, the application is
  // gone while the watcher still exists.
  std::unique_ptr<hammerlook::Application> app_;
  TourRecord record_;
};

}  // namespace

// The driver lives for this one call and keeps references to all four arguments. The record is
// returned by value and stays usable after the application is gone.
TourRecord RunTour(TourContext& context, FakeProcess& fake, const TourFolders& folders, testkit::FakeShell& shell) {
  Driver driver(context, fake, folders, shell);
  return driver.Run();
}

}  // namespace tour
