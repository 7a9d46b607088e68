/*
 * Pins the defaults of a new search, the numbers behind the enumerations, and the split between
 * what Assign copies and what it leaves. For the split, Filled makes two listings that differ in
 * each member, Assign copies one over the other, and a table with one comparison per member tells
 * whether the source's value arrived or the old one stayed. Filled, the table and its counts have
 * to grow together with TAuction.
 */
#include "app/core/records.h"

#include <gtest/gtest.h>

#include <functional>

namespace hammerlook {
namespace {

TEST(Records, ANewSearchHasTheDefaults) {
  TSearch search;
  EXPECT_EQ(search.ItemLocation, ilNone);
  EXPECT_EQ(search.ItemType, itAllItemTypes);
  EXPECT_EQ(search.SellerType, stNone);
  EXPECT_EQ(search.ItemCondition, icNone);
  EXPECT_EQ(search.BidRange, 0);
  EXPECT_EQ(search.EndDate, 0);
  EXPECT_EQ(search.MinPrice, 0);
  EXPECT_EQ(search.MaxPrice, 0);
  // This comparison alone would hold for whatever defaults the struct has, since both sides would
  // change together; the literal checks around it pin actual values.
  EXPECT_EQ(search, TSearch{});
  EXPECT_TRUE(search.Query.empty() && search.Country.empty() && search.Id.empty());
}

// Checking the last enumerator of a type is enough to notice one inserted or removed before it,
// because that shifts its number and would give rows already stored another meaning.
TEST(Records, EnumerationsKeepTheirStoredOrdinals) {
  EXPECT_EQ(static_cast<int>(icUsed), 2);
  EXPECT_EQ(static_cast<int>(ilAvailableIn), 2);
  EXPECT_EQ(static_cast<int>(itStoreInventoryOnly), 3);
  EXPECT_EQ(static_cast<int>(stCommercial), 2);
  EXPECT_EQ(static_cast<int>(ltFixedPrice), 3);
}

// Builds a listing whose members all depend on the seed. Strings end in the seed and numbers are
// multiples of it, so seeds 1 and 2 give "Title1" and "Title2", or bid counts 4 and 8. Flags are
// true for seed 1 and false otherwise, so one of two listings to be compared has to use seed 1.
TAuction Filled(int seed) {
  TAuction a;
  const std::string tag = std::to_string(seed);
  a.ItemId = "ItemId" + tag;
  a.SubTitle = "SubTitle" + tag;
  a.Title = "Title" + tag;
  a.BidCount = 4 * seed;
  // Both choices differ from the default ltNone, so a type that was never filled can't pass for
  // either.
  a.ListingType = seed == 1 ? ltPower : ltFixedPrice;
  a.Shop = seed == 1;
  // Each number has its own factor, so a value copied into the wrong member is noticed: 7.5 here
  // against 8.5 for the current price. Halves are exact in a double, so comparing with == is
  // reliable.
  a.BuyItNowPrice = 7.5 * seed;
  a.CurrentPrice = 8.5 * seed;
  a.FeedbackScore = 9 * seed;
  a.PositiveFeedback = 10.5 * seed;
  a.PostalCode = "PostalCode" + tag;
  a.Country = "Country" + tag;
  a.Currency = "Currency" + tag;
  a.StartTime = 14.5 * seed;
  a.EndTime = 15.5 * seed;
  a.PayPal = seed == 1;
  a.RecentListing = seed == 1;
  a.ShippingCost = 18.5 * seed;
  a.Category = "Category" + tag;
  a.CategoryPath = "CategoryPath" + tag;
  a.Gesamt = 21.5 * seed;
  a.Bemerk = "Bemerk" + tag;
  a.WatcherCatId = "WatcherCatId" + tag;
  a.Category2 = "Category2" + tag;
  a.CategoryPath2 = "CategoryPath2" + tag;
  a.HighBidder = "HighBidder" + tag;
  a.Location = "Location" + tag;
  a.Plattform = "Plattform" + tag;
  a.Seller = "Seller" + tag;
  a.QuantitySold = 30 * seed;
  a.Quantity = 31 * seed;
  a.ShipToLocations = "ShipToLocations" + tag;
  a.ShopName = "ShopName" + tag;
  a.ShopURL = "ShopURL" + tag;
  a.Description = "Description" + tag;
  a.GalleryUrl = "GalleryUrl" + tag;
  a.DatRefresh = 37.5 * seed;
  a.TopRatedSeller = seed == 1;
  a.BestOfferEnabled = seed == 1;
  a.ItemCondition = "ItemCondition" + tag;
  a.eBayPlus = seed == 1;
  return a;
}

TEST(Records, AssignCopiesExactlyTheTwentyOneDetailValues) {
  struct Property {
    const char* name;
    bool assigned;
    std::function<bool(const TAuction&, const TAuction&)> same;
  } table[] = {
      {"ItemId", true, [](const TAuction& x, const TAuction& y) { return x.ItemId == y.ItemId; }},
      {"SubTitle", true, [](const TAuction& x, const TAuction& y) { return x.SubTitle == y.SubTitle; }},
      {"Title", true, [](const TAuction& x, const TAuction& y) { return x.Title == y.Title; }},
      {"BidCount", true, [](const TAuction& x, const TAuction& y) { return x.BidCount == y.BidCount; }},
      {"ListingType", true, [](const TAuction& x, const TAuction& y) { return x.ListingType == y.ListingType; }},
      {"Shop", true, [](const TAuction& x, const TAuction& y) { return x.Shop == y.Shop; }},
      {"BuyItNowPrice", true, [](const TAuction& x, const TAuction& y) { return x.BuyItNowPrice == y.BuyItNowPrice; }},
      {"CurrentPrice", true, [](const TAuction& x, const TAuction& y) { return x.CurrentPrice == y.CurrentPrice; }},
      {"FeedbackScore", true, [](const TAuction& x, const TAuction& y) { return x.FeedbackScore == y.FeedbackScore; }},
      {"PositiveFeedback", true, [](const TAuction& x, const TAuction& y) { return x.PositiveFeedback == y.PositiveFeedback; }},
      {"PostalCode", true, [](const TAuction& x, const TAuction& y) { return x.PostalCode == y.PostalCode; }},
      {"Country", true, [](const TAuction& x, const TAuction& y) { return x.Country == y.Country; }},
      {"Currency", true, [](const TAuction& x, const TAuction& y) { return x.Currency == y.Currency; }},
      {"StartTime", true, [](const TAuction& x, const TAuction& y) { return x.StartTime == y.StartTime; }},
      {"EndTime", true, [](const TAuction& x, const TAuction& y) { return x.EndTime == y.EndTime; }},
      {"PayPal", true, [](const TAuction& x, const TAuction& y) { return x.PayPal == y.PayPal; }},
      {"RecentListing", true, [](const TAuction& x, const TAuction& y) { return x.RecentListing == y.RecentListing; }},
      {"ShippingCost", true, [](const TAuction& x, const TAuction& y) { return x.ShippingCost == y.ShippingCost; }},
      {"Category", true, [](const TAuction& x, const TAuction& y) { return x.Category == y.Category; }},
      {"CategoryPath", true, [](const TAuction& x, const TAuction& y) { return x.CategoryPath == y.CategoryPath; }},
      {"Gesamt", true, [](const TAuction& x, const TAuction& y) { return x.Gesamt == y.Gesamt; }},
      {"Bemerk", false, [](const TAuction& x, const TAuction& y) { return x.Bemerk == y.Bemerk; }},
      {"WatcherCatId", false, [](const TAuction& x, const TAuction& y) { return x.WatcherCatId == y.WatcherCatId; }},
      {"Category2", false, [](const TAuction& x, const TAuction& y) { return x.Category2 == y.Category2; }},
      {"CategoryPath2", false, [](const TAuction& x, const TAuction& y) { return x.CategoryPath2 == y.CategoryPath2; }},
      {"HighBidder", false, [](const TAuction& x, const TAuction& y) { return x.HighBidder == y.HighBidder; }},
      {"Location", false, [](const TAuction& x, const TAuction& y) { return x.Location == y.Location; }},
      {"Plattform", false, [](const TAuction& x, const TAuction& y) { return x.Plattform == y.Plattform; }},
      {"Seller", false, [](const TAuction& x, const TAuction& y) { return x.Seller == y.Seller; }},
      {"QuantitySold", false, [](const TAuction& x, const TAuction& y) { return x.QuantitySold == y.QuantitySold; }},
      {"Quantity", false, [](const TAuction& x, const TAuction& y) { return x.Quantity == y.Quantity; }},
      {"ShipToLocations", false, [](const TAuction& x, const TAuction& y) { return x.ShipToLocations == y.ShipToLocations; }},
      {"ShopName", false, [](const TAuction& x, const TAuction& y) { return x.ShopName == y.ShopName; }},
      {"ShopURL", false, [](const TAuction& x, const TAuction& y) { return x.ShopURL == y.ShopURL; }},
      {"Description", false, [](const TAuction& x, const TAuction& y) { return x.Description == y.Description; }},
      {"GalleryUrl", false, [](const TAuction& x, const TAuction& y) { return x.GalleryUrl == y.GalleryUrl; }},
      {"DatRefresh", false, [](const TAuction& x, const TAuction& y) { return x.DatRefresh == y.DatRefresh; }},
      {"TopRatedSeller", false, [](const TAuction& x, const TAuction& y) { return x.TopRatedSeller == y.TopRatedSeller; }},
      {"BestOfferEnabled", false, [](const TAuction& x, const TAuction& y) { return x.BestOfferEnabled == y.BestOfferEnabled; }},
      {"ItemCondition", false, [](const TAuction& x, const TAuction& y) { return x.ItemCondition == y.ItemCondition; }},
      {"eBayPlus", false, [](const TAuction& x, const TAuction& y) { return x.eBayPlus == y.eBayPlus; }},
  };
  // The table has one row for each TAuction member. The number checks the table only, so a new
  // member needs a row, a line in Filled and a higher count here.
  ASSERT_EQ(std::size(table), 41u);
  const TAuction source = Filled(1);
  const TAuction before = Filled(2);
  // Starting as a copy of before leaves two known outcomes per member after Assign: the seed 1
  // value where it was copied, the seed 2 value where it was left alone.
  TAuction target = before;
  target.Assign(source);
  int copied = 0;
  for (const Property& p : table) {
    // A member equal in both fixtures would pass the next check whether copied or not, so the test
    // stops here. A member with a row but no line in Filled keeps its default in both listings and
    // is caught this way.
    ASSERT_FALSE(p.same(source, before)) << p.name << " needs distinct fixture values";
    // ItemId must now read ItemId1, while Bemerk must still read Bemerk2. EXPECT goes on after a
    // failure, so one run lists each wrong member by name.
    EXPECT_TRUE(p.same(target, p.assigned ? source : before)) << p.name;
    copied += p.assigned;
  }
  // Guards the table itself: flipping a row's flag along with a change to Assign would satisfy the
  // loop but not this total.
  EXPECT_EQ(copied, 21);
}

}  // namespace
}  // namespace hammerlook
