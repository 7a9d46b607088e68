// The statistics window offscreen: it recomputes on a folder, date,
// currency or shipping change, its chart holds the expected points and
// labels, and it stores [FrmStatistik] when it closes.
#include "app/qt/frm_statistik.h"

#include <gtest/gtest.h>

#include <QBarCategoryAxis>
#include <QChart>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineSeries>
#include <QTest>
#include <QTreeWidget>

#include "platform/ui/qt/test_application.h"
#include "testkit/fake_clock.h"
#include "testkit/fake_dialogs.h"
#include "testkit/temp_dir.h"

namespace hammerlook {
namespace {

using plat::EncodeDate;

const double kToday = EncodeDate(2026, 12, 13);

// The sale ends at noon of the given day and was refreshed later that day, so a plain row gives no
// note; TheNoteShowsAndTheSettingsAreStoredOnClose removes the refresh time to get one.
StatRow Sale(double end, double price, double shipping = 0) {
  StatRow r;
  r.EndTime = end + 0.5;
  r.BidCount = 2;
  r.CurrentPrice = price;
  r.ShippingCost = shipping;
  r.DatRefresh = end + 0.9;
  return r;
}

// Rows for every query; the queries asked are recorded.
class ListSource final : public StatisticsSource {
 public:
  std::vector<std::string> Currencies() override { return {"CHF", "EUR"}; }
  // The rows are the same whatever is asked, so folder, date and currency filters can be checked
  // only through the recorded queries.
  std::vector<StatRow> Rows(const StatQuery& query) override {
    queries.push_back(query);
    return rows;
  }
  // With shipping these count as 12, 22 and 30, which is 64 in all; without it as 10, 20 and 30,
  // which is 60.
  std::vector<StatRow> rows{Sale(kToday - 3, 10, 2), Sale(kToday - 3, 20, 2), Sale(kToday - 1, 30)};
  std::vector<StatQuery> queries;
};

// Nodes are listed parent before child with their level, the order that FillTree relies on.
FolderTreeModel Tree() {
  FolderTreeModel tree;
  tree.Add({"", "-1", "Alle"}, 0);
  tree.Add({"{A}", "", "Autos"}, 1);
  tree.Add({"{B}", "{A}", "Oldtimer"}, 2);
  tree.Add({"-1", "", "Ohne Kategorie"}, 0);
  return tree;
}

class FrmStatistikTest : public testing::Test {
 protected:
  FrmStatistikTest() {
    plat::TestApplication();
    clock_.SetNowLocal(kToday + 0.6);
  }
  // Selecting node 0 runs the first computation, so each test starts with one recorded query.
  // Windows made in the same test share the settings file.
  std::unique_ptr<TFrmStatistik> Make() {
    auto window = std::make_unique<TFrmStatistik>(
        FrmStatistikPorts{source_, ui_, clock_, locale_, shell_, dir_.path() + "/Hammerlook.ini"}, Tree());
    window->SelectNode(0);
    return window;
  }
  std::vector<std::string> Labels(TFrmStatistik& w) {
    std::vector<std::string> labels;
    auto* axis = static_cast<QBarCategoryAxis*>(w.Chart()->axes(Qt::Horizontal).first());
    for (const QString& label : axis->categories()) labels.push_back(label.toStdString());
    return labels;
  }

