/*
 * Builds page addresses from a fixed scheme, a host looked up in a table by page kind, and a path
 * holding the caller's percent-encoded values. The page functions hand their finished path to
 * PageUrl, which adds scheme and host but encodes nothing itself, so the encoding has to happen
 * before that call. The route planner bypasses the host table and uses its own fixed host. No
 * state is kept between calls.
 */
#include "app/core/marketplace_links.h"

#include <array>

#include "app/core/search_text_parts.h"

namespace hammerlook {
namespace {

struct PageHost {
  MarketplacePage page;
  std::string_view prefix;
};

// The web host of each page kind, below the site domain.
constexpr std::array<PageHost, 4> kPageHosts = {{
    {MarketplacePage::Article, "cgi"},
    {MarketplacePage::BidHistory, "offer"},
    {MarketplacePage::SellerListings, "www"},
    {MarketplacePage::FeedbackProfile, "feedback"},
}};

// The route planner's host, a placeholder in the reserved ".example" space
// like the marketplace's own.
constexpr std::string_view kRoutePlannerHost = "karten.example";
constexpr std::string_view kScheme = "http://";

// Spelled out as ASCII ranges instead of isalnum, whose answer depends on the locale. Bytes from
// 0x80 up give false, so each byte of a UTF-8 multi-byte character gets escaped.
bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

std::string PageUrl(MarketplacePage page, std::string_view site_domain, std::string_view path) {
  return std::string(kScheme) + MarketplaceHost(page, site_domain) + std::string(path);
}

}  // namespace

std::string PercentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Plain char may be signed: without the cast, byte 0xC3 could be negative and c >> 4 would
    // index before the start of kHex. As an unsigned value it yields the digits 12 and 3, so the
    // output is %C3.
    const auto c = static_cast<unsigned char>(ch);
    if (Unreserved(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string MarketplaceHost(MarketplacePage page, std::string_view site_domain) {
  for (const PageHost& host : kPageHosts) {
    if (host.page == page) return std::string(host.prefix) + "." + std::string(site_domain);
  }
  // Reached only by a kind without a row in kPageHosts; the bare site domain then serves as the
  // host.
  return std::string(site_domain);
}

std::string ArticlePageUrl(std::string_view site_domain, std::string_view item_id) {
  return PageUrl(MarketplacePage::Article, site_domain, "/ws/eBayISAPI.dll?ViewItem&item=" + PercentEncode(item_id));
}

std::string BidHistoryUrl(std::string_view site_domain, std::string_view item_id) {
  return PageUrl(MarketplacePage::BidHistory, site_domain, "/ws/eBayISAPI.dll?ViewBids&item=" + PercentEncode(item_id));
}

std::string SellerListingsUrl(std::string_view site_domain, std::string_view seller) {
  return PageUrl(MarketplacePage::SellerListings, site_domain, "/sch/" + PercentEncode(seller) + "/m.html");
}

std::string FeedbackProfileUrl(std::string_view site_domain, std::string_view seller, std::string_view item_id) {
  return PageUrl(MarketplacePage::FeedbackProfile, site_domain,
                 "/ws/eBayISAPI.dll?ViewFeedback&userid=" + PercentEncode(seller) + "&iid=" + PercentEncode(item_id) +
                     "&ftab=FeedbackAsSeller");
}

std::string StartAddressText(const StartAddress& address) {
  std::string out;
  for (const std::string* part : {&address.street, &address.postal_code, &address.country}) {
    const std::string trimmed = TrimmedText(*part);
    if (trimmed.empty()) continue;
    // The separator goes in unencoded, while a comma inside a part becomes %2C, so the two stay
    // distinguishable.
    if (!out.empty()) out += ',';
    out += PercentEncode(trimmed);
  }
  return out;
}

std::string RoutePlannerUrl(const StartAddress& start, std::string_view postal_code, std::string_view country) {
  return std::string(kScheme) + std::string(kRoutePlannerHost) + "/maps?f=d&saddr=" + StartAddressText(start) +
         "&daddr=" + PercentEncode(postal_code) + "," + PercentEncode(country) + "&hl=de&mra=ls";
}

bool IsWebAddress(std::string_view url) {
  std::string scheme(url.substr(0, 8));
  for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return scheme.starts_with("http://") || scheme.starts_with("https://");
}

}  // namespace hammerlook
