// The addresses of the marketplace's web pages that the program opens or
// links: the article page, its bid history, the seller's other listings,
// the seller's feedback profile, and the route planner from the user's own
// address to an article's location.
//
// A marketplace page lives on the host of its page kind on the listing's
// site domain (SiteDomainForGlobalId of the row's Plattform); the hosts are
// one table here. Every value put into an address (item number, seller id,
// postal code, country, the parts of the start address) is percent-encoded
// (RFC 3986: only A-Z a-z 0-9 "-" "_" "." "~" stay, every other byte of the
// UTF-8 text becomes %XX), so a value can never add a path step, a query
// key or a fragment of its own. The scheme is "http" for every page.
#pragma once

#include <string>
#include <string_view>

namespace hammerlook {

enum class MarketplacePage { Article, BidHistory, SellerListings, FeedbackProfile };

// "<kind's host prefix>.<site domain>", e.g. "cgi.auktion.de.example".
std::string MarketplaceHost(MarketplacePage page, std::string_view site_domain);

// "/ws/eBayISAPI.dll?ViewItem&item=<item>" on the article host.
std::string ArticlePageUrl(std::string_view site_domain, std::string_view item_id);
// "/ws/eBayISAPI.dll?ViewBids&item=<item>" on the bid-history host.
std::string BidHistoryUrl(std::string_view site_domain, std::string_view item_id);
// "/sch/<seller>/m.html" on the listings host.
std::string SellerListingsUrl(std::string_view site_domain, std::string_view seller);
// "/ws/eBayISAPI.dll?ViewFeedback&userid=<seller>&iid=<item>&ftab=FeedbackAsSeller".
std::string FeedbackProfileUrl(std::string_view site_domain, std::string_view seller, std::string_view item_id);

// The user's start address as settings hold it; blank parts are left out.
struct StartAddress {
  std::string street;
  std::string postal_code;
  std::string country;
};
// The start address's trimmed, non-empty parts, each percent-encoded,
// joined with ",": "Hauptstra%C3%9Fe%201,10115,DE". Empty when all are blank.
std::string StartAddressText(const StartAddress& address);
// "http://<route host>/maps?f=d&saddr=<start>&daddr=<postal code>,<country>&hl=de&mra=ls".
std::string RoutePlannerUrl(const StartAddress& start, std::string_view postal_code, std::string_view country);

// The text percent-encoded as one URL component (see above).
std::string PercentEncode(std::string_view text);
// Whether the address starts with "http://" or "https://" (any case): the
// only addresses the program opens or links.
bool IsWebAddress(std::string_view url);

}  // namespace hammerlook
