// The findItemsAdvanced request as the fake marketplace records it: filter
// names, values and order, paging, selectors, the site header, and a fully
// filled request against its golden recording.
#include "app/control/finding_request.h"

#include <gtest/gtest.h>

#include "app/data/dm_ebay.h"
#include "marketplace/trading/marketplace_client.h"
#include "testkit/build_path.h"
#include "testkit/fake_dialogs.h"
#include "marketplace/call/call_test_util.h"
#include "testkit/scoped_env.h"
#include "tools/fake-marketplace/fake_marketplace.h"

namespace hammerlook {
namespace {

using fake::FakeMarketplace;
using fake::ItemFilterEntry;
using Filters = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Sends real requests through TDMeBay to a fake marketplace and inspects what that recorded. Tests
// therefore see the request as it arrives, after serialisation and with its headers, not just the
// object that BuildFindItemsAdvanced filled.
class FindingRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    market::StartMarketplaceClient();
    // The fake starts before TDMeBay is built, because the client is given the addresses of the
    // running fake.
    market_.Start();
    dm_ = std::make_unique<TDMeBay>(dispatcher_, dialogs_,
                                    MarketplaceAddresses{market_.TradingUrl(), market_.FindingUrl(),
                                                         market_.PictureServiceUrl()});
  }
  void TearDown() override {
    // The client goes first, so it no longer exists when the fake it talks to stops.
    dm_.reset();
    market_.Stop();
  }

  // Sends the search's request and returns its recording.
  fake::RecordedRequest Send(TSearch search, plat::TDateTime now = 46000.5) {
    // Fills in a query and a site where a test gives none, so a case can name just the restriction
    // it is about. The default time 46000.5 is noon of its day, the fraction counting half a day.
    if (search.Query.empty()) search.Query = "fixture none";
    if (search.Plattform.empty()) search.Plattform = "EBAY-DE";
    BuildFindItemsAdvanced(search, *dm_->eBayFinding().findItemsAdvanced().Request(), dm_->eBaySession(),
                           {now, locale_});
    EXPECT_TRUE(dm_->eBayFinding().Call()) << dm_->eBayFinding().Error().EStr;
    // The newest recording belongs to the call just made, so one test may send several requests.
    return market_.Requests().back();
  }
  // The filters after "HideDuplicateItems".
  static Filters Restrictions(const fake::RecordedRequest& r) {
    Filters out;
    // Starts at 1 because BuildFindItemsAdvanced puts "HideDuplicateItems" in front of the
    // restrictions; that entry has its own check in the first test.
    for (size_t i = 1; i < r.itemFilters.size(); ++i) out.emplace_back(r.itemFilters[i].name, r.itemFilters[i].values);
    return out;
  }

  // End times are converted from local time, so the zone is fixed here and the expected UTC texts
  // do not depend on the machine. Declared first, it stays in force until the other members are
  // destroyed.
  testkit::ScopedTimeZone zone_{"Europe/Berlin"};
  plat::ManualDispatcher dispatcher_;
  testkit::FakeDialogs dialogs_;
  plat::GermanLocale locale_;
  FakeMarketplace market_{7};
  std::unique_ptr<TDMeBay> dm_;
};

// An untouched search must not add a restriction: unset fields of TSearch have to mean "no limit",
// or this single filter would get company.
TEST_F(FindingRequestTest, NoRestrictionSendsOnlyTheDefaults) {
  const auto r = Send({});
  ASSERT_EQ(r.itemFilters.size(), 1u);
  EXPECT_EQ(r.itemFilters[0].name, "HideDuplicateItems");
  EXPECT_EQ(r.itemFilters[0].values, std::vector<std::string>{"true"});
  EXPECT_EQ(r.entriesPerPage, 100);
  EXPECT_EQ(r.pageNumber, 1);
  EXPECT_EQ(r.outputSelectors, (std::vector<std::string>{"SellerInfo", "StoreInfo"}));
  EXPECT_TRUE(r.categoryIds.empty());
  EXPECT_EQ(r.buyerPostalCode, "");
  EXPECT_EQ(r.keywords, "fixture none");
}

