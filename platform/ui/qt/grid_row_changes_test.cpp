// What a changed row costs the grid: its cells are read again, it is
// measured again alone (automatic row height), the rows sort again only
// when a sort column changed, and under the update lock a batch of changed
// rows shows in one update with the focus where it was.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QTableView>

#include "platform/data/mem_dataset.h"
#include "platform/ui/qt/grid_view.h"
#include "platform/ui/qt/test_application.h"
#include "testkit/fake_dialogs.h"

namespace plat {
namespace {

GridColumn Col(const char* field) {
  GridColumn column;
  column.field = field;
  return column;
}

// Name, Preis and Ende, with a countdown Rest worded from Ende; Rest's own
// value runs against Ende, as a stale calculated value might.
class GridRowChangesTest : public testing::Test {
 protected:
  GridRowChangesTest() {
    ds_.FieldDefs().Add("Name", ftString, 30);
    ds_.FieldDefs().Add("Preis", ftFloat);
    ds_.FieldDefs().Add("Ende", ftFloat);
    ds_.FieldDefs().Add("Rest", ftFloat);
    ds_.Open();
    source_.SetDataSet(&ds_);
    GridColumn countdown = Col("Rest");
    countdown.live_source = "Ende";
    countdown.live_text = [this](const GridRowValues& row) {
      return std::to_string(static_cast<int>(row.Value("Ende")->number - now_));
    };
    view_.SetColumns({Col("Name"), Col("Preis"), Col("Ende"), countdown});
    view_.SetSummary(1, SummaryKind::Sum);
    view_.resize(600, 300);
    view_.show();
  }
  void Add(const char* name, double price, double end) {
    ds_.Append();
    ds_.FieldByName("Name").SetAsString(name);
    ds_.FieldByName("Preis").SetAsFloat(price);
    ds_.FieldByName("Ende").SetAsFloat(end);
    ds_.FieldByName("Rest").SetAsFloat(100 - end);
    ds_.Post();
  }
  void Set(const char* name, const char* field, const Variant& value) {
    ASSERT_TRUE(ds_.Locate("Name", Variant(std::string(name)), {}));
    ds_.Edit();
    ds_.FieldByName(field).SetValue(value);
    ds_.Post();
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (int r = 0; r < view_.RowCount(); ++r) names.push_back(view_.CellText(r, 0));
    return names;
  }

  QApplication& app_ = TestApplication();  // before any widget
  double now_ = 0;
  GermanLocale locale_;
  testkit::FakeDialogs dialogs_;
  TMemDataSet ds_;
  TDataSource source_;
  GridView view_{"ViewTest", dialogs_, locale_};
};

TEST_F(GridRowChangesTest, AChangedRowIsMeasuredAloneAndSortsAgainOnlyForItsSortColumn) {
  for (const char* name : {"a", "b", "c", "d"}) Add(name, 1, 10);
  view_.SetRowHeight(0);
  view_.SetDataSource(&source_);
  view_.SortBy(0, Qt::DescendingOrder, false);
  QApplication::processEvents();
  EXPECT_EQ(Names(), (std::vector<std::string>{"d", "c", "b", "a"}));
  int measured = view_.RowMeasurements();
  Set("b", "Preis", Variant(5.0));
  QApplication::processEvents();
  EXPECT_EQ(view_.RowMeasurements() - measured, 1);
  EXPECT_EQ(view_.FooterText(1), "Summe: 8");
  Set("b", "Name", Variant(std::string("z")));
  QApplication::processEvents();
  EXPECT_EQ(Names(), (std::vector<std::string>{"z", "d", "c", "a"}));
  // A row written with the values it holds changes nothing.
  measured = view_.RowMeasurements();
  Set("a", "Preis", Variant(1.0));
  QApplication::processEvents();
  EXPECT_EQ(view_.RowMeasurements(), measured);
}

// At automatic height rows alike in their pictures take the height measured
// for the first of them; a row with a text of several lines is measured by
// itself.
TEST_F(GridRowChangesTest, AutomaticHeightMeasuresEveryKindOfRow) {
  for (const char* name : {"a", "b", "c\nzwei\ndrei", "d"}) Add(name, 1, 10);
  view_.SetRowHeight(0);
  view_.SetDataSource(&source_);
  QApplication::processEvents();
  const QTableView* table = view_.table();
  const int one_line = table->rowHeight(0);
  EXPECT_GT(one_line, 0);
  EXPECT_EQ(table->rowHeight(1), one_line);
  EXPECT_EQ(table->rowHeight(3), one_line);
  EXPECT_GE(table->rowHeight(2), 2 * one_line);
  Set("a", "Name", Variant(std::string("a\nb")));
  QApplication::processEvents();
  EXPECT_GT(table->rowHeight(0), one_line);
  EXPECT_EQ(table->rowHeight(1), one_line);
}

// A countdown sorts by the end it is worded from; the passing of time is no
// change of the row, a new end is.
TEST_F(GridRowChangesTest, ALiveColumnSortsAndChangesWithItsSource) {
  Add("spät", 1, 30);
  Add("früh", 1, 10);
  Add("mitte", 1, 20);
  view_.SetDataSource(&source_);
  view_.SortBy(3, Qt::AscendingOrder, false);
  EXPECT_EQ(Names(), (std::vector<std::string>{"früh", "mitte", "spät"}));
  const auto shown = [&](int row) { return view_.table()->model()->index(row, 3).data().toString().toStdString(); };
  EXPECT_EQ(shown(0), "10");
  now_ = 4;
  EXPECT_EQ(shown(0), "6");
  Set("früh", "Ende", Variant(40.0));
  EXPECT_EQ(Names(), (std::vector<std::string>{"mitte", "spät", "früh"}));
}

// Under the lock the cursor walks the rows and writes them; the grid's
// focus stays, and each changed row is announced once, at the end.
TEST_F(GridRowChangesTest, TheUpdateLockShowsABatchOnceAndKeepsTheFocus) {
  for (const char* name : {"a", "b", "c", "d"}) Add(name, 1, 10);
  view_.SetDataSource(&source_);
  QTableView* table = view_.table();
  table->setCurrentIndex(table->model()->index(1, 0));
  int focus_changes = 0, announced = 0;
  view_.OnFocusChanged = [&] { ++focus_changes; };
  QObject::connect(table->model(), &QAbstractItemModel::dataChanged, [&] { ++announced; });
  view_.BeginUpdate();
  for (const char* name : {"c", "d", "c"}) Set(name, "Preis", Variant(7.0 + name[0]));
  ds_.GotoBookmark(*view_.FocusedBookmark());
  EXPECT_EQ(announced, 0);
  view_.EndUpdate();
  EXPECT_EQ(announced, 2);
  EXPECT_EQ(focus_changes, 0);
  EXPECT_EQ(table->currentIndex().row(), 1);
  EXPECT_EQ(view_.CellText(2, 1), "106");
  QApplication::processEvents();
  EXPECT_EQ(view_.FooterText(1), "Summe: 215");
}

}  // namespace
}  // namespace plat
