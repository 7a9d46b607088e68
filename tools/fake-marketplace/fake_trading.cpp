/*
 * Builds the XML replies of the fake Trading API by joining strings. An Article goes through
 * ItemXml and its helpers, a TradingError through TradingErrorXml, and TradingReply wraps the
 * results in the common envelope. TradingReplyContext carries what varies per request: the clock,
 * the base URL, the level of detail and a strict variant that adds certain elements. Escaping
 * happens once, in Tag, so fragments that are already XML must be joined directly and not passed
 * through it.
 */
#include "tools/fake-marketplace/fake_trading.h"

#include <algorithm>

#include "marketplace/marketplace_namespaces.h"
#include "tools/fake-marketplace/fake_text.h"

namespace fake {
namespace {

// Escapes the text but not the name, which must be a valid element name. Passing nested XML as
// text would turn its markup into characters.
std::string Tag(std::string_view name, std::string_view text) {
  return "<" + std::string(name) + ">" + XmlEscape(text) + "</" + std::string(name) + ">";
}

// Value and currency are inserted as they stand, so neither may hold markup characters or quotes.
std::string Amount(std::string_view name, std::string_view value, std::string_view currency) {
  return "<" + std::string(name) + " currencyID=\"" + std::string(currency) + "\">" + std::string(value) + "</" +
         std::string(name) + ">";
}

// Content the client's classes do not know: skipped by its reader.
constexpr std::string_view kUnknownContent =
    "<ReturnPolicy><ReturnsAcceptedOption>ReturnsAccepted</ReturnsAcceptedOption>"
    "<Refund>MoneyBack</Refund><ReturnsWithin>Days_14</ReturnsWithin>"
    "<Description>R&#252;ckgabe innerhalb 14 Tagen</Description></ReturnPolicy>"
    "<FixtureExtension><FixtureExtension><Note>innen</Note></FixtureExtension>"
    "<Note>au&#223;en</Note></FixtureExtension>";

std::string SellerXml(const Article& a, const TradingReplyContext& c) {
  std::string x = "<Seller>";
  // Tests whether a score is set, not its value, so a score of 0 is still written.
  if (a.feedbackScore) x += Tag("FeedbackScore", std::to_string(*a.feedbackScore));
  if (!a.positiveFeedbackPercent.empty()) x += Tag("PositiveFeedbackPercent", a.positiveFeedbackPercent);
  x += Tag("UserID", a.seller);
  if (c.strict == "business-role") x += "<BusinessRole>Seller</BusinessRole>";
  return x + "</Seller>";
}

// The converted price repeats the current price in the same currency; nothing is converted.
// HighBidder is left out when there is no bidder, and QuantitySold when it is not set, while a set
// 0 is written.
std::string SellingStatusXml(const Article& a) {
  std::string x = "<SellingStatus>" + Tag("BidCount", std::to_string(a.bidCount)) +
                  Amount("ConvertedCurrentPrice", a.currentPrice, a.currency) +
                  Amount("CurrentPrice", a.currentPrice, a.currency);
  if (!a.highBidder.empty()) x += "<HighBidder>" + Tag("UserID", a.highBidder) + "</HighBidder>";
  if (a.quantitySold) x += Tag("QuantitySold", std::to_string(*a.quantitySold));
  return x + Tag("ListingStatus", a.listingStatus) + "</SellingStatus>";
}

// Gives three shapes a reader has to cope with: no PictureDetails at all, PictureDetails without a
// PictureURL, and one with a URL. The gallery case leaves the switch and is built below it.
std::string PicturesXml(const Article& a, const TradingReplyContext& c) {
  switch (a.pictures) {
    case Article::Pictures::kNone: return {};
    case Article::Pictures::kEmptyList: return "<PictureDetails><GalleryType>Gallery</GalleryType></PictureDetails>";
    case Article::Pictures::kGallery: break;
  }
  // The base URL in front makes the address absolute, so the picture is requested from the base
  // URL given in the context.
  return "<PictureDetails><GalleryType>Gallery</GalleryType>" + Tag("PictureURL", c.baseUrl + a.galleryPath) +
         "</PictureDetails>";
}

// An empty categoryName leaves out the whole CategoryName element instead of writing an empty one.
std::string CategoryXml(std::string_view name, std::string_view id, std::string_view categoryName) {
  return "<" + std::string(name) + ">" + Tag("CategoryID", id) +
         (categoryName.empty() ? std::string() : Tag("CategoryName", categoryName)) + "</" + std::string(name) + ">";
}

// Tag escapes the paragraph markup, so a reader gets the HTML back as text, not as child elements.
// When editing the literal, mind that a hex escape in C++ takes in every hex digit that follows: a
// letter from a to f straight after one would become part of it.
std::string DescriptionXml() {
  // Escaped HTML with umlauts, the euro sign and an ampersand.
  return Tag("Description", "<p>Sch\xC3\xB6ner Zustand, Versand f\xC3\xBCr 4,99 \xE2\x82\xAC & Abholung</p>");
}

// Writes one Item in a fixed order of elements. Optional fields are left out when empty, so a test
// controls the presence of an element through its Article.
std::string ItemXml(const Article& a, const TradingReplyContext& c) {
  // The shortest item there is: the id alone, whatever else the article holds and withItemID says.
  if (a.idOnly) return "<Item>" + Tag("ItemID", a.id) + "</Item>";
  std::string x = "<Item><AutoPay>false</AutoPay>";
  if (!a.buyItNowPrice.empty()) x += Amount("BuyItNowPrice", a.buyItNowPrice, a.currency);
  x += Tag("Country", a.country) + Tag("Currency", a.currency);
  if (c.returnAll) x += DescriptionXml();
  // Without this element the id still appears in ViewItemURL below.
  if (a.withItemID) x += Tag("ItemID", a.id);
  // Both times are offsets in seconds from the clock of the context, so an item keeps its distance
  // to the fake's present. With clock 1000 and endOffset 3600 the end is second 4600, written as
  // 1970-01-01T01:16:40.000Z; a negative endOffset gives an item that has already ended.
  x += "<ListingDetails>" + Tag("StartTime", W3CTime(c.clock + a.startOffset)) +
       Tag("EndTime", W3CTime(c.clock + a.endOffset)) + Tag("ViewItemURL", c.baseUrl + "/itm/" + a.id) +
       "</ListingDetails>";
  x += Tag("ListingDuration", "Days_7") + Tag("ListingType", a.tradingType) + Tag("Location", a.location);
  x += CategoryXml("PrimaryCategory", a.categoryId, a.categoryName);
  x += Tag("Quantity", std::to_string(a.quantity));
  if (!a.secondaryCategoryId.empty()) {
    x += CategoryXml("SecondaryCategory", a.secondaryCategoryId, a.secondaryCategoryName);
  }
  x += SellerXml(a, c) + SellingStatusXml(a);
  // No cost means no ShippingDetails at all. Free shipping has to be given as an amount such as
  // "0.00".
  if (!a.shippingCost.empty()) {
    x += "<ShippingDetails><ShippingServiceOptions><ShippingService>DE_DHLPaket</ShippingService>" +
         Amount("ShippingServiceCost", a.shippingCost, a.currency) +
         "<ShippingServicePriority>1</ShippingServicePriority></ShippingServiceOptions>"
         "<ShippingType>Flat</ShippingType></ShippingDetails>";
  }
  x += Tag("ShipToLocations", a.country) + Tag("Site", "Germany") + Tag("Title", a.title);
  if (!a.subtitle.empty()) x += Tag("SubTitle", a.subtitle);
  if (!a.postalCode.empty()) x += Tag("PostalCode", a.postalCode);
  x += PicturesXml(a, c) + Tag("BestOfferEnabled", a.bestOffer ? "true" : "false");
  x += Tag("ConditionID", a.conditionId) + Tag("ConditionDisplayName", a.condition);
  // Only this strict variant adds a weight, whose attributes name another measurement system than
  // the unit element before it.
  if (c.strict == "measurement") {
    x += "<ShippingPackageDetails><MeasurementUnit>Metric</MeasurementUnit>"
         "<WeightMajor measurementSystem=\"Imperial\" unit=\"lbs\">2</WeightMajor></ShippingPackageDetails>";
  }
  return x + std::string(kUnknownContent) + "</Item>";
}

}  // namespace

// Must stay sorted by byte value, as IsTradingCall searches it by halves. Capitals come before
// small letters, which is why GetMyMessages precedes GetMyeBayBuying and GetVeROReportStatus
// precedes GeteBayDetails. The array size has to change with the list: a surplus name does not
// compile, and a missing one leaves an empty entry at the end that breaks the order.
const std::array<std::string_view, 139> kTradingCalls = {
    "AddDispute", "AddDisputeResponse", "AddFixedPriceItem", "AddItem", "AddItemFromSellingManagerTemplate",
    "AddItems", "AddMemberMessageAAQToPartner", "AddMemberMessageRTQ", "AddMemberMessagesAAQToBidder", "AddOrder",
    "AddSecondChanceItem", "AddSellingManagerInventoryFolder", "AddSellingManagerProduct",
    "AddSellingManagerTemplate", "AddToItemDescription", "AddToWatchList", "AddTransactionConfirmationItem",
    "CompleteSale", "ConfirmIdentity", "DeleteMyMessages", "DeleteSellingManagerInventoryFolder",
    "DeleteSellingManagerItemAutomationRule", "DeleteSellingManagerProduct", "DeleteSellingManagerTemplate",
    "DeleteSellingManagerTemplateAutomationRule", "DisableUnpaidItemAssistance", "EndFixedPriceItem", "EndItem",
    "EndItems", "ExtendSiteHostedPictures", "FetchToken", "GetAccount", "GetAdFormatLeads", "GetAllBidders",
    "GetApiAccessRules", "GetBestOffers", "GetBidderList", "GetCategories", "GetCategoryFeatures",
    "GetCategoryMappings", "GetCategorySpecifics", "GetChallengeToken", "GetCharities", "GetClientAlertsAuthToken",
    "GetContextualKeywords", "GetDescriptionTemplates", "GetDispute", "GetFeedback", "GetItem", "GetItemShipping",
    "GetItemTransactions", "GetItemsAwaitingFeedback", "GetMemberMessages", "GetMessagePreferences",
    "GetMyMessages", "GetMyeBayBuying", "GetMyeBayReminders", "GetMyeBaySelling", "GetNotificationPreferences",
    "GetNotificationsUsage", "GetOrderTransactions", "GetOrders", "GetPromotionalSaleDetails",
    "GetSellerDashboard", "GetSellerEvents", "GetSellerList", "GetSellerTransactions", "GetSellingManagerAlerts",
    "GetSellingManagerEmailLog", "GetSellingManagerInventory", "GetSellingManagerInventoryFolder",
    "GetSellingManagerItemAutomationRule", "GetSellingManagerSaleRecord", "GetSellingManagerSoldListings",
    "GetSellingManagerTemplateAutomationRule", "GetSellingManagerTemplates", "GetSessionID",
    "GetShippingDiscountProfiles", "GetStore", "GetStoreCategoryUpdateStatus", "GetStoreCustomPage",
    "GetStoreOptions", "GetStorePreferences", "GetSuggestedCategories", "GetTaxTable", "GetTokenStatus", "GetUser",
    "GetUserContactDetails", "GetUserDisputes", "GetUserPreferences", "GetVeROReasonCodeDetails",
    "GetVeROReportStatus", "GeteBayDetails", "GeteBayOfficialTime", "LeaveFeedback",
    "MoveSellingManagerInventoryFolder", "PlaceOffer", "RelistFixedPriceItem", "RelistItem", "RemoveFromWatchList",
    "RespondToBestOffer", "RespondToFeedback", "ReviseCheckoutStatus", "ReviseFixedPriceItem",
    "ReviseInventoryStatus", "ReviseItem", "ReviseMyMessages", "ReviseMyMessagesFolders",
    "ReviseSellingManagerInventoryFolder", "ReviseSellingManagerProduct", "ReviseSellingManagerSaleRecord",
    "ReviseSellingManagerTemplate", "RevokeToken", "SaveItemToSellingManagerTemplate", "SellerReverseDispute",
    "SendInvoice", "SetMessagePreferences", "SetNotificationPreferences", "SetPromotionalSale",
    "SetPromotionalSaleListings", "SetSellingManagerFeedbackOptions", "SetSellingManagerItemAutomationRule",
    "SetSellingManagerTemplateAutomationRule", "SetShippingDiscountProfiles", "SetStore", "SetStoreCategories",
    "SetStoreCustomPage", "SetStorePreferences", "SetTaxTable", "SetUserNotes", "SetUserPreferences",
    "UploadSiteHostedPictures", "ValidateChallengeInput", "ValidateTestUserRegistration", "VeROReportItems",
    "VerifyAddFixedPriceItem", "VerifyAddItem", "VerifyAddSecondChanceItem", "VerifyRelistItem",
};

// Compares exactly, case included: GetItem is found, getitem is not.
bool IsTradingCall(std::string_view call) {
  return std::binary_search(kTradingCalls.begin(), kTradingCalls.end(), call);
}

// Empty fields leave out their elements, so an entry can be as sparse as a test needs. Severity
// and classification are written even when empty.
std::string TradingErrorXml(const TradingError& e) {
  std::string x = "<Errors>";
  if (!e.shortMessage.empty()) x += Tag("ShortMessage", e.shortMessage);
  if (!e.longMessage.empty()) x += Tag("LongMessage", e.longMessage);
  if (!e.code.empty()) x += Tag("ErrorCode", e.code);
  x += Tag("SeverityCode", e.severity);
  if (!e.paramValue.empty()) x += "<ErrorParameters ParamID=\"0\">" + Tag("Value", e.paramValue) + "</ErrorParameters>";
  return x + Tag("ErrorClassification", e.classification) + "</Errors>";
}

// The envelope shared by the replies built here; the root element is the call name plus Response.
// Errors and inner must be finished XML, since they are inserted unescaped, whereas ack passes
// through Tag. Ack stands ahead of both, which WithAck relies on when it replaces the first one it
// finds.
std::string TradingReply(std::string_view call, std::string_view ack, std::string_view errors,
                         std::string_view inner, int64_t clock) {
  const std::string root = std::string(call) + "Response";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + " xmlns=\"" +
         std::string(market::kTradingNamespace) + "\">" + Tag("Timestamp", W3CTime(clock)) + Tag("Ack", ack) +
         std::string(errors) + "<Version>1039</Version><Build>E1039_FAKE_MARKETPLACE_1</Build>" +
         std::string(inner) + "</" + root + ">";
}

// Chooses the reply by the requested id first: certain fixture ids force an outcome, and other ids
// with an article succeed.
std::string GetItemReply(std::string_view id, const std::optional<Article>& article, const TradingReplyContext& c) {
  using F = FixtureIds;
  // Also covers an id without an article, so the article is known to be present at the dereference
  // further down.
  if (id == F::kUnknownItem || !article) {
    // The requested id returns as the error parameter, escaped by Tag.
    TradingError e{"Item not found.", "The item you asked for cannot be accessed: it was deleted or never existed.",
                   "17", "Error", std::string(id), "RequestError"};
    return TradingReply("GetItem", "Failure", TradingErrorXml(e), "", c.clock);
  }
  // A failure without any Errors element, so a reader cannot count on finding a message.
  if (id == F::kFailureWithoutEntries) return TradingReply("GetItem", "Failure", "", "", c.clock);
  std::string ack = "Success";
  std::string errors;
  // Warning and partial failure still deliver the item; only the Ack and the error entry differ
  // from a success.
  if (id == F::kWarning) {
    ack = "Warning";
    errors = TradingErrorXml({"Fixture warning.", "A warning the fake marketplace gives for its fixture.",
                              "21917103", "Warning", "", "RequestError"});
  } else if (id == F::kPartialFailure) {
    ack = "PartialFailure";
    errors = TradingErrorXml({"Fixture partial failure.", "", "21916635", "Error", "", "RequestError"});
  }
  // The extra note follows Item as its sibling, so unknown content also occurs outside the item.
  // Its character reference is already XML and must not go through Tag.
  return TradingReply("GetItem", ack, errors, ItemXml(*article, c) + "<FixtureNote>au&#223;erhalb</FixtureNote>",
                      c.clock);
}

// With returnAll the reply holds the tree, its count, update time and version; without it, time
// and version plus a few reserve price fields, and no categories.
std::string GetCategoriesReply(const std::vector<Category>& tree, const CategorySettings& settings,
                               const TradingReplyContext& c) {
  std::string inner;
  if (c.returnAll) {
    // A stated count of 0 or more overrides the real one, so a reply can contradict its own tree:
    // 12 categories with statedCount 15 announce 15, with -1 they announce 12.
    const int count = settings.statedCount >= 0 ? settings.statedCount : static_cast<int>(tree.size());
    // An empty tree still gives a CategoryArray element, only without content.
    inner = tree.empty() ? "<CategoryArray/>" : "<CategoryArray>" + CategoryArrayXml(tree) + "</CategoryArray>";
    inner += Tag("CategoryCount", std::to_string(count)) + Tag("UpdateTime", settings.updateTime) +
             Tag("CategoryVersion", settings.version);
  } else {
    inner = Tag("UpdateTime", settings.updateTime) + Tag("CategoryVersion", settings.version) +
            "<ReservePriceAllowed>true</ReservePriceAllowed><MinimumReservePrice>1.0</MinimumReservePrice>"
            "<ReduceReserveAllowed>true</ReduceReserveAllowed>";
  }
  return TradingReply("GetCategories", "Success", "", inner, c.clock);
}

// Answers calls that need no content of their own: a name in kTradingCalls gets an empty success,
// anything else an error that quotes the name.
std::string GenericTradingReply(std::string_view call, const TradingReplyContext& c) {
  if (IsTradingCall(call)) return TradingReply(call, "Success", "", "", c.clock);
  const TradingError e{"Unsupported API call.", "The API call \"" + std::string(call) + "\" is invalid or not supported.",
                       "2", "Error", std::string(call), "RequestError"};
  // An empty name would leave a root of just Response, so Unknown takes its place.
  return TradingReply(call.empty() ? "Unknown" : call, "Failure", TradingErrorXml(e), "", c.clock);
}

// Changes the outcome of a finished reply and leaves the rest as it is. The new entry goes
// directly behind the Ack, ahead of Errors already there, which stay. A reply without an Ack comes
// back unchanged and the entry is dropped.
std::string WithAck(std::string reply, std::string_view ack, std::optional<TradingError> entry) {
  const size_t open = reply.find("<Ack>");
  const size_t close = reply.find("</Ack>");
  if (open == std::string::npos || close == std::string::npos) return reply;
  std::string replacement = Tag("Ack", ack);
  if (entry) replacement += TradingErrorXml(*entry);
  // The 6 is the length of the closing Ack tag, so the old element is replaced as a whole.
  reply.replace(open, close + 6 - open, replacement);
  return reply;
}

}  // namespace fake