  testkit::TempDir dir_;
  testkit::FakeClock clock_;
  testkit::FakeUi ui_;
  testkit::FakeShell shell_;
  plat::GermanLocale locale_;
  ListSource source_;
};

TEST_F(FrmStatistikTest, EveryEditorRecomputesOnce) {
  auto w = Make();
  ASSERT_EQ(source_.queries.size(), 1u);  // the first computation comes from the tree
  // Choosing "Autos" must also take in its child "Oldtimer", hence both ids in the condition.
  w->TreeWatcherCat()->setCurrentItem(w->TreeWatcherCat()->topLevelItem(0)->child(0));
  EXPECT_NE(source_.queries.back().sql.find("WatcherCatId IN ('{A}','{B}')"), std::string::npos);
  w->CbxDateFrom()->setDate(QDate(2026, 12, 1));
  EXPECT_EQ(source_.queries.back().DateFrom, EncodeDate(2026, 12, 1));
  w->CbxDateTo()->setDate(QDate(2026, 12, 12));
  // The end day counts in full: choosing 12.12. gives a query bound at the start of 13.12.
  EXPECT_DOUBLE_EQ(source_.queries.back().DateTo, kToday);
  w->CbxCurrency()->setCurrentIndex(0);
  EXPECT_EQ(source_.queries.back().Currency, "CHF");
  w->ChkIncludeShippingCost()->setChecked(false);
  // One query from Make and one for each of the five edits. The currency edit counts only because
  // the window did not start on index 0; setting the current index again sends no signal.
  EXPECT_EQ(source_.queries.size(), 6u);
  EXPECT_EQ(w->LvStat()->topLevelItem(4)->text(1).toStdString(), "60,00");
}

TEST_F(FrmStatistikTest, TheChartHasOnePointPerDayWithSales) {
  auto w = Make();
  // Both sales of 10.12. share one point, and 11.12., without a sale, gets no label.
  EXPECT_EQ(Labels(*w), (std::vector<std::string>{"10.12.2026", "12.12.2026"}));
  ASSERT_EQ(w->Series(1)->count(), 2);
  EXPECT_DOUBLE_EQ(w->Series(1)->at(0).y(), 17.0);  // (12 + 22) / 2 with shipping
  EXPECT_DOUBLE_EQ(w->Series(1)->at(1).y(), 30.0);
  EXPECT_DOUBLE_EQ(w->Series(2)->at(1).y(), 12.0);
  EXPECT_DOUBLE_EQ(w->Series(3)->at(0).y(), 30.0);
  // The overall average is taken over the three sales, 64 / 3, not over the two daily averages,
  // which would give 23.5.
  EXPECT_NEAR(w->Series(4)->at(0).y(), 64.0 / 3, 1e-9);
  EXPECT_EQ(w->LvStat()->topLevelItemCount(), 8);
  EXPECT_EQ(w->Note()->text().toStdString(), "");
}

TEST_F(FrmStatistikTest, TheDateRulesShowInTheEditorsAndCtrlXEmpties) {
  auto w = Make();
  w->CbxDateFrom()->setDate(QDate(2026, 12, 20));  // later than today
  // A start after today is pulled back to the clock's day, and the editor shows the corrected
  // date.
  EXPECT_EQ(w->CbxDateFrom()->date(), QDate(2026, 12, 13));
  w->CbxDateFrom()->setDate(QDate(2026, 12, 5));
  w->CbxDateTo()->setDate(QDate(2026, 12, 1));  // before "Von"
  EXPECT_EQ(w->CbxDateTo()->date(), QDate(2026, 12, 5));
  w->show();
  w->CbxDateFrom()->setFocus();
  // "Von" still holds 05.12. here, so the missing DateFrom below can come only from the key.
  QTest::keyClick(w->CbxDateFrom(), Qt::Key_X, Qt::ControlModifier);
  EXPECT_FALSE(source_.queries.back().DateFrom.has_value());
  w->close();
}

TEST_F(FrmStatistikTest, TheNoteShowsAndTheSettingsAreStoredOnClose) {
  StatRow stale = Sale(kToday - 2, 5);
  stale.DatRefresh.reset();
  source_.rows.push_back(stale);
  {
    auto w = Make();
    EXPECT_NE(w->Note()->text().toStdString().find("nicht aktualisiert"), std::string::npos);
    w->CbxCurrency()->setCurrentIndex(0);
    w->ChkIncludeShippingCost()->setChecked(false);
    // reject() runs done(), which saves. The block ends before the file is read, so the values
    // checked below come from the file and not from a live window.
    w->reject();
  }
  TvlmIniFile ini(dir_.path() + "/Hammerlook.ini");
  EXPECT_EQ(ini.ReadString("FrmStatistik", "CbxCurrency", ""), "CHF");
  EXPECT_FALSE(ini.ReadBool("FrmStatistik", "ChkIncludeShippingCost", true));
  EXPECT_GT(ini.ReadInteger("FrmStatistik", "PnlLeft", 0), 0);
  auto again = Make();
  EXPECT_EQ(again->CbxCurrency()->currentText().toStdString(), "CHF");
  EXPECT_FALSE(again->ChkIncludeShippingCost()->isChecked());
}

}  // namespace
}  // namespace hammerlook
