// The texts of a grid's number and date cells, made from the cached values
// when they are asked for: the same texts the fields give (plain date-time
// and integer fields, display formats), NULL cells empty, sorting with empty
// cells first, filters and footers over them, and a changed record's new
// text. QAbstractItemModelTester watches the shown model throughout.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QTableView>
#include <memory>

#include "platform/data/mem_dataset.h"
#include "platform/rtl/datetime.h"
#include "platform/ui/qt/grid_view.h"
#include "platform/ui/qt/test_application.h"
#include "testkit/fake_dialogs.h"

namespace plat::grid_cell_texts_test {
namespace {

struct Spec {
  const char* field;
  TFieldType type;
  const char* format;
};

// Every kind of column whose text the grid makes from the value, and a
// string beside them.
constexpr Spec kSpecs[] = {
    {"Name", ftString, ""},      {"Datum", ftDateTime, ""}, {"Tag", ftDate, ""},
    {"Zeit", ftTime, ""},        {"Menge", ftSmallint, ""}, {"Zahl", ftInteger, ""},
    {"Wort", ftWord, ""},        {"Preis", ftFloat, "0.00"}, {"Anteil", ftFloat, "0.# %"},
    {"Rund", ftFloat, "#"},      {"Ende", ftDateTime, "dd.mm.yyyy hh:nn"},
};

class GridCellTextsTest : public testing::Test {
 protected:
  GridCellTextsTest() {
    for (const Spec& spec : kSpecs) ds_.FieldDefs().Add(spec.field, spec.type, spec.type == ftString ? 20 : 0);
    ds_.Open();
    for (const Spec& spec : kSpecs) ds_.FieldByName(spec.field).SetDisplayFormat(spec.format);
    source_.SetDataSet(&ds_);
    std::vector<GridColumn> columns;
    for (const Spec& spec : kSpecs) {
      GridColumn column;
      column.field = spec.field;
      columns.push_back(column);
    }
    view_.SetColumns(columns);
    tester_ = std::make_unique<QAbstractItemModelTester>(view_.table()->model(),
                                                         QAbstractItemModelTester::FailureReportingMode::Warning);
    view_.resize(900, 300);
    view_.show();
  }

  // A row of values in kSpecs' order; NaN leaves a field NULL.
  void Add(const char* name, const std::vector<double>& values) {
    ds_.Append();
    ds_.FieldByName("Name").SetAsString(name);
    for (size_t i = 0; i < values.size(); ++i) {
      if (values[i] == values[i]) ds_.FieldByName(kSpecs[i + 1].field).SetAsFloat(values[i]);
    }
    ds_.Post();
  }
  std::vector<std::string> Row(int row) {
    std::vector<std::string> texts;
    for (int c = 0; c < view_.ColumnCount(); ++c) texts.push_back(view_.CellText(row, c));
    return texts;
  }
  std::vector<std::string> Column(int column) {
    std::vector<std::string> texts;
    for (int r = 0; r < view_.RowCount(); ++r) texts.push_back(view_.CellText(r, column));
    return texts;
  }

