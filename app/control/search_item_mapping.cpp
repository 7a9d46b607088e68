/*
 * Turns one listing of a search reply into a TAuction, and a TAuction into one row of a dataset.
 * AuctionFromItem passes the same TAuction through the Map helpers, and their order matters: the
 * listing type must stand before the prices are placed, the start time before RecentListing is
 * worked out, and the total comes last. Where the reply has no usable value, a helper leaves the
 * field alone or sets a marker such as -1. AppendResultRow writes through RowWriter and passes
 * over those -1 markers and zero dates, so their columns stay unset.
 */
#include "app/control/search_item_mapping.h"

#include <cmath>
#include <optional>

#include "app/control/reply_values.h"
#include "app/core/result_rules.h"
#include "platform/rtl/text_compare.h"
#include "platform/rtl/utf8.h"

namespace hammerlook {
namespace {

// An amount that reads as infinity or NaN counts as absent, so it can reach neither a price nor
// the total.
std::optional<double> ReadAmount(const market::finding::TeBayF_Amount* amount) {
  const auto v = Read(amount);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

// Absent and empty look the same in the result; callers that must tell them apart ask Present
// first.
std::string Text(const market::TXWSDLString* value) { return Read(value).value_or(""); }

using plat::SameText;

// A type that matches no name, an absent one included, becomes ltNone, and MapPrices then files
// its price as a current price. StoreInventory shares ltFixedPrice with FixedPrice, so only Shop
// tells the two apart.
void MapListingType(const SearchItem& item, TAuction& a) {
  const std::string type = Text(item.listingInfo()->listingType());
  a.Shop = false;
  if (SameText(type, "Auction")) {
    a.ListingType = ltAuction;
  } else if (SameText(type, "AuctionWithBIN")) {
    a.ListingType = ltPower;
  } else if (SameText(type, "FixedPrice")) {
    a.ListingType = ltFixedPrice;
  } else if (SameText(type, "StoreInventory")) {
    a.ListingType = ltFixedPrice;
    a.Shop = true;
  } else {
    a.ListingType = ltNone;
  }
}

// The amount used (converted first) with its currency, when present.
void TakePrice(const market::finding::TeBayF_Amount* converted, const market::finding::TeBayF_Amount* plain,
               double& target, std::string& currency) {
  // The first amount with a finite value wins and brings its own currency, so number and currency
  // come from the same element. When neither reads, target and currency keep what the caller put
  // in.
  for (const auto* amount : {converted, plain}) {
    if (const auto v = ReadAmount(amount)) {
      target = *v;
      currency = Text(amount->currencyId());
      return;
    }
  }
}

void MapPrices(const SearchItem& item, TAuction& a) {
  const auto* status = item.sellingStatus();
  double current = 0;
  std::string currency;
  TakePrice(status->convertedCurrentPrice(), status->currentPrice(), current, currency);
  if (!currency.empty()) a.Currency = currency;
  // For these types the current price goes into BuyItNowPrice first, and a buy-it-now amount
  // replaces it below. An AuctionWithBIN at 5.00 with a buy-it-now price of 20.00 ends with
  // BuyItNowPrice 20.00 and no CurrentPrice; a FixedPrice listing at 5.00 without such an amount
  // keeps 5.00.
  if (a.ListingType == ltPower || a.ListingType == ltFixedPrice) {
    a.BuyItNowPrice = current;
  } else {
    a.CurrentPrice = current;
  }
  std::string bin_currency;
  // Starting from the value already stored means a missing buy-it-now amount changes nothing.
  double bin = a.BuyItNowPrice;
  TakePrice(item.listingInfo()->convertedBuyItNowPrice(), item.listingInfo()->buyItNowPrice(), bin, bin_currency);
  a.BuyItNowPrice = bin;
  if (!bin_currency.empty()) a.Currency = bin_currency;
}

void MapSeller(const SearchItem& item, TAuction& a) {
  const auto* seller = item.sellerInfo();
  const auto score = Read(seller->feedbackScore());
  // A missing score becomes -1, which AppendResultRow does not store. The casts keep the low 32
  // bits of a larger score.
  a.FeedbackScore = score ? static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(*score))) : -1;
  const auto percent = Read(seller->positiveFeedbackPercent());
  a.PositiveFeedback = percent && std::isfinite(*percent) ? *percent : -1;
  if (const auto top = Read(seller->topRatedSeller())) a.TopRatedSeller = *top;
  if (Present(seller->sellerUserName())) a.Seller = Text(seller->sellerUserName());
}

void MapCategory(const market::finding::TeBayF_Category* category, const CategoryLookup& lookup,
                 std::string& name, std::string& path) {
  if (!Present(category->categoryId())) return;
  const std::string id = Text(category->categoryId());
  // Calling an empty std::function would throw, hence the test first. An id without an entry still
  // shows its number: 123 gives "Unbekannt (#123)" as both name and path.
  if (const auto known = lookup ? lookup(id) : std::nullopt) {
    name = known->name;
    path = known->path;
  } else {
    name = path = "Unbekannt (#" + id + ")";
  }
}

std::string Condition(const std::string& shown) {
  if (SameText(shown, "New")) return "Neu";
  if (SameText(shown, "Used")) return "Gebraucht";
  return shown;
}

void MapPlaceAndTimes(const SearchItem& item, TAuction& a) {
  if (Present(item.postalCode())) a.PostalCode = Text(item.postalCode());
  if (Present(item.location())) a.Location = Text(item.location());
  if (Present(item.country())) a.Country = Text(item.country());
  // Both times share one try. If the start time throws, the end time is not read either; if only
  // the end time throws, the start time already set stays.
  try {
    if (Present(item.listingInfo()->startTime())) a.StartTime = item.listingInfo()->startTime()->AsLocalDateTime();
    if (Present(item.listingInfo()->endTime())) a.EndTime = item.listingInfo()->endTime()->AsLocalDateTime();
  } catch (...) {
    // A time that does not read leaves the marker.
  }
  for (const auto* method : *item.paymentMethod()) {
    if (SameText(Text(method), "PayPal")) a.PayPal = true;
  }
}

void MapShipping(const SearchItem& item, TAuction& a) {
  const auto cost = ReadAmount(item.shippingInfo()->shippingServiceCost());
  // -1 stands for an unknown cost and must stay distinct from 0, which AppendResultRow does store.
  a.ShippingCost = cost ? *cost : -1;
  const auto* places = item.shippingInfo()->shipToLocations();
  if (!Present(places)) return;
  std::string joined;
  // The separator is added once there is text before it: "DE" and "AT" give "DE, AT".
  for (const auto* place : *places) joined += (joined.empty() ? "" : ", ") + Text(place);
  a.ShipToLocations = joined;
}

}  // namespace

