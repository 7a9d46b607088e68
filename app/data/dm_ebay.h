// TDMeBay: Hammerlook's connection to the marketplace. One session with the
// application's credentials and service addresses, one Trading and one
// Finding component sharing it (completions on the main thread through the
// dispatcher), and the two error handlers that turn a failed call into a
// German message and hand the failure on through OnEbayError to whoever
// started the call.
//
// The message is "Fehlercode <code> - <text>\r\rFunktion: <call>", shown as
// the main text of an error box with OK; a failed GetItem adds
// "\rArtikelnummer: <id>". An aborted call (EType 5) shows nothing; every
// other failure shows its message, so no failure passes without a word.
// OnEbayError fires in every case, after the message.
//
// The service addresses come from the factory: the program uses the
// default (placeholder) hosts, tests and tools pass the fake's.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/core/maker.h"
#include "app/core/marketplace_module.h"
#include "marketplace/call/ebay_finding.h"
#include "marketplace/call/ebay_session.h"
#include "marketplace/trading/ebay_trading.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/dispatcher.h"

namespace hammerlook {

struct MarketplaceAddresses {
  std::string TradingUrl;
  std::string FindingUrl;
  std::string EPSURL;
  std::string PadUrl = kPadUrl;  // the update check's PAD document
  // The program's own: placeholder hosts, the services' schemes and paths.
  static MarketplaceAddresses Defaults();
};

class TDMeBay final : public MarketplaceModule {
 public:
  TDMeBay(plat::Dispatcher& dispatcher, plat::Dialogs& dialogs,
          const MarketplaceAddresses& addresses = MarketplaceAddresses::Defaults());
  ~TDMeBay() override;

  market::TeBaySession& eBaySession() { return *session_; }
  market::TeBayTrading& eBayTrading() { return *trading_; }
  market::TeBayFinding& eBayFinding() { return *finding_; }

  // The hand-over to the starter of the failed call; re-pointed by each
  // starter. Fired with the failed component.
  std::function<void(market::TeBay& sender)> OnEbayError;

  void eBayFindingError(market::TeBay& sender);
  void eBayTradingError(market::TeBay& sender);

 private:
  void Report(market::TeBay& sender, const std::string& message);

  plat::Dialogs& dialogs_;
  std::unique_ptr<market::TeBaySession> session_;
  std::unique_ptr<market::TeBayTrading> trading_;
  std::unique_ptr<market::TeBayFinding> finding_;
};

// The message texts, for the handlers and their tests.
std::string FindingErrorText(const market::TKIVOError& error, const std::string& function_name);
// The call name of a request class: every `prefix` and `suffix` removed,
// without regard to case (an empty `prefix` removes nothing).
std::string FunctionNameOf(std::string class_name, std::string_view prefix, std::string_view suffix);

}  // namespace hammerlook
