// The Finding endpoint of the fake marketplace: the request fields it
// records and the replies of the search catalogue.
#include <algorithm>

#include "marketplace/marketplace_namespaces.h"
#include "tools/fake-marketplace/fake_marketplace.h"
#include "tools/fake-marketplace/fake_text.h"

namespace fake {
namespace {

// Handed to MarketplaceNamespace to build the default namespace Envelope puts on the root of each
// reply here.
constexpr std::string_view kFindingNamespacePath = "/marketplace/search/v1/services";

// FindingReply compares the request's operation with this list exactly, letter case included.
// Apart from findItemsAdvanced, which has its own reply, a listed name gets a bare Success; a name
// left out gets Failure with error 2000.
const char* const kOperations[] = {
    "findCompletedItems", "findItemsAdvanced", "findItemsByCategory", "findItemsByImage",
    "findItemsByKeywords", "findItemsByProduct", "findItemsForFavoriteSearch",
    "findItemsIneBayStores", "getHistograms", "getSearchKeywordsRecommendation", "getVersion"};

// The root is the operation plus "Response", so getVersion gives getVersionResponse. The inner
// text goes in as it stands, so callers must pass finished XML with its text already escaped.
std::string Envelope(std::string_view operation, std::string_view inner) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + std::string(operation) + "Response xmlns=\"" +
         market::MarketplaceNamespace(kFindingNamespacePath) + "\">" + std::string(inner) + "</" +
         std::string(operation) + "Response>";
}

// The timestamp comes from the fake's own clock, not from the system, so a script that sets the
// clock decides what the client sees as the server's time.
std::string Head(std::string_view ack, int64_t clock) {
  return "<ack>" + std::string(ack) + "</ack><version>1.13.0</version><timestamp>" + W3CTime(clock) + "</timestamp>";
}

std::string ErrorXml(std::string_view id, std::string_view severity, std::string_view message) {
  return "<error><errorId>" + std::string(id) + "</errorId><domain>Marketplace</domain><severity>" +
         std::string(severity) + "</severity><category>Request</category><message>" +
         std::string(message) + "</message><subdomain>Search</subdomain>" +
         "<parameter name=\"keywords\">fixture</parameter></error>";
}

// The catalogue of the keywords and its size; catalogue 0 is empty.
struct CatalogueChoice {
  int catalogue = 0;
  int size = 0;
};

// Turns the keywords into a catalogue number and its size. Whole-string matches come first, then
// the count prefix; keywords that match nothing get catalogue 0, which leads to a successful reply
// without items.
CatalogueChoice ChooseCatalogue(std::string_view keywords) {
  if (keywords == FakeMarketplace::kKeywordsOne) return {1, 1};
  if (keywords == FakeMarketplace::kKeywords250) return {2, 250};
  if (keywords == FakeMarketplace::kKeywords1500) return {3, 1500};
  if (keywords == FakeMarketplace::kKeywordsTour) return {ArticleModel::kTourCatalogue, ArticleModel::kTourCatalogueSize};
  if (keywords.starts_with(FakeMarketplace::kKeywordsCountPrefix)) {
    // The fallback -1 fails the range check below, so a rest that is not a number ends in the
    // empty catalogue, as a number above kMaxCountCatalogue does.
    const int n = ToInt(keywords.substr(FakeMarketplace::kKeywordsCountPrefix.size()), -1);
    if (n >= 0 && n <= FakeMarketplace::kMaxCountCatalogue) return {ArticleModel::kCountCatalogue, n};
  }
  return {};
}

}  // namespace

// Accepts every request: a missing field is recorded empty or as 0 and the reply code falls back
// to defaults. That is why the error parameter has no name, while the other endpoints' parsers use
// theirs.
bool FakeMarketplace::ParseFinding(const ServerRequest& request, RecordedRequest& rec, std::string&) const {
  rec.operation = request.Header("X-EBAY-SOA-OPERATION-NAME");
  rec.keywords = First(request.body, "keywords");
  rec.pageNumber = ToInt(First(request.body, "pageNumber"), 0);
  rec.entriesPerPage = ToInt(First(request.body, "entriesPerPage"), 0);
  // Elements yields the text as it stands in the document, so entities are resolved here, before
  // the value is recorded.
  for (auto c : Elements(request.body, "categoryId")) rec.categoryIds.push_back(XmlUnescape(c));
  rec.buyerPostalCode = First(request.body, "buyerPostalCode");
  // Name and values are looked up inside the fragment of one itemFilter, which keeps the values of
  // neighbouring filters apart.
  for (auto f : Elements(request.body, "itemFilter")) {
    ItemFilterEntry e;
    e.name = First(f, "name");
    for (auto v : Elements(f, "value")) e.values.push_back(XmlUnescape(v));
    rec.itemFilters.push_back(std::move(e));
  }
  for (auto s : Elements(request.body, "outputSelector")) rec.outputSelectors.push_back(XmlUnescape(s));
  return true;
}

