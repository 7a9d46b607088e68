/*
 * Fills an HTML template with the data of one listing. BuildDetailPage walks the template once and
 * appends to a separate string, so inserted values are not searched for placeholders. A name found
 * between two "##" is lowered and looked up in PageValues, whose methods format the matching field
 * with the helpers for numbers, links, escaping and times. PageValues only refers to the listing
 * and the context, which both outlive it within that one call. Whether the listing was refreshed
 * decides if some missing values show a red asterisk.
 */
#include "app/core/detail_page.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <unordered_map>

#include "app/core/vlm_globals.h"
#include "platform/rtl/text_compare.h"

namespace hammerlook {
namespace {

constexpr std::string_view kMissingMark = "<font color=\"#FF0000\">*</font>";
constexpr std::string_view kFontSizeRule = "font-size: 11px;";
constexpr std::string_view kRefreshNote =
    "<p><font color=\"#FF0000\">*</font> <i>Das hochaufgelöste Artikelbild ist noch nicht geladen und die "
    "Artikeldaten sind noch unvollständig.<br>Um diese zu vervollständigen betätigen Sie die "
    "Aktualisieren-Schaltfläche</i></p>";

// Changes ASCII letters only, so the bytes of UTF-8 characters stay as they are and the length
// does not change.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// `decimals` places, "," as decimal separator, grouped thousands, padded
// on the left to `width`.
std::string NumberText(double value, int decimals, int width, const plat::Locale& locale) {
  char buffer[64];
  // NaN and infinity would otherwise be printed as words such as "nan" or "inf".
  if (!std::isfinite(value)) value = 0;
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  // In fixed notation a huge double can need over 300 digits; when the buffer is too small the
  // text falls back to "0".
  std::string text = ec == std::errc() ? std::string(buffer, end) : "0";
  const size_t dot = text.find('.');
  if (dot != std::string::npos) text[dot] = locale.DecimalSeparator();
  text = GroupThousands(text, locale);
  // Padding comes after grouping because the separators count towards the width. With "." for
  // thousands and "," for decimals, 1234.5 at two places and width 8 becomes "1.234,50" and gets
  // no blank, while 9.5 becomes "9,50" and gets four.
  if (static_cast<int>(text.size()) < width) text.insert(0, static_cast<size_t>(width) - text.size(), ' ');
  return text;
}

std::string YesNo(bool value) { return value ? "Ja" : "Nein"; }

std::string ListingTypeText(const TAuction& a) {
  // The shop flag wins over ListingType, so a shop article at a fixed price still reads
  // "Shopartikel".
  if (a.Shop) return "Shopartikel";
  switch (a.ListingType) {
    case ltAuction: return "Auktion";
    case ltPower: return "Powerauktion";
    case ltFixedPrice: return "Festpreis";
    default: return "";
  }
}

// The page's values, computed when their placeholder is met.
class PageValues {
 public:
  // Stores references, so both arguments must outlive this object.
  PageValues(const TAuction& a, const DetailPageContext& c) : a_(a), c_(c) {}

  std::string FontSizeRule() const { return "font-size: " + std::to_string(c_.font_size) + "px;"; }

  // nullopt for a name that is no placeholder.
  std::optional<std::string> Value(const std::string& lower_name) const {
    // Built on the first call and shared by later ones. The keys must be lower case, since callers
    // pass lowered names, and none may be longer than kLongestName or BuildDetailPage will not
    // find its closing "##".
    static const std::unordered_map<std::string, std::string (PageValues::*)() const> kTable = {
        {"beschreibung", &PageValues::Beschreibung},   {"itemid", &PageValues::ItemId},
        {"itemcondition", &PageValues::ItemCondition}, {"subtitle", &PageValues::SubTitle},
        {"title", &PageValues::Title},                 {"categorypath", &PageValues::CategoryPath},
        {"categorypath2", &PageValues::CategoryPath2}, {"bidcount", &PageValues::BidCount},
        {"quantity", &PageValues::Quantity},           {"quantitysold", &PageValues::QuantitySold},
        {"listingtype", &PageValues::ListingType},     {"currentprice", &PageValues::CurrentPrice},
        {"buyitnowprice", &PageValues::BuyItNowPrice}, {"shippingcost", &PageValues::ShippingCost},
        {"gesamt", &PageValues::Gesamt},               {"highbidder", &PageValues::HighBidder},
        {"seller", &PageValues::Seller},               {"shopname", &PageValues::ShopName},
        {"bestofferenabled", &PageValues::BestOffer},  {"postalcode", &PageValues::PostalCode},
        {"location", &PageValues::Location},           {"country", &PageValues::Country},
        {"shiptolocations", &PageValues::ShipTo},      {"starttime", &PageValues::StartTime},
        {"endtime", &PageValues::EndTime},             {"paypal", &PageValues::PayPal},
        {"ebayplus", &PageValues::EBayPlus},           {"bemerk", &PageValues::Bemerk},
        {"galleryurl", &PageValues::Gallery},          {"expired", &PageValues::Expired},
    };
    const auto found = kTable.find(lower_name);
    if (found == kTable.end()) return std::nullopt;
    return (this->*found->second)();
  }

