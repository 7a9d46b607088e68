// Helpers of the Trading component's tests: a component wired to an
// in-process fake marketplace and a manual dispatcher, with the session the
// application uses (site 77, a token), the refresh's GetItem request, a
// picture file, and golden files below this folder.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include "marketplace/call/call_test_util.h"
#include "marketplace/trading/ebay_trading.h"
#include "marketplace/trading/marketplace_client.h"
#include "marketplace/trading/trading_all.h"
#include "testkit/build_path.h"
#include "testkit/temp_dir.h"
#include "tools/fake-marketplace/fake_marketplace.h"

namespace market::testing {

inline constexpr std::string_view kDevID = "TestDev-1";
inline constexpr std::string_view kAppID = "TestApp-1234";
inline constexpr std::string_view kCertID = "TestCert-9";
inline constexpr std::string_view kToken = "TestToken-abc";

class TradingRoad : public ::testing::Test {
 public:
  // The watch-list refresh's request: the request cleared, ItemID, one
  // DetailLevel "ReturnAll".
  static void Refresh(TeBayTrading& t, std::string_view itemId) {
    auto* request = t.GetItem().Request();
    request->Clear();
    request->ItemID()->SetValue(itemId);
    request->DetailLevel()->New()->set_ReturnAll();
  }
  void Refresh(std::string_view itemId) { Refresh(*trading_, itemId); }

  // An upload request of the file named.
  void Upload(const std::string& fileName) {
    trading_->EPS().Request()->Picture()->FileName_()->SetValue(fileName);
  }
  // A picture file in the test's folder.
  std::string PictureFile(const std::string& name, std::string_view bytes) {
    const std::string path = dir_.file(name);
    testkit::WriteFile(path, std::string(bytes));
    return path;
  }
  const std::string& Dir() const { return dir_.path(); }

 protected:
  void SetUp() override {
    StartMarketplaceClient();
    market_.Start();
    trading_ = std::make_unique<TeBayTrading>(dispatcher_);
    TeBaySession* s = trading_->Session();
    s->SetDevID(kDevID);
    s->SetAppID(kAppID);
    s->SetCertID(kCertID);
    s->SetToken(kToken);
    s->SetTradingUrl(market_.TradingUrl());
    s->SetEPSURL(market_.PictureServiceUrl());
    s->SetSiteID(77);
    log_.Attach(*trading_);
  }
  void TearDown() override {
    trading_.reset();
    market_.Stop();
    TeBayWinInetHTTPLayer::SetBodyLimit(plat::kHttpBodyLimit);
  }

  // Runs the current request asynchronously and waits for its one event.
  bool RunAsync() {
    const int before = log_.total();
    if (!trading_->Start()) return false;
    return DrainUntil(dispatcher_, [&] { return log_.total() > before; });
  }

  static std::string Golden(const std::string& name, const std::string& actual) {
    return testing::Golden(testkit::BuildPath("TRADING_CALL_SOURCE_DIR"), name, actual);
  }

  plat::ManualDispatcher dispatcher_;
  fake::FakeMarketplace market_{7};
  std::unique_ptr<TeBayTrading> trading_;
  EventLog log_;
  testkit::TempDir dir_;
};

}  // namespace market::testing
