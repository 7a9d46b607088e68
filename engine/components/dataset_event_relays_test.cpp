// The relays from a cursor's callbacks to a dataset's events: installed
// only for an assigned event, removed when the relay goes, engine text
// handed on as UTF-8, the data-lost answers passed back.
#include "engine/components/dataset_event_relays.h"

#include <gtest/gtest.h>

#include "engine/components/testkit/article_table.h"
#include "engine/components/testkit/cursor_dataset.h"

namespace {

using namespace nimbra;

class DataSetEventRelays : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.CreateArticles();
    ds_.Open();
  }
  TDataCursor& Cursor() { return *ds_.Handle(); }

  testkit::ArticleDatabase db_;
  testkit::CursorDataSet ds_{db_.Directory(), {.TableName = "Artikel"}};
};

TEST_F(DataSetEventRelays, RelaysReachTheEventsOnlyWhileTheyLast) {
  std::vector<std::string> seen;
  ds_.OnVerifyProgress = [&](plat::TDataSet&, const std::string& step, uint16_t percent) {
    seen.push_back(step + " " + std::to_string(percent));
  };
  ds_.OnVerifyLog = [&](plat::TDataSet&, const std::string& line) { seen.push_back(line); };
  ds_.OnIndexProgress = [&](plat::TDataSet&, uint16_t percent) { seen.push_back(std::to_string(percent)); };
  {
    TSteppedProgressRelay stepped(Cursor(), ds_, ds_.OnVerifyProgress);
    TLogRelay log(Cursor(), ds_, ds_.OnVerifyLog);
    TProgressRelay progress(Cursor(), ds_, ds_.OnIndexProgress);
    Cursor().DoSteppedProgress("Pr\xFC" "fe Indizes", 40);
    Cursor().DoLog("Gr\xF6\xDF" "e falsch");
    Cursor().DoProgress(75);
  }
  Cursor().DoSteppedProgress("danach", 50);
  Cursor().DoLog("danach");
  Cursor().DoProgress(90);
  EXPECT_EQ(seen, (std::vector<std::string>{"Prüfe Indizes 40", "Größe falsch", "75"}));
}

TEST_F(DataSetEventRelays, DataLostAnswersComeBack) {
  ds_.OnDataLost = [](plat::TDataSet&, uint8_t cause, const std::string& context, bool& go_on, bool& stop_asking) {
    go_on = cause == 1 && context == "Schlüssel doppelt";
    stop_asking = true;
  };
  TDataLostRelay relay(Cursor(), ds_, ds_.OnDataLost);
  bool go_on = false, stop_asking = false;
  Cursor().DoDataLost(1, "Schl\xFCssel doppelt", go_on, stop_asking);
  EXPECT_TRUE(go_on);
  EXPECT_TRUE(stop_asking);
}

TEST_F(DataSetEventRelays, UnassignedEventsInstallNothing) {
  TDataLostRelay relay(Cursor(), ds_, ds_.OnDataLost);
  EXPECT_FALSE(Cursor().HasDataLostCallback());
  bool go_on = true, stop_asking = false;
  Cursor().DoDataLost(0, "", go_on, stop_asking);
  EXPECT_TRUE(go_on);
}

}  // namespace