std::string CutToSize(const std::string& text, int size) {
  // A text never has more code points than bytes, so one whose byte length fits needs no counting.
  if (size <= 0 || text.size() <= static_cast<size_t>(size)) return text;
  size_t pos = 0;
  // Stepping by whole code points keeps the cut from splitting a multi-byte character. "Größe"
  // with size 4 has 7 bytes; four steps end at byte 6 and give "Größ".
  for (int n = 0; n < size && pos < text.size(); ++n) plat::NextUtf8CodePoint(text, pos);
  return text.substr(0, pos);
}

TAuction AuctionFromItem(const SearchItem& item, const ItemMappingContext& context) {
  TAuction a;
  a.ItemId = Text(item.itemId());
  if (Present(item.title())) a.Title = Text(item.title());
  if (Present(item.subtitle())) a.SubTitle = Text(item.subtitle());
  if (const auto bids = Read(item.sellingStatus()->bidCount()); bids && *bids > 0) a.BidCount = *bids;
  a.Plattform = context.global_id;
  MapListingType(item, a);
  MapPrices(item, a);
  if (const auto offer = Read(item.listingInfo()->bestOfferEnabled())) a.BestOfferEnabled = *offer;
  MapSeller(item, a);
  MapPlaceAndTimes(item, a);
  // TDateTime counts in days, so a start at most 24 hours before now is recent. Without a start
  // time the field is 0, which must not count as a date.
  a.RecentListing = a.StartTime != 0 && context.now - a.StartTime <= 1;
  MapShipping(item, a);
  if (Present(item.condition()->conditionDisplayName())) {
    a.ItemCondition = Condition(Text(item.condition()->conditionDisplayName()));
  }
  MapCategory(item.primaryCategory(), context.categories, a.Category, a.CategoryPath);
  MapCategory(item.secondaryCategory(), context.categories, a.Category2, a.CategoryPath2);
  if (Present(item.storeInfo()->storeName())) a.ShopName = Text(item.storeInfo()->storeName());
  if (Present(item.storeInfo()->storeURL())) a.ShopURL = Text(item.storeInfo()->storeURL());
  if (Present(item.galleryURL())) a.GalleryUrl = Text(item.galleryURL());
  a.eBayPlus = Read(item.eBayPlusEnabled()).value_or(false);
  // Needs the prices, bid count and shipping cost in their final state, the shipping marker -1
  // included, so it stays after the helpers.
  a.Gesamt = TotalPrice(a.BuyItNowPrice, a.CurrentPrice, a.BidCount, a.ShippingCost);
  return a;
}