// Leaves optional elements out when the article's field is empty instead of sending them empty.
// Calls Clock(), which locks mutex_ by itself; FindItemsAdvancedReply therefore calls this outside
// its own locked block.
std::string FakeMarketplace::ItemXml(const Article& a) const {
  const int64_t clock = Clock();
  std::string x = "<item><itemId>" + a.id + "</itemId><title>" + XmlEscape(a.title) + "</title>";
  x += "<globalId>EBAY-DE</globalId>";
  if (!a.subtitle.empty()) x += "<subtitle>" + XmlEscape(a.subtitle) + "</subtitle>";
  x += "<primaryCategory><categoryId>" + a.categoryId + "</categoryId><categoryName>" + XmlEscape(a.categoryName) +
       "</categoryName></primaryCategory>";
  if (!a.secondaryCategoryId.empty()) {
    x += "<secondaryCategory><categoryId>" + a.secondaryCategoryId + "</categoryId><categoryName>" +
         XmlEscape(a.secondaryCategoryName) + "</categoryName></secondaryCategory>";
  }
  x += "<galleryURL>" + BaseUrl() + a.galleryPath + "</galleryURL>";
  x += "<viewItemURL>" + BaseUrl() + "/itm/" + a.id + "</viewItemURL>";
  x += "<paymentMethod>PayPal</paymentMethod>";
  if (!a.postalCode.empty()) x += "<postalCode>" + a.postalCode + "</postalCode>";
  x += "<location>" + XmlEscape(a.location) + "</location><country>" + a.country + "</country>";
  if (!a.storeName.empty()) {
    x += "<storeInfo><storeName>" + XmlEscape(a.storeName) + "</storeName><storeURL>" + BaseUrl() +
         "/str/laden</storeURL></storeInfo>";
  }
  // An article without a feedback score is sent with 0, since the element is written in any case.
  x += "<sellerInfo><sellerUserName>" + XmlEscape(a.seller) + "</sellerUserName><feedbackScore>" +
       std::to_string(a.feedbackScore.value_or(0)) + "</feedbackScore><positiveFeedbackPercent>" +
       a.positiveFeedbackPercent + "</positiveFeedbackPercent><topRatedSeller>" +
       (a.topRatedSeller ? "true" : "false") + "</topRatedSeller></sellerInfo>";
  x += "<shippingInfo>";
  if (!a.shippingCost.empty()) {
    x += "<shippingServiceCost currencyId=\"" + a.currency + "\">" + a.shippingCost + "</shippingServiceCost>";
  }
  x += "<shipToLocations>" + a.country + "</shipToLocations></shippingInfo>";
  // No exchange rate is simulated: the converted price repeats the current price in the same
  // currency.
  x += "<sellingStatus><currentPrice currencyId=\"" + a.currency + "\">" + a.currentPrice +
       "</currentPrice><convertedCurrentPrice currencyId=\"" + a.currency + "\">" + a.currentPrice +
       "</convertedCurrentPrice><bidCount>" + std::to_string(a.bidCount) +
       "</bidCount><sellingState>Active</sellingState></sellingStatus>";
  x += "<listingInfo><bestOfferEnabled>" + std::string(a.bestOffer ? "true" : "false") + "</bestOfferEnabled>";
  if (!a.buyItNowPrice.empty()) {
    x += "<buyItNowPrice currencyId=\"" + a.currency + "\">" + a.buyItNowPrice +
         "</buyItNowPrice><convertedBuyItNowPrice currencyId=\"" + a.currency + "\">" + a.buyItNowPrice +
         "</convertedBuyItNowPrice>";
  }
  // Both times are offsets from the one clock value read above, so moving the fake's clock moves
  // them together and the time left stays the same.
  x += "<startTime>" + W3CTime(clock + a.startOffset) + "</startTime><endTime>" + W3CTime(clock + a.endOffset) +
       "</endTime><listingType>" + a.findingType + "</listingType></listingInfo>";
  x += "<condition><conditionId>" + a.conditionId + "</conditionId><conditionDisplayName>" + XmlEscape(a.condition) +
       "</conditionDisplayName></condition>";
  x += "<topRatedListing>false</topRatedListing>";
  // Two flags make three cases: no element at all, an element saying false, and one saying true.
  if (a.hasEBayPlus) x += "<eBayPlusEnabled>" + std::string(a.eBayPlus ? "true" : "false") + "</eBayPlusEnabled>";
  x += "</item>";
  return x;
}

