/*
 * Carries a reply into a dataset row in two steps, with a TAuction in between. ApplyGetItemReply
 * runs the Map helpers over the listing, and WriteRefreshedRow sends the listing through RowWriter
 * into the row. The steps share the markers -1 and 0 for a missing number, which the conditions in
 * WriteValues test. The total comes last because it is computed from the row and not from the
 * listing.
 */
#include "app/control/get_item_mapping.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/control/reply_values.h"
#include "app/core/result_rules.h"
#include "platform/rtl/text_compare.h"

namespace hammerlook {
namespace {

using namespace market::trading;

// A double can be read and still be unusable: INF would pass the later test for above 0 and reach
// the price column, so it is turned into an absent value here.
std::optional<double> ReadAmount(const TeBayT_AmountType* amount) {
  const auto v = Read(amount);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

std::optional<std::string> ReadText(const market::TXWSDLString* value) { return Read(value); }

void TakeText(const market::TXWSDLString* value, std::string& target) {
  if (auto v = ReadText(value)) target = std::move(*v);
}

using plat::SameText;

// The listing-type table; the reply's type text, "" when absent.
std::string MapListingType(const TeBayT_ItemType& item, TAuction& a) {
  // The listing may still hold Shop from its row, so it is reset before the table sets it for one
  // type. ListingType has no such reset: an unknown type text leaves the earlier value.
  a.Shop = false;
  const std::string type = ReadText(item.ListingType()).value_or("");
  if (type == "Chinese") {
    a.ListingType = ltAuction;
  } else if (type == "Dutch") {
    a.ListingType = ltPower;
  } else if (type == "FixedPriceItem") {
    a.ListingType = ltFixedPrice;
  } else if (type == "StoresFixedPrice") {
    a.ListingType = ltFixedPrice;
    a.Shop = true;
  }
  // The raw text is handed back because ListingType cannot stand in for it: after an unknown text
  // it still describes the earlier listing.
  return type;
}

// The type decides where the reply's current price goes. For FixedPriceItem at 19.99 it becomes
// BuyItNowPrice and CurrentPrice stays untouched; for Chinese or an unknown type it becomes
// CurrentPrice.
void MapSellingStatus(const TeBayT_ItemType& item, const std::string& type, TAuction& a) {
  const TeBayT_SellingStatusType* status = item.SellingStatus();
  if (const auto bids = Read(status->BidCount()); bids && *bids > 0) a.BidCount = *bids;
  const auto sold = Read(status->QuantitySold());
  a.QuantitySold = sold ? *sold : -1;
  if (const auto price = ReadAmount(status->CurrentPrice())) {
    (type == "FixedPriceItem" || type == "StoresFixedPrice" ? a.BuyItNowPrice : a.CurrentPrice) = *price;
  }
  // Runs after the current price, so a positive buy-it-now price of the reply wins over a fixed
  // price stored just above.
  if (const auto bin = ReadAmount(item.BuyItNowPrice()); bin && *bin > 0) a.BuyItNowPrice = *bin;
  TakeText(status->HighBidder()->UserID(), a.HighBidder);
}

// A missing score or percentage overwrites the listing's old number with -1, yet the row keeps its
// own, since WriteValues skips -1.
void MapSeller(const TeBayT_ItemType& item, TAuction& a) {
  const TeBayT_UserType* seller = item.Seller();
  const auto score = Read(seller->FeedbackScore());
  a.FeedbackScore = score ? *score : -1;
  const auto percent = Read(seller->PositiveFeedbackPercent());
  a.PositiveFeedback = percent && std::isfinite(*percent) ? *percent : -1;
  TakeText(seller->UserID(), a.Seller);
}

void MapTimes(const TeBayT_ItemType& item, plat::TDateTime now, TAuction& a) {
  const TeBayT_ListingDetailsType* details = item.ListingDetails();
  for (auto [value, target] : {std::pair{details->StartTime(), &a.StartTime}, {details->EndTime(), &a.EndTime}}) {
    if (!Present(value)) continue;
    try {
      const plat::TDateTime local = value->AsLocalDateTime();
      if (std::isfinite(local)) *target = local;
    } catch (...) {
      // A time that does not read counts as absent.
    }
  }
  // A TDateTime counts days, so 1.0 is 24 hours. The start may be the row's own when the reply has
  // none; a start after now also counts as recent.
  a.RecentListing = now - a.StartTime <= 1.0;
}

// Only the first service option counts. A cost of 0 is passed over like a missing one, so a
// listing at 3.75 stays at 3.75 when the reply says shipping is free.
void MapShipping(const TeBayT_ItemType& item, TAuction& a) {
  const TeBayT_ShippingServiceOptionsType_Array* options = item.ShippingDetails()->ShippingServiceOptions();
  if (!Present(options) || options->Count() == 0) return;
  if (const auto cost = ReadAmount(options->Get(0)->ShippingServiceCost()); cost && *cost > 0) a.ShippingCost = *cost;
}

// Case does not matter in the comparison; other texts pass through unchanged.
std::string Condition(const std::string& shown) {
  if (SameText(shown, "New")) return "Neu";
  if (SameText(shown, "Used")) return "Gebraucht";
  return shown;
}

// An empty lookup function is allowed and makes each ID unknown. ID 999901 then gives "Unbekannt
// (#999901)" as both name and path, while a reply without an ID leaves both as they were.
void MapCategory(const TeBayT_CategoryType* category, const CategoryLookup& lookup, std::string& name,
                 std::string& path) {
  const auto id = ReadText(category->CategoryID());
  if (!id) return;
  if (const auto known = lookup ? lookup(*id) : std::nullopt) {
    name = known->name;
    path = known->path;
  } else {
    name = path = "Unbekannt (#" + *id + ")";
  }
}

void MapPicture(const TeBayT_ItemType& item, TAuction& a) {
  const TeBayT_anyURI_Array* pictures = item.PictureDetails()->PictureURL();
  if (!Present(pictures) || pictures->Count() == 0) return;
  TakeText(pictures->Get(0), a.GalleryUrl);
}

constexpr int32_t kSmallintMax = std::numeric_limits<int16_t>::max();

// The row's fields by name; fields the dataset does not have are skipped.
class RowWriter {
 public:
  explicit RowWriter(plat::TDataSet& ds) : ds_(ds) {}
  plat::TField* Field(const char* name) const { return ds_.FindField(name); }
  void Text(const char* name, const std::string& value) const {
    if (plat::TField* f = Field(name)) f->SetAsString(CutToSize(value, f->Size()));
  }
  void Count(const char* name, int32_t value) const {
    plat::TField* f = Field(name);
    if (f == nullptr) return;
    // Only a SMALLINT column is clamped: 40000 becomes 32767 there and stays 40000 in a wider
    // column. The lower bound is -32768, one further from zero than the upper.
    f->SetAsInteger(f->DataType() == plat::ftSmallint ? std::clamp<int32_t>(value, -kSmallintMax - 1, kSmallintMax)
                                                      : value);
  }
  void Float(const char* name, double value) const {
    if (plat::TField* f = Field(name)) f->SetAsFloat(value);
  }
  void Bool(const char* name, bool value) const {
    if (plat::TField* f = Field(name)) f->SetAsBoolean(value);
  }
  void Date(const char* name, plat::TDateTime value) const {
    if (plat::TField* f = Field(name); f != nullptr && value != 0) f->SetAsDateTime(value);
  }
  // A missing or null column reads as 0, which the total takes as no price.
  double ReadFloat(const char* name) const {
    plat::TField* f = Field(name);
    return f == nullptr || f->IsNull() ? 0 : f->AsFloat();
  }

 private:
  plat::TDataSet& ds_;
};

// No condition is needed for texts: one that the reply lacked is still the row's own text in the
// listing and is written back.
void WriteTexts(const TAuction& a, const RowWriter& w) {
  for (auto [name, value] :
       {std::pair{"ItemId", &a.ItemId}, {"Title", &a.Title}, {"SubTitle", &a.SubTitle}, {"PostalCode", &a.PostalCode},
        {"Location", &a.Location}, {"Country", &a.Country}, {"ShipToLocations", &a.ShipToLocations},
        {"Currency", &a.Currency}, {"ItemCondition", &a.ItemCondition}, {"Category", &a.Category},
        {"Category2", &a.Category2}, {"CategoryPath", &a.CategoryPath}, {"CategoryPath2", &a.CategoryPath2},
        {"HighBidder", &a.HighBidder}, {"Seller", &a.Seller}, {"GalleryUrl", &a.GalleryUrl}}) {
    w.Text(name, *value);
  }
}

// A skipped write leaves the column's earlier value in place; it does not clear it. ShippingCost
// and PositiveFeedback accept 0 as a real value, whereas for the two prices 0 means none.
void WriteValues(const TAuction& a, const RowWriter& w) {
  if (a.BidCount > 0) w.Count("BidCount", a.BidCount);
  w.Count("Quantity", a.Quantity);
  if (a.QuantitySold >= 0) w.Count("QuantitySold", a.QuantitySold);
  w.Count("ListingType", a.ListingType);
  w.Bool("Shop", a.Shop);
  if (a.BuyItNowPrice > 0) w.Float("BuyItNowPrice", a.BuyItNowPrice);
  if (a.CurrentPrice > 0) w.Float("CurrentPrice", a.CurrentPrice);
  w.Bool("BestOfferEnabled", a.BestOfferEnabled);
  if (a.FeedbackScore >= 0) w.Count("FeedbackScore", a.FeedbackScore);
  if (a.PositiveFeedback > -1) w.Float("PositiveFeedback", a.PositiveFeedback);
  w.Date("StartTime", a.StartTime);
  w.Date("EndTime", a.EndTime);
  w.Bool("PayPal", a.PayPal);
  w.Bool("eBayPlus", a.eBayPlus);
  if (a.ShippingCost > -1) w.Float("ShippingCost", a.ShippingCost);
  w.Date("DatRefresh", a.DatRefresh);
}

}  // namespace

std::string ReplyItemId(const GetItemReplyItem& item) { return ReadText(item.ItemID()).value_or(""); }

// The caller fills the listing from its row first, since whatever the reply lacks is taken from
// there.
void ApplyGetItemReply(const GetItemReplyItem& item, const GetItemContext& context, TAuction& a) {
  TakeText(item.ItemID(), a.ItemId);
  TakeText(item.Title(), a.Title);
  TakeText(item.SubTitle(), a.SubTitle);
  if (const auto quantity = Read(item.Quantity())) a.Quantity = *quantity;
  // Must come before MapSellingStatus, which needs the type text to place the price.
  const std::string type = MapListingType(item, a);
  MapSellingStatus(item, type, a);
  if (const auto offer = Read(item.BestOfferEnabled())) a.BestOfferEnabled = *offer;
  MapSeller(item, a);
  TakeText(item.PostalCode(), a.PostalCode);
  TakeText(item.Location(), a.Location);
  TakeText(item.Country(), a.Country);
  TakeText(item.Currency(), a.Currency);
  MapTimes(item, context.now, a);
  MapShipping(item, a);
  if (const auto shown = ReadText(item.ConditionDisplayName())) a.ItemCondition = Condition(*shown);
  MapCategory(item.PrimaryCategory(), context.categories, a.Category, a.CategoryPath);
  MapCategory(item.SecondaryCategory(), context.categories, a.Category2, a.CategoryPath2);
  MapPicture(item, a);
  a.DatRefresh = context.now;
  TakeText(item.Description(), a.Description);
}

void WriteRefreshedRow(const TAuction& a, plat::TDataSet& row) {
  const RowWriter w(row);
  WriteTexts(a, w);
  WriteValues(a, w);
  // Read back from the row because the writes above may have been skipped or clamped. If the
  // reply's price was 0 and the row holds 7.5, the total uses 7.5. A null bid count or shipping
  // cost counts as 0.
  plat::TField* bids = w.Field("BidCount");
  const int32_t bid_count = bids == nullptr || bids->IsNull() ? 0 : bids->AsInteger();
  plat::TField* shipping = w.Field("ShippingCost");
  const double shipping_cost = shipping == nullptr || shipping->IsNull() ? 0 : shipping->AsFloat();
  w.Float("Gesamt", TotalPrice(w.ReadFloat("BuyItNowPrice"), w.ReadFloat("CurrentPrice"), bid_count, shipping_cost));
}

}  // namespace hammerlook