 private:
  // A DatRefresh of 0 means the listing has not been refreshed; the asterisks, the picture width
  // and the note below the picture depend on it.
  bool Refreshed() const { return a_.DatRefresh != 0; }
  std::string Price(double amount) const { return PriceText(amount, a_.Currency, c_.locale); }
  std::string PriceOrEmpty(double amount) const { return amount <= 0 ? "" : Price(amount); }
  std::string Time(plat::TDateTime t) const { return t <= 0 ? "" : DetailTimeText(t, c_.locale); }
  // `from` is the smallest value that counts as known. Quantity passes 1, so 0 is treated as
  // missing; QuantitySold passes 0, so "0" is shown. A missing value gets the asterisk before a
  // refresh and stays empty after it.
  std::string CountOrMark(int32_t value, int32_t from) const {
    if (value >= from) return std::to_string(value);
    return Refreshed() ? "" : std::string(kMissingMark);
  }

  // The description text itself does not go into the page; when there is one, the page gets an
  // icon that links to description_url.
  std::string Beschreibung() const {
    if (a_.Description.empty()) return "&nbsp;";
    return "&nbsp;<a href=\"" + HtmlEscape(c_.description_url) + "\" target=\"_blank\"><img src=\"" +
           HtmlEscape(c_.open_window_url) +
           "\" alt=\"Beschreibung anzeigen\" width=\"14\" height=\"14\" border=\"0\"></a>";
  }
  std::string ItemId() const { return HtmlEscape(a_.ItemId); }
  std::string ItemCondition() const { return HtmlEscape(a_.ItemCondition); }
  std::string SubTitle() const { return HtmlEscape(a_.SubTitle); }
  std::string Title() const {
    return HtmlLink(HtmlEscape(a_.Title), ArticlePageUrl(c_.site_domain, a_.ItemId), "Artikel aufrufen");
  }
  std::string CategoryPath() const { return HtmlEscape(a_.CategoryPath); }
  std::string CategoryPath2() const { return HtmlEscape(a_.CategoryPath2); }
  std::string BidCount() const {
    return HtmlLink(std::to_string(a_.BidCount), BidHistoryUrl(c_.site_domain, a_.ItemId), "Gebotsübersicht aufrufen");
  }
  std::string Quantity() const { return CountOrMark(a_.Quantity, 1); }
  std::string QuantitySold() const { return CountOrMark(a_.QuantitySold, 0); }
  std::string ListingType() const { return ListingTypeText(a_); }
  std::string CurrentPrice() const { return PriceOrEmpty(a_.CurrentPrice); }
  std::string BuyItNowPrice() const {
    if (a_.BuyItNowPrice <= 0) return "";
    // The price stays plain until there is a bid and a current price above 0; after that it is
    // struck through. With 50 to buy now, 0 bids give the plain price and 1 bid at 10 gives "<s>".
    if (a_.BidCount < 1 || a_.CurrentPrice <= 0) return Price(a_.BuyItNowPrice);
    return "<s>" + Price(a_.BuyItNowPrice) + "</s>";
  }
  std::string ShippingCost() const { return PriceOrEmpty(a_.ShippingCost); }
  std::string Gesamt() const { return PriceOrEmpty(a_.Gesamt); }
  std::string HighBidder() const {
    // Asked before the name is looked at, so an unrefreshed listing shows the asterisk whatever
    // HighBidder holds.
    if (!Refreshed()) return std::string(kMissingMark);
    if (plat::CompareTextUtf8(a_.HighBidder, "invalid request") == 0) return "(Nicht öffentlich)";
    return HtmlEscape(a_.HighBidder);
  }
  std::string Seller() const {
    // Without a seller name no address can be built, so the name becomes the asterisk and the
    // score stays plain text. The percentage follows in either case.
    const bool known = !a_.Seller.empty();
    const std::string name = known ? HtmlLink(HtmlEscape(a_.Seller), SellerListingsUrl(c_.site_domain, a_.Seller),
                                              "Angebotene Artikel des Verkäufers aufrufen")
                                   : std::string(kMissingMark);
    const std::string score = std::to_string(a_.FeedbackScore);
    const std::string profile = known ? HtmlLink(score, FeedbackProfileUrl(c_.site_domain, a_.Seller, a_.ItemId),
                                                 "Bewertungsprofil aufrufen")
                                      : score;
    const std::string top = a_.TopRatedSeller ? " <img src=\"" + HtmlEscape(c_.topseller_url) +
                                                    "\" alt=\"Top-Bewertung\" width=\"16\" height=\"16\" align=\"top\">"
                                              : "";
    return name + " (" + profile + " | " + NumberText(a_.PositiveFeedback, 1, 4, c_.locale) + "%)" + top;
  }
  std::string ShopName() const {
    if (a_.ShopName.empty()) return "";
    // HtmlEscape protects the markup but does not look at the scheme of an address, so a ShopURL
    // that is not a web address leaves the shop name as plain text.
    if (!IsWebAddress(a_.ShopURL)) return HtmlEscape(a_.ShopName);
    return HtmlLink(HtmlEscape(a_.ShopName), a_.ShopURL, "Shop des Verkäufers aufrufen");
  }
  std::string BestOffer() const { return YesNo(a_.BestOfferEnabled); }
  std::string PostalCode() const {
    if (a_.PostalCode.empty()) return "";
    return HtmlLink(HtmlEscape(a_.PostalCode), RoutePlannerUrl(c_.start, a_.PostalCode, a_.Country),
                    "Route bei Google-Maps anzeigen");
  }
  std::string Location() const { return HtmlEscape(a_.Location); }
  std::string Country() const { return HtmlEscape(a_.Country); }
  std::string ShipTo() const { return HtmlEscape(a_.ShipToLocations); }
  std::string StartTime() const { return Time(a_.StartTime); }
  std::string EndTime() const { return Time(a_.EndTime); }
  std::string PayPal() const { return YesNo(a_.PayPal); }
  std::string EBayPlus() const { return YesNo(a_.eBayPlus); }
  std::string Bemerk() const { return HtmlEscape(a_.Bemerk); }
  std::string Gallery() const {
    const int width = Refreshed() ? 250 : 80;
    std::string picture = "<p>Kein Bild verfügbar.<p>";
    if (!a_.GalleryUrl.empty()) {
      // The image tag is markup and goes into HtmlLink as inner_html, so its address is escaped
      // here; HtmlLink escapes the same address again for its own HREF.
      const std::string image = "<img src=\"" + HtmlEscape(a_.GalleryUrl) + "\" width=\"" + std::to_string(width) +
                                "\" border=\"0\" align=\"middle\">";
      picture = HtmlLink(image, a_.GalleryUrl, "Artikelbild aufrufen");
    }
    return picture + (Refreshed() ? "" : std::string(kRefreshNote));
  }
  std::string Expired() const { return c_.now >= a_.EndTime ? "<font color=\"red\">Beendet</font>" : ""; }

