#include "app/data/dm_ebay.h"

#include <charconv>

#include "marketplace/trading/trading_all.h"

namespace hammerlook {
namespace {

// A placeholder of the account token's shape (872 printable characters with
// "*", "+" and "/"); no real account stands behind it.
constexpr const char* kToken =
    "HlPlacrCI8*iOtwIJvCqDIOiuchaNlFHBx84ZVMN+ZXm9PNuNalqjD9D1LWINJ1yYBFvh3cpzNNybuXM/p0OeCQVSV"
    "kZepp1U9NvGyxT5Ljn7i1rSFLMB6ymXs9GqZS6Tp14MHdMzVcZyDjtHRG3oH9MMVKt2JeDfnygR3XnfolC2HfIzums"
    "f1xBQfwyeWPAGYlScLCIHk3nD7n4NyM803TsLjdjsght3gZOhMtndTt0dUIXHhyWvM8SsYlxKC2qHubNJPY4TNb4tT"
    "ilP6xRv80CCen05RQiMb0sXNZC0cYt*PNUWTs9XHxNEP4nse4fc7pRqLaCEeJTze1AARYRwST46PlTZ5xOPmJ2oixU"
    "2GqktMBX6if8Treh82QTyYZrNj4OxaD0kP9tPD29ar6URGyjDUPufwbJxDTUzC7aOi3ciJEBfzecReweqrA5r0upVP"
    "KFd2WD7kZ63UnYMaO8Dr31cC4uacwZI09vy69vh6UbPjQyFdDI+lT3t3MIpYdORVV96axU1Rmc0qaVELpO5Q059KHw"
    "2GtyTRqxcbMFgGVz5i3feWJsbeJDQmUU22TjDxUHst2n02s4OjgllxLQIiTyYmciU2mrQvEpnKJsJe9iu0t3vJbd9L"
    "LdgIr4lWzYf5M0eVAfXqwMuIe2TKNtGvdlfW82Iy6Ew56omS0KEGBzD2WkLPEXaaThD9TZ/GEGZKgSKpCWEiJZS3xt"
    "u5GUPP239me7xWhabt4pKQtAojP7NkBJusmpqG56RqMfOWdKSdsX8ORpWq99R94dVtpYMbakiuCBdiVhzl81eaFgms"
    "l8r2xxdfjhxjBAPgsDZ83SwZRFcPKcmPZLrf9OImqvmiRVCQ8Rso3GB5ZZCdq=";

constexpr const char* kAppID = "quorvale-8317-2946-c0ad-e5f7a1b2c3d4";
constexpr const char* kDevID = "3b7e9a21-5f04-4d6b-8c13-e2a9f07b4c58";
constexpr const char* kCertID = "a94f2e07-c3d8-4b61-9e5a-71f0c8d2b6e3";
constexpr const char* kGlobalID = "EBAY-DE";
constexpr int kSiteID = 77;
constexpr const char* kErrorFormat = "Fehlercode %s - %s\r\rFunktion: %s";

std::string Compose(const std::string& code, const std::string& text, const std::string& function) {
  std::string out = kErrorFormat;
  for (const std::string* part : {&code, &text, &function}) {
    const size_t at = out.find("%s");
    out.replace(at, 2, *part);
  }
  return out;
}

int CodeAsInteger(const std::string& code) {
  int value = -1;
  const auto r = std::from_chars(code.data(), code.data() + code.size(), value);
  return r.ec == std::errc() && r.ptr == code.data() + code.size() ? value : -1;
}

std::string LowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

void EraseAll(std::string& text, std::string_view what) {
  if (what.empty()) return;
  const std::string lower_what = LowerAscii(what);
  for (;;) {
    const size_t at = LowerAscii(text).find(lower_what);
    if (at == std::string::npos) return;
    text.erase(at, what.size());
  }
}

constexpr uint16_t kAborted = 5;

}  // namespace

MarketplaceAddresses MarketplaceAddresses::Defaults() {
  return {"https://api.marktplatz.example/ws/api.dll",
          "http://svcs.marktplatz.example/services/search/FindingService/v1",
          "https://api.sandbox.marktplatz.example/ws/eBayISAPI.dll?EpsBasicApp"};
}

std::string FunctionNameOf(std::string class_name, std::string_view prefix, std::string_view suffix) {
  EraseAll(class_name, prefix);
  EraseAll(class_name, suffix);
  return class_name;
}

std::string FindingErrorText(const market::TKIVOError& error, const std::string& function_name) {
  std::string text = error.EStr;
  switch (CodeAsInteger(error.ECode)) {
    case 18: text = "Ungültige PLZ für die eBay-Plattform"; break;
    case 24: text = "Ungültiger Zeitbereich"; break;
    case 28: text = "Verkäufername existiert nicht"; break;
    default: break;
  }
  return Compose(error.ECode, text, function_name);
}

TDMeBay::TDMeBay(plat::Dispatcher& dispatcher, plat::Dialogs& dialogs, const MarketplaceAddresses& addresses)
    : dialogs_(dialogs),
      session_(std::make_unique<market::TeBaySession>()),
      trading_(std::make_unique<market::TeBayTrading>(dispatcher)),
      finding_(std::make_unique<market::TeBayFinding>(dispatcher)) {
  market::TeBaySession& s = *session_;
  s.SetToken(kToken);
  s.SetAppID(kAppID);
  s.SetDevID(kDevID);
  s.SetCertID(kCertID);
  s.SetGlobalID(kGlobalID);
  s.SetSiteID(kSiteID);
  s.SetTradingUrl(addresses.TradingUrl);
  s.SetFindingUrl(addresses.FindingUrl);
  s.SetEPSURL(addresses.EPSURL);
  for (market::TeBay* component : {static_cast<market::TeBay*>(trading_.get()),
                                   static_cast<market::TeBay*>(finding_.get())}) {
    component->SetSession(session_.get());
    component->SetThreadPriority(market::TThreadPriority::tpNormal);
    component->SetEventMode(market::TeBay_EventMode::emInMainThread);
  }
  trading_->SetOnError([this](market::TeBay& sender) { eBayTradingError(sender); });
  finding_->SetOnError([this](market::TeBay& sender) { eBayFindingError(sender); });
}

TDMeBay::~TDMeBay() {
  // The components stop their calls before the session they use goes.
  finding_.reset();
  trading_.reset();
}

void TDMeBay::eBayFindingError(market::TeBay& sender) {
  auto& finding = static_cast<market::TeBayFinding&>(sender);
  const market::TXWSDLClass* request = finding.Request();
  const std::string function = FunctionNameOf(request ? request->ClassName() : "", "TeBayF_", "Request");
  Report(sender, FindingErrorText(sender.Error(), function));
}

void TDMeBay::eBayTradingError(market::TeBay& sender) {
  auto& trading = static_cast<market::TeBayTrading&>(sender);
  const market::trading::TeBayT_AbstractRequestType* request = trading.Request();
  // The generated request classes end in "Request" ("TeBayT_GetItemRequest"),
  // the older ones in "RequestType": both leave the call name.
  const std::string function =
      FunctionNameOf(FunctionNameOf(request ? request->ClassName() : "", "TeBayT_", "RequestType"), "", "Request");
  const market::TKIVOError error = sender.Error();
  std::string text = Compose(error.ECode, error.EStr, function);
  if (const auto* get_item = dynamic_cast<const market::trading::TeBayT_GetItemRequestType*>(request)) {
    text += "\rArtikelnummer: " + std::string(get_item->ItemID()->Value());
  }
  Report(sender, text);
}

void TDMeBay::Report(market::TeBay& sender, const std::string& message) {
  if (sender.Error().EType != kAborted) {
    dialogs_.Message(plat::MessageKind::Error, message, "", plat::MessageButtons::Ok);
  }
  if (OnEbayError) OnEbayError(sender);
}

}  // namespace hammerlook
