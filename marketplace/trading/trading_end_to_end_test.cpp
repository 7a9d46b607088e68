// The Trading road end to end: the articles a search found read back
// through GetItem, a refresh-like chain of GetItem calls started from the
// events, and the standalone fake-marketplace program.
#include <gtest/gtest.h>

#include "marketplace/trading/trading_call_test_util.h"
#include "testkit/build_path.h"

namespace market {
namespace {

using fake::FakeMarketplace;
using fake::FixtureIds;
using testing::DrainUntil;
using testing::TradingRoad;

// The search result is the expected side: each picked article is fetched again by its item id and
// compared field by field. Only the description is spelled out here as a literal.
TEST_F(TradingRoad, GetItemShowsWhatTheSearchFound) {
  TeBayFinding finding(dispatcher_);
  finding.Session()->SetAppID(testing::kAppID);
  finding.Session()->SetFindingUrl(market_.FindingUrl());
  auto* search = finding.findItemsAdvanced().Request();
  search->keywords()->SetValue(FakeMarketplace::kKeywords250);
  search->paginationInput()->entriesPerPage()->SetValue(100);
  ASSERT_TRUE(finding.Call()) << finding.Error().EStr;
  const auto* items = finding.findItemsAdvanced().Response()->searchResult()->item();
  ASSERT_EQ(items->Count(), 100);
  // Every index lies below the 100 items asserted above, so Get stays inside the list.
  for (int index : {0, 1, 2, 3, 17}) {
    const finding::TeBayF_SearchItem* found = items->Get(index);
    SCOPED_TRACE(found->itemId()->Value());
    Refresh(found->itemId()->Value());
    ASSERT_TRUE(trading_->Call()) << trading_->Error().EStr;
    const trading::TeBayT_ItemType* item = trading_->GetItem().Response()->Item();
    EXPECT_EQ(item->Title()->Value(), found->title()->Value());
    EXPECT_EQ(item->SellingStatus()->CurrentPrice()->Value(), found->sellingStatus()->currentPrice()->Value());
    EXPECT_EQ(item->Seller()->UserID()->Value(), found->sellerInfo()->sellerUserName()->Value());
    EXPECT_EQ(item->ListingDetails()->EndTime()->GetW3CStringValue(), found->listingInfo()->endTime()->GetW3CStringValue());
    EXPECT_EQ(item->PrimaryCategory()->CategoryID()->Value(), found->primaryCategory()->categoryId()->Value());
    EXPECT_EQ(item->PictureDetails()->PictureURL()->Get(0)->Value(), found->galleryURL()->Value());
    // The hex escapes are UTF-8 bytes: C3 B6 is ö, C3 BC is ü and E2 82 AC is the euro sign. The
    // expected text holds plain angle brackets and a bare ampersand, so it is the unescaped form
    // that must arrive.
    EXPECT_EQ(item->Description()->Value(), "<p>Sch\xC3\xB6ner Zustand, Versand f\xC3\xBCr 4,99 \xE2\x82\xAC & Abholung</p>");
  }
}

// Five GetItem calls, each started from the completion of the one before,
// as the watch-list refresh chains them.
TEST_F(TradingRoad, ChainedCallsGoOnAfterAnError) {
  // The unknown item stands third of five, so two more calls must follow the error: four successes
  // and one error in all.
  std::vector<std::string> ids = {"110010000000", "110020000005", std::string(FixtureIds::kUnknownItem),
                                  std::string(FixtureIds::kAuctionWithBids), "123456789012"};
  size_t next = 0;
  int successes = 0;
  std::vector<TKIVOError> errors;
  std::vector<std::string> titles;
  bool finished = false;
  // Takes one id per run and moves the index on before the call starts, so the handler of that
  // call finds the following id. After five ids the sixth run sees next == 5 and only sets
  // finished. ASSERT_TRUE leaves just this lambda, so a failed Start shows up again below as a
  // drain that never sees finished.
  auto startNext = [&] {
    if (next == ids.size()) {
      finished = true;
      return;
    }
    Refresh(ids[next++]);
    ASSERT_TRUE(trading_->Start());
  };
  trading_->SetOnSuccess([&](TeBay&) {
    ++successes;
    // The title is copied before startNext, because the next call uses the same trading_ object
    // and its response.
    titles.push_back(trading_->GetItem().Response()->Item()->Title()->Value());
    startNext();
  });
  trading_->SetOnError([&](TeBay& t) {
    // The record is stored as a copy before the next call starts, so the checks at the end do not
    // depend on what later calls leave in trading_.
    errors.push_back(t.Error());
    startNext();
  });
  // Only the first call starts from the test body; the others start inside the handlers while
  // DrainUntil runs the dispatcher.
  startNext();
  ASSERT_TRUE(DrainUntil(dispatcher_, [&] { return finished; }));
  EXPECT_EQ(successes, 4);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].ECode, "17");
  EXPECT_EQ(errors[0].EStr, "EBAY Error : Item not found.");
  EXPECT_EQ(titles.size(), 4u);
  // One request per id, the failed one included: an error reported by the service is not tried
  // again.
  EXPECT_EQ(market_.RequestCount(), 5u);
}

TEST_F(TradingRoad, StandaloneProgramServesGetItemAndAnUpload) {
  testing::StandaloneFake program(testkit::BuildPath("FAKE_MARKETPLACE_BIN"));
  ASSERT_GT(program.port(), 0);
  // Both addresses must be moved to the program, since GetItem uses the Trading URL and the upload
  // the EPS URL. The request count of the in-process fake at the end proves that neither was
  // forgotten.
  trading_->Session()->SetTradingUrl(program.BaseUrl() + std::string(FakeMarketplace::kTradingPath));
  trading_->Session()->SetEPSURL(program.BaseUrl() + std::string(FakeMarketplace::kPicturePath) + "?" +
                                 std::string(FakeMarketplace::kPictureQuery));
  Refresh(FixtureIds::kAuctionWithBids);
  ASSERT_TRUE(RunAsync());
  ASSERT_EQ(log_.successes, 1) << trading_->Error().EStr;
  EXPECT_EQ(trading_->GetItem().Response()->Item()->SellingStatus()->BidCount()->Value(), 7);
  Upload(PictureFile("bild.jpg", "JPEG"));
  ASSERT_TRUE(RunAsync());
  // The log counts on across both calls, so the upload raises successes from 1 to 2.
  ASSERT_EQ(log_.successes, 2) << trading_->Error().EStr;
  EXPECT_EQ(trading_->EPS().Response()->Picture()->URL()->Value(), program.BaseUrl() + "/pics/1.jpg");
  EXPECT_EQ(market_.RequestCount(), 0u);  // the in-process fake saw nothing
  EXPECT_TRUE(program.Stop());
}

}  // namespace
}  // namespace market
