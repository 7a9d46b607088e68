/*
 * Runs the refresh chain from start to end against a fake marketplace server and checks rows,
 * messages, status text and recorded requests. A test adds rows, starts a run and then drains the
 * dispatcher on its own thread until the frame is enabled again and no call is busy. A completion
 * waits in the dispatcher until it is drained, so a test can halt between a reply and its
 * handling. In that gap it changes the server, the timeout or the table, and so chooses which call
 * of the chain is hit.
 */
#include "app/control/refresh_controller.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "app/control/watch_test_fixture.h"
#include "testkit/deadline.h"

namespace hammerlook {
namespace {

using fake::FixtureIds;

std::string Id(std::string_view id) { return std::string(id); }

class RefreshTest : public WatchTest {
 protected:
  // The controller keeps references to the base fixture's frame, marketplace module and database,
  // so these must exist before it and outlive it. The hook runs after a written row and at the end
  // of a run, the moments at which a second call would show up as busy.
  RefreshTest() {
    refresh_ = std::make_unique<RefreshController>(RefreshPorts{dialogs_, clock_}, frame_, *ebay_, *db);
    refresh_->OnRowsChanged = [this] {
      // At most one call is in flight: a completion never finds a call running.
      if (ebay_->eBayTrading().Busy()) ++overlaps_;
    };
  }
  ~RefreshTest() override { refresh_.reset(); }

