// The detail page beside a search in the real window, offscreen, on the
// fake marketplace: while the search's gallery pictures download, the page
// of the focused hit is shown with its picture, and every gallery picture
// is fetched once.
#include "app/qt/watch_page.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <map>

#include "app/qt/detail_browser.h"
#include "app/qt/program_window_fixture.h"
#include "app/qt/ribbon_bar.h"
#include "app/qt/search_page.h"
#include "platform/ui/qt/grid_view.h"
#include "testkit/build_path.h"
#include "testkit/deadline.h"

namespace hammerlook {
namespace {

class WatchPageTest : public ProgramWindowTest {
 protected:
  // The program's detail template lies beside the program.
  WatchPageTest() {
    std::filesystem::copy(testkit::BuildPath("HAMMERLOOK_APP_DIR") + "/html_detail", dir_.path() + "/prog/html_detail");
    Show();
  }

  void Search(const std::string& keywords) {
    window_->search()->form().Edit(FormText::SearchText, keywords);
    window_->action(ActionId::ActSearch)->trigger();
  }
  bool Idle() { return app_->frame().State().FEnabled; }
  bool PicturesRunning() { return window_->progress()->isVisible(); }
  // Gallery requests by address.
  std::map<std::string, int> GalleryRequests() const {
    std::map<std::string, int> count;
    for (const fake::RecordedRequest& r : market_.Requests()) {
      if (r.path.starts_with("/gallery/")) ++count[r.path];
    }
    return count;
  }
  void ShowCurrentResult() {
    window_->watch()->ShowResultDetails();
    QApplication::processEvents();
  }
  std::string FocusedGallery() {
    return Db().QryResults.FieldByName("GalleryUrl").AsString();
  }
  void SearchAndWait(const std::string& keywords, int rows) {
    Search(keywords);
    ASSERT_TRUE(QTest::qWaitFor([&] { return Idle() && Db().QryResults.RecordCount() == rows; }, testkit::kDeadlineMs));
    QApplication::processEvents();
  }
  plat::GridView& Grid(BottomPage page) { return *window_->grid(page); }
  // The first `count` results saved into the (empty) watch list, shown on its tab.
  void WatchTopResults(int count) {
    QTableView* results = Grid(BottomPage::Results).table();
    results->selectionModel()->clearSelection();
    for (int row = 0; row < count; ++row) {
      results->selectionModel()->select(results->model()->index(row, 0),
                                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    window_->action(ActionId::ActSaveResultToWatcher)->trigger();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return Idle() && Db().QryWatcher.RecordCount() == count; }, testkit::kDeadlineMs));
    ASSERT_TRUE(window_->ribbon()->setCurrentTab(2));
    QApplication::processEvents();
  }
  std::string ItemAt(BottomPage page, int row) { return Grid(page).CellText(row, Grid(page).ColumnOfField("ItemId")); }
  void Focus(BottomPage page, int row) {
    QTableView* table = Grid(page).table();
    table->setCurrentIndex(table->model()->index(row, Grid(page).ColumnOfField("ItemId")));
    QApplication::processEvents();
  }
  std::string ShownItem() { return window_->watch()->details()->CurrentAuctionDetail().ItemId; }
  int OpenedUrls() const {
    return static_cast<int>(std::count_if(shell_.log.begin(), shell_.log.end(),
                                          [](const std::string& entry) { return entry.starts_with("OpenUrl("); }));
  }
};

TEST_F(WatchPageTest, EveryGalleryPictureOfASearchIsFetchedOnceWhileTheDetailPageShowsIt) {
  if (!window_->action(ActionId::ActDownloadPictures)->isChecked()) {
    window_->action(ActionId::ActDownloadPictures)->trigger();
  }
  Search("fixture count 25");
  ASSERT_TRUE(QTest::qWaitFor([&] { return Idle() && Db().QryResults.RecordCount() == 25; }, testkit::kDeadlineMs));
  const std::string focused = FocusedGallery();
  ASSERT_FALSE(focused.empty());
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !PicturesRunning() && window_->detailBrowser()->PictureLoaded(focused); }, testkit::kDeadlineMs));
  const std::map<std::string, int> requests = GalleryRequests();
  EXPECT_EQ(requests.size(), 25u);
  for (const auto& [path, times] : requests) EXPECT_EQ(times, 1) << path;
  // The page still shows the focused hit.
  EXPECT_EQ(FocusedGallery(), focused);
  EXPECT_EQ(window_->watch()->details()->CurrentAuctionDetail().ItemId,
            Db().QryResults.FieldByName("ItemId").AsString());

  // Another hit's page and the first one's again: both pictures are at hand.
  const plat::TBookmark mark = Db().QryResults.Bookmark();
  Db().QryResults.First();
  if (FocusedGallery() == focused) Db().QryResults.Next();
  ShowCurrentResult();
  const std::string other = FocusedGallery();
  ASSERT_NE(other, focused);
  EXPECT_TRUE(window_->detailBrowser()->PictureLoaded(other));
  Db().QryResults.GotoBookmark(mark);
  ShowCurrentResult();
  EXPECT_TRUE(window_->detailBrowser()->PictureLoaded(focused));
  EXPECT_EQ(GalleryRequests(), requests);

  // A new search fetches its pictures once again.
  Search("fixture count 25");
  ASSERT_TRUE(QTest::qWaitFor([&] { return Idle() && Db().QryResults.RecordCount() == 25; }, testkit::kDeadlineMs));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !PicturesRunning() && window_->detailBrowser()->PictureLoaded(FocusedGallery()); }, testkit::kDeadlineMs));
  for (const auto& [path, times] : GalleryRequests()) EXPECT_EQ(times, 2) << path;
}

