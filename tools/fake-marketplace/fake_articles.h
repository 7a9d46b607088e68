// The articles of the fake marketplace: one model that the Finding search
// and the Trading GetItem both show, so that an item found by a search reads
// back the same through GetItem.
//
// Catalogue articles (the Finding search results) have the ids
// 110000000000 + catalogue * 10,000,000 + index (catalogues 1, 2, 3 hold 1,
// 250 and 1,500 articles, catalogue 4 the up to 100,000 of "fixture count N",
// catalogue 5 the tour's dozen pocket watches). Any other decimal id answers a deterministic
// article of its own; the fixture ids (FixtureIds) answer named articles and
// replies for the application's tests. Every time is an offset in seconds
// from the fake's clock. The model is deterministic for the seed.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fake {

struct Article {
  std::string id;
  std::string title;
  std::string subtitle;        // "": left out
  std::string findingType;     // Auction, AuctionWithBIN, FixedPrice, StoreInventory
  std::string tradingType;     // Chinese, FixedPriceItem, StoresFixedPrice, Dutch, ...
  std::string currentPrice;    // "12.34"
  std::string buyItNowPrice;   // "": none
  std::string currency = "EUR";
  int bidCount = 0;
  int quantity = 1;
  std::optional<int> quantitySold = 0;
  std::string seller;
  std::optional<int> feedbackScore;
  std::string positiveFeedbackPercent;  // "": left out (with feedbackScore)
  bool topRatedSeller = false;
  std::string highBidder;  // "": none
  int64_t startOffset = 0;  // seconds from the clock
  int64_t endOffset = 0;
  std::string listingStatus = "Active";
  std::string categoryId;
  std::string categoryName;
  std::string secondaryCategoryId;  // "": none
  std::string secondaryCategoryName;
  std::string galleryPath;  // "/gallery/<id>.png" below the fake's address
  enum class Pictures { kGallery, kNone, kEmptyList } pictures = Pictures::kGallery;
  std::string shippingCost;  // "": no shipping details
  std::string conditionId;
  std::string condition;
  std::string postalCode;  // "": left out
  std::string location = "Berlin,Deutschland";
  std::string country = "DE";
  bool bestOffer = false;
  bool eBayPlus = false;
  bool hasEBayPlus = false;
  std::string storeName;  // "": no store
  bool withItemID = true;
  bool idOnly = false;  // the reply holds the ItemID and nothing else
};

// The named fixture ids of GetItem. The first group answers replies of a
// kind, the second named articles.
struct FixtureIds {
  // Failure: Errors with ShortMessage, LongMessage, ErrorCode 17, SeverityCode
  // Error, ErrorParameters ParamID="0" (the id) and ErrorClassification
  // RequestError.
  static constexpr std::string_view kUnknownItem = "990000000017";
  static constexpr std::string_view kWarning = "990000000021";         // Warning, ErrorCode 21917103
  static constexpr std::string_view kPartialFailure = "990000000022";  // PartialFailure, ErrorCode 21916635
  static constexpr std::string_view kFailureWithoutEntries = "990000000023";
  static constexpr std::string_view kItemIdOnly = "990000000024";
  static constexpr std::string_view kEnded = "990000000025";          // ended 2 days ago, Completed
  static constexpr std::string_view kWithoutItemID = "990000000026";  // an Item without ItemID

  // Auction with 7 bids, current price 23.50, buy-it-now 49.00, shipping 4.50.
  static constexpr std::string_view kAuctionWithBids = "990000000101";
  static constexpr std::string_view kFixedPriceItem = "990000000102";
  static constexpr std::string_view kStoresFixedPrice = "990000000103";
  static constexpr std::string_view kDutch = "990000000104";
  static constexpr std::string_view kUnknownListingType = "990000000105";  // "LeadGeneration"
  static constexpr std::string_view kNoShippingDetails = "990000000106";
  static constexpr std::string_view kFreeShipping = "990000000107";       // shipping cost 0
  static constexpr std::string_view kNoPictureDetails = "990000000108";
  static constexpr std::string_view kEmptyPictureList = "990000000109";
  static constexpr std::string_view kNoFeedbackNoQuantitySold = "990000000110";
  static constexpr std::string_view kConditionUpperNew = "990000000111";  // "NEW"
  static constexpr std::string_view kConditionLowerUsed = "990000000112"; // "used"
  static constexpr std::string_view kConditionOther = "990000000113";     // "Neu mit Etikett"
  static constexpr std::string_view kKnownCategories = "990000000114";    // 1001 and 1002
  static constexpr std::string_view kUnknownCategories = "990000000115";  // 999901 and 999902
  static constexpr std::string_view kLargeCounts = "990000000116";        // Quantity 100000, BidCount 40000
  static constexpr std::string_view kMarkupTitle = "990000000117";        // <, &, " and ##Seller##
  static constexpr std::string_view kOddSellerId = "990000000118";        // "kauf & lauf/shop 24"
  static constexpr std::string_view kTitleOutsideCp1252 = "990000000119";
  static constexpr std::string_view kEndedOneDayAgo = "990000000121";     // with bids
  static constexpr std::string_view kEndedTenDaysAgo = "990000000122";    // with bids
  static constexpr std::string_view kEndedThirtyDaysAgo = "990000000123"; // with bids
  static constexpr std::string_view kSoldWithoutBids = "990000000124";    // fixed price, ended 5 days ago
  static constexpr std::string_view kEndedLongAgo = "990000000125";       // ended 120 days ago
};

// What a control line changes of an article.
struct ArticleChange {
  std::optional<int> bidCount;
  std::optional<std::string> currentPrice;
  std::optional<int64_t> endOffset;
};

class ArticleModel {
 public:
  explicit ArticleModel(uint64_t seed) : seed_(seed) {}

  // The article of a catalogue position (catalogue 1..3).
  Article Catalogue(int catalogue, int index) const;
  // The article of any decimal id; nullopt for a text that is no id.
  std::optional<Article> ById(std::string_view id) const;

  void Change(const std::string& id, const ArticleChange& change);

  static constexpr uint64_t kFirstCatalogueId = 110000000000ull;
  // The catalogue of "fixture count N"; its ids answer GetItem too.
  static constexpr int kCountCatalogue = 4;
  static constexpr int kCountCatalogueMax = 100000;
  // The tour's catalogue ("fixture tour"): named pocket watches of every
  // listing type, a third of them from shops.
  static constexpr int kTourCatalogue = 5;
  static constexpr int kTourCatalogueSize = 12;
  static constexpr uint64_t kCatalogueStride = 10000000ull;

 private:
  Article Make(std::string id, int catalogue, int index) const;
  std::optional<Article> Fixture(std::string_view id) const;
  void ApplyChanges(Article& a) const;

  uint64_t seed_;
  std::map<std::string, ArticleChange, std::less<>> changes_;
};

}  // namespace fake
