// A refresh killed with SIGKILL while a call is in flight: every row is
// either refreshed or exactly as it was, the tables verify clean and the
// database opens again without a word.
#include <gtest/gtest.h>
#include <unistd.h>

#include "app/control/refresh_controller.h"
#include "app/control/watch_test_fixture.h"
#include "platform/net/http_client.h"
#include "testkit/child_process.h"
#include "testkit/deadline.h"

namespace hammerlook {
namespace {

constexpr const char* kItems[] = {"4001", "4002", "4003", "4004", "4005", "4006"};
constexpr const char* kTables[] = {"Templates", "TemplatesCat", "Watcher", "WatcherCat",
                                   "Descr",     "WatcherArchive", "DescrArchive"};

class RefreshForkTest : public WatchTest {
 protected:
  // A control line sent over HTTP: the child reaches the parent's fake.
  void ControlOverHttp(const std::string& line) {
    plat::HttpClient client;
    plat::HttpRequest request;
    request.url = market_.BaseUrl() + "/__control";
    request.body = line;
    request.timeoutSec = testkit::kDeadlineMs / 1000;
    client.Perform(request);
  }
  // Refreshes every row; call 4 is delayed past the tests' deadline, and
  // the parent kills the child while it waits for it.
  std::string RefreshInChild() {
    ebay_ = std::make_unique<TDMeBay>(dispatcher_, dialogs_,
                                      MarketplaceAddresses{market_.TradingUrl(), market_.FindingUrl(),
                                                           market_.PictureServiceUrl()});
    http_.SetTimeOut(testkit::kDeadlineMs / 1000);
    ebay_->eBayTrading().SetHTTP(&http_);
    RefreshController refresh({dialogs_, clock_}, frame_, *ebay_, *db);
    refresh.ActRefreshAuctionsWatcherExecute(RefreshAction::All, {});
    testkit::RunUntil(dispatcher_, [&] { return refresh.ItemsToRefresh().size() == 3; });
    while (dispatcher_.pending() == 0) usleep(10'000);  // call 3 answered, not yet written
    ControlOverHttp("delay " + std::to_string(testkit::kDeadlineMs));
    testkit::RunUntil(dispatcher_, [] { return false; });
    return "not killed";
  }
};

TEST_F(RefreshForkTest, AKillDuringACallLeavesEveryRowRefreshedOrAsItWas) {
  for (const char* item : kItems) AddWatched(item);
  std::vector<std::string> before;
  for (const char* item : kItems) before.push_back(RowText(item));
  ebay_.reset();
  Close();
  {
    testkit::ChildProcess child(
        [&] {
          Open();
          db->QryWatcher.Open();
          return std::string("ready");
        },
        [&](const std::string&) { return RefreshInChild(); });
    ASSERT_EQ(child.Ready(), "ready");
    ASSERT_TRUE(child.Send("refresh"));
    EXPECT_TRUE(testkit::WaitUntil([&] { return market_.RequestCount() == 4; }))
        << testkit::DeadlinePassed("the fourth call did not come");
    EXPECT_TRUE(child.Kill());
  }
  EXPECT_EQ(market_.RequestCount(), 4u);
  Open();
  db->QryWatcher.Open();
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(kItems[i]);
    EXPECT_NE(Text(kItems[i], "DatRefresh"), "<null>");
    EXPECT_NE(Text(kItems[i], "Title"), "alt");
  }
  for (size_t i = 3; i < 6; ++i) EXPECT_EQ(RowText(kItems[i]), before[i]) << kItems[i];
  EXPECT_TRUE(dialogs_.Log().empty());
  Close();
  for (const char* name : kTables) {
    nimbra::TNIMBRATable table;
    table.SetDatabaseName(folder_);
    table.SetTableName(name);
    EXPECT_TRUE(table.VerifyTable()) << name;
  }
  market_.Control("clear-faults");
}

}  // namespace
}  // namespace hammerlook
