// The site table: the nine fixed sites in any case, the national rule for
// other ids, and ids too short to carry the marketplace prefix.
#include "app/core/site_domains.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>

namespace hammerlook {
namespace {

TEST(SiteDomainsTest, EachIdGivesItsDomain) {
  const struct {
    const char* id;
    const char* domain;
  } cases[] = {
      {"EBAY-FRBE", "auktion.befr.example"},  {"ebay-nlbe", "auktion.benl.example"},
      {"EBAY-US", "auktion.com.example"},     {"Ebay-Gb", "auktion.co.uk.example"},
      {"EBAY-HK", "auktion.com.hk.example"},  {"EBAY-my", "auktion.com.my.example"},
      {"EBAY-AU", "auktion.com.au.example"},  {"EBAY-SG", "auktion.com.sg.example"},
      {"EBAY-ENCA", "auktion.ca.example"},    {"EBAY-DE", "auktion.de.example"},
      {"EBAY-AT", "auktion.at.example"},      {"EBAY-FR", "auktion.fr.example"},
      {"", "auktion.example"},                {"EB", "auktion.example"},
      {"EBAY", "auktion.example"},
  };
  for (const auto& c : cases) EXPECT_EQ(SiteDomainForGlobalId(c.id), c.domain) << c.id;
}

TEST(SiteDomainsTest, EveryFixedSiteHasADomainOfItsOwn) {
  const char* ids[] = {"EBAY-FRBE", "EBAY-NLBE", "EBAY-US", "EBAY-GB", "EBAY-HK",
                       "EBAY-MY",   "EBAY-AU",   "EBAY-SG", "EBAY-ENCA", "EBAY-DE"};
  std::set<std::string> domains;
  for (const char* id : ids) domains.insert(SiteDomainForGlobalId(id));
  EXPECT_EQ(domains.size(), std::size(ids));
}

}  // namespace
}  // namespace hammerlook
