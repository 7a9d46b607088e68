/*
 * Compares the built addresses as whole strings, so a change to host, path, key order or escaping
 * shows up as a failure. The first test takes its site domains from SiteDomainForGlobalId and so
 * depends on that mapping too; the others pass literal domains.
 */
#include "app/core/marketplace_links.h"

#include <gtest/gtest.h>

#include "app/core/site_domains.h"

namespace hammerlook {
namespace {

TEST(MarketplaceLinks, PagesOfEachKindOnTheSiteDomain) {
  const std::string de = SiteDomainForGlobalId("EBAY-DE");
  EXPECT_EQ(ArticlePageUrl(de, "123456789012"), "http://cgi.auktion.de.example/ws/eBayISAPI.dll?ViewItem&item=123456789012");
  EXPECT_EQ(BidHistoryUrl(de, "123456789012"), "http://offer.auktion.de.example/ws/eBayISAPI.dll?ViewBids&item=123456789012");
  EXPECT_EQ(SellerListingsUrl(de, "haendler_01"), "http://www.auktion.de.example/sch/haendler_01/m.html");
  EXPECT_EQ(FeedbackProfileUrl(de, "haendler_01", "42"),
            "http://feedback.auktion.de.example/ws/eBayISAPI.dll?ViewFeedback&userid=haendler_01&iid=42"
            "&ftab=FeedbackAsSeller");
  EXPECT_EQ(ArticlePageUrl(SiteDomainForGlobalId("EBAY-GB"), "1"),
            "http://cgi.auktion.co.uk.example/ws/eBayISAPI.dll?ViewItem&item=1");
  EXPECT_EQ(MarketplaceHost(MarketplacePage::SellerListings, "auktion.at.example"), "www.auktion.at.example");
}

// Each value is checked alone and again inside a seller path, which shows that the page function
// really encodes it: the slash in "lauf/shop" must arrive as %2F instead of opening a new path
// step.
TEST(MarketplaceLinks, ValuesCannotAddPathStepsOrQueryKeys) {
  const struct {
    const char* value;
    const char* encoded;
  } cases[] = {
      {"kauf & lauf/shop 24", "kauf%20%26%20lauf%2Fshop%2024"},
      {"a#b?c=d", "a%23b%3Fc%3Dd"},
      {"100%", "100%25"},
      {"M\xC3\xBC" "ller", "M%C3%BCller"},
      {"A-z_0.9~", "A-z_0.9~"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(PercentEncode(c.value), c.encoded);
    EXPECT_EQ(SellerListingsUrl("d.example", c.value), std::string("http://www.d.example/sch/") + c.encoded + "/m.html");
  }
  // The seller value brings its own "&iid=1". It has to stay inside userid as %26iid%3D1, leaving
  // the real iid key as the only one.
  EXPECT_EQ(FeedbackProfileUrl("d.example", "x&iid=1", "2#"),
            "http://feedback.d.example/ws/eBayISAPI.dll?ViewFeedback&userid=x%26iid%3D1&iid=2%23&ftab=FeedbackAsSeller");
}

// A blank part must vanish together with its comma, so "", "  " and "AT" give just AT. The
// destination is treated differently: its two values are joined as they come, inner spaces
// becoming %20.
TEST(MarketplaceLinks, RoutePlannerJoinsTheNonEmptyTrimmedAddressParts) {
  EXPECT_EQ(RoutePlannerUrl({" Hauptstra\xC3\x9F" "e 1 ", "10115", "DE"}, "80331", "DE"),
            "http://karten.example/maps?f=d&saddr=Hauptstra%C3%9Fe%201,10115,DE&daddr=80331,DE&hl=de&mra=ls");
  EXPECT_EQ(RoutePlannerUrl({"", "  ", "AT"}, "1010", "AT"),
            "http://karten.example/maps?f=d&saddr=AT&daddr=1010,AT&hl=de&mra=ls");
  // An empty address gives an empty start address.
  EXPECT_EQ(RoutePlannerUrl({}, "D 12 34", "D&E"),
            "http://karten.example/maps?f=d&saddr=&daddr=D%2012%2034,D%26E&hl=de&mra=ls");
}

}  // namespace
}  // namespace hammerlook
