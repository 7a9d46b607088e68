/*
 * Implements the partial copy of a listing, written member by member so that whatever is not named
 * here keeps the receiver's value.
 */
#include "app/core/records.h"

namespace hammerlook {

// A member added to TAuction stays uncopied until it gets a line here; the Assign test expects
// exactly 21 copied values.
void TAuction::Assign(const TAuction& source) {
  BidCount = source.BidCount;
  BuyItNowPrice = source.BuyItNowPrice;
  Category = source.Category;
  CategoryPath = source.CategoryPath;
  Country = source.Country;
  Currency = source.Currency;
  CurrentPrice = source.CurrentPrice;
  EndTime = source.EndTime;
  FeedbackScore = source.FeedbackScore;
  Gesamt = source.Gesamt;
  ItemId = source.ItemId;
  ListingType = source.ListingType;
  PayPal = source.PayPal;
  PositiveFeedback = source.PositiveFeedback;
  PostalCode = source.PostalCode;
  RecentListing = source.RecentListing;
  ShippingCost = source.ShippingCost;
  Shop = source.Shop;
  StartTime = source.StartTime;
  SubTitle = source.SubTitle;
  Title = source.Title;
}

}  // namespace hammerlook
