// The application's records: the parameters of one search (and one row of
// the Templates table), one marketplace listing as the application sees it,
// and the items of the template and watch-list folder trees. Plain values:
// members carry the property names; a TDateTime of 0 means "none"/"never".
// The enumerations keep their ordinals, which the database stores as
// SMALLINT.
#pragma once

#include <cstdint>
#include <string>

#include "platform/rtl/datetime.h"

namespace hammerlook {

enum TItemConditionType : uint8_t { icNone, icNew, icUsed };
enum TItemLocationType : uint8_t { ilNone, ilLocatedIn, ilAvailableIn };
enum TItemType : uint8_t {
  itAllItemTypes,
  itAuctionItemsOnly,
  itAllFixedPriceItemTypes,
  itStoreInventoryOnly
};
enum TSellerType : uint8_t { stNone, stPrivate, stCommercial };
enum TListingType : uint8_t { ltNone, ltAuction, ltPower, ltFixedPrice };

struct TSearch {
  std::string Country;
  TItemLocationType ItemLocation = ilNone;
  std::string Query;
  bool InDescription = false;
  bool PayPal = false;
  TItemType ItemType = itAllItemTypes;
  std::string Seller;
  std::string SellerExclude;
  bool SellerTopRated = false;
  TSellerType SellerType = stNone;
  TItemConditionType ItemCondition = icNone;
  int32_t BidRange = 0;
  int32_t EndDate = 0;
  plat::TDateTime EndTimeFrom = 0;
  plat::TDateTime EndTimeTo = 0;
  bool LocalPickUpOnly = false;
  double MinPrice = 0;
  double MaxPrice = 0;
  std::string MinFeedbackScore;
  std::string MinQuantity;
  bool FreeShipping = false;
  std::string Plattform;
  std::string PostalCode;
  int32_t MaxDistance = 0;
  std::string CategoryId;
  bool Tippfehler = false;
  std::string Category;
  std::string Id;
  std::string WatcherCatId;

  bool operator==(const TSearch&) const = default;
};

struct TAuction {
  std::string ItemId;
  std::string SubTitle;
  std::string Title;
  int32_t BidCount = 0;
  TListingType ListingType = ltNone;
  bool Shop = false;
  double BuyItNowPrice = 0;
  double CurrentPrice = 0;
  int32_t FeedbackScore = 0;
  double PositiveFeedback = 0;
  std::string PostalCode;
  std::string Country;
  std::string Currency;
  plat::TDateTime StartTime = 0;
  plat::TDateTime EndTime = 0;
  bool PayPal = false;
  bool RecentListing = false;
  double ShippingCost = 0;
  std::string Category;
  std::string CategoryPath;
  double Gesamt = 0;
  std::string Bemerk;
  std::string WatcherCatId;
  std::string Category2;
  std::string CategoryPath2;
  std::string HighBidder;
  std::string Location;
  std::string Plattform;
  std::string Seller;
  int32_t QuantitySold = 0;
  int32_t Quantity = 0;
  std::string ShipToLocations;
  std::string ShopName;
  std::string ShopURL;
  std::string Description;
  std::string GalleryUrl;
  plat::TDateTime DatRefresh = 0;
  bool TopRatedSeller = false;
  bool BestOfferEnabled = false;
  std::string ItemCondition;
  bool eBayPlus = false;

  // Copies the 21 values the detail page remembers (prices, times, titles,
  // seller score ...) and leaves the note, the description and the rest of
  // the receiver as they are. Not a general copy.
  void Assign(const TAuction& source);

  bool operator==(const TAuction&) const = default;
};

// The item of a folder-tree node: ID "" is the root "Alle" (ParentId "-1"),
// ID "-1" the pseudo-folder "Ohne Kategorie".
struct TFolderItem {
  std::string ID;
  std::string ParentId;
  std::string Txt;
  bool operator==(const TFolderItem&) const = default;
};
struct TTemplateItem : TFolderItem {};
struct TWatcherItem : TFolderItem {};

}  // namespace hammerlook
