// The reply -> row table: fixture replies of the fake written into watched
// rows by the refresh, and the total price of a written row.
#include "app/control/get_item_mapping.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>

#include "app/control/refresh_controller.h"
#include "app/control/watch_test_fixture.h"
#include "app/core/result_rules.h"
#include "app/data/listing_transfer.h"
#include "testkit/scoped_env.h"

namespace hammerlook::get_item_mapping_test {
namespace {

using fake::FixtureIds;

std::string Id(std::string_view id) { return std::string(id); }

// Runs replies through a real RefreshController, which works on the dialogs, clock, frame and
// database of the base fixture, so the tests cover the path from the reply to the posted row.
class GetItemMappingTest : public WatchTest {
 protected:
  GetItemMappingTest() {
    refresh_ = std::make_unique<RefreshController>(RefreshPorts{dialogs_, clock_}, frame_, *ebay_, *db);
  }
  // The controller goes first, while the base fixture's frame and database still exist.
  ~GetItemMappingTest() override { refresh_.reset(); }
  void RefreshAll() {
    refresh_->ActRefreshAuctionsWatcherExecute(RefreshAction::All, {});
    // The refresh ends asynchronously, so the dispatcher runs until the frame is enabled again and
    // the trading side is idle. A failed ASSERT leaves only this helper, and the test itself goes
    // on.
    ASSERT_TRUE(testkit::RunUntil(dispatcher_, [&] { return frame_.State().FEnabled && !ebay_->eBayTrading().Busy(); }));
  }
  void AddCategory(const std::string& id, const std::string& parent, const std::string& name) {
    plat::TDataSet& c = db->QryCategories;
    c.Append();
    c.FieldByName("CategoryId").SetAsString(id);
    c.FieldByName("ParentId").SetAsString(parent);
    c.FieldByName("Name").SetAsString(name);
    c.Post();
  }
  void SetRow(const std::string& item, const char* field, double value) {
    // Edit works on the current record, so the row has to be found first.
    ASSERT_TRUE(db->QryWatcher.Locate("ItemId", plat::Variant(item), {}));
    db->QryWatcher.Edit();
    db->QryWatcher.FieldByName(field).SetAsFloat(value);
    db->QryWatcher.Post();
  }

  std::unique_ptr<RefreshController> refresh_;
};

// All items are refreshed together and then checked line by line, so a wrong value in one row does
// not hide the others.
TEST_F(GetItemMappingTest, RepliesBecomeRows) {
  const struct {
    std::string_view item;
    const char* field;
    // The expected text is in display form: decimal comma, Wahr and Falsch for booleans, <null>
    // for a column without a value.
    const char* value;
  } cases[] = {
      {FixtureIds::kAuctionWithBids, "ListingType", "1"},
      {FixtureIds::kAuctionWithBids, "Shop", "Falsch"},
      {FixtureIds::kAuctionWithBids, "ShippingCost", "4,5"},
      {FixtureIds::kFixedPriceItem, "ListingType", "3"},
      {FixtureIds::kFixedPriceItem, "BuyItNowPrice", "19,99"},
      {FixtureIds::kFixedPriceItem, "CurrentPrice", "<null>"},
      {FixtureIds::kFixedPriceItem, "Quantity", "5"},
      {FixtureIds::kFixedPriceItem, "QuantitySold", "2"},
      {FixtureIds::kStoresFixedPrice, "ListingType", "3"},
      {FixtureIds::kStoresFixedPrice, "Shop", "Wahr"},
      {FixtureIds::kDutch, "ListingType", "2"},
      {FixtureIds::kUnknownListingType, "ListingType", "0"},
      {FixtureIds::kNoShippingDetails, "ShippingCost", "3,75"},  // kept
      {FixtureIds::kFreeShipping, "ShippingCost", "3,75"},       // 0 is not written
      {FixtureIds::kNoFeedbackNoQuantitySold, "FeedbackScore", "<null>"},
      {FixtureIds::kNoFeedbackNoQuantitySold, "PositiveFeedback", "<null>"},
      {FixtureIds::kNoFeedbackNoQuantitySold, "QuantitySold", "<null>"},
      {FixtureIds::kConditionUpperNew, "ItemCondition", "Neu"},
      {FixtureIds::kConditionLowerUsed, "ItemCondition", "Gebraucht"},
      {FixtureIds::kConditionOther, "ItemCondition", "Neu mit Etikett"},
      {FixtureIds::kKnownCategories, "Category", "Kameras"},
      {FixtureIds::kKnownCategories, "CategoryPath", "Foto/Kameras"},
      {FixtureIds::kKnownCategories, "Category2", "Foto"},
      {FixtureIds::kUnknownCategories, "Category", "Unbekannt (#999901)"},
      {FixtureIds::kUnknownCategories, "CategoryPath2", "Unbekannt (#999902)"},
      {FixtureIds::kLargeCounts, "Quantity", "32767"},
      {FixtureIds::kLargeCounts, "BidCount", "32767"},
      {FixtureIds::kMarkupTitle, "Title", "Teller <rund> & \"edel\" ##Seller##"},
      {FixtureIds::kTitleOutsideCp1252, "Title", "Vase ?????? ?? ?"},
      {FixtureIds::kNoPictureDetails, "GalleryUrl", "<null>"},
      {FixtureIds::kEmptyPictureList, "GalleryUrl", "<null>"},
  };
  // A root category names itself as its parent. 1001 lies below it, which gives the path
  // Foto/Kameras, and 1002 repeats the root's name under another ID.
  AddCategory("1000", "1000", "Foto");
  AddCategory("1001", "1000", "Kameras");
  AddCategory("1002", "1000", "Foto");
  // Several table lines share an item; the set makes sure that each is watched once.
  std::set<std::string> items;
  for (const auto& c : cases) items.insert(Id(c.item));
  for (const std::string& item : items) {
    AddWatched(item);
    // A known cost is planted in each row so that kept and overwritten can be told apart: the
    // auction with bids changes to 4,5, while the rows without shipping details or with free
    // shipping must still show 3,75.
    SetRow(item, "ShippingCost", 3.75);
  }
  RefreshAll();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.item) + " " + c.field);
    EXPECT_EQ(Text(Id(c.item), c.field), c.value);
  }
  // Unknown types, unknown categories and missing parts of a reply are no reason for a message.
  EXPECT_TRUE(Messages().empty());
}

