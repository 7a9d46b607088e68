// The search run against the fake marketplace: rows and their mapping,
// paging, the progress texts, the large-result question, template runs and
// their tree, cancel, failures and lying replies.
#include "app/control/search_run_controller.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/control/search_test_fixture.h"
#include "marketplace/trading/trading_all.h"

namespace hammerlook {
namespace {

using fake::FakeMarketplace;

// Catalogue 2 ("fixture 250") item n.
std::string Item250(int n) { return std::to_string(110020000000ull + static_cast<uint64_t>(n)); }

// SearchFor, Rows, Text and the recorded log_ and status_ come from SearchTest; the class gives
// these tests a suite name of their own.
class SearchRunTest : public SearchTest {};

TEST_F(SearchRunTest, Fixture250FillsTheResultsAndEndsIdle) {
  SearchFor("fixture 250");
  EXPECT_EQ(Rows(), 250);
  // 250 items in pages of 100 take three requests: 100, 100 and 50.
  EXPECT_EQ(market_.RequestCount(), 3u);
  EXPECT_EQ(frame_.State().FStatusBarText, "250 Artikel gefunden");
  EXPECT_TRUE(frame_.State().results_grid_shown);
  // Checks the order of the hooks too: pictures stop before the run, and the details are shown
  // before pictures start again.
  EXPECT_EQ(log_, (std::vector<std::string>{"StopPictureDownload", "ShowResultDetails", "StartPictureDownload"}));
  EXPECT_EQ(frame_.State().top_page, TopPage::ArticleDetails);
  // A plain auction (index 0): its price is the current price.
  const fake::Article a0 = *market_.ArticleById(Item250(0));
  EXPECT_EQ(Text(Item250(0), "ListingType"), "1");
  EXPECT_EQ(Text(Item250(0), "Title"), a0.title);
  EXPECT_EQ(Text(Item250(0), "SubTitle"), a0.subtitle);
  EXPECT_DOUBLE_EQ(Row(Item250(0)).FieldByName("CurrentPrice").AsFloat(), std::stod(a0.currentPrice));
  // Text gives "<null>" for a column that was never written. A plain auction has no buy-it-now
  // price, and AppendResultRow writes only positive prices.
  EXPECT_EQ(Text(Item250(0), "BuyItNowPrice"), "<null>");
  EXPECT_EQ(Text(Item250(0), "ItemCondition"), "Neu");
  EXPECT_EQ(Text(Item250(0), "Plattform"), "EBAY-DE");
  EXPECT_EQ(Text(Item250(0), "QuantitySold"), "-1");
  EXPECT_EQ(Text(Item250(0), "TemplateId"), "<null>");  // a form search
  EXPECT_EQ(Text(Item250(0), "Seller"), a0.seller);
  EXPECT_EQ(Text(Item250(0), "ShipToLocations"), "DE");
  // The lookup has no entry for this category, so name and path both get the fallback text with
  // the id.
  EXPECT_EQ(Text(Item250(0), "Category"), "Unbekannt (#" + a0.categoryId + ")");
  EXPECT_EQ(Text(Item250(0), "CategoryPath"), "Unbekannt (#" + a0.categoryId + ")");
  EXPECT_TRUE(Row(Item250(0)).FieldByName("RecentListing").AsBoolean());
  // With no buy-it-now price, the total is the current price plus the shipping cost.
  EXPECT_DOUBLE_EQ(Row(Item250(0)).FieldByName("Gesamt").AsFloat(), std::stod(a0.currentPrice) + 4.99);
  // "AuctionWithBIN" (index 1): a power auction whose current price lands in
  // BuyItNowPrice, then overwritten by the buy-it-now price.
  const fake::Article a1 = *market_.ArticleById(Item250(1));
  EXPECT_EQ(Text(Item250(1), "ListingType"), "2");
  EXPECT_DOUBLE_EQ(Row(Item250(1)).FieldByName("BuyItNowPrice").AsFloat(), std::stod(a1.buyItNowPrice));
  EXPECT_EQ(Text(Item250(1), "CurrentPrice"), "<null>");
  // A store article (index 2 is FixedPrice, 3 StoreInventory and sparse).
  EXPECT_EQ(Text(Item250(3), "ListingType"), "3");
  EXPECT_TRUE(Row(Item250(3)).FieldByName("Shop").AsBoolean());
  // SubTitle is written even when empty, while ShopName below goes through TextIfAny and stays
  // null. The two expectations pin that difference.
  EXPECT_EQ(Text(Item250(3), "SubTitle"), "");       // left out
  EXPECT_EQ(Text(Item250(3), "ShippingCost"), "<null>");  // no shipping cost: the -1 marker
  EXPECT_EQ(Text(Item250(3), "PostalCode"), "");
  EXPECT_EQ(Text(Item250(3), "ShopName"), "<null>");
}

TEST_F(SearchRunTest, ProgressTextsSingularAndGrouped) {
  SearchFor("fixture one");
  // Later texts overwrite this one in the status bar, so the recorded history is searched instead
  // of the final state.
  EXPECT_NE(std::find(status_.begin(), status_.end(),
                      "Suche 1 von 1 nach »fixture one«: 1 Artikel wird abgerufen..."),
            status_.end());
  // 1500 is above the limit of 999, so this search asks a question and needs its answer queued
  // beforehand.
  dialogs_.QueueMessage(plat::MessageResult::Yes);
  SearchFor("fixture 1500");
  EXPECT_NE(std::find(status_.begin(), status_.end(),
                      "Suche 1 von 1 nach »fixture 1500«: 1.500 Artikel werden abgerufen..."),
            status_.end());
  EXPECT_EQ(Rows(), 1500);
  // The progress maximum is the plain total; the grouping dot belongs to the text alone.
  EXPECT_EQ(frame_.State().progress_max, 1500);
}

// 1000 is the smallest total that brings up the question.
TEST_F(SearchRunTest, ALargeResultAsksFirst) {
  dialogs_.QueueMessage(plat::MessageResult::No);
  SearchFor("fixture count 1000");
  ASSERT_EQ(dialogs_.Log().size(), 1u);
  EXPECT_EQ(dialogs_.Log()[0],
            "Message(Confirmation|Große Anzahl Suchergebnisse|Für Ihre Auswahl wurden 1000 Artikel gefunden.\r"
            "Der Abruf der Artikel kann länger dauern.\r\rMöchten Sie die Artikel trotzdem abrufen?|YesNo)");
  // Page 1 has been fetched by now, as the single request shows, but the question comes before its
  // items are stored, so No leaves the table empty.
  EXPECT_EQ(Rows(), 0);
  EXPECT_EQ(market_.RequestCount(), 1u);
  EXPECT_TRUE(frame_.State().FEnabled);
  EXPECT_EQ(frame_.State().FStatusBarText, "");
  dialogs_.QueueMessage(plat::MessageResult::Yes);
  // The same search answered with Yes goes on to load all its pages.
  SearchFor("fixture count 1000");
  EXPECT_EQ(Rows(), 1000);
}

TEST_F(SearchRunTest, ThreeTemplatesWhereTheSecondFindsNothing) {
  const std::string first = AddTemplate("fixture one");
  const std::string second = AddTemplate("fixture none");
  const std::string third = AddTemplate("fixture 250");
  run_->ActSearchExecute(SearchAction::SearchSelected, {first, second, third});
  WaitIdle();
  // 1 row from the first template, none from the second and 250 from the third.
  EXPECT_EQ(Rows(), 251);
  const TreeResultsModel& tree = run_->TreeResults();
  EXPECT_TRUE(tree.visible);
  EXPECT_TRUE(tree.expanded);
  // "Alle" plus two nodes: the second template reported a total of 0 and so gets none. The third
  // finished last and stands ahead of the first.
  ASSERT_EQ(tree.nodes.size(), 3u);
  EXPECT_EQ(tree.nodes[0].Txt, "Alle");
  EXPECT_EQ(tree.nodes[1].ID, third);
  EXPECT_EQ(tree.nodes[1].Txt, "fixture 250");
  EXPECT_EQ(tree.nodes[2].ID, first);
  // The tree filters the results by template.
  run_->TreeResultsChange(2);
  // Only the single row of the first template passes the filter.
  EXPECT_EQ(Rows(), 1);
  EXPECT_EQ(db->QryResults.FieldByName("TemplateId").AsString(), first);
  // Node 0 switches the filter off, so all 251 rows are back.
  run_->TreeResultsChange(0);
  EXPECT_EQ(Rows(), 251);
  // A later form search hides the tree and leaves TemplateId empty.
  form_.Id = first;  // the form shows a template
  SearchFor("fixture one");
  EXPECT_FALSE(run_->TreeResults().visible);
  // The id shown in the form must not reach the rows; a form search leaves the run's template id
  // empty.
  EXPECT_EQ(Text("110010000000", "TemplateId"), "<null>");
}

TEST_F(SearchRunTest, AllTemplatesRunInListOrderAndNoneEndsAtOnce) {
  run_->ActSearchExecute(SearchAction::SearchAll);
  // Without templates ActSearchExecute returns before it makes the window busy or sends anything.
  EXPECT_EQ(market_.RequestCount(), 0u);
  EXPECT_TRUE(frame_.State().FEnabled);
  AddTemplate("fixture one");
  AddTemplate("fixture one");
  run_->ActSearchExecute(SearchAction::SearchAll);
  WaitIdle();
  EXPECT_EQ(run_->TemplatesToSearch().size(), 2u);
  // Rows are not merged by item id, because each must keep the TemplateId the tree filters by.
  EXPECT_EQ(Rows(), 2);  // the same item once per template
}

TEST_F(SearchRunTest, CancelDuringPageThreeKeepsTwoPagesAndStartsThePictures) {
  // Two replies get through and the third is held back, which gives the test a fixed moment to
  // cancel.
  market_.Control("delay 1 times=2\nhold");
  form_.Query = "fixture 250";
  form_.Plattform = "EBAY-DE";
  run_->ActSearchExecute(SearchAction::Search);
  // The third request goes out only after pages 1 and 2 are stored, hence the 200 rows below.
  ASSERT_TRUE(testkit::RunUntil(dispatcher_, [&] { return market_.RequestCount() == 3; }));
  // Drops the StopPictureDownload logged at the start, so only what the cancel itself triggers is
  // compared.
  log_.clear();
  run_->ActCancelSearchExecute();
  EXPECT_EQ(Rows(), 200);
  EXPECT_TRUE(frame_.State().FEnabled);
  // An aborted call must not show up as an error message.
  EXPECT_TRUE(dialogs_.Log().empty());
  EXPECT_EQ(log_, std::vector<std::string>{"StartPictureDownload"});
  EXPECT_EQ(frame_.State().FStatusBarText, "");
}

TEST_F(SearchRunTest, ABadReplyOnPageTwoEndsTheRunWithAMessageAndKeepsPageOne) {
  // Each served three times: the transport retries what may pass later.
  const char* faults[] = {"malformed", "xhtml", "html", "noack", "corrupt-gzip", "status 500",
                          "status 302 http://127.0.0.1:1/", "reset", "drop"};
  for (const char* fault : faults) {
    SCOPED_TRACE(fault);
    dialogs_.ClearLog();
    dialogs_.QueueMessage(plat::MessageResult::Ok);
    // Earlier faults are cleared first, so a leftover from the last round cannot hit page 1. One
    // reply then passes, and the fault strikes page 2.
    market_.Control(std::string("clear-faults\ndelay 1\n") + fault + " times=3");
    SearchFor("fixture 250");
    // Every run starts by clearing the results, so the count stays at 100 and does not add up over
    // the rounds.
    EXPECT_EQ(Rows(), 100);
    EXPECT_TRUE(frame_.State().FEnabled);
    ASSERT_EQ(dialogs_.Log().size(), 1u);
    // rfind with position 0 works as a starts-with test; the rest of the message is left open
    // because it may differ from fault to fault.
    EXPECT_EQ(dialogs_.Log()[0].rfind("Message(Error|Fehlercode ", 0), 0u) << dialogs_.Log()[0];
    EXPECT_EQ(frame_.State().FStatusBarText, "");
  }
}

TEST_F(SearchRunTest, LyingRepliesEndCleanly) {
  market_.Control("count-lie 5000 times=3");
  SearchFor("fixture 250");
  // StoreItems walks the items really in the list, so a false count changes neither the rows nor
  // the final text, which takes its number from the table.
  EXPECT_EQ(Rows(), 250);
  EXPECT_EQ(frame_.State().FStatusBarText, "250 Artikel gefunden");
  // Resets the request count, so the 2 expected below belongs to the second search alone.
  market_.ClearRecording();
  market_.Control("stale-page times=5");
  SearchFor("fixture 250");
  EXPECT_EQ(Rows(), 200);  // page 1, then page 2 answered as page 1 ends it
  // A third request would mean the controller kept asking after a reply with the wrong page
  // number.
  EXPECT_EQ(market_.RequestCount(), 2u);
  EXPECT_EQ(frame_.State().FStatusBarText, "200 Artikel gefunden");
}

TEST_F(SearchRunTest, AFailedRefreshCallContinuesTheRefresh) {
  int continued = 0;
  run_->RefreshRunning = [] { return true; };
  run_->FinishOrContinueRefresh = [&] { ++continued; };
  // The window is busy as during a refresh; the handler must leave it so, because the refresh
  // itself decides when it ends.
  frame_.SetUIEnabled(false, 3);
  dialogs_.QueueMessage(plat::MessageResult::Ok);
  // StartFindItemsAdvanced normally sets this handler, but no search runs here, so the test
  // connects it by hand.
  ebay_->OnEbayError = [this](market::TeBay& sender) { run_->HandleEbayError(sender); };
  // An unknown item makes GetItem fail, the one call whose error passes to the refresh.
  ebay_->eBayTrading().GetItem().Request()->ItemID()->SetValue(fake::FixtureIds::kUnknownItem);
  ASSERT_TRUE(ebay_->eBayTrading().Start());
  testkit::RunUntil(dispatcher_, [&] { return continued == 1; });
  EXPECT_FALSE(frame_.State().FEnabled);  // the refresh goes on
}

}  // namespace
}  // namespace hammerlook
