// The watch tab and the folder trees in the real window on the real data
// module (offscreen): in-place editing and F2, the drag events on a tree,
// the picker and the template chooser plugged into it, the grid's styles
// read back from the model's roles, and the double click.
#include "app/qt/watcher_page.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QDialog>
#include <QDragEnterEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <array>
#include <filesystem>

#include "app/control/app_lifecycle.h"
#include "app/data/data_test_fixture.h"
#include "app/data/dm_database.h"
#include "app/qt/folder_tree_widget.h"
#include "app/qt/folder_trees.h"
#include "app/qt/frm_main.h"
#include "app/qt/frm_select_cat.h"
#include "app/qt/ribbon_bar.h"
#include "app/qt/search_page.h"
#include "platform/ui/qt/grid_view.h"
#include "platform/ui/qt/test_application.h"
#include "testkit/fake_clock.h"
#include "testkit/fake_dialogs.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"

namespace hammerlook {
namespace {

// Each test builds the whole program window over a real database in a temporary folder, sends it
// synthetic Qt events and reads the outcome from the tables, the tree and grid models or the fake
// shell's log. The fixture's constructor lays down the shared state: folders Autos with Busse
// below it, Drucker beside it, one template folder, and one row in each watch folder. Its order
// matters, since the folders must be in the tables before the trees are filled, and the trees
// before the filter runs. The helpers take a page number, 1 for the templates and 2 for the watch
// list.
QApplication& App() { return plat::TestApplication(); }

// A fixed answer keeps the tests independent of which processes happen to run on the machine.
class NoSiblingTool final : public SiblingToolProbe {
 public:
  bool IsSiblingToolRunning() override { return false; }
};

// The real window with the real data module in a fresh user's folders.
class WatcherPageTest : public testing::Test {
 protected:
  WatcherPageTest() : user_(dir_.path()) {
    // Qt needs its application object before the first widget, so this comes ahead of the window.
    App();
    std::filesystem::create_directories(dir_.path() + "/prog");
    ModuleFactory modules = ModuleFactory::Skeletons();
    // Only the database module is replaced by the real one; the others stay as Skeletons supplies
    // them. The dynamic_cast below depends on this: with another kind of module db_ would be null.
    modules.database = [this]() -> std::unique_ptr<DatabaseModule> {
      return std::make_unique<TDMDB>(TDMDBPorts{dialogs_, ui_, clock_, sibling_, categories_});
    };
    app_ = std::make_unique<AppLifecycle>(AppPorts{dialogs_, shell_, ui_, clock_}, std::move(modules),
                                          dir_.path() + "/prog/");
    window_ = std::make_unique<TFrmMain>(*app_, shell_, dir_.path() + "/prog/hammerlook");
    window_->Create();
    db_ = dynamic_cast<TDMDB*>(app_->database());
    // Busse hangs below Autos so that the drag test has a subtree to refuse. The short ids take
    // the place of GUIDs and let the later queries name a folder directly.
    Exec("INSERT INTO WatcherCat (Id, Txt, ParentId) VALUES ('A', 'Autos', NULL);"
         "INSERT INTO WatcherCat (Id, Txt, ParentId) VALUES ('B', 'Busse', 'A');"
         "INSERT INTO WatcherCat (Id, Txt, ParentId) VALUES ('D', 'Drucker', NULL);"
         "INSERT INTO TemplatesCat (Id, Txt, ParentId) VALUES ('TA', 'Vorlagen', NULL)");
    // The inserts ran through a separate query object. Reopening makes these two datasets read the
    // new folders before the trees are filled from them.
    for (auto* q : {&db_->QryWatcherCat, &db_->QryTemplatesCat}) {
      q->Close();
      q->Open();
    }
    const plat::TDateTime now = clock_.NowLocal();
    // Times count in days, so row 1 ends in twelve hours and the other two in three days. Rows 2
    // and 3 differ only in id, article number, title and folder, which makes row 3 the control for
    // row 2 in the style test.
    AddRow("{R1}", "1", "A", now + 0.5, 2, 10.0, 20.0);   // soon, struck
    AddRow("{R2}", "2", "B", now + 3, 0, 0, 30.0);        // plain
    AddRow("{R3}", "3", "D", now + 3, 0, 0, 30.0);
    db_->FillTreeWatcherCat(app_->frame().WatcherTree());
    db_->FillTreeTemplatesCat(app_->frame().TemplatesTree());
    app_->frame().WatcherTree().Select(0);
    app_->frame().TemplatesTree().Select(0);
    Tree(2)->Fill();
    Tree(1)->Fill();
    window_->watcher()->ApplyWatcherFilter();
    window_->show();
    QApplication::processEvents();
  }
  // The window goes first, while app_ and the fakes it was built on still exist.
  ~WatcherPageTest() override {
    window_->close();
    window_.reset();
  }