// Times arrive in UTC and are stored as local time, each with the offset in
// force at its own instant.
TEST_F(GetItemMappingTest, TimesBecomeLocalAcrossADaylightSavingChange) {
  // Declared before the zone setting because locals are destroyed in reverse order: the variable
  // is restored first, and only then does this tzset read it.
  struct ZoneReread {
    ~ZoneReread() { tzset(); }  // after the old zone is back
  } reread;
  testkit::ScopedEnv tz("TZ", "Europe/Berlin");
  // Changing the variable alone is not enough, as the C library may go on using the zone it read
  // earlier.
  tzset();
  // Listings end 60 + index minutes after the clock: before and after the
  // change at 01:00 UTC on 29 March 2026.
  market_.Control("clock 2026-03-29T00:00:00Z");
  const std::string item = "990000000101";
  market_.Control("article " + item + " end=1800");   // 00:30 UTC = 01:30 CET
  AddWatched(item);
  RefreshAll();
  EXPECT_EQ(Text(item, "EndTime"), "29.03.2026 01:30:00");
  // 7200 seconds after midnight UTC is 02:00 UTC, past the change, so two hours are added. Using
  // the offset in force at the clock's time, one hour, would give 03:00 instead. The same row is
  // refreshed again, which also shows that a stored time is replaced.
  market_.Control("article " + item + " end=7200");   // 02:00 UTC = 04:00 CEST
  RefreshAll();
  EXPECT_EQ(Text(item, "EndTime"), "29.03.2026 04:00:00");
}

TEST(TotalPrice, TheRefreshedRowsTotal) {
  const struct {
    double buy_it_now, current;
    int32_t bids;
    double shipping, total;
  } cases[] = {
      {19.99, 0, 0, 4.5, 24.49},   // fixed price, no bids: the fixed price plus shipping
      {49, 23.5, 7, 4.5, 28},      // bids: the current price plus shipping
      {49, 23.5, 0, 4.5, 28},      // no bids yet: the lower positive price
      {20, 30, 0, 0, 20},          // no bids, buy-it-now lower
      {49, 23.5, 7, -1, 23.5},     // shipping unknown
  };
  // Compared with a small tolerance, since sums such as 19.99 + 4.5 are not exact in binary. In
  // the last case the shipping of -1 must add nothing, leaving 23.5 and not 22.5.
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(TotalPrice(c.buy_it_now, c.current, c.bids, c.shipping), c.total);
}

}  // namespace
}  // namespace hammerlook::get_item_mapping_test

