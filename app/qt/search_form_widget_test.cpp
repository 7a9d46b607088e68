// The search page's widgets on the form model, offscreen: keystroke
// filters, Delete in the fixed lists, one search per Enter, and the
// enabling rules of the date editors and the country list.
#include "app/qt/search_form_widget.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QCheckBox>
#include <QTest>

#include "platform/ui/qt/test_application.h"
#include "testkit/fake_dialogs.h"

namespace hammerlook {
namespace {

// The history lists are declared ahead of model_, which takes their addresses, and widget_ comes
// last because it works on the model. Members are destroyed in reverse, so the widget goes before
// the model and the model before the lists.
class SearchFormWidgetTest : public ::testing::Test {
 protected:
  SearchFormWidgetTest() : model_(dialogs_, locale_, {&a_, &b_, &c_}) {
    // Qt needs its application object before the first widget is created, so this call must stay
    // ahead of make_unique.
    plat::TestApplication();
    widget_ = std::make_unique<SearchFormWidget>(model_);
    widget_->show();
  }
  template <class W>
  W* Find(const char* name) {
    auto* w = widget_->findChild<W*>(QString::fromUtf8(name));
    // EXPECT only records the failure and still returns null, so a misspelt name goes on to crash
    // the calling test after this message names it.
    EXPECT_NE(w, nullptr) << name;
    return w;
  }

  testkit::FakeDialogs dialogs_;
  plat::GermanLocale locale_;
  HistoryList a_, b_, c_;
  SearchFormModel model_;
  std::unique_ptr<SearchFormWidget> widget_;
};

TEST_F(SearchFormWidgetTest, KeystrokesOfPriceAndPostalCodeFields) {
  auto* price = Find<QLineEdit>("EdtPriceMin");
  QTest::keyClicks(price, "10,5,0");
  EXPECT_EQ(price->text(), "10,50");  // the second comma is discarded
  EXPECT_EQ(model_.Text(FormText::PriceMin), "10,50");
  auto* plz = Find<QLineEdit>("EdtPostalCode");
  QTest::keyClicks(plz, "1a2b3c4d5e6");
  EXPECT_EQ(plz->text(), "12345");  // letters never arrive, five characters at most
  EXPECT_EQ(Find<QLineEdit>("EdtMaxDistance")->maxLength(), 3);
  EXPECT_EQ(Find<QLineEdit>("EdtFeedbackScoreMin")->maxLength(), 7);
  EXPECT_EQ(Find<QLineEdit>("EdtMinQuantity")->maxLength(), 5);
}

TEST_F(SearchFormWidgetTest, DeleteSelectsTheFirstEntry) {
  auto* box = Find<QComboBox>("CbxBidRange");
  // Starting from an entry other than 0 makes the later jump to 0 visible in both the box and the
  // model.
  box->setCurrentIndex(5);
  EXPECT_EQ(model_.Chosen(FormList::BidRange), 5);
  QTest::keyClick(box, Qt::Key_Delete);
  EXPECT_EQ(box->currentIndex(), 0);
  EXPECT_EQ(model_.Chosen(FormList::BidRange), 0);
}

TEST_F(SearchFormWidgetTest, EnterRunsOneSearchUnlessTheSentinelShows) {
  int searches = 0;
  widget_->OnSearch = [&] { ++searches; };
  auto* text = Find<QComboBox>("CbxSearchText");
  text->setEditText("Fahrrad");
  QTest::keyClick(text, Qt::Key_Return);
  EXPECT_EQ(searches, 1);
  // The counter stays at 1 here, which shows that Enter on the history-clearing entry starts no
  // second search.
  text->setEditText(QString::fromUtf8(kClearHistoryEntry));
  QTest::keyClick(text, Qt::Key_Return);
  EXPECT_EQ(searches, 1);
}

TEST_F(SearchFormWidgetTest, DatesAndCountryFollowTheirRules) {
  auto* from = Find<QDateTimeEdit>("EdtEndTimeFrom");
  auto* country = Find<QComboBox>("CbxCountry");
  EXPECT_FALSE(from->isEnabled());
  EXPECT_FALSE(country->isEnabled());
  // This entry makes the date editors usable; the state is checked after Load has set up the
  // widget from the model again.
  Find<QComboBox>("CbxEndDate")->setCurrentIndex(15);
  widget_->Load();
  EXPECT_TRUE(from->isEnabled());
  Find<QCheckBox>("ChkAvailableIn")->setChecked(true);
  EXPECT_TRUE(country->isEnabled());
  // The two check boxes exclude each other: checking this one clears ChkAvailableIn. Unchecking it
  // below therefore leaves neither set, and the country list is disabled again.
  Find<QCheckBox>("ChkLocatedIn")->setChecked(true);
  EXPECT_FALSE(Find<QCheckBox>("ChkAvailableIn")->isChecked());
  Find<QCheckBox>("ChkLocatedIn")->setChecked(false);
  EXPECT_FALSE(country->isEnabled());
  EXPECT_EQ(country->count(), 245);
  EXPECT_EQ(Find<QComboBox>("CbxPlattform")->count(), 19);
}

}  // namespace
}  // namespace hammerlook