TEST_F(FindingRequestTest, EachRestrictionSendsItsFilters) {
  struct Case {
    const char* name;
    std::function<void(TSearch&)> set;
    Filters filters;
  };
  // An empty filter list means the setting must be ignored: a bid index beyond the table, prices
  // of -1 and 0, a radius without a postal code. Countries are given as shown to the user, and the
  // code in brackets is what is sent, "AT" for "Österreich (AT)".
  const Case cases[] = {
      {"bids >1", [](TSearch& s) { s.BidRange = 6; }, {{"MinBids", {"1"}}}},
      {"bids 0", [](TSearch& s) { s.BidRange = 1; }, {{"MaxBids", {"0"}}}},
      {"bids beyond the table", [](TSearch& s) { s.BidRange = 12; }, {}},
      {"auctions", [](TSearch& s) { s.ItemType = itAuctionItemsOnly; }, {{"ListingType", {"Auction", "AuctionWithBIN"}}}},
      {"fixed prices", [](TSearch& s) { s.ItemType = itAllFixedPriceItemTypes; },
       {{"ListingType", {"FixedPrice", "AuctionWithBIN", "StoreInventory"}}}},
      {"shops", [](TSearch& s) { s.ItemType = itStoreInventoryOnly; }, {{"ListingType", {"StoreInventory"}}}},
      {"private", [](TSearch& s) { s.SellerType = stPrivate; }, {{"SellerBusinessType", {"Private"}}}},
      {"business", [](TSearch& s) { s.SellerType = stCommercial; }, {{"SellerBusinessType", {"Business"}}}},
      {"new", [](TSearch& s) { s.ItemCondition = icNew; }, {{"Condition", {"New"}}}},
      {"used", [](TSearch& s) { s.ItemCondition = icUsed; }, {{"Condition", {"Used"}}}},
      {"located in", [](TSearch& s) { s.ItemLocation = ilLocatedIn; s.Country = "Österreich (AT)"; },
       {{"LocatedIn", {"AT"}}}},
      {"available to", [](TSearch& s) { s.ItemLocation = ilAvailableIn; s.Country = "Schweiz (CH)"; },
       {{"AvailableTo", {"CH"}}}},
      {"prices", [](TSearch& s) { s.MinPrice = 12.5; s.MaxPrice = 25; }, {{"MinPrice", {"12,5"}}, {"MaxPrice", {"25"}}}},
      {"no price limit", [](TSearch& s) { s.MinPrice = -1; s.MaxPrice = 0; }, {}},
      {"radius without PLZ", [](TSearch& s) { s.MaxDistance = 20; }, {}},
      {"sellers", [](TSearch& s) { s.Seller = "a;b"; }, {{"Seller", {"a", "b"}}}},
      {"sellers with a gap", [](TSearch& s) { s.SellerExclude = "a;;b"; }, {{"ExcludeSeller", {"a"}}}},
      {"seller flags", [](TSearch& s) { s.SellerTopRated = true; s.MinFeedbackScore = "50"; s.MinQuantity = "2"; },
       {{"TopRatedSellerOnly", {"true"}}, {"FeedbackScoreMin", {"50"}}, {"MinQuantity", {"2"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh search per case keeps one restriction from leaking into the next.
    TSearch s;
    c.set(s);
    EXPECT_EQ(Restrictions(Send(s)), c.filters);
  }
}

TEST_F(FindingRequestTest, PostalCodeAndRadius) {
  TSearch s;
  s.PostalCode = "10115";
  auto r = Send(s);
  EXPECT_EQ(r.buyerPostalCode, "10115");
  // A postal code alone adds no filter; the radius set next on the same search is what brings in
  // MaxDistance.
  EXPECT_TRUE(Restrictions(r).empty());
  s.MaxDistance = 30;
  r = Send(s);
  EXPECT_EQ(Restrictions(r), (Filters{{"MaxDistance", {"30"}}}));
}

TEST_F(FindingRequestTest, EndTimesUnderAFixedClock) {
  // 2026-01-15 12:00 in Berlin (UTC+1).
  const plat::TDateTime now = plat::EncodeDate(2026, 1, 15) + plat::EncodeTime(12, 0, 0, 0);
  struct Case {
    int index;
    plat::TDateTime from, to;
    Filters filters;
  };
  // 2026-03-29 02:30 is gone in Berlin; 2026-07-01 12:00 is summer time (UTC+2).
  const plat::TDateTime summer = plat::EncodeDate(2026, 7, 1) + plat::EncodeTime(12, 0, 0, 0);
  // At 12:00 in Berlin it is 11:00Z. Index 1 ends one minute later at 11:01Z, index 14 five days
  // later at the same hour, and index 16 at the current time itself. Index 15 takes the two given
  // times: noon on 1 July becomes 10:00Z with the summer offset, while 16 January keeps the winter
  // one. The value -700000 stands for no upper end, and index 0 ignores both times although they
  // are set.
  const Case cases[] = {
      {8, 0, 0, {{"EndTimeTo", {"2026-01-15T14:00:00.000Z"}}}},  // "3 Stunden"
      {1, 0, 0, {{"EndTimeTo", {"2026-01-15T11:01:00.000Z"}}}},
      {14, 0, 0, {{"EndTimeTo", {"2026-01-20T11:00:00.000Z"}}}},
      {15, summer, -700000, {{"EndTimeFrom", {"2026-07-01T10:00:00.000Z"}}}},
      {15, now + 1, summer, {{"EndTimeFrom", {"2026-01-16T11:00:00.000Z"}}, {"EndTimeTo", {"2026-07-01T10:00:00.000Z"}}}},
      {16, 0, 0, {{"EndTimeTo", {"2026-01-15T11:00:00.000Z"}}}},
      {0, summer, summer, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    TSearch s;
    s.EndDate = c.index;
    s.EndTimeFrom = c.from;
    s.EndTimeTo = c.to;
    EXPECT_EQ(Restrictions(Send(s, now)), c.filters);
  }
}

TEST_F(FindingRequestTest, TheSiteTravelsAsTheGlobalIdHeader) {
  TSearch s;
  s.Plattform = "EBAY-ENCA";
  // Two sends through one session: the second must carry its own site, so a value left over from
  // the first would be noticed.
  EXPECT_EQ(Send(s).Header("X-EBAY-SOA-GLOBAL-ID"), "EBAY-ENCA");
  s.Plattform = "EBAY-AT";
  EXPECT_EQ(Send(s).Header("X-EBAY-SOA-GLOBAL-ID"), "EBAY-AT");
}

TEST_F(FindingRequestTest, TypoSearchSendsOnlyTheVariants) {
  TSearch s;
  s.Query = "Rad";
  s.Tippfehler = true;
  // The word itself is not among the 18 variants, which are in lower case: three drop a letter
  // ("ad"), two swap neighbours ("ard"), three double a letter ("rrad") and ten replace one
  // ("tad").
  EXPECT_EQ(Send(s).keywords, "(ad,ard,rrad,rd,rda,raad,ra,radd,tad,ead,rsd,raf,ras,rrd,aad,raa,rdd,rat)");
}

// Sets restrictions from all the filter helpers at once, which shows their order relative to each
// other; the single cases above cannot. SellerExclude stays empty, so no ExcludeSeller is
// expected.
TEST_F(FindingRequestTest, AFullyFilledRequestMatchesItsGoldenRecording) {
  TSearch s;
  // The ampersand has to be escaped in the XML body, which the golden comparison covers.
  s.Query = "Fahrrad & Co";
  s.InDescription = true;
  s.Plattform = "EBAY-AT";
  s.CategoryId = "1234";
  s.ItemLocation = ilLocatedIn;
  s.Country = "Deutschland (DE)";
  s.PayPal = true;
  s.ItemType = itAuctionItemsOnly;
  s.SellerType = stPrivate;
  // Index 3 is one of the choices with an upper bound, hence MaxBids in the names below.
  s.BidRange = 3;
  s.ItemCondition = icUsed;
  s.EndDate = 11;
  s.MinPrice = 10.5;
  s.MaxPrice = 99;
  s.FreeShipping = true;
  s.PostalCode = "10115";
  s.MaxDistance = 50;
  s.LocalPickUpOnly = true;
  s.Seller = "anna;bert";
  s.SellerTopRated = true;
  s.MinFeedbackScore = "100";
  s.MinQuantity = "1";
  // The body contains an EndTimeTo computed from the current time, so a fixed one is passed to
  // keep the recording repeatable.
  const auto r = Send(s, plat::EncodeDate(2026, 1, 15) + plat::EncodeTime(12, 0, 0, 0));
  EXPECT_EQ(r.body, market::testing::Golden(testkit::BuildPath("HAMMERLOOK_CONTROL_DIR"),
                                            "testdata/find_items_advanced_full.xml", r.body));
  // Repeats the order of the 17 filters by name, so a moved filter is easier to spot here than in
  // a difference between two XML bodies.
  std::vector<std::string> names;
  for (const ItemFilterEntry& f : r.itemFilters) names.push_back(f.name);
  EXPECT_EQ(names, (std::vector<std::string>{"HideDuplicateItems", "LocatedIn", "PaymentMethod", "ListingType",
                                             "SellerBusinessType", "MaxBids", "Condition", "EndTimeTo", "MinPrice",
                                             "MaxPrice", "FreeShippingOnly", "MaxDistance", "LocalPickupOnly",
                                             "Seller", "TopRatedSellerOnly", "FeedbackScoreMin", "MinQuantity"}));
  // Category and postal code travel as elements of their own and are therefore missing from the
  // list of filter names.
  EXPECT_EQ(r.categoryIds, std::vector<std::string>{"1234"});
  EXPECT_EQ(r.buyerPostalCode, "10115");
}

}  // namespace
}  // namespace hammerlook
