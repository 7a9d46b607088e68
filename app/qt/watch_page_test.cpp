// The detail page beside a search in the real window, offscreen, on the
// fake marketplace: while the search's gallery pictures download, the page
// of the focused hit is shown with its picture, and every gallery picture
// is fetched once.
#include "app/qt/watch_page.h"

#include <gtest/gtest.h>

#include <QProgressBar>
#include <QTest>
#include <map>

#include "app/qt/detail_browser.h"
#include "app/qt/program_window_fixture.h"
#include "app/qt/search_page.h"
#include "platform/ui/qt/grid_view.h"

namespace hammerlook {
namespace {

class WatchPageTest : public ProgramWindowTest {
 protected:
  // The program's detail template lies beside the program.
  WatchPageTest() {
    std::filesystem::copy(std::string(HAMMERLOOK_APP_DIR) + "/html_detail", dir_.path() + "/prog/html_detail");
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
};

TEST_F(WatchPageTest, EveryGalleryPictureOfASearchIsFetchedOnceWhileTheDetailPageShowsIt) {
  if (!window_->action(ActionId::ActDownloadPictures)->isChecked()) {
    window_->action(ActionId::ActDownloadPictures)->trigger();
  }
  Search("fixture count 25");
  ASSERT_TRUE(QTest::qWaitFor([&] { return Idle() && Db().QryResults.RecordCount() == 25; }, 30000));
  const std::string focused = FocusedGallery();
  ASSERT_FALSE(focused.empty());
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !PicturesRunning() && window_->detailBrowser()->PictureLoaded(focused); }, 30000));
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
  ASSERT_TRUE(QTest::qWaitFor([&] { return Idle() && Db().QryResults.RecordCount() == 25; }, 30000));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !PicturesRunning() && window_->detailBrowser()->PictureLoaded(FocusedGallery()); }, 30000));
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
  ASSERT_TRUE(QTest::qWaitFor([&] { return Idle() && Db().QryResults.RecordCount() == 25; }, 30000));
  const std::string focused = Db().QryResults.FieldByName("ItemId").AsString();
  ASSERT_TRUE(QTest::qWaitFor([&] { return details.CurrentAuctionDetail().ItemId == focused; }, 30000));
  const int pages_before = pages;
  ASSERT_TRUE(QTest::qWaitFor([&] { return !PicturesRunning(); }, 30000));
  QApplication::processEvents();
  EXPECT_EQ(pages, pages_before);
  EXPECT_EQ(details.CurrentAuctionDetail().ItemId, focused);
}

}  // namespace
}  // namespace hammerlook