// The keywords alone choose the outcome: a failure, a warning or a catalogue. Categories, item
// filters and the postal code are recorded but do not narrow the result.
std::string FakeMarketplace::FindItemsAdvancedReply(const RecordedRequest& rec) const {
  const std::string& k = rec.keywords;
  const int64_t clock = Clock();
  auto failure = [&](std::string_view id) {
    return Envelope(rec.operation, Head("Failure", clock) + "<errorMessage>" +
                                       ErrorXml(id, "Error", "Fixture error " + std::string(id)) +
                                       "</errorMessage>");
  };
  if (k == kKeywordsError18) return failure("18");
  if (k == kKeywordsError24) return failure("24");
  if (k == kKeywordsError28) return failure("28");
  // An error id that is not a number, for clients that convert it.
  if (k == kKeywordsErrorNaN) return failure("abc");
  // A Failure without any errorMessage, so the client has no id or text to show.
  if (k == kKeywordsFailureEmpty) return Envelope(rec.operation, Head("Failure", clock));
  // Unlike the failures, a warning does not return early: the reply carries its errorMessage and a
  // searchResult as well.
  const bool warning = k == kKeywordsWarning10;
  const auto [catalogue, total] = ChooseCatalogue(k);
  // A missing or non-positive page size means 100, and larger ones are cut to 100. The value used,
  // not the one asked for, is echoed in paginationOutput.
  const int perPage = rec.entriesPerPage > 0 ? std::min(rec.entriesPerPage, 100) : 100;
  const int page = rec.pageNumber > 0 ? rec.pageNumber : 1;
  // Rounds up: 250 articles at 100 a page give 349 / 100 = 3 pages, and an empty catalogue gives
  // 99 / 100 = 0.
  const int totalPages = (total + perPage - 1) / perPage;
  // 64-bit: a page number near INT_MAX must give an empty page, not a wrapped range.
  const int64_t first = (static_cast<int64_t>(page) - 1) * perPage;
  // Cuts the last page short. With 250 articles at 100 a page, page 3 covers 200 to 249; page 4
  // starts at 300, past the end at 250, so the loop does not run and the count is 0.
  const int64_t last = std::min<int64_t>(total, first + perPage);
  std::string items;
  int count = 0;
  for (int64_t i = first; i < last; ++i, ++count) {
    Article a;
    {
      // Held only while one article is copied; ItemXml below locks again through Clock().
      std::lock_guard lock(mutex_);
      a = articles_.Catalogue(catalogue, static_cast<int>(i));
    }
    items += ItemXml(a);
  }
  std::string inner = Head(warning ? "Warning" : "Success", clock);
  if (warning) inner += "<errorMessage>" + ErrorXml("10", "Warning", "Fixture warning 10") + "</errorMessage>";
  inner += "<searchResult count=\"" + std::to_string(count) + "\">" + items + "</searchResult>";
  inner += "<paginationOutput><pageNumber>" + std::to_string(page) + "</pageNumber><entriesPerPage>" +
           std::to_string(perPage) + "</entriesPerPage><totalPages>" + std::to_string(totalPages) +
           "</totalPages><totalEntries>" + std::to_string(total) + "</totalEntries></paginationOutput>";
  inner += "<itemSearchURL>" + BaseUrl() + "/sch/i.html</itemSearchURL>";
  return Envelope(rec.operation, inner);
}

// Handle passes a fault only for stale-page and count-lie, so whatever is not stale-page is
// treated as count-lie below. Other operations get their normal reply.
std::string FakeMarketplace::FindingReplyWithFault(const RecordedRequest& rec, const Fault* fault) const {
  if (fault == nullptr || rec.operation != "findItemsAdvanced") return FindingReply(rec);
  if (fault->kind == "stale-page") {
    // Works on a copy with page 1, so both the items and the echoed pageNumber are those of the
    // first page whatever was asked.
    RecordedRequest first = rec;
    first.pageNumber = 1;
    return FindItemsAdvancedReply(first);
  }
  std::string reply = FindItemsAdvancedReply(rec);
  // Swaps only the digits between the quotes and leaves the items alone: 50 items with the
  // argument 7 are announced as count="7". Failure replies have no searchResult and pass
  // unchanged.
  const std::string tag = "<searchResult count=\"";
  const size_t at = reply.find(tag);
  if (at == std::string::npos) return reply;
  const size_t end = reply.find('"', at + tag.size());
  return reply.replace(at + tag.size(), end - at - tag.size(), fault->args[0]);
}

std::string FakeMarketplace::FindingReply(const RecordedRequest& rec) const {
  if (rec.operation == "findItemsAdvanced") return FindItemsAdvancedReply(rec);
  const bool known = std::any_of(std::begin(kOperations), std::end(kOperations),
                                 [&](const char* op) { return rec.operation == op; });
  const int64_t clock = Clock();
  if (known) return Envelope(rec.operation, Head("Success", clock));
  // Without an operation header the root becomes unknownResponse, as an element needs a name.
  return Envelope(rec.operation.empty() ? "unknown" : rec.operation,
                  Head("Failure", clock) + "<errorMessage>" + ErrorXml("2000", "Error", "Unknown operation") +
                      "</errorMessage>");
}

}  // namespace fake
