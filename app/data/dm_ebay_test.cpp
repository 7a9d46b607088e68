// TDMeBay against the fake marketplace: the session's values, the error
// messages of failed Finding and Trading calls, the silent abort and the
// hand-over that follows every failure.
#include "app/data/dm_ebay.h"

#include <gtest/gtest.h>

#include "marketplace/trading/marketplace_client.h"
#include "marketplace/trading/trading_all.h"
#include "testkit/fake_dialogs.h"
#include "testkit/run_until.h"
#include "tools/fake-marketplace/fake_marketplace.h"

namespace hammerlook {
namespace {

using fake::FakeMarketplace;

// Drives a real TDMeBay over local connections to a fake marketplace, with a dispatcher pumped by
// hand and dialogs that log their calls. A test queues the answer to the error box, starts a call
// and pumps until the hand-over lands in handed_over_. As OnEbayError fires after the message, the
// dialog log can be checked as soon as that vector is filled. Each test gets its own server,
// module and logs.
class DMeBayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    market::StartMarketplaceClient();
    market_.Start();
    // The list ends before PadUrl, which therefore keeps its default from the struct; no test here
    // runs the update check.
    dm_ = std::make_unique<TDMeBay>(dispatcher_, dialogs_,
                                    MarketplaceAddresses{market_.TradingUrl(), market_.FindingUrl(),
                                                         market_.PictureServiceUrl()});
    // Only the sender's address is kept, enough to tell the Finding component from the Trading
    // one. It is valid as long as dm_ lives.
    dm_->OnEbayError = [this](market::TeBay& sender) { handed_over_.push_back(&sender); };
  }
  void TearDown() override {
    // The module goes while the fake still runs, so its components never outlive the server they
    // talk to.
    dm_.reset();
    market_.Stop();
  }

  void StartSearch(std::string_view keywords) {
    auto* request = dm_->eBayFinding().findItemsAdvanced().Request();
    // Drops what an earlier search of the same test may have left, since the looping tests start
    // several on one component.
    request->Clear();
    request->keywords()->SetValue(keywords);
    request->paginationInput()->entriesPerPage()->SetValue(100);
    request->paginationInput()->pageNumber()->SetValue(1);
    ASSERT_TRUE(dm_->eBayFinding().Start());
  }
  // Returns at once when handed_over_ already has an entry, so a test with several calls must
  // clear it before each start.
  void WaitForHandOver() {
    testkit::RunUntil(dispatcher_, [&] { return !handed_over_.empty(); });
  }

  plat::ManualDispatcher dispatcher_;
  testkit::FakeDialogs dialogs_;
  FakeMarketplace market_{7};
  std::unique_ptr<TDMeBay> dm_;
  std::vector<market::TeBay*> handed_over_;
};

TEST_F(DMeBayTest, SessionCarriesTheApplicationsValues) {
  market::TeBaySession& s = dm_->eBaySession();
  EXPECT_EQ(s.GlobalID(), "EBAY-DE");
  EXPECT_EQ(s.SiteID(), 77);
  EXPECT_EQ(s.AppID(), "quorvale-8317-2946-c0ad-e5f7a1b2c3d4");
  EXPECT_EQ(s.Token().size(), 872u);
  for (char c : {'*', '+', '/'}) EXPECT_NE(s.Token().find(c), std::string::npos) << c;
  // Both components must refer to the same session object, not merely to equal values.
  EXPECT_EQ(dm_->eBayFinding().Session(), &s);
  EXPECT_EQ(dm_->eBayTrading().Session(), &s);
  const MarketplaceAddresses d = MarketplaceAddresses::Defaults();
  EXPECT_EQ(d.FindingUrl.substr(0, 7), "http://");
  EXPECT_NE(d.FindingUrl.find(".example/services/search/FindingService/v1"), std::string::npos);
  EXPECT_NE(d.TradingUrl.find(".example/ws/api.dll"), std::string::npos);
  EXPECT_NE(d.EPSURL.find(".example/ws/eBayISAPI.dll?EpsBasicApp"), std::string::npos);
}

TEST_F(DMeBayTest, FunctionNamesLoseTheirPrefixAndSuffixWithoutRegardToCase) {
  EXPECT_EQ(FunctionNameOf("TeBayF_FindItemsAdvancedRequest", "TeBayF_", "Request"), "FindItemsAdvanced");
  EXPECT_EQ(FunctionNameOf("TEBAYT_GetItemREQUESTTYPE", "TeBayT_", "RequestType"), "GetItem");
  // With the prefix gone "RequestRequest" is left, and both copies of the suffix are removed, not
  // just the last one.
  EXPECT_EQ(FunctionNameOf("TeBayF_RequestRequest", "TeBayF_", "Request"), "");
}

