// The XML namespaces of the marketplace's services. Namespaces given by a
// path are "http://" + kMarketplaceHost + path; the fake marketplace checks
// requests against the same constant.
#pragma once

#include <string>
#include <string_view>

namespace market {

inline constexpr std::string_view kMarketplaceHost = "www.ebay.com";
inline constexpr std::string_view kTradingNamespace = "urn:ebay:apis:eBLBaseComponents";

inline std::string MarketplaceNamespace(std::string_view path) {
  return "http://" + std::string(kMarketplaceHost) + std::string(path);
}

}  // namespace market