namespace {

// Sets columns by name on the dataset's current row, so it is of use only between Append and Post.
class RowWriter {
 public:
  explicit RowWriter(plat::TDataSet& ds) : ds_(ds) {}
  void Text(const char* name, const std::string& value) const {
    plat::TField& f = ds_.FieldByName(name);
    f.SetAsString(CutToSize(value, f.Size()));
  }
  // Leaves the column unset for an empty value, where Text would store an empty string; readers of
  // the table can see the difference.
  void TextIfAny(const char* name, const std::string& value) const {
    if (!value.empty()) Text(name, value);
  }
  void Int(const char* name, int32_t value) const { ds_.FieldByName(name).SetAsInteger(value); }
  void Float(const char* name, double value) const { ds_.FieldByName(name).SetAsFloat(value); }
  void Bool(const char* name, bool value) const { ds_.FieldByName(name).SetAsBoolean(value); }
  void Date(const char* name, plat::TDateTime value) const {
    if (value != 0) ds_.FieldByName(name).SetAsDateTime(value);
  }

 private:
  plat::TDataSet& ds_;
};

}  // namespace

void AppendResultRow(plat::TDataSet& results, const TAuction& a, const ResultRowOrigin& origin) {
  results.Append();
  const RowWriter w(results);
  w.Text("ItemId", a.ItemId);
  w.Text("Title", a.Title);
  w.Text("SubTitle", a.SubTitle);
  if (a.BidCount > 0) w.Int("BidCount", a.BidCount);
  w.Int("QuantitySold", -1);
  w.Int("ListingType", a.ListingType);
  w.Text("ItemCondition", a.ItemCondition);
  w.Bool("Shop", a.Shop);
  if (a.BuyItNowPrice > 0) w.Float("BuyItNowPrice", a.BuyItNowPrice);
  if (a.CurrentPrice > 0) w.Float("CurrentPrice", a.CurrentPrice);
  w.Bool("BestOfferEnabled", a.BestOfferEnabled);
  if (a.FeedbackScore >= 0) w.Int("FeedbackScore", a.FeedbackScore);
  if (a.PositiveFeedback > -1) w.Float("PositiveFeedback", a.PositiveFeedback);
  // The spelled-out std::pair gives the list its element type; the plain braces after it convert
  // to that type and could not be deduced alone.
  for (auto [name, value] : {std::pair{"PostalCode", &a.PostalCode}, {"Location", &a.Location},
                             {"Country", &a.Country}, {"Currency", &a.Currency}}) {
    w.Text(name, *value);
  }
  w.Date("StartTime", a.StartTime);
  w.Date("EndTime", a.EndTime);
  w.Bool("PayPal", a.PayPal);
  w.Bool("eBayPlus", a.eBayPlus);
  w.Bool("RecentListing", a.RecentListing);
  // Tests against the marker and not for a positive value, so a cost of 0 is written.
  if (a.ShippingCost > -1) w.Float("ShippingCost", a.ShippingCost);
  for (auto [name, value] : {std::pair{"Category", &a.Category}, {"Category2", &a.Category2},
                             {"CategoryPath", &a.CategoryPath}, {"CategoryPath2", &a.CategoryPath2},
                             {"Seller", &a.Seller}, {"ShipToLocations", &a.ShipToLocations}}) {
    w.Text(name, *value);
  }
  w.Float("Gesamt", a.Gesamt);
  w.TextIfAny("TemplateId", origin.template_id);
  w.TextIfAny("WatcherCatId", origin.watcher_cat_id);
  for (auto [name, value] : {std::pair{"GalleryUrl", &a.GalleryUrl}, {"ShopName", &a.ShopName},
                             {"ShopURL", &a.ShopURL}, {"Plattform", &a.Plattform}}) {
    w.TextIfAny(name, *value);
  }
  w.Bool("TopRatedSeller", a.TopRatedSeller);
  results.Post();
}

}  // namespace hammerlook
