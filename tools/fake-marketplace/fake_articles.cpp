/*
 * Builds every article from the seed, a catalogue number and an index, so the same id gives the
 * same article each time and nothing is stored but the changes. Make fills in the base article.
 * ById turns an id into a position by trying the catalogue ranges, then the fixtures, then an
 * article of the id's own, while Catalogue goes from position to id. Both finish with
 * ApplyChanges, which lays the entries of changes_ over the result, so a search and a lookup by id
 * agree.
 */
#include "tools/fake-marketplace/fake_articles.h"

#include <charconv>
#include <functional>

#include "tools/fake-marketplace/fake_text.h"

namespace fake {
namespace {

constexpr int64_t kDay = 86400;
// Subtracted from a fixture id to get its index for Make: 990000000101 gives index 101.
constexpr uint64_t kFirstFixtureId = 990000000000ull;
// Keeps the fixtures' hash input apart from that of the real catalogues. ById's catalogue loop
// does not try this number.
constexpr int kFixtureCatalogue = 9;

std::string TradingTypeOf(std::string_view findingType) {
  if (findingType == "FixedPrice") return "FixedPriceItem";
  if (findingType == "StoreInventory") return "StoresFixedPrice";
  return "Chinese";  // Auction and AuctionWithBIN
}

// Puts the article in the past with a run of seven days: daysAgo 2 gives an end of -172800 and a
// start of -777600 seconds. The high bidder is rewritten to match bids, so callers that pass
// a.bidCount keep the count but get a new name.
void Ended(Article& a, int64_t daysAgo, int bids) {
  a.startOffset = -(daysAgo + 7) * kDay;
  a.endOffset = -daysAgo * kDay;
  a.listingStatus = "Completed";
  a.bidCount = bids;
  a.highBidder = bids > 0 ? "bieter-" + std::to_string(bids) : "";
}

// Sets type and bids together so that the high bidder is empty exactly when there are no bids. It
// also drops the buy-it-now price Make may have set, so a shape that wants one must set it after
// this call.
void Listing(Article& a, std::string findingType, std::string tradingType, int bids) {
  a.findingType = std::move(findingType);
  a.tradingType = std::move(tradingType);
  a.bidCount = bids;
  a.highBidder = bids > 0 ? "bieter-" + std::to_string(bids) : "";
  a.buyItNowPrice.clear();
}

using Shaper = std::function<void(Article&)>;

// The named articles, keyed by FixtureIds.
const std::map<std::string_view, Shaper>& FixtureShapes() {
  using F = FixtureIds;
  // Built once on first use. The string_view keys point at the constexpr literals of FixtureIds,
  // which live as long as the program.
  static const std::map<std::string_view, Shaper> shapes = {
      {F::kItemIdOnly, [](Article& a) { a.idOnly = true; }},
      {F::kEnded, [](Article& a) { Ended(a, 2, a.bidCount); }},
      {F::kWithoutItemID, [](Article& a) { a.withItemID = false; }},
      {F::kAuctionWithBids, [](Article& a) {
         Listing(a, "AuctionWithBIN", "Chinese", 7);
         a.currentPrice = "23.50";
         // Has to follow Listing, which clears this field.
         a.buyItNowPrice = "49.00";
         a.shippingCost = "4.50";
       }},
      {F::kFixedPriceItem, [](Article& a) {
         Listing(a, "FixedPrice", "FixedPriceItem", 0);
         a.currentPrice = "19.99";
         a.quantity = 5;
         a.quantitySold = 2;
       }},
      {F::kStoresFixedPrice, [](Article& a) {
         Listing(a, "StoreInventory", "StoresFixedPrice", 0);
         a.currentPrice = "29.90";
         a.quantity = 10;
         a.quantitySold = 3;
         a.storeName = "Laden am Markt";
       }},
      {F::kDutch, [](Article& a) {
         // TradingTypeOf cannot yield "Dutch", so the pair of types is given by hand.
         Listing(a, "Auction", "Dutch", 2);
         a.quantity = 3;
       }},
      {F::kUnknownListingType, [](Article& a) { Listing(a, "Auction", "LeadGeneration", 0); }},
      {F::kNoShippingDetails, [](Article& a) { a.shippingCost.clear(); }},
      {F::kFreeShipping, [](Article& a) { a.shippingCost = "0.0"; }},
      {F::kNoPictureDetails, [](Article& a) { a.pictures = Article::Pictures::kNone; }},
      {F::kEmptyPictureList, [](Article& a) { a.pictures = Article::Pictures::kEmptyList; }},
      {F::kNoFeedbackNoQuantitySold, [](Article& a) {
         // quantitySold starts at 0 in Article, so only reset makes it absent rather than zero.
         a.feedbackScore.reset();
         a.positiveFeedbackPercent.clear();
         a.quantitySold.reset();
       }},
      {F::kConditionUpperNew, [](Article& a) { a.condition = "NEW"; }},
      {F::kConditionLowerUsed, [](Article& a) { a.condition = "used"; }},
      {F::kConditionOther, [](Article& a) { a.condition = "Neu mit Etikett"; }},
      {F::kKnownCategories, [](Article& a) {
         a.categoryId = "1001";
         a.secondaryCategoryId = "1002";
       }},
      {F::kUnknownCategories, [](Article& a) {
         a.categoryId = "999901";
         a.secondaryCategoryId = "999902";
       }},
      {F::kLargeCounts, [](Article& a) {
         Listing(a, "Auction", "Chinese", 40000);
         a.quantity = 100000;
       }},
      {F::kMarkupTitle, [](Article& a) { a.title = "Teller <rund> & \"edel\" ##Seller##"; }},
      {F::kOddSellerId, [](Article& a) { a.seller = "kauf & lauf/shop 24"; }},
      {F::kTitleOutsideCp1252, [](Article& a) { a.title = "Vase \xCE\x95\xCE\xBB\xCE\xBB\xCE\xAC\xCE\xB4\xCE\xB1 "
                                                         "\xE6\xBC\xA2\xE5\xAD\x97 \xF0\x9F\x99\x82"; }},
      {F::kEndedOneDayAgo, [](Article& a) {
         // Listing is needed because Make takes the type from the index: 121 % 4 is 1, an
         // AuctionWithBIN with a buy-it-now price. Ended alone would leave both in place.
         Listing(a, "Auction", "Chinese", 3);
         Ended(a, 1, 3);
       }},
      {F::kEndedTenDaysAgo, [](Article& a) {
         Listing(a, "Auction", "Chinese", 5);
         Ended(a, 10, 5);
       }},
      {F::kEndedThirtyDaysAgo, [](Article& a) {
         Listing(a, "Auction", "Chinese", 1);
         Ended(a, 30, 1);
       }},
      {F::kSoldWithoutBids, [](Article& a) {
         Listing(a, "FixedPrice", "FixedPriceItem", 0);
         Ended(a, 5, 0);
         // With no bids and no high bidder, this count is what shows the sale.
         a.quantitySold = 1;
       }},
      {F::kEndedLongAgo, [](Article& a) { Ended(a, 120, a.bidCount); }},
  };
  return shapes;
}

// The tour's articles: real titles, the four listing types in turn, every
// third one from a shop, and prices that read like a market.
void ShapeTourArticle(Article& a, int index) {
  static const char* const kTitles[ArticleModel::kTourCatalogueSize] = {
      "Taschenuhr Savonette 14 K Gold, um 1910",
      "Taschenuhr Lepine Silber 800, Emaille-Zifferblatt",
      "Eisenbahner-Taschenuhr mit Kette",
      "Taschenuhr Frackuhr, flach, Goldfilled",
      "Taschenuhr mit Sprungdeckel, Gravur",
      "Uhrenkette Doublé, 30 cm",
      "Taschenuhr Schweiz 15 Steine, revidiert",
      "Taschenuhr Schlüsselaufzug, Spindelwerk",
      "Taschenuhrständer aus Messing",
      "Taschenuhr Militär, Leuchtziffern",
      "Taschenuhr Sterling Silber, London 1892",
      "Taschenuhr Glashütte, Ankerwerk",
  };
  static const char* const kTypes[] = {"Auction", "AuctionWithBIN", "FixedPrice", "StoreInventory"};
  // index must lie in 0 to kTourCatalogueSize - 1, or this reads past the table. ById checks that
  // range before it calls Make.
  a.title = kTitles[index];
  a.subtitle = index % 2 ? "" : "Sammlerstück aus Nachlass";
  a.findingType = kTypes[index % 4];
  a.tradingType = TradingTypeOf(a.findingType);
  // The first two entries of kTypes are the auctions; the other types get no bids below.
  const bool auction = index % 4 < 2;
  // The product is taken before the remainder: index 3 gives 35 + 81 and ".50", so "116.50"; index
  // 11 gives "332.00". The buy-it-now prices below start at 460.00 and so stay above every current
  // price.
  a.currentPrice = std::to_string(35 + index * 27 % 400) + (index % 3 ? ".00" : ".50");
  a.buyItNowPrice = a.findingType == "AuctionWithBIN" ? std::to_string(450 + index * 10) + ".00" : "";
  a.bidCount = auction ? index % 9 : 0;
  a.highBidder = a.bidCount > 0 ? "bieter-" + std::to_string(index) : "";
  a.shippingCost = index % 5 == 4 ? "0.0" : "4.90";
  // Assigned for every index, because Make may already have given the article a store of its own.
  a.storeName = index % 3 == 2 ? "Uhrenstube am Markt" : "";
  a.categoryName = "Taschenuhren";
  // Whole hours from the clock, seven apart: index 0 ends in 3 hours, index 11 in 80.
  a.endOffset = static_cast<int64_t>(3 + index * 7) * 3600;
}

}  // namespace

Article ArticleModel::Make(std::string id, int catalogue, int index) const {
  // The one source of variety for the fields below. Changing the formula, or what is taken from h,
  // changes the articles for every seed. Unsigned arithmetic may wrap here without harm.
  const uint64_t h = Mix(seed_ * 1000003u + static_cast<uint64_t>(catalogue) * 7919u + static_cast<uint64_t>(index));
  static const char* const kTypes[] = {"Auction", "AuctionWithBIN", "FixedPrice", "StoreInventory"};
  const bool sparse = index % 7 == 3;  // some articles leave out the optional elements
  Article a;
  a.id = std::move(id);
  a.title = "Fixture-Artikel " + std::to_string(index + 1) + " ä € & Co";
  if (!sparse) a.subtitle = "Untertitel " + std::to_string(index + 1);
  a.findingType = kTypes[index % 4];
  a.tradingType = TradingTypeOf(a.findingType);
  // Adding 10 to the cents keeps them at two digits, 10 to 99. An h of 1234 gives 235 and 74, so
  // "235.74".
  a.currentPrice = std::to_string(1 + h % 500) + "." + std::to_string(10 + h % 90);
  // Index % 4 == 1 is the AuctionWithBIN entry of kTypes.
  if (!sparse && index % 4 == 1) a.buyItNowPrice = a.currentPrice;
  a.bidCount = static_cast<int>(h % 20);
  a.seller = "verkaeufer" + std::to_string(h % 97);
  a.feedbackScore = static_cast<int>(h % 5000);
  a.positiveFeedbackPercent = "99.5";
  a.topRatedSeller = h % 2 != 0;
  if (a.bidCount > 0) a.highBidder = "bieter-" + std::to_string(h % 89);
  a.startOffset = -static_cast<int64_t>(index % 600) * 60;
  // Between 60 and 6059 minutes ahead, so an unchanged article from here is still running at the
  // clock's time.
  a.endOffset = static_cast<int64_t>(60 + index % 6000) * 60;
  a.categoryId = std::to_string(1000 + h % 50);
  a.categoryName = "Kategorie";
  if (!sparse) {
    a.secondaryCategoryId = "2000";
    a.secondaryCategoryName = "Zweite";
  }
  // Reads a.id because the parameter id was moved from above.
  a.galleryPath = "/gallery/" + a.id + ".png";
  if (!sparse) a.shippingCost = "4.99";
  a.conditionId = index % 2 ? "3000" : "1000";
  a.condition = index % 2 ? "Used" : "New";
  if (!sparse) a.postalCode = "1011" + std::to_string(h % 10);
  a.bestOffer = index % 3 == 0;
  a.hasEBayPlus = !sparse;
  a.eBayPlus = h % 3 == 0;
  if (!sparse) a.storeName = "Laden " + std::to_string(h % 9);
  // Comes last so that the tour's values replace the general ones.
  if (catalogue == kTourCatalogue) ShapeTourArticle(a, index);
  return a;
}

Article ArticleModel::Catalogue(int catalogue, int index) const {
  Article a = Make(std::to_string(kFirstCatalogueId + static_cast<uint64_t>(catalogue) * kCatalogueStride +
                                  static_cast<uint64_t>(index)),
                   catalogue, index);
  ApplyChanges(a);
  return a;
}

std::optional<Article> ArticleModel::Fixture(std::string_view id) const {
  const auto& shapes = FixtureShapes();
  const auto it = shapes.find(id);
  const bool reply = id == FixtureIds::kUnknownItem || id == FixtureIds::kWarning ||
                     id == FixtureIds::kPartialFailure || id == FixtureIds::kFailureWithoutEntries;
  // The four reply ids have no shape but still get a plain article; any other unlisted id is left
  // to the caller.
  if (it == shapes.end() && !reply) return std::nullopt;
  uint64_t n = 0;
  // The result needs no check: id has just matched one of the known decimal constants.
  std::from_chars(id.data(), id.data() + id.size(), n);
  Article a = Make(std::string(id), kFixtureCatalogue, static_cast<int>(n - kFirstFixtureId));
  a.title = "Fixture-Artikel " + std::string(id.substr(id.size() - 3));
  // Evens out what Make leaves to the index before the shape runs. For 990000000108 the index 108
  // % 7 is 3, so Make would omit subtitle and shipping cost.
  a.subtitle = "Untertitel";
  a.shippingCost = "4.99";
  a.pictures = Article::Pictures::kGallery;
  if (it != shapes.end()) it->second(a);
  return a;
}

std::optional<Article> ArticleModel::ById(std::string_view id) const {
  uint64_t n = 0;
  const auto r = std::from_chars(id.data(), id.data() + id.size(), n);
  // The whole text must be digits that fit 64 bits: "12a" stops early, and a longer number reports
  // an error.
  if (id.empty() || r.ec != std::errc() || r.ptr != id.data() + id.size()) return std::nullopt;
  std::optional<Article> a;
  for (int catalogue : {1, 2, 3, kCountCatalogue, kTourCatalogue}) {
    // Indexed by catalogue number, so slot 0 is only a filler. A new catalogue needs an entry here
    // and in the loop above.
    static const int kSizes[] = {0, 1, 250, 1500, kCountCatalogueMax, kTourCatalogueSize};
    const uint64_t first = kFirstCatalogueId + static_cast<uint64_t>(catalogue) * kCatalogueStride;
    // 110020000249 is the last article of catalogue 2; 110020000250 falls through to the general
    // case. Ranges cannot overlap, as the largest size is far below the stride.
    if (n >= first && n < first + static_cast<uint64_t>(kSizes[catalogue])) {
      a = Make(std::string(id), catalogue, static_cast<int>(n - first));
    }
  }
  if (!a) a = Fixture(id);
  if (!a) {
    // Ids with the same last five digits share an index, and so differ only in id, gallery path
    // and possibly pictures.
    a = Make(std::string(id), 0, static_cast<int>(n % 100000));
    // Articles outside the picture range, and some others, come without pictures.
    if (id.size() != 12 || Mix(n) % 5 == 0) a->pictures = Article::Pictures::kNone;
  }
  ApplyChanges(*a);
  return a;
}

void ArticleModel::Change(const std::string& id, const ArticleChange& change) {
  // Merges into the earlier entry: a bid change followed by a price change leaves both in force.
  // The id is not checked, so a change may come before the article is first asked for.
  ArticleChange& c = changes_[id];
  if (change.bidCount) c.bidCount = change.bidCount;
  if (change.currentPrice) c.currentPrice = change.currentPrice;
  if (change.endOffset) c.endOffset = change.endOffset;
}

// Looks up by a.id, so it must run after Make has set the id, and last, so that a change wins over
// a fixture's shape.
void ArticleModel::ApplyChanges(Article& a) const {
  const auto it = changes_.find(a.id);
  if (it == changes_.end()) return;
  if (it->second.bidCount) a.bidCount = *it->second.bidCount;
  if (it->second.currentPrice) a.currentPrice = *it->second.currentPrice;
  if (it->second.endOffset) a.endOffset = *it->second.endOffset;
}

}  // namespace fake
