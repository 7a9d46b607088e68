// The link actions in the real window: Ctrl+B on each tab runs one open
// action, and pages open for the selected rows of the results and the
// watch list only; the copy actions read hidden values from the dataset.
#include "app/qt/article_link_binding.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QItemSelectionModel>
#include <QTableView>
#include <QTest>

#include "app/qt/frm_main.h"
#include "app/qt/ribbon_bar.h"
#include "platform/data/mem_dataset.h"
#include "platform/ui/qt/grid_view.h"
#include "platform/ui/qt/test_application.h"
#include "testkit/fake_clock.h"
#include "testkit/fake_dialogs.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"

namespace hammerlook {
namespace {

// Title and ShopURL are defined but never filled, so they stay NULL. The fields must be defined
// before Open.
void Fill(plat::TMemDataSet& ds, std::vector<std::pair<const char*, const char*>> rows) {
  for (const char* field : {"ItemId", "Plattform", "Seller", "Title", "ShopURL"}) ds.FieldDefs().Add(field, plat::ftString, 40);
  ds.Open();
  for (const auto& [item, site] : rows) {
    ds.Append();
    ds.FieldByName("ItemId").SetAsString(item);
    ds.FieldByName("Plattform").SetAsString(site);
    ds.FieldByName("Seller").SetAsString("s");
    ds.Post();
  }
}

// Results and watch list with article rows.
class ArticleDatabase final : public SkeletonDatabaseModule {
 public:
  ArticleDatabase() {
    Fill(results_, {{"1001", "EBAY-DE"}, {"1002", "EBAY-AT"}});
    Fill(watcher_, {{"2001", "EBAY-DE"}});
    results_source_.SetDataSet(&results_);
    watcher_source_.SetDataSet(&watcher_);
  }
  plat::TDataSource* DsrResults() override { return &results_source_; }
  plat::TDataSource* DsrWatcher() override { return &watcher_source_; }

 private:
  plat::TMemDataSet results_, watcher_;
  plat::TDataSource results_source_, watcher_source_;
};

// The entry FakeShell is expected to log for one opened article page.
std::string Article(const std::string& domain, const std::string& item) {
  return "OpenUrl(http://cgi." + domain + "/ws/eBayISAPI.dll?ViewItem&item=" + item + ")";
}

// Runs the real window on skeleton modules, with only the database replaced, and fakes for the
// shell, dialogs and clock.
class ArticleLinkBindingTest : public testing::Test {
 protected:
  ArticleLinkBindingTest() : user_(dir_.path()) {
    // Qt needs its application object before the first widget is made.
    plat::TestApplication();
    ModuleFactory modules = ModuleFactory::Skeletons();
    modules.database = [] { return std::make_unique<ArticleDatabase>(); };
    app_ = std::make_unique<AppLifecycle>(AppPorts{dialogs_, shell_, ui_, clock_}, modules, dir_.path() + "/");
    window_ = std::make_unique<TFrmMain>(*app_, shell_, dir_.path() + "/hammerlook");
    // The grids show the item number alone, so the platform that decides an article's domain can
    // only come from the dataset.
    plat::GridColumn item;
    item.field = "ItemId";
    for (BottomPage page : {BottomPage::Results, BottomPage::Watcher}) window_->grid(page)->SetColumns({item});
    window_->Create();
    window_->show();
    QApplication::processEvents();
    app_->frame().SetResultsFocus({true, "s", ""});
    app_->frame().SetWatcherFocus({true, "s", ""});
  }
  ~ArticleLinkBindingTest() override {
    // The window refers to the lifecycle and the fake shell, so it is closed and destroyed before
    // any member goes.
    window_->close();
    window_.reset();
  }
  // Selects rows of a grid in the given order.
  void Select(BottomPage page, std::vector<int> rows) {
    QTableView* table = window_->grid(page)->table();
    // Rows are added one call at a time without clearing the earlier ones, so the order of the
    // list becomes the order of selection.
    for (int row : rows)
      table->selectionModel()->select(table->model()->index(row, 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }

  // The folder must exist before user_ redirects the user directories into it, so this order of
  // declaration matters.
  testkit::TempDir dir_;
  testkit::ScopedUserDirs user_;
  testkit::FakeClock clock_;
  testkit::FakeDialogs dialogs_;
  testkit::FakeShell shell_;
  testkit::FakeUi ui_;
  std::unique_ptr<AppLifecycle> app_;
  std::unique_ptr<TFrmMain> window_;
};

TEST_F(ArticleLinkBindingTest, CtrlBOpensTheSelectedRowsOnTheResultsAndWatchTabsOnly) {
  // Row 1 is selected before row 0, and the pages are expected in that order: 1002, then 1001.
  // Both grids keep their selection throughout, so the empty result on tab 1 is due to the tab and
  // not to a lack of rows.
  Select(BottomPage::Results, {1, 0});
  Select(BottomPage::Watcher, {0});
  struct Case {
    int tab;
    std::vector<std::string> opened;
  } cases[] = {
      {0, {Article("auktion.at.example", "1002"), Article("auktion.de.example", "1001")}},
      {1, {}},
      {2, {Article("auktion.de.example", "2001")}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(window_->ribbon()->setCurrentTab(c.tab));
    // With an empty log for each tab, the comparison also catches a key press that runs the action
    // twice.
    shell_.log.clear();
    window_->activateWindow();
    // Qt delivers a window's shortcuts only while that window is active, so it is made active
    // without waiting for the desktop.
    QApplication::setActiveWindow(window_.get());
    QTest::keyClick(window_.get(), Qt::Key_B, Qt::ControlModifier);
    EXPECT_EQ(shell_.log, c.opened) << "tab " << c.tab;
  }
}

TEST_F(ArticleLinkBindingTest, ReadRowsKeepsTheCurrentRecord) {
  auto* results = app_->database()->DsrResults()->DataSet();
  results->First();
  // The mark is taken while the first record is current. The dataset then moves to the last one,
  // so reading has to leave 1002 and come back to it.
  const std::vector<plat::TBookmark> marks = window_->grid(BottomPage::Results)->SelectionForAction();
  results->Last();
  const std::vector<ArticleRow> rows = ArticleLinkBinding::ReadRows(*results, marks);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(results->FieldByName("ItemId").AsString(), "1002");
}

}  // namespace
}  // namespace hammerlook
