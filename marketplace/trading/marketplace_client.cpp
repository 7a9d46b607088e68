/*
 * Runs the three registration steps in a fixed order: transport layer first, then Finding, then
 * Trading.
 */
#include "marketplace/trading/marketplace_client.h"

#include "marketplace/call/ebay_curl_layer.h"
#include "marketplace/finding/finding_fwd.h"
#include "marketplace/trading/trading_fwd.h"

namespace market {

void StartMarketplaceClient() {
  RegisterWinInetHTTPLayer();
  finding::registerAll();
  trading::registerAll();
}

}  // namespace market