// Writing a picture into its rows moves the results' cursor there and back:
// the detail page stays on the focused hit and is not written again.
TEST_F(WatchPageTest, DownloadedPicturesLeaveTheDetailPageAlone) {
  if (!window_->action(ActionId::ActDownloadPictures)->isChecked()) {
    window_->action(ActionId::ActDownloadPictures)->trigger();
  }
  DetailPageController& details = *window_->watch()->details();
  int pages = 0;
  const auto navigate = details.Navigate;
  details.Navigate = [&](const std::string& path) {
    ++pages;
    navigate(path);
  };
  Search("fixture count 25");
  ASSERT_TRUE(QTest::qWaitFor([&] { return Idle() && Db().QryResults.RecordCount() == 25; }, testkit::kDeadlineMs));
  const std::string focused = Db().QryResults.FieldByName("ItemId").AsString();
  ASSERT_TRUE(QTest::qWaitFor([&] { return details.CurrentAuctionDetail().ItemId == focused; }, testkit::kDeadlineMs));
  const int pages_before = pages;
  ASSERT_TRUE(QTest::qWaitFor([&] { return !PicturesRunning(); }, testkit::kDeadlineMs));
  QApplication::processEvents();
  EXPECT_EQ(pages, pages_before);
  EXPECT_EQ(details.CurrentAuctionDetail().ItemId, focused);
}

// A search ends on the listing that ends first, the top row of the list
// sorted by remaining time, with that row's page; the label under the
// hidden grid spoke of the search meanwhile, not of a refresh.
TEST_F(WatchPageTest, ASearchEndsOnItsTopRowWithThatRowsPage) {
  auto* label = window_->findChild<QLabel*>(QStringLiteral("LblProgressResults"));
  ASSERT_NE(label, nullptr);
  Search("fixture count 25");
  EXPECT_EQ(label->text().toStdString(), "Suche 1 von 1 nach »fixture count 25«: Abfrage wird gestartet...");
  ASSERT_TRUE(QTest::qWaitFor([&] { return Idle() && Db().QryResults.RecordCount() == 25; }, testkit::kDeadlineMs));
  QApplication::processEvents();
  QTableView* table = Grid(BottomPage::Results).table();
  EXPECT_EQ(table->currentIndex().row(), 0);
  EXPECT_EQ(table->verticalScrollBar()->value(), 0);
  EXPECT_EQ(Db().QryResults.FieldByName("ItemId").AsString(), ItemAt(BottomPage::Results, 0));
  EXPECT_EQ(ShownItem(), ItemAt(BottomPage::Results, 0));
}

// The page shows the focused row of the grid below it: on the results, on
// the watch list, and nothing for a watch list without rows.
TEST_F(WatchPageTest, TheDetailPageFollowsTheFocusedRowOfTheActiveGrid) {
  SearchAndWait("fixture count 25", 25);
  Focus(BottomPage::Results, 3);
  EXPECT_EQ(ShownItem(), ItemAt(BottomPage::Results, 3));
  ASSERT_TRUE(window_->ribbon()->setCurrentTab(2));
  QApplication::processEvents();
  EXPECT_EQ(Grid(BottomPage::Watcher).RowCount(), 0);
  EXPECT_EQ(ShownItem(), "");
  EXPECT_TRUE(window_->detailBrowser()->toPlainText().isEmpty());
  ASSERT_TRUE(window_->ribbon()->setCurrentTab(0));
  QApplication::processEvents();
  EXPECT_EQ(ShownItem(), ItemAt(BottomPage::Results, 3));

  // Three results into the watch list: its page follows its own focus.
  ASSERT_NO_FATAL_FAILURE(WatchTopResults(3));
  ASSERT_TRUE(Grid(BottomPage::Watcher).HasFocusedRow());
  EXPECT_EQ(ShownItem(), Db().QryWatcher.FieldByName("ItemId").AsString());
  Focus(BottomPage::Watcher, 2);
  EXPECT_EQ(ShownItem(), ItemAt(BottomPage::Watcher, 2));
  EXPECT_EQ(window_->watch()->details()->ShownSource(), DetailSource::Watcher);

  // A filter applied moves the grid to its first row in the order shown,
  // whatever order the table keeps.
  plat::GridView& watcher = Grid(BottomPage::Watcher);
  for (Qt::SortOrder order : {Qt::DescendingOrder, Qt::AscendingOrder}) {
    watcher.SortBy(watcher.ColumnOfField("CalcCountDown"), order, false);
    Focus(BottomPage::Watcher, 1);
    window_->action(ActionId::ActFilterWatcherAll)->trigger();
    QApplication::processEvents();
    EXPECT_EQ(watcher.table()->currentIndex().row(), 0);
    EXPECT_EQ(ShownItem(), ItemAt(BottomPage::Watcher, 0));
  }

  // A refresh walks the list with the table's cursor; when it ends the page
  // shows the row that stayed focused, not the one refreshed last.
  Focus(BottomPage::Watcher, 1);
  window_->action(ActionId::ActRefreshAuctionsAll)->trigger();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return Idle() && app_->frame().State().FStatusBarText == "3 Artikel aktualisiert"; }, testkit::kDeadlineMs));
  QApplication::processEvents();
  const int focused = watcher.table()->currentIndex().row();
  ASSERT_GE(focused, 0);
  EXPECT_EQ(ShownItem(), ItemAt(BottomPage::Watcher, focused));
}