  void Exec(const std::string& sql) {
    nimbra::TNIMBRAQuery q;
    q.SetDatabaseName("Hammerlook");
    q.SetSQL(sql);
    q.ExecSQL();
  }
  // A NULL field comes back as the text "NULL", which lets a test compare it like any other value,
  // such as the ParentId of a top-level folder. Only the first record is read, so the condition
  // should pick out one.
  std::string Select(const std::string& sql, const char* field) {
    nimbra::TNIMBRAQuery q;
    q.SetDatabaseName("Hammerlook");
    q.SetSQL(sql);
    q.Open();
    return q.FieldByName(field).IsNull() ? "NULL" : q.FieldByName(field).AsString();
  }
  // Posts through the module's own QryWatcher, not through a second query as Exec does. A price of
  // 0 leaves CurrentPrice unassigned, as for rows 2 and 3, while buy_it_now is written whatever
  // its value.
  void AddRow(const std::string& id, const std::string& item, const std::string& folder, plat::TDateTime end,
              int bids, double price, double buy_it_now) {
    nimbra::TNIMBRAQuery& q = db_->QryWatcher;
    if (!q.Active()) q.Open();
    q.Append();
    q.FieldByName("Id").SetAsString(id);
    q.FieldByName("ItemId").SetAsString(item);
    q.FieldByName("Title").SetAsString("Titel " + item);
    q.FieldByName("WatcherCatId").SetAsString(folder);
    q.FieldByName("EndTime").SetAsDateTime(end);
    q.FieldByName("BidCount").SetAsInteger(bids);
    if (price > 0) q.FieldByName("CurrentPrice").SetAsFloat(price);
    q.FieldByName("BuyItNowPrice").SetAsFloat(buy_it_now);
    q.Post();
  }
  // The cast is unchecked, so page must be one that has a folder tree; the tests pass 1 or 2.
  FolderTreeWidget* Tree(int page) {
    return static_cast<FolderTreeWidget*>(window_->tree(static_cast<BottomPage>(page)));
  }
  // Returns the position in the model's node list, which serves both ItemOf and the key of a
  // folder drag. Look it up again after a move or rename, since positions can shift. A missing
  // text records a failure but does not stop the test, and -1 goes on to the caller.
  int Node(int page, const char* text) {
    const FolderTreeModel& model = Tree(page)->Model();
    for (int i = 0; i < model.Count(); ++i) {
      if (model.Nodes()[static_cast<size_t>(i)].item.Txt == text) return i;
    }
    ADD_FAILURE() << text;
    return -1;
  }
  QPoint PointOf(int page, int node) {
    QTreeWidgetItem* item = Tree(page)->ItemOf(node);
    // The rectangle is relative to the viewport, so the item is scrolled into view before it is
    // measured; otherwise the point could lie outside the visible area.
    Tree(page)->scrollToItem(item);
    return Tree(page)->visualItemRect(item).center();
  }
  // The keys are row ids for a grid and node positions for a tree. A pid of 0 stands for this
  // process, and another number plays a drag from elsewhere. The caller owns the result and
  // normally hands it to DragOnto, which deletes it.
  QMimeData* Payload(const std::string& view, std::vector<std::string> keys, uint32_t pid = 0) {
    auto* data = new QMimeData;
    const uint32_t own = static_cast<uint32_t>(QCoreApplication::applicationPid());
    data->setData(plat::kGridRowsMimeType,
                  QByteArray::fromStdString(plat::EncodeGridRowDrag({pid ? pid : own, view, std::move(keys)})));
    return data;
  }
  // Sends enter and move; returns whether the move was accepted. With
  // `drop` also sends the drop.
  bool DragOnto(int page, int node, QMimeData* data, bool drop) {
    // Item views receive drag events on their viewport, not on the widget itself.
    QWidget* viewport = Tree(page)->viewport();
    const QPoint at = PointOf(page, node);
    QDragEnterEvent enter(at, Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    QDragMoveEvent move(at, Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &move);
    const bool accepted = move.isAccepted();
    // The drop is sent even after a refused move, which a real drag would not do. The refusal
    // tests therefore also prove that the drop handler itself leaves the data alone.
    if (drop) {
      QDropEvent dropped(QPointF(at), Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(viewport, &dropped);
    }
    // The events only borrow the data, so it is freed here after the last of them. A payload
    // serves for one call.
    delete data;
    return accepted;
  }
  // Qt puts a cell editor into the table's viewport as a child widget, so a visible child there
  // counts as an open editor.
  static bool CellEditorOpen(plat::GridView* grid) {
    for (QWidget* w : grid->table()->viewport()->findChildren<QWidget*>()) {
      if (w->isVisible()) return true;
    }
    return false;
  }
  // The actions one key press on the window runs on `tab`, in the order
  // they ran; a modal dialog one opens is cancelled, a folder editor closed.
  std::vector<std::string> RunKey(int tab, Qt::Key key, Qt::KeyboardModifiers modifiers) {
    EXPECT_TRUE(window_->ribbon()->setCurrentTab(tab));
    QApplication::processEvents();
    std::vector<std::string> ran;
    std::vector<QMetaObject::Connection> links;
    // Listens to every action of the window, so a key that sets off a second or a wrong action
    // shows up in the list as well.
    for (QAction* action : window_->findChildren<QAction*>()) {
      links.push_back(QObject::connect(action, &QAction::triggered,
                                       [&ran, action] { ran.push_back(action->objectName().toStdString()); }));
    }
    // Queued before the key press because a modal dialog would hold keyClick in its own event
    // loop; the timer fires inside that loop and cancels the dialog. Without a dialog it finds no
    // modal widget and does nothing.
    QTimer::singleShot(0, [] {
      if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
    });
    window_->activateWindow();
    QTest::keyClick(window_.get(), key, modifiers);
    QApplication::processEvents();
    // The connected functions hold a reference to the local list, so they must be cut before it
    // goes away.
    for (const QMetaObject::Connection& link : links) QObject::disconnect(link);
    // A folder editor left open by F2 would still be there for the next key of the loop that calls
    // this.
    for (QLineEdit* editor : window_->findChildren<QLineEdit*>("FolderNameEditor")) {
      QTest::keyClick(editor, Qt::Key_Escape);
    }
    QApplication::processEvents();
    return ran;
  }
  QLineEdit* Editor(int page) { return Tree(page)->findChild<QLineEdit*>("FolderNameEditor"); }

  // The order of these fields is part of the design: user_ is built from dir_'s path, and app_ and
  // window_ come after the fakes, so they are destroyed before them.
  testkit::TempDir dir_;
  testkit::ScopedUserDirs user_;
  testkit::FakeClock clock_;
  testkit::FakeDialogs dialogs_;
  testkit::FakeShell shell_;
  testkit::FakeUi ui_;
  NoSiblingTool sibling_;
  CategoryCacheState categories_;
  std::unique_ptr<AppLifecycle> app_;
  std::unique_ptr<TFrmMain> window_;
  TDMDB* db_ = nullptr;
};

TEST_F(WatcherPageTest, F2RenamesTheActiveTabsFolderOnceAndInPlace) {
  ASSERT_TRUE(window_->ribbon()->setCurrentTab(2));
  Tree(2)->setCurrentItem(Tree(2)->ItemOf(Node(2, "Busse")));
  // The other tree gets a folder to rename too, so an F2 that reached the wrong tab would open an
  // editor there and fail the check on Editor(1).
  Tree(1)->setCurrentItem(Tree(1)->ItemOf(Node(1, "Vorlagen")));
  int renames = 0;
  QObject::connect(window_->action(ActionId::ActRenameWatcherCat), &QAction::triggered, [&] { ++renames; });
  // The grid has the focus: F2 still renames the folder and opens no cell editor.
  window_->grid(BottomPage::Watcher)->table()->setFocus();
  window_->activateWindow();
  QTest::keyClick(window_.get(), Qt::Key_F2);
  EXPECT_EQ(renames, 1);
  EXPECT_FALSE(CellEditorOpen(window_->grid(BottomPage::Watcher)));
  QLineEdit* editor = Editor(2);
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->maxLength(), 50);
  EXPECT_EQ(Editor(1), nullptr);
  // The line edit cuts the 60 characters to its limit of 50, and those 50 must arrive in the
  // table.
  editor->setText(QString(60, QChar('x')));
  QTest::keyClick(editor, Qt::Key_Return);
  // Several passes let events posted by an earlier pass run before the table is read.
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  EXPECT_EQ(Select("SELECT Txt FROM WatcherCat WHERE Id = 'B'", "Txt"), std::string(50, 'x'));
  ASSERT_GE(Node(2, std::string(50, 'x').c_str()), 0);
  // F2 in the tree itself runs the action once too.
  Tree(2)->setFocus();
  QTest::keyClick(window_.get(), Qt::Key_F2);
  EXPECT_EQ(renames, 2);
}

TEST_F(WatcherPageTest, DragEventsOnTheWatchTree) {
  ASSERT_TRUE(window_->ribbon()->setCurrentTab(2));
  // A folder onto its own subtree or "Ohne Kategorie" is refused; onto "Alle" it goes.
  EXPECT_FALSE(DragOnto(2, Node(2, "Busse"), Payload("TreeWatcherCat", {std::to_string(Node(2, "Autos"))}), true));
  EXPECT_FALSE(DragOnto(2, Node(2, "Ohne Kategorie"), Payload("TreeWatcherCat", {std::to_string(Node(2, "Drucker"))}), true));
  // Still NULL although the drop was sent: Autos did not become a child of its own child.
  EXPECT_EQ(Select("SELECT ParentId FROM WatcherCat WHERE Id = 'A'", "ParentId"), "NULL");
  EXPECT_TRUE(DragOnto(2, Node(2, "Alle"), Payload("TreeWatcherCat", {std::to_string(Node(2, "Busse"))}), true));
  EXPECT_EQ(Select("SELECT ParentId FROM WatcherCat WHERE Id = 'B'", "ParentId"), "NULL");
  // Alle held Autos and Drucker while Busse sat below Autos; lifting Busse to the top makes three.
  EXPECT_EQ(Tree(2)->topLevelItem(0)->childCount(), 3);
  // Rows: refused on "Alle", from another process or another grid.
  EXPECT_FALSE(DragOnto(2, Node(2, "Alle"), Payload("ViewWatcher", {"{R1}"}), true));
  EXPECT_FALSE(DragOnto(2, Node(2, "Drucker"), Payload("ViewWatcher", {"{R1}"}, 1), true));
  EXPECT_FALSE(DragOnto(2, Node(2, "Drucker"), Payload("ViewTemplates", {"{R1}"}), true));
  EXPECT_EQ(Select("SELECT WatcherCatId FROM Watcher WHERE Id = '{R1}'", "WatcherCatId"), "A");
  EXPECT_TRUE(DragOnto(2, Node(2, "Ohne Kategorie"), Payload("ViewWatcher", {"{R1}", "{R2}"}), true));
  // Rows without a folder carry the text "-1" here, unlike a top-level folder, whose ParentId is
  // NULL.
  EXPECT_EQ(Select("SELECT WatcherCatId FROM Watcher WHERE Id = '{R1}'", "WatcherCatId"), "-1");
  EXPECT_EQ(Select("SELECT WatcherCatId FROM Watcher WHERE Id = '{R2}'", "WatcherCatId"), "-1");
  EXPECT_TRUE(DragOnto(2, Node(2, "Drucker"), Payload("ViewWatcher", {"{R1}"}), true));
  EXPECT_EQ(Select("SELECT WatcherCatId FROM Watcher WHERE Id = '{R1}'", "WatcherCatId"), "D");
  // Garbage of our own type is refused.
  auto* junk = new QMimeData;
  junk->setData(plat::kGridRowsMimeType, QByteArray("\x01\x02", 2));
  EXPECT_FALSE(DragOnto(2, Node(2, "Drucker"), junk, true));
}

TEST_F(WatcherPageTest, ThePickerAndTheTemplateChooserPluggedIntoIt) {
  // "Kategorie auswählen" of the template save: the picker opens with the
  // template tree; "Neu" adds a folder there, OK stores the template in it.
  window_->search()->form().Edit(FormText::SearchText, "Goldmark");
  std::string folder_id;
  // Queued before the trigger because the action blocks in the picker's modal loop, and this
  // function runs inside it.
  QTimer::singleShot(0, [&] {
    TFrmSelectCat* picker = window_->folderTrees()->TemplatesPicker().Open();
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->windowTitle().toStdString(), "Kategorie wählen");
    EXPECT_FALSE(picker->BtnOK()->isEnabled());  // "Alle"
    EXPECT_TRUE(picker->BtnCreate()->isEnabled());
    picker->BtnCreate()->click();
    QApplication::processEvents();
    EXPECT_TRUE(picker->Modified());
    // The new folder has become the selection, which enables OK where Alle did not.
    EXPECT_TRUE(picker->BtnOK()->isEnabled());
    folder_id = picker->Tree().SelectedId();
    picker->BtnOK()->click();
  });
  window_->action(ActionId::ActSaveTemplateSelectCat)->trigger();
  // A GUID has 32 digits, 4 hyphens and 2 braces, 38 characters in all. An empty id would mean
  // that the queued function never got that far.
  ASSERT_EQ(folder_id.size(), 38u);
  EXPECT_EQ(Select("SELECT TemplatesCatId FROM Templates WHERE Query = 'Goldmark'", "TemplatesCatId"), folder_id);
  EXPECT_EQ(Select("SELECT Txt FROM TemplatesCat WHERE Id = '" + folder_id + "'", "Txt"), "unbenannt");
  EXPECT_EQ(app_->frame().TemplatesTree().SelectedId(), folder_id);