  // The empty selection is enough here because All reads the whole target dataset.
  void RefreshAll() {
    refresh_->ActRefreshAuctionsWatcherExecute(RefreshAction::All, {});
    WaitIdle();
  }
  // The first call's reply is in and its completion waits, undrained.
  void WaitForFirstReply() {
    // WaitUntil does not run the dispatcher, so the reply stays queued and the next call cannot
    // start yet. That is the gap in which tests set faults for the following call.
    ASSERT_TRUE(testkit::WaitUntil([&] { return dispatcher_.pending() > 0; })) << testkit::DeadlinePassed("no reply");
  }
  // Both conditions are needed: a cancelled run can enable the frame while its call is still
  // ending, and between two calls of a chain nothing is busy although the run goes on.
  void WaitIdle() {
    ASSERT_TRUE(testkit::RunUntil(dispatcher_, [&] { return frame_.State().FEnabled && !ebay_->eBayTrading().Busy(); }));
  }
  std::unique_ptr<RefreshController> refresh_;
  int overlaps_ = 0;
};

TEST_F(RefreshTest, RefreshWritesTheRepliesIntoTheRows) {
  AddWatched(Id(FixtureIds::kAuctionWithBids));
  AddWatched(Id(FixtureIds::kFixedPriceItem));
  // Edit works on the row under the cursor, so the fixed-price row is located first. Its price of
  // 3.25 is a value the reply must leave alone, checked below as "3,25".
  db->QryWatcher.Locate("ItemId", plat::Variant(Id(FixtureIds::kFixedPriceItem)), {});
  db->QryWatcher.Edit();
  db->QryWatcher.FieldByName("CurrentPrice").SetAsFloat(3.25);
  db->QryWatcher.Post();
  // The cursor, the grid's focused row, stays on the row it stood on before
  // the run, not on the row written last.
  db->QryWatcher.First();
  const std::string focused = db->QryWatcher.FieldByName("ItemId").AsString();
  RefreshAll();
  EXPECT_EQ(db->QryWatcher.FieldByName("ItemId").AsString(), focused);
  const std::string bids = Id(FixtureIds::kAuctionWithBids), fixed = Id(FixtureIds::kFixedPriceItem);
  EXPECT_EQ(Text(bids, "BidCount"), "7");
  EXPECT_EQ(Text(bids, "CurrentPrice"), "23,5");
  EXPECT_EQ(Text(bids, "BuyItNowPrice"), "49");
  EXPECT_EQ(Text(bids, "ShippingCost"), "4,5");
  // The total is current price plus shipping, 23.5 + 4.5 = 28; the buy-it-now price of 49 has no
  // part in it.
  EXPECT_EQ(Text(bids, "Gesamt"), "28");
  EXPECT_EQ(Text(bids, "ListingType"), "1");
  EXPECT_NE(Text(bids, "DatRefresh"), "<null>");
  EXPECT_NE(Text(bids, "Title"), "alt");
  // A fixed price lands in BuyItNowPrice; the current price keeps its value.
  EXPECT_EQ(Text(fixed, "ListingType"), "3");
  EXPECT_EQ(Text(fixed, "CurrentPrice"), "3,25");
  EXPECT_NE(Text(fixed, "BuyItNowPrice"), "<null>");
  EXPECT_EQ(status_.back(), "2 Artikel aktualisiert");
  EXPECT_TRUE(frame_.State().FEnabled);
  // Two rows cost exactly two calls: nothing is asked twice.
  EXPECT_EQ(market_.RequestCount(), 2u);
  EXPECT_EQ(overlaps_, 0);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(RefreshTest, ChangeMarksOnlyForRisingBidsOrAnotherPrice) {
  AddWatched(Id(FixtureIds::kAuctionWithBids));
  AddWatched(Id(FixtureIds::kFreeShipping));
  RefreshAll();
  EXPECT_EQ(refresh_->ItemsWithImportantDataChanged().size(), 2u);  // from nothing to a price
  RefreshAll();
  EXPECT_TRUE(refresh_->ItemsWithImportantDataChanged().empty());  // a new run clears, nothing changed
  // Raises one listing from 7 bids at 23.50 to 9 bids at 30.00. Both reasons for a mark apply at
  // once and still give one entry, while the other, unchanged row stays out of the set.
  market_.Control("article " + Id(FixtureIds::kAuctionWithBids) + " bids=9 price=30.00");
  RefreshAll();
  EXPECT_EQ(refresh_->ItemsWithImportantDataChanged(), std::set<std::string>{Id(FixtureIds::kAuctionWithBids)});
}

// Dates count in days, so now - 2 is two days ago. The table covers both sides of the rule and its
// border: a refresh at the very moment of the end (1004) already counts as final, and a row that
// ended long ago is left out even when it was never refreshed (1006).
TEST_F(RefreshTest, ToRefreshTakesUnrefreshedRowsAndNeverLongEndedOnes) {
  const plat::TDateTime now = clock_.NowLocal();
  struct Row {
    const char* item;
    std::optional<plat::TDateTime> end, refreshed;
    bool taken;
  } rows[] = {
      {"1001", std::nullopt, std::nullopt, true},     // added by number
      {"1002", now + 2, now - 1, true},                // refreshed before its end
      {"1003", now - 2, now - 3, true},                // ended after its last refresh
      {"1004", now - 2, now - 2, false},               // refreshed at its end
      {"1005", now - 3, now - 1, false},               // refreshed after its end
      {"1006", now - 90, std::nullopt, false},         // ended 90 days ago
      {"1007", std::nullopt, now, true},               // no end time
  };
  for (const Row& r : rows) {
    // AddWatched has to leave the cursor on the new row, because the Edit that follows changes the
    // current row. A missing date is not written, so its column stays as AddWatched left it.
    AddWatched(r.item);
    plat::TDataSet& w = db->QryWatcher;
    w.Edit();
    if (r.end) w.FieldByName("EndTime").SetAsDateTime(*r.end);
    if (r.refreshed) w.FieldByName("DatRefresh").SetAsDateTime(*r.refreshed);
    w.Post();
  }
  refresh_->ActRefreshAuctionsWatcherExecute(RefreshAction::ToRefresh, {});
  WaitIdle();
  // Sets are compared, so this test says nothing about the order of the calls.
  std::set<std::string> asked, expected;
  for (const fake::RecordedRequest& request : market_.Requests()) asked.insert(request.itemId);
  for (const Row& r : rows) {
    if (r.taken) expected.insert(r.item);
  }
  EXPECT_EQ(asked, expected);
}

TEST_F(RefreshTest, NothingToRefreshIsSaidAndNothingStarts) {
  AddWatched("1006");
  db->QryWatcher.Edit();
  db->QryWatcher.FieldByName("EndTime").SetAsDateTime(clock_.NowLocal() - 100);
  db->QryWatcher.Post();
  // The answer is queued before the run because the message is shown inside Execute itself; no
  // dispatcher turn is needed, and the checks follow at once.
  dialogs_.QueueMessage(plat::MessageResult::Ok);
  refresh_->ActRefreshAuctionsWatcherExecute(RefreshAction::All, {});
  EXPECT_EQ(Messages(), std::vector<std::string>{"Message(Information|Artikel bereits aktuell|Es müssen keine "
                                                 "Artikel aktualisiert werden.|Ok)"});
  EXPECT_TRUE(frame_.State().FEnabled);
  EXPECT_EQ(market_.RequestCount(), 0u);
}

// One fault of each kind on the second of three calls: one message naming
// the item, that row unchanged in every column, the chain goes on.
TEST_F(RefreshTest, AFailedCallLeavesItsRowAsItWas) {
  const struct {
    const char* name;
    std::string fault;  // a control line, or "" for the unknown item
    // The long limit keeps a slow machine from turning another fault into a timeout. The timeout
    // case alone lowers it to one second, far below the server's delay.
    int receive_timeout_sec = testkit::kDeadlineMs / 1000;
  } cases[] = {
      {"unknown item", ""},       {"reset", "reset"},           {"drop", "drop"},
      {"http 500", "status 500"}, {"malformed", "malformed"},   {"corrupt gzip", "corrupt-gzip gzip=on"},
      {"timeout", "delay " + std::to_string(testkit::kDeadlineMs), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one table, one dialog log and one recording, so the leavings of the case
    // before are removed first; otherwise the message count and the row comparison would mix
    // cases.
    db->QryWatcher.First();
    while (!db->QryWatcher.IsEmpty()) db->QryWatcher.Delete();
    dialogs_.ClearLog();
    status_.clear();
    market_.ClearRecording();
    http_.SetTimeOut(testkit::kDeadlineMs / 1000);
    // The unknown item needs no server fault, since its number alone brings the marketplace error.
    // The other cases use an ordinary number and break the transport or the reply.
    const std::string middle = c.fault.empty() ? Id(FixtureIds::kUnknownItem) : "4711";
    AddWatched(Id(FixtureIds::kAuctionWithBids));
    AddWatched(middle, "Mitte");
    AddWatched(Id(FixtureIds::kFreeShipping));
    const std::string before = RowText(middle);
    dialogs_.QueueMessage(plat::MessageResult::Ok);
    refresh_->ActRefreshAuctionsWatcherExecute(RefreshAction::All, {});
    // Call 1 is answered but not handled, so call 2 has not started. The timeout and the fault set
    // now therefore miss the first call and meet the second.
    WaitForFirstReply();
    http_.SetTimeOut(c.receive_timeout_sec);  // the second call's on
    if (!c.fault.empty()) market_.Control(c.fault);
    WaitIdle();
    EXPECT_EQ(RowText(middle), before);
    const std::vector<std::string> shown = Messages();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].find("Artikelnummer: " + middle + "||Ok)"), std::string::npos) << shown[0];
    EXPECT_NE(Text(Id(FixtureIds::kFreeShipping), "DatRefresh"), "<null>");
    // The status counts calls started, not rows written: 3 although the middle one failed.
    EXPECT_EQ(status_.back(), "3 Artikel aktualisiert");
    EXPECT_TRUE(frame_.State().FEnabled);
    // A fault left standing would reach the first call of the next case.
    market_.Control("clear-faults");
  }
}

TEST_F(RefreshTest, FakeGoneMidRunFailsEveryRemainingItemAndEndsIdle) {
  for (const char* id : {"2001", "2002", "2003", "2004"}) AddWatched(id);
  const std::string before = RowText("2004");
  dialogs_.QueueMessage(plat::MessageResult::Ok);
  dialogs_.QueueMessage(plat::MessageResult::Ok);
  refresh_->ActRefreshAuctionsWatcherExecute(RefreshAction::All, {});
  // A number leaves the list when its call starts, so 2 of 4 left means that call 2 is in flight.
  // Its reply is awaited before the server stops; 2001 and 2002 then succeed, and 2003 and 2004
  // fail with one message each, matching the two queued answers.
  ASSERT_TRUE(testkit::RunUntil(dispatcher_, [&] { return refresh_->ItemsToRefresh().size() == 2; }));
  WaitForFirstReply();
  market_.Stop();
  WaitIdle();
  EXPECT_EQ(Messages().size(), 2u);
  EXPECT_EQ(RowText("2004"), before);
  EXPECT_EQ(status_.back(), "4 Artikel aktualisiert");
  EXPECT_NE(Text("2001", "DatRefresh"), "<null>");
  EXPECT_TRUE(frame_.State().FEnabled);
}

TEST_F(RefreshTest, CancelDuringADelayedCallShowsNothingAndKeepsTheRest) {
  for (const char* id : {"3001", "3002", "3003"}) AddWatched(id);
  const std::string second = RowText("3002"), third = RowText("3003");
  refresh_->ActRefreshAuctionsWatcherExecute(RefreshAction::All, {});
  WaitForFirstReply();
  market_.Control("delay " + std::to_string(testkit::kDeadlineMs));
  // Draining handles reply 1 and starts call 2, which the server has received but holds back. The
  // cancel thus falls into a running call, with 3003 still in the list.
  ASSERT_TRUE(testkit::RunUntil(dispatcher_, [&] { return market_.RequestCount() >= 2; }));
  refresh_->ActCancelRefreshExecute();
  WaitIdle();
  // Runs whatever a late completion may have queued, so that a message or a write after the cancel
  // would be seen by the checks below.
  dispatcher_.drainAll();
  EXPECT_TRUE(Messages().empty());
  EXPECT_NE(Text("3001", "DatRefresh"), "<null>");
  EXPECT_EQ(RowText("3002"), second);
  EXPECT_EQ(RowText("3003"), third);
  EXPECT_TRUE(frame_.State().FEnabled);
  EXPECT_EQ(frame_.State().FStatusBarText, "");
}

TEST_F(RefreshTest, AFailingWriteIsShownOnceAndTheChainGoesOn) {
  for (const char* id : {"5001", "5002", "5003"}) AddWatched(id);
  const std::string before = RowText("5002");
  // Throwing before the post stands in for a locked record. The reply itself is good, so only the
  // write of 5002 fails.
  db->QryWatcher.BeforePost = [](plat::TDataSet& ds) {
    if (ds.FieldByName("ItemId").AsString() == "5002") throw plat::Exception("Datensatz gesperrt");
  };
  dialogs_.QueueMessage(plat::MessageResult::Ok);
  RefreshAll();
  db->QryWatcher.BeforePost = nullptr;
  EXPECT_EQ(RowText("5002"), before);
  EXPECT_EQ(Messages().size(), 1u);
  EXPECT_NE(Text("5003", "DatRefresh"), "<null>");
  EXPECT_EQ(status_.back(), "3 Artikel aktualisiert");
  // Browse state shows that the failed edit was cancelled; a dataset left in edit would carry the
  // half-written row along.
  EXPECT_EQ(db->QryWatcher.State(), plat::dsBrowse);
}

TEST_F(RefreshTest, AReplyForADeletedRowIsDropped) {
  for (const char* id : {"6001", "6002"}) AddWatched(id);
  refresh_->ActRefreshAuctionsWatcherExecute(RefreshAction::All, {});
  // The dispatcher has not run since the start, so the reply for 6001 cannot have been handled
  // before its row is deleted.
  db->QryWatcher.Locate("ItemId", plat::Variant("6001"), {});
  db->QryWatcher.Delete();
  WaitIdle();
  EXPECT_EQ(RowText("6001"), "");
  EXPECT_NE(Text("6002", "DatRefresh"), "<null>");
  // One row left means the dropped reply did not bring the deleted row back.
  EXPECT_EQ(db->QryWatcher.RecordCount(), 1);
}

TEST_F(RefreshTest, TheDetailPageIsShownAgainOnlyForTheListingOnDisplay) {
  for (const char* id : {"7001", "7002"}) AddWatched(id);
  std::vector<std::string> shown;
  refresh_->CurrentDetailItemId = [] { return std::string("7002"); };
  refresh_->ShowArticleDetails = [&](const TAuction& a) { shown.push_back(a.ItemId + " " + a.Title); };
  RefreshAll();
  ASSERT_EQ(shown.size(), 1u);
  // The listing must carry the title that its row holds after the run.
  EXPECT_EQ(shown[0], "7002 " + Text("7002", "Title"));
}

TEST_F(RefreshTest, ResultsAreWrittenWithTheirDescriptionAndNeverMarked) {
  plat::TDataSet& r = db->QryResults;
  r.Append();
  r.FieldByName("ItemId").SetAsString(Id(FixtureIds::kAuctionWithBids));
  r.Post();
  // The key is read after Post, when the row has been stored; the description is looked up by it
  // in a separate dataset.
  const std::string results_id = r.FieldByName("Id").AsString();
  // The active tab chooses the target, so the results tab must be set before the run starts.
  frame_.RequestTab(0);
  refresh_->ActRefreshAuctionsWatcherExecute(RefreshAction::Results, AllBookmarks(r));
  WaitIdle();
  ASSERT_TRUE(r.Locate("ItemId", plat::Variant(Id(FixtureIds::kAuctionWithBids)), {}));
  EXPECT_EQ(r.FieldByName("BidCount").AsString(), "7");
  EXPECT_FALSE(db->QryDescrResults.Lookup("ResultsId", plat::Variant(results_id), "Descr").IsNull());
  EXPECT_TRUE(refresh_->ItemsWithImportantDataChanged().empty());
  EXPECT_EQ(db->QryWatcher.RecordCount(), 0);
}

// F5 ("Markierte Artikel") on each tab, with the selection of the grid the
// tab shows: the selected results on the search tab, nothing on the
// templates tab, the selected watch rows on the watch tab.
TEST_F(RefreshTest, MarkedRefreshesTheSelectedRowsOfTheActiveTab) {
  const std::string result = Id(FixtureIds::kAuctionWithBids), watched = Id(FixtureIds::kFixedPriceItem);
  plat::TDataSet& results = db->QryResults;
  results.Append();
  results.FieldByName("ItemId").SetAsString(result);
  results.Post();
  AddWatched(watched);
  const struct {
    int tab;
    plat::TDataSet* shown;
    // A vector, so order and repeats count too. The templates tab gets the same selected row as
    // the search tab and must still ask for nothing: the tab decides, not the selection.
    std::vector<std::string> asked;
  } cases[] = {{0, &results, {result}}, {1, &results, {}}, {2, &db->QryWatcher, {watched}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tab);
    market_.ClearRecording();
    ASSERT_TRUE(frame_.RequestTab(c.tab));
    refresh_->ActRefreshAuctionsWatcherExecute(RefreshAction::Marked, AllBookmarks(*c.shown));
    WaitIdle();
    std::vector<std::string> asked;
    for (const fake::RecordedRequest& request : market_.Requests()) asked.push_back(request.itemId);
    EXPECT_EQ(asked, c.asked);
    EXPECT_TRUE(Messages().empty());
  }
}

}  // namespace
}  // namespace hammerlook
