/*
 * Translates one search into a findItemsAdvanced request. BuildFindItemsAdvanced empties the
 * request, sets the fixed parts and keywords, puts the site on the session and then runs the
 * Add...Filters helpers, which append item filters through AddItemFilter. Filters appear in the
 * order of these calls, so moving a helper or a line inside one changes what is sent. A
 * restriction the user left unset adds nothing.
 */
#include "app/control/finding_request.h"

#include "app/core/finding_tables.h"
#include "app/core/search_lists.h"
#include "app/core/typo_variants.h"
#include "platform/rtl/number_text.h"

namespace hammerlook {
namespace {

// The values are built by the caller before the condition is looked at, so CountryCode or
// SellerNames also run for a filter that is then dropped and must accept such input.
void AddIf(FindItemsAdvancedRequest& r, bool condition, std::string_view name, std::vector<std::string> values) {
  if (condition) AddItemFilter(r, name, values);
}

void AddLocationFilters(const TSearch& s, FindItemsAdvancedRequest& r) {
  AddIf(r, s.ItemLocation == ilLocatedIn, "LocatedIn", {CountryCode(s.Country)});
  AddIf(r, s.ItemLocation == ilAvailableIn, "AvailableTo", {CountryCode(s.Country)});
  AddIf(r, s.PayPal, "PaymentMethod", {"PayPal"});
}

void AddListingFilters(const TSearch& s, FindItemsAdvancedRequest& r) {
  // ItemType has one value, so at most one of these three lines adds a filter. "AuctionWithBIN"
  // belongs to both the auction and the fixed price choice.
  AddIf(r, s.ItemType == itAuctionItemsOnly, "ListingType", {"Auction", "AuctionWithBIN"});
  AddIf(r, s.ItemType == itAllFixedPriceItemTypes, "ListingType", {"FixedPrice", "AuctionWithBIN", "StoreInventory"});
  AddIf(r, s.ItemType == itStoreInventoryOnly, "ListingType", {"StoreInventory"});
  AddIf(r, s.SellerType == stPrivate, "SellerBusinessType", {"Private"});
  AddIf(r, s.SellerType == stCommercial, "SellerBusinessType", {"Business"});
  // Some choices give no bound: index 1 yields MaxBids 0, index 6 yields MinBids 1, and 12, beyond
  // the table, yields no filter.
  if (const auto bids = BidRangeFilter(s.BidRange)) {
    AddItemFilter(r, bids->name, {std::to_string(bids->bound)});
  }
  AddIf(r, s.ItemCondition == icNew, "Condition", {"New"});
  AddIf(r, s.ItemCondition == icUsed, "Condition", {"Used"});
}

void AddEndTimeFilters(const TSearch& s, FindItemsAdvancedRequest& r, plat::TDateTime now) {
  const EndTimeWindow w = EndTimeWindowOf(s.EndDate, now, s.EndTimeFrom, s.EndTimeTo);
  // Either end may be absent and is sent on its own. The window is in local time: "3 Stunden" at
  // 12:00 in a UTC+1 winter ends at 15:00 and is sent as 14:00Z.
  if (w.from) AddItemFilter(r, "EndTimeFrom", {UtcTimeText(plat::LocalToUtc(*w.from))});
  if (w.to) AddItemFilter(r, "EndTimeTo", {UtcTimeText(plat::LocalToUtc(*w.to))});
}

void AddPriceAndPlaceFilters(const TSearch& s, FindItemsAdvancedRequest& r, const plat::Locale& locale) {
  const char sep = locale.DecimalSeparator();
  // Zero and negative prices mean no limit. With a comma as separator 12.5 is sent as "12,5" and
  // 25 as "25".
  AddIf(r, s.MinPrice > 0, "MinPrice", {plat::FloatToText(s.MinPrice, sep)});
  AddIf(r, s.MaxPrice > 0, "MaxPrice", {plat::FloatToText(s.MaxPrice, sep)});
  AddIf(r, s.FreeShipping, "FreeShippingOnly", {"true"});
  if (!s.PostalCode.empty()) r.buyerPostalCode()->SetValue(s.PostalCode);
  // A radius needs a centre, so MaxDistance is dropped without a postal code. The postal code
  // itself is a request element, not a filter.
  AddIf(r, !s.PostalCode.empty() && s.MaxDistance > 0, "MaxDistance", {std::to_string(s.MaxDistance)});
  AddIf(r, s.LocalPickUpOnly, "LocalPickupOnly", {"true"});
  if (!s.CategoryId.empty()) r.categoryId()->New()->SetValue(s.CategoryId);
}

void AddSellerFilters(const TSearch& s, FindItemsAdvancedRequest& r) {
  // The emptiness check is needed because SellerNames returns one empty name for an empty text.
  AddIf(r, !s.Seller.empty(), "Seller", SellerNames(s.Seller));
  AddIf(r, !s.SellerExclude.empty(), "ExcludeSeller", SellerNames(s.SellerExclude));
  AddIf(r, s.SellerTopRated, "TopRatedSellerOnly", {"true"});
  AddIf(r, !s.MinFeedbackScore.empty(), "FeedbackScoreMin", {s.MinFeedbackScore});
  AddIf(r, !s.MinQuantity.empty(), "MinQuantity", {s.MinQuantity});
}

}  // namespace

std::vector<std::string> SellerNames(std::string_view text) {
  std::vector<std::string> names;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(';', start);
    const std::string_view field = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    // An empty field ends the list unless it is the first: "a;" gives "a", while ";a" gives an
    // empty name and then "a". After a trailing separator start equals the text's length, which
    // substr still accepts.
    if (field.empty() && !names.empty()) break;
    names.emplace_back(field);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return names;
}

void AddItemFilter(FindItemsAdvancedRequest& request, std::string_view name, const std::vector<std::string>& values) {
  auto* filter = request.itemFilter()->New();
  filter->_name()->SetValue(name);
  for (const std::string& value : values) filter->value()->New()->SetValue(value);
}

void BuildFindItemsAdvanced(const TSearch& search, FindItemsAdvancedRequest& request, market::TeBaySession& session,
                            const FindingRequestContext& context) {
  // The request object is reused between searches; without this, filters, selectors and categories
  // of the previous search would stay in it.
  request.Clear();
  AddItemFilter(request, "HideDuplicateItems", {"true"});
  request.paginationInput()->entriesPerPage()->SetValue(kEntriesPerPage);
  request.paginationInput()->pageNumber()->SetValue(1);
  request.outputSelector()->New()->SetValue("SellerInfo");
  request.outputSelector()->New()->SetValue("StoreInfo");
  request.keywords()->SetValue(search.Tippfehler ? BuildTypoVariants(search.Query, false) : search.Query);
  session.SetGlobalID(search.Plattform);
  request.descriptionSearch()->SetValue(search.InDescription);
  AddLocationFilters(search, request);
  AddListingFilters(search, request);
  AddEndTimeFilters(search, request, context.now);
  AddPriceAndPlaceFilters(search, request, context.locale);
  AddSellerFilters(search, request);
}

}  // namespace hammerlook