  // The watch picker: "Ohne Kategorie" cannot get a subfolder; Cancel.
  QtFolderPicker& watcher_picker = window_->folderTrees()->WatcherPicker();
  QTimer::singleShot(0, [&] {
    TFrmSelectCat* picker = watcher_picker.Open();
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->Tree().SelectedId(), "D");
    picker->TreeWidget()->setCurrentItem(picker->TreeWidget()->ItemOf(picker->Tree().Count() - 1));
    EXPECT_TRUE(picker->BtnOK()->isEnabled());
    EXPECT_FALSE(picker->BtnCreate()->isEnabled());
    picker->reject();
  });
  // Given in lower case, while the picker must open on the folder "D": the id is matched without
  // regard to case.
  std::string chosen = "d";
  EXPECT_FALSE(window_->folderTrees()->Watcher()->ChooseCat(chosen));
}

TEST_F(WatcherPageTest, GridStylesAndClicks) {
  ASSERT_TRUE(window_->ribbon()->setCurrentTab(2));
  // The set holds article numbers, not the row ids in braces.
  std::set<std::string> changed{"2"};
  window_->watcher()->ChangedItems = [&] { return &changed; };
  plat::GridView* grid = window_->grid(BottomPage::Watcher);
  QAbstractItemModel* model = grid->table()->model();
  int bin = -1, item = -1;
  for (int c = 0; c < model->columnCount(); ++c) {
    const std::string header = model->headerData(c, Qt::Horizontal).toString().toStdString();
    if (header == "Sofort & Neu") bin = c;
    if (header == "Artikel-Nr.") item = c;
  }
  ASSERT_GE(bin, 0);
  ASSERT_GE(item, 0);
  std::map<std::string, int> row_of;
  for (int r = 0; r < model->rowCount(); ++r) row_of[model->index(r, item).data().toString().toStdString()] = r;
  // Checked first because row_of[id] would silently insert row 0 for a number that is missing.
  ASSERT_EQ(row_of.size(), 3u);
  const auto index = [&](const char* id, int column) { return model->index(row_of[id], column); };
  EXPECT_EQ(index("1", item).data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::red));
  EXPECT_FALSE(index("1", item).data(Qt::FontRole).value<QFont>().strikeOut());
  // The strike belongs to the buy-it-now cell alone, while the article number of the same row is
  // only red.
  EXPECT_TRUE(index("1", bin).data(Qt::FontRole).value<QFont>().strikeOut());
  EXPECT_EQ(index("2", item).data(Qt::BackgroundRole).value<QColor>(), QColor(255, 255, 128));
  // Row 3 has the same end time and prices as row 2 but is not in the set, so the yellow comes
  // from the set and not from the data.
  EXPECT_FALSE(index("3", item).data(Qt::BackgroundRole).isValid());
  EXPECT_FALSE(index("3", item).data(Qt::ForegroundRole).isValid());