  static constexpr double kNull = __builtin_nan("");
  QApplication& app_ = TestApplication();  // before any widget
  GermanLocale locale_;
  testkit::FakeDialogs dialogs_;
  TMemDataSet ds_;
  TDataSource source_;
  GridView view_{"ViewTexts", dialogs_, locale_};
  std::unique_ptr<QAbstractItemModelTester> tester_;
};

const double kDay = EncodeDate(2026, 2, 3);

TEST_F(GridCellTextsTest, NumberAndDateCellsShowTheFieldsTexts) {
  Add("voll", {kDay + 0.75, kDay, 0.5, -7, 123456, 65535, 1234.5, 0.256, 2.5, kDay + 0.5});
  Add("leer", {kNull, kNull, kNull, kNull, kNull, kNull, kNull, kNull, kNull, kNull});
  Add("null", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  view_.SetDataSource(&source_);
  ASSERT_EQ(view_.RowCount(), 3);
  EXPECT_EQ(Row(0), (std::vector<std::string>{"voll", "03.02.2026 18:00:00", "03.02.2026", "12:00:00", "-7",
                                              "123456", "65535", "1234,50", "0,3 %", "2", "03.02.2026 12:00"}));
  EXPECT_EQ(Row(1), (std::vector<std::string>{"leer", "", "", "", "", "", "", "", "", "", ""}));
  EXPECT_EQ(Row(2), (std::vector<std::string>{"null", "30.12.1899", "30.12.1899", "00:00:00", "0", "0", "0",
                                              "0,00", "0 %", "", "30.12.1899 00:00"}));
}

// "#" shows nothing for 0: that cell sorts with the NULL cells, first.
TEST_F(GridCellTextsTest, EmptyCellsSortFirstAndFiltersAndFootersReadTheTexts) {
  Add("a", {kDay + 2, kNull, kNull, 5, kNull, kNull, 3, kNull, 0, kNull});
  Add("b", {kNull, kNull, kNull, kNull, kNull, kNull, 1.25, kNull, 7, kNull});
  Add("c", {kDay + 1, kNull, kNull, -2, kNull, kNull, kNull, kNull, kNull, kNull});
  Add("d", {kDay + 3, kNull, kNull, 5, kNull, kNull, 8, kNull, 3, kNull});
  view_.SetDataSource(&source_);
  view_.SortBy(1, Qt::AscendingOrder, false);
  EXPECT_EQ(Column(0), (std::vector<std::string>{"b", "c", "a", "d"}));
  view_.SortBy(9, Qt::AscendingOrder, false);
  EXPECT_EQ(Column(0), (std::vector<std::string>{"a", "c", "d", "b"}));
  view_.SortBy(4, Qt::DescendingOrder, false);
  EXPECT_EQ(Column(4), (std::vector<std::string>{"5", "5", "-2", ""}));

  view_.SetSummary(7, SummaryKind::Min);
  EXPECT_EQ(view_.FooterText(7), "Minimum: 1,25");
  view_.SetFilterEntry(4, "5");
  EXPECT_EQ(view_.RowCount(), 2);
  view_.SetFilterEntry(4, "");
  view_.SetFilterEntry(1, "04.02.2026");
  EXPECT_EQ(Column(0), (std::vector<std::string>{"c"}));
  EXPECT_EQ(view_.FooterText(7), "");
}

TEST_F(GridCellTextsTest, AChangedRecordShowsItsNewTexts) {
  Add("a", {kDay, kNull, kNull, 1, kNull, kNull, 2, kNull, kNull, kNull});
  Add("b", {kDay + 1, kNull, kNull, 2, kNull, kNull, 4, kNull, kNull, kNull});
  view_.SetDataSource(&source_);
  view_.SortBy(1, Qt::AscendingOrder, false);
  ASSERT_TRUE(ds_.Locate("Name", Variant(std::string("a")), {}));
  ds_.Edit();
  ds_.FieldByName("Datum").SetAsFloat(kDay + 2.5);
  ds_.FieldByName("Preis").Clear();
  ds_.FieldByName("Menge").SetAsInteger(30);
  ds_.Post();
  EXPECT_EQ(Column(0), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(Row(1), (std::vector<std::string>{"a", "05.02.2026 12:00:00", "", "", "30", "", "", "", "", "", ""}));
}

// A read of the source writes over the rows of the read before: a cell that
// became NULL or got a shorter text shows that, never what the row held.
TEST_F(GridCellTextsTest, ARereadShowsTheNewValuesInTheRowsOfTheReadBefore) {
  Add("ein langer Name", {kDay, kDay, 0.5, 1, 2, 3, 4, 0.5, 5, kDay});
  Add("b", {kNull, kNull, kNull, kNull, kNull, kNull, kNull, kNull, kNull, kNull});
  view_.SetDataSource(&source_);
  EXPECT_EQ(Row(0), (std::vector<std::string>{"ein langer Name", "03.02.2026", "03.02.2026", "12:00:00", "1", "2",
                                              "3", "4,00", "0,5 %", "5", "03.02.2026 00:00"}));
  view_.SetDataSource(nullptr);
  ds_.First();
  ds_.Edit();
  for (const Spec& spec : kSpecs) ds_.FieldByName(spec.field).Clear();
  ds_.Post();
  ds_.Next();
  ds_.Edit();
  ds_.FieldByName("Name").SetAsString("c");
  ds_.FieldByName("Menge").SetAsInteger(9);
  ds_.Post();
  view_.SetDataSource(&source_);
  ASSERT_EQ(view_.RowCount(), 2);
  EXPECT_EQ(Row(0), (std::vector<std::string>(std::size(kSpecs), "")));
  EXPECT_EQ(Row(1), (std::vector<std::string>{"c", "", "", "", "9", "", "", "", "", "", ""}));
  view_.SetFilterEntry(0, "ein");
  EXPECT_EQ(view_.RowCount(), 0) << "the filter reads the new texts too";
}

}  // namespace
}  // namespace plat::grid_cell_texts_test