namespace hammerlook::get_item_mapping_test {
namespace {

// Odd reply values straight into a row: what is absent, not a number, not
// positive or out of range leaves the column as it was.
TEST_F(GetItemMappingTest, OddValuesLeaveTheRowAsItWas) {
  // Each case spoils one value of an otherwise bare reply. The calls qualified with TXWSDLType set
  // the raw text through the base class, which lets a number or time field carry text that its own
  // type could not express. A null expected value marks the title case, which is checked by
  // length.
  const struct {
    const char* name;
    std::function<void(market::trading::TeBayT_ItemType&)> set;
    const char* field;
    const char* value;
  } cases[] = {
      {"price NaN", [](auto& i) { i.SellingStatus()->CurrentPrice()->market::TXWSDLType::SetValue("NaN"); },
       "CurrentPrice", "7,5"},
      {"price INF", [](auto& i) { i.SellingStatus()->CurrentPrice()->market::TXWSDLType::SetValue("INF"); },
       "CurrentPrice", "7,5"},
      {"price text", [](auto& i) { i.SellingStatus()->CurrentPrice()->market::TXWSDLType::SetValue("zwölf"); },
       "CurrentPrice", "7,5"},
      {"price 0", [](auto& i) { i.SellingStatus()->CurrentPrice()->SetValue(0.0); }, "CurrentPrice", "7,5"},
      {"price negative", [](auto& i) { i.SellingStatus()->CurrentPrice()->SetValue(-5.0); }, "CurrentPrice", "7,5"},
      {"bids negative", [](auto& i) { i.SellingStatus()->BidCount()->SetValue(-3); }, "BidCount", "2"},
      {"bids not a number", [](auto& i) { i.SellingStatus()->BidCount()->market::TXWSDLType::SetValue("viele"); },
       "BidCount", "2"},
      {"buy-it-now negative", [](auto& i) { i.BuyItNowPrice()->SetValue(-1.0); }, "BuyItNowPrice", "9"},
      {"end time unreadable", [](auto& i) { i.ListingDetails()->EndTime()->market::TXWSDLType::SetValue("gestern"); },
       "EndTime", "02.01.2026"},
      {"overlong title", [](auto& i) { i.Title()->SetValue(std::string(300, 'x') + "\xC3\xA4"); }, "Title",
       nullptr},
  };
  AddWatched("9001");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    plat::TDataSet& w = db->QryWatcher;
    ASSERT_TRUE(w.Locate("ItemId", plat::Variant("9001"), {}));
    w.Edit();
    // The row is seeded anew for each case, so a value damaged by one case cannot make a later one
    // fail or pass.
    w.FieldByName("CurrentPrice").SetAsFloat(7.5);
    w.FieldByName("BuyItNowPrice").SetAsFloat(9);
    w.FieldByName("BidCount").SetAsInteger(2);
    w.FieldByName("EndTime").SetAsDateTime(46024);  // 02.01.2026
    w.Post();
    market::trading::TeBayT_ItemType reply;
    reply.ItemID()->SetValue("9001");
    c.set(reply);
    TAuction auction;
    // Has to follow the seeding: the listing must start from these values for the reply's gaps to
    // be filled with them.
    ReadAuctionFromWatcher(*db, auction);
    // The reply carries no category IDs, so an empty lookup is enough. It has no listing type
    // either, so the price goes to CurrentPrice. NaN, INF and unreadable text are already stopped
    // here, while 0 and -5 do enter the listing and are held back by the write.
    ApplyGetItemReply(reply, {clock_.NowLocal(), nullptr}, auction);
    // WriteRefreshedRow only sets fields, so the test opens and posts the record itself.
    w.Edit();
    WriteRefreshedRow(auction, w);
    w.Post();
    if (c.value) {
      EXPECT_EQ(Text("9001", c.field), c.value);
    } else {
      // The title is 300 letters plus one character of two bytes. With a column shorter than 300
      // the cut text consists of single-byte letters only, so its byte count equals the column
      // size.
      EXPECT_EQ(Text("9001", "Title").size(), static_cast<size_t>(w.FieldByName("Title").Size()));
    }
  }
}

// ReplyItemId gives an empty string for this reply, so it names no row to write to.
TEST_F(GetItemMappingTest, AReplyWithoutItemIdIsDropped) {
  AddWatched(std::string(FixtureIds::kWithoutItemID));
  // Taken before the refresh, so that the comparison covers more than a single field.
  const std::string before = RowText(std::string(FixtureIds::kWithoutItemID));
  RefreshAll();
  EXPECT_EQ(RowText(std::string(FixtureIds::kWithoutItemID)), before);
  // A dropped reply must still let the refresh finish and enable the frame.
  EXPECT_TRUE(frame_.State().FEnabled);
}

}  // namespace
}  // namespace hammerlook::get_item_mapping_test