  // A double click runs the article entry point and opens no editor.
  int opened = 0;
  QObject::connect(window_->action(ActionId::ActOpenAuctionWatcher), &QAction::triggered, [&] { ++opened; });
  const QRect cell = grid->table()->visualRect(index("3", item));
  int dbl = 0;
  QObject::connect(grid->table(), &QAbstractItemView::doubleClicked, [&] { ++dbl; });
  // A real double click starts with a plain one, which makes the cell the pressed and current one.
  QTest::mouseClick(grid->table()->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
  QTest::mouseDClick(grid->table()->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
  EXPECT_EQ(dbl, 1) << window_->action(ActionId::ActOpenAuctionWatcher)->isEnabled();
  EXPECT_EQ(opened, 1);
  ASSERT_FALSE(shell_.log.empty());  // the shared handler opened the row's article page
  // The closing bracket pins the end of the number: item=30 would not match.
  EXPECT_NE(shell_.log.back().find("/ws/eBayISAPI.dll?ViewItem&item=3)"), std::string::npos) << shell_.log.back();
  EXPECT_FALSE(CellEditorOpen(grid));
}


// One key, one action or none, on each tab: F2 renames the folder of the
// active tab's tree (none on the search tab); F5, F6 and the three F8 keys
// each run their one action on every tab (their controllers decide what
// the tab means: F5 on the templates tab refreshes nothing).
TEST_F(WatcherPageTest, EachKeyOfTheShortcutRowRunsOneActionOrNoneOnEachTab) {
  // Both trees leave node 0, where the fixture put them, for a real folder that F2 can rename.
  Tree(2)->setCurrentItem(Tree(2)->ItemOf(Node(2, "Busse")));
  Tree(1)->setCurrentItem(Tree(1)->ItemOf(Node(1, "Vorlagen")));
  const struct {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    std::array<const char*, 3> per_tab;  // the action run on tabs 0, 1 and 2; "" for none
  } rows[] = {
      {"F2", Qt::Key_F2, Qt::NoModifier, {"", "ActRenameTemplatesCat", "ActRenameWatcherCat"}},
      {"F5", Qt::Key_F5, Qt::NoModifier, {"ActRefreshAuctionsMarked", "ActRefreshAuctionsMarked", "ActRefreshAuctionsMarked"}},
      {"F6", Qt::Key_F6, Qt::NoModifier, {"ActAddByItemId", "ActAddByItemId", "ActAddByItemId"}},
      {"F8", Qt::Key_F8, Qt::NoModifier, {"ActSaveResultVorgabe", "ActSaveResultVorgabe", "ActSaveResultVorgabe"}},
      {"Ctrl+F8", Qt::Key_F8, Qt::ControlModifier,
       {"ActSaveResultCurrentCat", "ActSaveResultCurrentCat", "ActSaveResultCurrentCat"}},
      {"Alt+F8", Qt::Key_F8, Qt::AltModifier,
       {"ActSaveResultSelectCat", "ActSaveResultSelectCat", "ActSaveResultSelectCat"}},
  };
  for (const auto& row : rows) {
    for (int tab : {0, 1, 2}) {
      SCOPED_TRACE(std::string(row.name) + " on tab " + std::to_string(tab));
      const std::string expected = row.per_tab[static_cast<size_t>(tab)];
      // Comparing whole lists also catches an action that runs twice. An empty name expects an
      // empty list, as for F2 on tab 0.
      EXPECT_EQ(RunKey(tab, row.key, row.modifiers),
                expected.empty() ? std::vector<std::string>{} : std::vector<std::string>{expected});
      EXPECT_FALSE(CellEditorOpen(window_->grid(BottomPage::Watcher)));
    }
  }
}

// The folder column names each row's folder, and follows a rename at the
// next fill; the note's cell editor takes no more than the field's 75
// characters.
TEST_F(WatcherPageTest, TheFolderColumnNamesTheFolderAndTheNoteEditorKeepsToTheField) {
  ASSERT_TRUE(window_->ribbon()->setCurrentTab(2));
  plat::GridView* grid = window_->grid(BottomPage::Watcher);
  QAbstractItemModel* model = grid->table()->model();
  int folder = -1, item = -1, note = -1;
  for (int c = 0; c < model->columnCount(); ++c) {
    const std::string header = model->headerData(c, Qt::Horizontal).toString().toStdString();
    if (header == "Kategorie Beobachtung") folder = c;
    if (header == "Artikel-Nr.") item = c;
    if (header == "Notiz") note = c;
  }
  ASSERT_GE(folder, 0);
  ASSERT_GE(item, 0);
  ASSERT_GE(note, 0);
  const auto folders = [&] {
    std::map<std::string, std::string> by_item;
    for (int r = 0; r < model->rowCount(); ++r) {
      by_item[model->index(r, item).data().toString().toStdString()] = model->index(r, folder).data().toString().toStdString();
    }
    return by_item;
  };
  EXPECT_EQ(folders(), (std::map<std::string, std::string>{{"1", "Autos"}, {"2", "Busse"}, {"3", "Drucker"}}));
  // Edit changes the current record, so the dataset has to stand on Drucker first.
  ASSERT_TRUE(db_->QryWatcherCat.Locate("Id", plat::Variant(std::string("D")), {}));
  db_->QryWatcherCat.Edit();
  db_->QryWatcherCat.FieldByName("Txt").SetAsString("Scanner");
  db_->QryWatcherCat.Post();
  window_->watcher()->ApplyWatcherFilter();
  // The row still holds the id "D"; only the folder's name changed, and the column shows it once
  // the filter has filled the grid again.
  EXPECT_EQ(folders()["3"], "Scanner");

  // The search below accepts only a visible editor, and a cell in a hidden column would not show
  // one.
  grid->table()->setColumnHidden(note, false);
  const QModelIndex cell = model->index(0, note);
  grid->table()->setCurrentIndex(cell);
  grid->table()->edit(cell);
  QLineEdit* editor = nullptr;
  for (QLineEdit* line : grid->table()->viewport()->findChildren<QLineEdit*>()) {
    if (line->isVisible()) editor = line;
  }
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->maxLength(), 75);
  // Typed key by key as a user would: of 80 characters the last 5 are dropped.
  QTest::keyClicks(editor, QString(80, QChar('x')));
  EXPECT_EQ(editor->text().size(), 75);
}

}  // namespace
}  // namespace hammerlook
