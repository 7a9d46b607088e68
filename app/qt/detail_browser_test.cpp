// The detail browser offscreen: the page renders, links go where we decide,
// a remote picture arrives after layout, a stale one is dropped, and a page
// shown again fetches no picture twice.
#include "app/qt/detail_browser.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QThread>

#include "platform/ui/manual_dispatcher.h"
#include "platform/ui/qt/test_application.h"
#include "testkit/build_path.h"
#include "testkit/fake_dialogs.h"
#include "testkit/run_until.h"
#include "testkit/temp_dir.h"
#include "tools/fake-marketplace/fake_marketplace.h"

namespace hammerlook {
namespace {

// The QApplication exists before the fixture's widgets.
struct WithApplication {
  WithApplication() { plat::TestApplication(); }
};

// Base classes are built before members, so inheriting WithApplication creates the QApplication
// ahead of browser_, which is a widget.
class DetailBrowserTest : public testing::Test, private WithApplication {
 protected:
  DetailBrowserTest()
      : browser_(shell_, {testkit::BuildPath("HAMMERLOOK_APP_DIR") + "/html_detail/", Path("Description.html")}) {
    market_.Start();
    browser_.SetDispatcher(&dispatcher_);
    browser_.resize(600, 400);
    browser_.show();
  }
  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }
  void Page(const std::string& name, const std::string& body) {
    testkit::WriteFile(Path(name), "<html><body>" + body + "</body></html>");
    browser_.ShowPage(Path(name));
    // Handles the events that showing the page has queued, so that layout has asked for its
    // pictures before a test goes on.
    QApplication::processEvents();
  }
  std::string Gallery(const char* id) const { return market_.BaseUrl() + "/gallery/" + id + ".png"; }

  // The order of these members matters. dir_ comes first because Path is used to build browser_,
  // and browser_ comes last so that it is destroyed first, joining its worker while the dispatcher
  // and the marketplace still exist.
  testkit::TempDir dir_;
  testkit::FakeShell shell_;
  plat::ManualDispatcher dispatcher_;
  fake::FakeMarketplace market_{3};
  DetailBrowser browser_;
};

TEST_F(DetailBrowserTest, RendersThePageAndDecidesEveryLink) {
  Page("Details.html", "<p>Kamera &amp; Objektiv</p><img src=\"file://" + testkit::BuildPath("HAMMERLOOK_APP_DIR") +
                           "/html_detail/topseller.png\">");
  EXPECT_NE(browser_.toPlainText().toStdString().find("Kamera & Objektiv"), std::string::npos);
  EXPECT_EQ(browser_.OpenLink(QUrl("http://cgi.auktion.de.example/x?item=1")), "url");
  EXPECT_EQ(browser_.OpenLink(QUrl("HTTPS://shop.example/")), "url");
  // Accepted because the path equals the description_path given in the fixture's constructor; the
  // /etc/passwd link below is also a local file but fails that comparison.
  EXPECT_EQ(browser_.OpenLink(QUrl::fromLocalFile(QString::fromStdString(Path("Description.html")))), "file");
  EXPECT_EQ(browser_.OpenLink(QUrl("javascript:alert(1)")), "ignored");
  EXPECT_EQ(browser_.OpenLink(QUrl("file:///etc/passwd")), "ignored");
  EXPECT_EQ(browser_.OpenLink(QUrl("mailto:a@b.example")), "ignored");
  // Six links were tried and three reached the shell, so the ignored ones caused no call. The
  // second address shows a lower-case scheme because QUrl normalises it, which is also how "HTTPS"
  // passes as a web address.
  EXPECT_EQ(shell_.log, (std::vector<std::string>{"OpenUrl(http://cgi.auktion.de.example/x?item=1)",
                                                   "OpenUrl(https://shop.example/)",
                                                   "OpenFile(" + Path("Description.html") + ")"}));
  // A local file outside our folder is never loaded as a picture.
  EXPECT_FALSE(browser_.loadResource(QTextDocument::ImageResource, QUrl("file:///etc/passwd")).isValid());
  EXPECT_TRUE(browser_
                  .loadResource(QTextDocument::ImageResource,
                                QUrl::fromLocalFile(QString::fromStdString(testkit::BuildPath("HAMMERLOOK_APP_DIR")) +
                                                    "/html_detail/topseller.png"))
                  .isValid());
}

TEST_F(DetailBrowserTest, ARemotePictureArrivesAfterLayout) {
  const std::string url = Gallery("990000000101");
  Page("Details.html", "<img src=\"" + url + "\" width=\"96\">");
  // Delivered runs on the dispatcher, so the picture can load only while the test keeps that
  // going.
  ASSERT_TRUE(testkit::RunUntil(dispatcher_, [&] { return browser_.PictureLoaded(url); }));
  // Not http or https: never fetched.
  Page("Other.html", "<img src=\"ftp://127.0.0.1/x.png\">");
  // Runs whatever a fetch might have posted, so that the check below would notice a late arrival.
  dispatcher_.drainAll();
  EXPECT_FALSE(browser_.PictureLoaded("ftp://127.0.0.1/x.png"));
}

TEST_F(DetailBrowserTest, APictureArrivingAfterThePageChangedIsDropped) {
  const std::string url = Gallery("990000000102");
  Page("Details.html", "<img src=\"" + url + "\">");
  // Waits up to 500 times 10 ms, about 5 seconds, for the worker to post its end, but does not run
  // it. That leaves Delivered queued while the page changes.
  for (int i = 0; i < 500 && dispatcher_.pending() == 0; ++i) QThread::msleep(10);
  ASSERT_GT(dispatcher_.pending(), 0u);
  Page("Next.html", "<p>Anderer Artikel</p>");
  // Delivered still matches fetching_, but ShowPage has emptied wanted_, so it only goes idle and
  // does not lay out the page again.
  dispatcher_.drainAll();
  EXPECT_FALSE(browser_.PictureLoaded(url));
}

TEST_F(DetailBrowserTest, APageShownAgainReusesThePictureInFlightAndLoaded) {
  const std::string url = Gallery("990000000103");
  const std::string page = "<img src=\"" + url + "\" width=\"96\">";
  Page("Details.html", page);
  // The second ShowPage empties wanted_, and the new layout enters the address again, but Want
  // sees that it is the one being fetched and starts nothing. The single end then serves the
  // second showing.
  Page("Details.html", page);  // while the first fetch is in flight
  ASSERT_TRUE(testkit::RunUntil(dispatcher_, [&] { return browser_.PictureLoaded(url); }));
  Page("Other.html", "<p>Anderer Artikel</p>");
  Page("Details.html", page);
  // No waiting is needed: the page change dropped the decoded picture, but the store kept its
  // bytes, and loadResource decodes them during layout.
  EXPECT_TRUE(browser_.PictureLoaded(url));
  size_t fetched = 0;
  // The comparison adds 1 for a request to this picture's path and 0 for any other.
  for (const fake::RecordedRequest& r : market_.Requests()) fetched += r.path == "/gallery/990000000103.png";
  EXPECT_EQ(fetched, 1u);
}

}  // namespace
}  // namespace hammerlook