// Watch rows chosen with Ctrl stay chosen through a refresh, which writes
// each reply with the list's cursor and puts it back; after an article is
// added by its number one row is highlighted, the one the page shows.
TEST_F(WatchPageTest, ChosenWatchRowsSurviveARefreshAndAnAddedArticleLeavesOneRowHighlighted) {
  SearchAndWait("fixture count 25", 25);
  ASSERT_NO_FATAL_FAILURE(WatchTopResults(4));
  plat::GridView& watcher = Grid(BottomPage::Watcher);
  QTableView* table = watcher.table();
  const auto click = [&](int row, Qt::KeyboardModifiers modifiers) {
    const QRect cell = table->visualRect(table->model()->index(row, watcher.ColumnOfField("Title")));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, modifiers, cell.center());
    QApplication::processEvents();
  };
  click(0, Qt::NoModifier);
  click(2, Qt::ControlModifier);
  const std::vector<plat::TBookmark> chosen = watcher.SelectedRowsInSelectionOrder();
  ASSERT_EQ(chosen.size(), 2u);
  const std::string focused = ItemAt(BottomPage::Watcher, 2);

  window_->action(ActionId::ActRefreshAuctionsAll)->trigger();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return Idle() && app_->frame().State().FStatusBarText == "4 Artikel aktualisiert"; }, testkit::kDeadlineMs));
  QApplication::processEvents();
  EXPECT_EQ(watcher.SelectedRowsInSelectionOrder(), chosen);
  ASSERT_TRUE(watcher.HasFocusedRow());
  EXPECT_EQ(ItemAt(BottomPage::Watcher, table->currentIndex().row()), focused);
  EXPECT_EQ(ShownItem(), focused);

  dialogs_.QueueInput(std::string("990000000777"));
  window_->action(ActionId::ActAddByItemId)->trigger();
  QApplication::processEvents();
  ASSERT_EQ(watcher.RowCount(), 5);
  const QModelIndexList highlighted = table->selectionModel()->selectedRows();
  ASSERT_EQ(highlighted.size(), 1);
  EXPECT_EQ(highlighted.front().row(), table->currentIndex().row());
  EXPECT_EQ(ShownItem(), ItemAt(BottomPage::Watcher, highlighted.front().row()));
}

// The results grid's double click opens the article page once; "Shop"
// follows the focused result's shop address.
TEST_F(WatchPageTest, ADoubleClickOpensTheArticleOnceAndShopFollowsTheFocusedRow) {
  SearchAndWait("fixture count 25", 25);
  plat::GridView& grid = Grid(BottomPage::Results);
  int with_shop = -1, without_shop = -1;
  for (int r = 0; r < grid.RowCount(); ++r) {
    (grid.CellText(r, grid.ColumnOfField("ShopURL")).empty() ? without_shop : with_shop) = r;
  }
  ASSERT_GE(with_shop, 0);
  Focus(BottomPage::Results, with_shop);
  EXPECT_TRUE(window_->action(ActionId::ActOpenShop)->isEnabled());
  if (without_shop >= 0) {
    Focus(BottomPage::Results, without_shop);
    EXPECT_FALSE(window_->action(ActionId::ActOpenShop)->isEnabled());
  }
  shell_.log.clear();
  QTableView* table = grid.table();
  const QRect cell = table->visualRect(table->model()->index(0, grid.ColumnOfField("Title")));
  QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
  QTest::mouseDClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
  QApplication::processEvents();
  EXPECT_EQ(OpenedUrls(), 1) << ::testing::PrintToString(shell_.log);
}

}  // namespace
}  // namespace hammerlook
