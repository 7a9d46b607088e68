// The search controllers' test bed: the real data module in a temporary
// settings folder, the real Finding component against the fake marketplace
// on loopback, the manual dispatcher, fake dialogs and a fixed clock.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/control/main_controller.h"
#include "app/control/search_run_controller.h"
#include "app/control/template_record.h"
#include "app/data/data_test_fixture.h"
#include "app/data/dm_ebay.h"
#include "marketplace/trading/marketplace_client.h"
#include "testkit/run_until.h"
#include "tools/fake-marketplace/fake_marketplace.h"

namespace hammerlook {

class SearchTest : public DataModuleTest {
 protected:
  SearchTest() {
    market::StartMarketplaceClient();
    market_.Start();
    Open();
    db->QryTemplates.Open();
    ebay_ = std::make_unique<TDMeBay>(dispatcher_, dialogs_,
                                      MarketplaceAddresses{market_.TradingUrl(), market_.FindingUrl(),
                                                           market_.PictureServiceUrl()});
    run_ = std::make_unique<SearchRunController>(SearchRunPorts{dialogs_, ui_, clock_, locale_}, frame_, *ebay_, *db);
    run_->PrepareFormSearch = [this](TSearch& s) {
      s = form_;
      return true;
    };
    run_->StartPictureDownload = [this] { log_.push_back("StartPictureDownload"); };
    run_->StopPictureDownload = [this] { log_.push_back("StopPictureDownload"); };
    run_->ShowResultDetails = [this] { log_.push_back("ShowResultDetails"); };
    frame_.OnChanged = [this] {
      if (status_.empty() || status_.back() != frame_.StatusText()) status_.push_back(frame_.StatusText());
    };
  }
  ~SearchTest() override {
    run_.reset();
    ebay_.reset();
    market_.Stop();
  }

  // Runs the form search for the keywords to its end.
  void SearchFor(const std::string& keywords) {
    form_.Query = keywords;
    form_.Plattform = "EBAY-DE";
    run_->ActSearchExecute(SearchAction::Search);
    WaitIdle();
  }
  void WaitIdle() {
    testkit::RunUntil(dispatcher_, [&] { return frame_.State().FEnabled && !ebay_->eBayFinding().Busy(); });
  }
  int Rows() { return db->QryResults.RecordCount(); }
  // A template row with the query; returns its id.
  std::string AddTemplate(const std::string& query) {
    TSearch s;
    s.Query = query;
    s.Plattform = "EBAY-DE";
    db->QryTemplates.Append();
    SearchToTemplate(s, db->QryTemplates);
    db->QryTemplates.Post();
    return db->QryTemplates.FieldByName("Id").AsString();
  }
  // The QryResults row of an item (the first one).
  plat::TDataSet& Row(const std::string& item_id) {
    EXPECT_TRUE(db->QryResults.Locate("ItemId", plat::Variant(item_id), {})) << item_id;
    return db->QryResults;
  }
  std::string Text(const std::string& item_id, const char* field) {
    plat::TField& f = Row(item_id).FieldByName(field);
    return f.IsNull() ? "<null>" : f.AsString();
  }

  plat::ManualDispatcher dispatcher_;
  plat::GermanLocale locale_;
  fake::FakeMarketplace market_{11};
  MainController frame_{ui_};
  std::unique_ptr<TDMeBay> ebay_;
  std::unique_ptr<SearchRunController> run_;
  TSearch form_;
  std::vector<std::string> log_;
  std::vector<std::string> status_;
};

}  // namespace hammerlook
