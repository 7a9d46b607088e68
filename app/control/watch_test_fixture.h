// The watch-list controllers' test bed: the real data module in a temporary
// settings folder with QryWatcher open on the whole table, the real Trading
// component against the fake marketplace on loopback (no retries; the
// receive timeout is the tests' deadline, for a reply may come late on a
// loaded machine), the manual dispatcher, fake dialogs and a fixed clock.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/control/main_controller.h"
#include "app/data/data_test_fixture.h"
#include "app/data/dm_ebay.h"
#include "marketplace/trading/marketplace_client.h"
#include "testkit/deadline.h"
#include "testkit/run_until.h"
#include "tools/fake-marketplace/fake_marketplace.h"

namespace hammerlook {

class WatchTest : public DataModuleTest {
 protected:
  WatchTest() {
    market::StartMarketplaceClient();
    market_.Start();
    Open();
    db->QryWatcher.Open();
    ebay_ = std::make_unique<TDMeBay>(dispatcher_, dialogs_,
                                      MarketplaceAddresses{market_.TradingUrl(), market_.FindingUrl(),
                                                           market_.PictureServiceUrl()});
    http_.SetRetries(0);
    http_.SetTimeOut(testkit::kDeadlineMs / 1000);
    ebay_->eBayTrading().SetHTTP(&http_);
    frame_.OnChanged = [this] {
      if (status_.empty() || status_.back() != frame_.StatusText()) status_.push_back(frame_.StatusText());
    };
    frame_.SetWindowVisible(true);
    frame_.RequestTab(2);
  }
  ~WatchTest() override {
    ebay_.reset();
    market_.Stop();
  }

  // A watched article: ItemId and Title, in the folder given. The ids rise
  // with each row, so the table's order is the order of adding.
  std::string AddWatched(const std::string& item_id, const std::string& title = "alt",
                         const std::string& folder = "-1") {
    plat::TDataSet& w = db->QryWatcher;
    w.Append();
    char id[40];
    std::snprintf(id, sizeof id, "{00000000-0000-0000-0000-%012d}", ++rows_added_);
    w.FieldByName("Id").SetAsString(id);
    w.FieldByName("ItemId").SetAsString(item_id);
    w.FieldByName("Title").SetAsString(title);
    w.FieldByName("WatcherCatId").SetAsString(folder);
    w.Post();
    return w.FieldByName("Id").AsString();
  }
  // Every column of the watched article's row as "name=value|..." (NULL
  // as "<null>"); "" when the row is not there.
  std::string RowText(const std::string& item_id) {
    plat::TDataSet& w = db->QryWatcher;
    if (!w.Locate("ItemId", plat::Variant(item_id), {})) return "";
    std::string text;
    for (int i = 0; i < w.FieldCount(); ++i) {
      plat::TField* f = w.Fields()[i];
      if (f->FieldKind() != plat::fkData) continue;
      text += f->FieldName() + "=" + (f->IsNull() ? "<null>" : f->AsString()) + "|";
    }
    return text;
  }
  std::string Text(const std::string& item_id, const char* field) {
    plat::TDataSet& w = db->QryWatcher;
    if (!w.Locate("ItemId", plat::Variant(item_id), {})) return "<no row>";
    plat::TField& f = w.FieldByName(field);
    return f.IsNull() ? "<null>" : f.AsString();
  }
  std::vector<plat::TBookmark> AllBookmarks(plat::TDataSet& ds) {
    std::vector<plat::TBookmark> marks;
    for (ds.First(); !ds.Eof(); ds.Next()) marks.push_back(ds.Bookmark());
    return marks;
  }
  // The messages shown, as the fake dialogs log them.
  std::vector<std::string> Messages() const {
    std::vector<std::string> shown;
    for (const std::string& line : dialogs_.Log()) {
      if (line.rfind("Message(", 0) == 0) shown.push_back(line);
    }
    return shown;
  }

  plat::ManualDispatcher dispatcher_;
  fake::FakeMarketplace market_{11};
  market::TeBayHTTP http_;
  MainController frame_{ui_};
  std::unique_ptr<TDMeBay> ebay_;
  std::vector<std::string> status_;
  int rows_added_ = 0;
};

}  // namespace hammerlook
