#include "app/core/site_domains.h"

#include <algorithm>
#include <cctype>

namespace hammerlook {
namespace {

struct FixedSite {
  std::string_view rest;  // the id after its prefix, "-" as "."
  std::string_view domain;
};

// The French- and Dutch-speaking Belgian sites, the United States, the
// United Kingdom, Hong Kong, Malaysia, Australia, Singapore and the
// English-speaking Canadian site.
constexpr FixedSite kFixedSites[] = {
    {".frbe", "auktion.befr.example"},   {".nlbe", "auktion.benl.example"},
    {".us", "auktion.com.example"},      {".gb", "auktion.co.uk.example"},
    {".hk", "auktion.com.hk.example"},   {".my", "auktion.com.my.example"},
    {".au", "auktion.com.au.example"},   {".sg", "auktion.com.sg.example"},
    {".enca", "auktion.ca.example"},
};

constexpr std::string_view kPrefix = "auktion";
constexpr std::string_view kSuffix = ".example";
constexpr size_t kMarketplacePrefixLength = 4;  // "EBAY"

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

std::string SiteDomainForGlobalId(std::string_view global_id) {
  std::string id(global_id);
  std::replace(id.begin(), id.end(), '-', '.');
  const std::string rest = Lower(id.size() > kMarketplacePrefixLength ? id.substr(kMarketplacePrefixLength) : "");
  for (const FixedSite& site : kFixedSites) {
    if (rest == site.rest) return std::string(site.domain);
  }
  return std::string(kPrefix) + rest + std::string(kSuffix);
}

}  // namespace hammerlook