  const TAuction& a_;
  const DetailPageContext& c_;
};

// The longest placeholder name, so a stray "##" costs a bounded look-ahead.
constexpr size_t kLongestName = 16;

}  // namespace

// Works character by character into a new string, so the "&" of an inserted entity is not escaped
// again. Calling it twice on the same text would do that: "<" would become "&lt;" and then
// "&amp;lt;".
std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// inner_html is inserted unchanged, so callers must escape plain text before passing it.
std::string HtmlLink(std::string_view inner_html, std::string_view url, std::string_view title) {
  return "<A HREF=\"" + HtmlEscape(url) + "\" target=\"_blank\" title=\"" + HtmlEscape(title) + "\">" +
         std::string(inner_html) + "</A>";
}

std::string FileUrl(std::string_view path) {
  std::string out = "file://";
  for (const char c : path) {
    out += c == '/' ? std::string("/") : PercentEncode(std::string_view(&c, 1));
  }
  return out;
}

// The currency is escaped here, so the result is ready for the page and must not be escaped again.
std::string PriceText(double amount, std::string_view currency, const plat::Locale& locale) {
  return NumberText(amount, 2, 8, locale) + " " + HtmlEscape(currency);
}

std::string DetailTimeText(plat::TDateTime value, const plat::Locale& locale) {
  return locale.ShortDayName(plat::DayOfWeek(value)) + ". " + locale.DateTimeToText(value);
}

std::string BuildDetailPage(std::string_view page_template, const TAuction& auction, const DetailPageContext& context) {
  const PageValues values(auction, context);
  std::string page;
  page.reserve(page_template.size() + 4096);
  size_t at = 0;
  while (at < page_template.size()) {
    if (page_template[at] == '#' && page_template.compare(at, 2, "##") == 0) {
      // Cutting the view at `at` + 20 leaves room for both "##" and a name of up to 16 characters,
      // the length of "bestofferenabled". A closing "##" further away is not found.
      const size_t close = page_template.substr(0, at + 4 + kLongestName).find("##", at + 2);
      if (close != std::string_view::npos) {
        // An unknown name falls through and only one "#" is copied, so its closing "##" can still
        // open the next placeholder: in "##Foo##Title##" the part "##Foo" stays and "##Title##" is
        // replaced.
        if (auto value = values.Value(Lower(page_template.substr(at + 2, close - at - 2)))) {
          page += *value;
          at = close + 2;
          continue;
        }
      }
    }
    // Testing the first letter saves lowering a piece of the template at every position.
    if (page_template[at] == 'f' || page_template[at] == 'F') {
      // Near the end of the template substr returns a shorter piece, which cannot equal the rule.
      if (Lower(page_template.substr(at, kFontSizeRule.size())) == kFontSizeRule) {
        page += values.FontSizeRule();
        at += kFontSizeRule.size();
        continue;
      }
    }
    // Reached when nothing matched at this position; moving on by one character guarantees that
    // the loop ends.
    page += page_template[at++];
  }
  return page;
}

}  // namespace hammerlook