TEST_F(DMeBayTest, FindingErrorsShowTheirTextsAndHandOver) {
  struct Case {
    std::string_view keywords;
    std::string message;
  };
  const Case cases[] = {
      {FakeMarketplace::kKeywordsError18,
       "Fehlercode 18 - Ungültige PLZ für die eBay-Plattform\r\rFunktion: FindItemsAdvanced"},
      {FakeMarketplace::kKeywordsError24, "Fehlercode 24 - Ungültiger Zeitbereich\r\rFunktion: FindItemsAdvanced"},
      {FakeMarketplace::kKeywordsError28,
       "Fehlercode 28 - Verkäufername existiert nicht\r\rFunktion: FindItemsAdvanced"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.keywords));
    // Hand-overs and log start empty in each pass, so the counts of 1 below belong to this case
    // alone.
    handed_over_.clear();
    dialogs_.ClearLog();
    dialogs_.QueueMessage(plat::MessageResult::Ok);
    StartSearch(c.keywords);
    WaitForHandOver();
    ASSERT_EQ(dialogs_.Log().size(), 1u);
    // The whole log entry is compared, which fixes the kind of box and its OK button along with
    // the text.
    EXPECT_EQ(dialogs_.Log()[0], "Message(Error|" + c.message + "||Ok)");
    EXPECT_EQ(handed_over_.size(), 1u);
  }
}

TEST_F(DMeBayTest, EveryFailureButAnAbortShowsAMessage) {
  struct Case {
    std::string_view keywords;
    std::string fault;
    std::string start;  // the message begins so
  };
  const Case cases[] = {
      // A code that is no number: the row's code and the entry's message.
      {FakeMarketplace::kKeywordsErrorNaN, "", "Fehlercode 1 - EBAY Error : Fixture error abc\r"},
      {FakeMarketplace::kKeywordsFailureEmpty, "", "Fehlercode 1 - "},
      {FakeMarketplace::kKeywords250, "status 500 times=3", "Fehlercode 500 - "},  // after the retries
      {FakeMarketplace::kKeywords250, "malformed", "Fehlercode "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.keywords) + " " + c.fault);
    handed_over_.clear();
    dialogs_.ClearLog();
    dialogs_.QueueMessage(plat::MessageResult::Ok);
    // Set before the start, so that the search's first request already meets the fault.
    if (!c.fault.empty()) market_.Control(c.fault);
    StartSearch(c.keywords);
    WaitForHandOver();
    ASSERT_EQ(dialogs_.Log().size(), 1u);
    // Searching backwards from position 0 can match only there, so a result of 0 means that the
    // entry begins with this text.
    EXPECT_EQ(dialogs_.Log()[0].rfind("Message(Error|" + c.start, 0), 0u) << dialogs_.Log()[0];
    EXPECT_NE(dialogs_.Log()[0].find("\r\rFunktion: FindItemsAdvanced||Ok)"), std::string::npos);
  }
}

TEST_F(DMeBayTest, AnAbortIsSilentAndStillHandsOver) {
  // Keeps the answer back, so the call is still running when Abort is reached.
  market_.Control("hold");
  StartSearch(FakeMarketplace::kKeywords250);
  dm_->eBayFinding().Abort();
  // No answer is queued and no waiting loop is used: the completion must be in the dispatcher by
  // the time Abort returns.
  dispatcher_.drainAll();
  EXPECT_TRUE(dialogs_.Log().empty());
  ASSERT_EQ(handed_over_.size(), 1u);
  EXPECT_EQ(handed_over_[0], &dm_->eBayFinding());
}

TEST_F(DMeBayTest, AFailedGetItemNamesTheArticle) {
  auto* request = dm_->eBayTrading().GetItem().Request();
  request->ItemID()->SetValue(fake::FixtureIds::kUnknownItem);
  dialogs_.QueueMessage(plat::MessageResult::Ok);
  ASSERT_TRUE(dm_->eBayTrading().Start());
  WaitForHandOver();
  ASSERT_EQ(dialogs_.Log().size(), 1u);
  const std::string& m = dialogs_.Log()[0];
  EXPECT_EQ(m.rfind("Message(Error|Fehlercode 17 - ", 0), 0u) << m;
  // The article number follows the call name after a single \r, while two separate the error text
  // from "Funktion".
  EXPECT_NE(m.find("\r\rFunktion: GetItem\rArtikelnummer: 990000000017||Ok)"), std::string::npos) << m;
  EXPECT_EQ(handed_over_[0], &dm_->eBayTrading());
}

}  // namespace
}  // namespace hammerlook
