/*
 * Drives the Qt grid as a real widget over an in-memory dataset, with fake dialogs answering its
 * questions. The fixture opens the dataset and shows the view; a test then usually fills in rows,
 * which also binds the view, and acts through the view's methods, synthetic mouse and key events
 * or moves of the dataset cursor. Results are read back as cell, footer and criteria texts, as
 * bookmarks or from the current record. Grid focus and dataset cursor follow each other, so
 * helpers that look up a name by bookmark move that shared position. Dialog answers must be queued
 * before the action that asks.
 */
#include "platform/ui/qt/grid_view.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QHeaderView>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QKeyEvent>
#include <QDialog>
#include <QMenu>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QTableView>
#include <QTest>
#include <algorithm>

#include "platform/data/mem_dataset.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/grid_texts.h"
#include "platform/ui/qt/grid_filter_builder.h"
#include "platform/ui/qt/test_application.h"
#include "testkit/fake_dialogs.h"
#include "testkit/temp_dir.h"

namespace plat::grid_view_test {
namespace {

QApplication& App() { return plat::TestApplication(); }

// A fixed_hidden column stays out of sight for good: it is not offered in the column chooser, and
// neither SetColumnShown nor a stored layout brings it back.
GridColumn Col(const char* field, bool fixed_hidden = false) {
  GridColumn column;
  column.field = field;
  column.fixed_hidden = fixed_hidden;
  return column;
}

// The tests address columns by their position here: 0 Name, 1 Preis, 2 Datum, 3 Aktiv, 4 Geheim.
// Reordering this list would silently change what nearly every test checks. Tests that need a
// caption, an editor or a live text change a copy and pass it to SetColumns.
std::vector<GridColumn> Columns() {
  return {Col("Name"), Col("Preis"), Col("Datum"), Col("Aktiv"), Col("Geheim", true)};
}

struct Item {
  // A null pointer and "" are different input: Fill leaves the field unset for the first and
  // assigns an empty string for the second, although both show as an empty text.
  const char* name;  // nullptr = NULL
  double price;
  // Counts in days, so a fraction is the time of day: kDay + 0.25 is 06:00 on that day and kDay +
  // 1.2 already falls on the next one.
  TDateTime date;
  bool active;
};

// An in-memory table of Name, Preis, Datum, Aktiv and a hidden Geheim column.
class GridFixture : public testing::Test {
 protected:
  // The view is bound to no data yet; Fill does that, or the test itself when it wants an empty
  // grid.
  GridFixture() {
    // Qt needs its application object before the first widget is made. view_ is only a null
    // pointer at this point, so the call comes early enough.
    App();
    ds_.FieldDefs().Add("Name", ftString, 30);
    ds_.FieldDefs().Add("Preis", ftFloat);
    ds_.FieldDefs().Add("Datum", ftDateTime);
    ds_.FieldDefs().Add("Aktiv", ftBoolean);
    ds_.FieldDefs().Add("Geheim", ftString, 10);
    ds_.Open();
    source_.SetDataSet(&ds_);
    view_ = std::make_unique<GridView>("ViewTest", dialogs_, locale_);
    view_->SetColumns(Columns());
    view_->resize(700, 400);
    // The mouse tests need the view shown and at a fixed size, because they compute click
    // positions from the rows' rectangles.
    view_->show();
  }
  // Writes the rows first and binds the view last, so the grid meets a finished table. The cursor
  // stays on the last posted record, which is therefore the focused row when a test begins.
  // Handlers such as BeforePost must be set after this call, or they would already run for these
  // rows.
  void Fill(const std::vector<Item>& items) {
    for (const Item& item : items) {
      ds_.Append();
      // Skipping the assignment leaves the appended record's field NULL.
      if (item.name) ds_.FieldByName("Name").SetAsString(item.name);
      ds_.FieldByName("Preis").SetAsFloat(item.price);
      ds_.FieldByName("Datum").SetAsDateTime(item.date);
      ds_.FieldByName("Aktiv").SetAsBoolean(item.active);
      ds_.FieldByName("Geheim").SetAsString("x");
      ds_.Post();
    }
    view_->SetDataSource(&source_);
  }
  // Reads in shown order and after filtering, so one comparison checks both which rows are there
  // and how they are sorted. Group rows are not part of it, since RowCount counts data rows only.
  std::vector<std::string> Column(int column) {
    std::vector<std::string> out;
    for (int r = 0; r < view_->RowCount(); ++r) out.push_back(view_->CellText(r, column));
    return out;
  }
  // Moves the dataset to the bookmark and leaves it there, and the bound grid follows. Calling it
  // for a row that is not among the chosen ones would therefore replace the selection under test.
  std::string NameAt(const TBookmark& bm) {
    ds_.GotoBookmark(bm);
    return ds_.FieldByName("Name").AsString();
  }
  // Takes the row's rectangle from column 0, so that column must be visible and the row must lie
  // within the viewport. visualRect answers in viewport coordinates, which is why the event goes
  // to the viewport and not to the table.
  void Click(int row, Qt::KeyboardModifiers modifiers) {
    QTableView* t = view_->table();
    const QRect rect = t->visualRect(t->model()->index(row, 0));
    QTest::mouseClick(t->viewport(), Qt::LeftButton, modifiers, rect.center());
  }

  GermanLocale locale_;
  testkit::FakeDialogs dialogs_;
  TMemDataSet ds_;
  TDataSource source_;
  // Declared last and so destroyed first, while the data source, dataset, dialogs and locale
  // handed to it still exist.
  std::unique_ptr<GridView> view_;
};

const TDateTime kDay = EncodeDate(2026, 2, 3);

TEST_F(GridFixture, TextsSortWithGermanCollationAndEmptyValuesFirst) {
  Fill({{"Zebra", 1, kDay, true}, {"Äpfel", 2, kDay, false}, {"apfel", 3, kDay, true},
        {nullptr, 4, kDay, false}, {"Apfel", 5, kDay, true}, {"", 6, kDay, true}});
  view_->SortBy(0, Qt::AscendingOrder, false);
  auto names = Column(0);
  ASSERT_EQ(names.size(), 6u);
  EXPECT_EQ(names[0], "");
  EXPECT_EQ(names[1], "");
  // Only the position of the three apples as a block is checked. Their order among themselves is
  // left open by sorting the copy bytewise, which puts the UTF-8 "Ä" after both plain spellings.
  std::vector<std::string> apples(names.begin() + 2, names.begin() + 5);
  std::sort(apples.begin(), apples.end());
  EXPECT_EQ(apples, (std::vector<std::string>{"Apfel", "apfel", "Äpfel"}));
  EXPECT_EQ(names[5], "Zebra");
  // Numbers by value; Shift adds a second key.
  view_->SortBy(1, Qt::DescendingOrder, false);
  EXPECT_EQ(Column(1).front(), "6");
  view_->SortBy(3, Qt::AscendingOrder, false);
  view_->SortBy(1, Qt::AscendingOrder, /*add=*/true);
  // Nein sorts before Ja, so the inactive rows 2 and 4 come first, then the active rows 1, 3, 5
  // and 6, each block ascending by price.
  EXPECT_EQ(Column(1), (std::vector<std::string>{"2", "4", "1", "3", "5", "6"}));
}

TEST_F(GridFixture, FilterRowNarrowsAtOnceAndTheFooterFollows) {
  Fill({{"Uhr alt", 10, kDay + 0.25, true}, {"Uhrkette", 5, kDay + 0.9, false},
        {"Lampe", 7, kDay + 1, true}, {"Kuckucksuhr", 20, kDay - 1, true}});
  view_->SetSummary(1, SummaryKind::Count);
  EXPECT_EQ(view_->FooterText(1), "Anzahl: 4");
  // Without a wildcard the entry matches anywhere and ignores case, so "Kuckucksuhr" counts too
  // and three of the four rows remain.
  view_->SetFilterEntry(0, "UHR");
  EXPECT_EQ(view_->RowCount(), 3);
  EXPECT_EQ(view_->FooterText(1), "Anzahl: 3");
  view_->SetSummary(1, SummaryKind::Min);
  // The summary covers the filtered rows only: the prices left are 10, 5 and 20.
  EXPECT_EQ(view_->FooterText(1), "Minimum: 5");
  // With a wildcard the entry becomes a LIKE pattern over the whole text. "Kuckucksuhr" no longer
  // fits, because it does not begin with "Uhr".
  view_->SetFilterEntry(0, "Uhr%");
  EXPECT_EQ(view_->RowCount(), 2);
  EXPECT_EQ(view_->CriteriaText(), "Name LIKE 'Uhr%'");
  view_->SetFilterEntry(0, "");
  // A date without a time matches the whole day: kDay + 0.25 and kDay + 0.9 both pass, while the
  // rows one day later and one day earlier do not.
  view_->SetFilterEntry(2, "03.02.2026");
  EXPECT_EQ(view_->RowCount(), 2);
  // An entry that cannot be read as a date does not filter at all. All four rows come back and the
  // column reports the error instead of showing an empty grid.
  view_->SetFilterEntry(2, "99.99.2026");
  EXPECT_EQ(view_->RowCount(), 4);
  EXPECT_EQ(view_->FilterEntryError(2), "Ungültiges Datum");
  view_->SetFilterEntry(2, "");
  view_->SetFilterEntry(3, "Nein");
  EXPECT_EQ(Column(0), (std::vector<std::string>{"Uhrkette"}));
  // "(Alle)" is the check box column's way to say no filter, as an empty text is for the other
  // columns.
  view_->SetFilterEntry(3, "(Alle)");
  EXPECT_EQ(view_->CriteriaText(), "<Kein Filter>");
}

TEST_F(GridFixture, AnEmptyGridShowsItsNotice) {
  view_->SetDataSource(&source_);
  QApplication::processEvents();
  QTableView* t = view_->table();
  const QImage shot = t->viewport()->grab().toImage();
  // Counts the dark pixels in the top 40 lines of the viewport. With no rows to draw, more than a
  // few of them can only come from the notice text, so the test does not depend on the font.
  int dark = 0;
  for (int y = 0; y < 40 && y < shot.height(); ++y) {
    for (int x = 0; x < shot.width(); ++x) dark += qGray(shot.pixel(x, y)) < 160;
  }
  EXPECT_GT(dark, 20) << "no notice painted";
  EXPECT_EQ(GridText("<No data to display>"), "<Keine Daten zum Anzeigen>");
}

TEST_F(GridFixture, SelectionFollowsClickOrderAndTheFocusedRowIsTakenWhenNoneIsSelected) {
  // The clicks below pick rows 2, 0 and 3 in that order, so the bookmarks must read c, a, d and
  // not follow the row order.
  Fill({{"a", 1, kDay, true}, {"b", 2, kDay, true}, {"c", 3, kDay, true}, {"d", 4, kDay, true}});
  Click(2, Qt::NoModifier);
  Click(0, Qt::ControlModifier);
  Click(3, Qt::ControlModifier);
  std::vector<std::string> order;
  for (const auto& bm : view_->SelectedRowsInSelectionOrder()) order.push_back(NameAt(bm));
  EXPECT_EQ(order, (std::vector<std::string>{"c", "a", "d"}));
  Click(1, Qt::NoModifier);
  Click(3, Qt::ShiftModifier);
  order.clear();
  for (const auto& bm : view_->SelectedRowsInSelectionOrder()) order.push_back(NameAt(bm));
  // After a Shift click only the anchor's place is fixed: b was clicked first and must lead. The
  // rows taken in by the range may come in either order, so they are sorted before comparing.
  std::sort(order.begin() + 1, order.end());
  EXPECT_EQ(order, (std::vector<std::string>{"b", "c", "d"}));

  view_->table()->clearSelection();
  EXPECT_TRUE(view_->SelectedRowsInSelectionOrder().empty());
  ASSERT_TRUE(view_->HasFocusedRow());
  // Clearing the selection leaves the focus in place, and an action then works on that one focused
  // row.
  auto chosen = view_->SelectionForAction();
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0], *view_->FocusedBookmark());
}

TEST_F(GridFixture, FocusAndTheCurrentRecordFollowEachOther) {
  Fill({{"a", 1, kDay, true}, {"b", 2, kDay, true}, {"c", 3, kDay, true}});
  int focus_calls = 0;
  view_->OnFocusChanged = [&] { focus_calls++; };
  QTableView* t = view_->table();
  EXPECT_EQ(t->currentIndex().row(), 2);  // the current record after filling
  // This direction goes from grid to dataset: setting the current index moves the cursor to "a".
  // The Last and Prior calls below check the way back. How often the focus callback fires is left
  // open, only that it does.
  t->setCurrentIndex(t->model()->index(0, 0));
  EXPECT_EQ(ds_.FieldByName("Name").AsString(), "a");
  EXPECT_GT(focus_calls, 0);
  ds_.Last();
  EXPECT_EQ(t->currentIndex().row(), 2);
  ds_.Prior();
  EXPECT_EQ(t->currentIndex().row(), 1);
  // A record edit updates its row.
  ds_.Edit();
  ds_.FieldByName("Name").SetAsString("B!");
  ds_.Post();
  EXPECT_EQ(view_->CellText(1, 0), "B!");
}

// The selection model promises no row order, so the rows are sorted to make comparisons with a
// fixed list possible.
std::vector<int> SelectedRows(const QTableView& table) {
  std::vector<int> rows;
  for (const QModelIndex& index : table.selectionModel()->selectedRows()) rows.push_back(index.row());
  std::sort(rows.begin(), rows.end());
  return rows;
}

// A record made current by code (a jump to a found or added row) is
// highlighted alone, as if clicked: what is highlighted is what the focus
// and a Delete act on, and Shift extends from there.
TEST_F(GridFixture, ARecordMadeCurrentByCodeIsTheOnlyRowSelected) {
  Fill({{"a", 1, kDay, true}, {"b", 2, kDay, true}, {"c", 3, kDay, true}, {"d", 4, kDay, true}});
  QTableView* t = view_->table();
  struct Case {
    const char* name;
    std::vector<std::pair<int, Qt::KeyboardModifiers>> clicks;
  };
  // The starting selections never contain row 2, the target. Moving to a row outside the selection
  // has to replace it, whereas a move to a row already chosen keeps the selection.
  const Case cases[] = {{"one row selected", {{0, Qt::NoModifier}}},
                        {"rows chosen with Ctrl", {{0, Qt::NoModifier}, {1, Qt::ControlModifier}}},
                        {"nothing selected", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    t->clearSelection();
    for (const auto& [row, modifiers] : c.clicks) Click(row, modifiers);
    ASSERT_TRUE(ds_.Locate("Name", Variant(std::string("c")), {}));
    EXPECT_EQ(t->currentIndex().row(), 2);
    EXPECT_EQ(SelectedRows(*t), (std::vector<int>{2}));
    ASSERT_EQ(view_->SelectedRowsInSelectionOrder().size(), 1u);
    EXPECT_EQ(NameAt(view_->SelectedRowsInSelectionOrder()[0]), "c");
    // Shows that the jump also moved the selection anchor: the range runs from row 2 to 3. Had the
    // anchor stayed at an earlier click on row 0, it would cover rows 0 to 3.
    Click(3, Qt::ShiftModifier);
    EXPECT_EQ(SelectedRows(*t), (std::vector<int>{2, 3}));
  }
  // A read of the rows again keeps the current record focused and highlighted.
  ds_.First();
  view_->Refresh();
  EXPECT_EQ(t->currentIndex().row(), 0);
  EXPECT_EQ(SelectedRows(*t), (std::vector<int>{0}));
}

// Rows chosen with Ctrl, Shift or Ctrl+A stay chosen while the grid moves
// the cursor for them, while code walks them (reading their keys, searching
// each) and while a row is written in passing under the update lock with
// the cursor put back, as a refresh does.
TEST_F(GridFixture, ChosenRowsSurviveTheCursorMovesMadeForThemAndARefresh) {
  Fill({{"a", 1, kDay, true}, {"b", 2, kDay, true}, {"c", 3, kDay, true}, {"d", 4, kDay, true}});
  QTableView* t = view_->table();
  Click(0, Qt::NoModifier);
  Click(2, Qt::ControlModifier);
  Click(3, Qt::ControlModifier);
  EXPECT_EQ(ds_.FieldByName("Name").AsString(), "d");  // the grid moved the cursor
  EXPECT_EQ(SelectedRows(*t), (std::vector<int>{0, 2, 3}));
  // Holds a, c, d in click order. The walk below ends on d, the row focused before, so the saved
  // bookmark further down is d again.
  const std::vector<TBookmark> chosen = view_->SelectedRowsInSelectionOrder();
  for (const TBookmark& mark : chosen) ds_.GotoBookmark(mark);
  EXPECT_EQ(view_->SelectedRowsInSelectionOrder(), chosen);

  const TBookmark focused = ds_.Bookmark();
  // Row "b" is not among the chosen ones, so moving to it would normally leave it as the only
  // selected row. The lock keeps the grid from reacting, provided the cursor is back on the old
  // record before EndUpdate.
  view_->BeginUpdate();
  ASSERT_TRUE(ds_.Locate("Name", Variant(std::string("b")), {}));
  ds_.Edit();
  ds_.FieldByName("Preis").SetAsFloat(20);
  ds_.Post();
  ds_.GotoBookmark(focused);
  view_->EndUpdate();
  // The rows are read again from the dataset, so the selection has to be found again by bookmark.
  // The new price 20 shows that the reading really took place.
  ds_.Refresh();
  EXPECT_EQ(view_->CellText(1, 1), "20");
  EXPECT_EQ(view_->SelectedRowsInSelectionOrder(), chosen);
  EXPECT_EQ(*view_->FocusedBookmark(), focused);

  Click(1, Qt::NoModifier);
  Click(2, Qt::ShiftModifier);
  EXPECT_EQ(SelectedRows(*t), (std::vector<int>{1, 2}));
  QTest::keyClick(t, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(SelectedRows(*t), (std::vector<int>{0, 1, 2, 3}));
  for (const TBookmark& mark : view_->SelectedRowsInSelectionOrder()) ds_.GotoBookmark(mark);
  EXPECT_EQ(SelectedRows(*t), (std::vector<int>{0, 1, 2, 3}));
}

// Rows inserted and edited in code while the grid is bound: the grid never
// moves the cursor off the record being written.
TEST_F(GridFixture, RowsWrittenWhileBoundStayWhole) {
  // Fill binds the grid, so each Append, Edit and Post below reaches it while the record is half
  // written. If the grid moved the cursor between two assignments, the values would land in
  // different records.
  Fill({{"a", 1, kDay, true}});
  ds_.Append();
  ds_.FieldByName("Name").SetAsString("neu");
  ds_.FieldByName("Preis").SetAsFloat(7);
  ds_.Post();
  ds_.First();
  ds_.Edit();
  ds_.FieldByName("Name").SetAsString("alt");
  ds_.Post();
  ds_.Append();
  ds_.FieldByName("Name").SetAsString("verworfen");
  // The cancelled record must leave no row behind, so the count stays at two: the edited "alt" and
  // the appended "neu".
  ds_.Cancel();
  EXPECT_EQ(view_->RowCount(), 2);
  std::vector<std::string> names = Column(0);
  // Where an appended row appears is not part of this check, so the names are sorted first.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"alt", "neu"}));
}

TEST_F(GridFixture, LayoutRoundTripsAndKeepsFiltersAndFixedHiddenColumnsOut) {
  Fill({{"a", 1, kDay, true}, {"b", 2, kDay, false}});
  QTableView* t = view_->table();
  // Moves Datum to the front on screen only. Its logical index stays 2, and the later checks go on
  // using logical indexes.
  t->horizontalHeader()->moveSection(2, 0);
  t->setColumnWidth(0, 155);
  t->setColumnHidden(3, true);
  view_->SortBy(1, Qt::DescendingOrder, false);
  view_->SortBy(0, Qt::AscendingOrder, true);
  view_->SetSummary(1, SummaryKind::Sum);
  view_->SetGroupByBoxShown(true);
  view_->SetFilterEntry(0, "a");
  testkit::TempDir dir;
  TIniFile ini(dir.file("layout.ini"));
  view_->StoreLayout(ini);
  EXPECT_EQ(ini.Text().find("Filter"), std::string::npos);
  // Three entries that a restore has to survive: a column the grid does not have, a fixed hidden
  // column marked visible and a width that is no number.
  ini.WriteString("ViewTest", "Unbekannt.Width", "50");
  ini.WriteString("ViewTest", "Geheim.Visible", "1");
  ini.WriteString("ViewTest", "Preis.Width", "breit");

  // Has the same name as the first view, because the name is the ini section under which the
  // layout is stored and looked up.
  GridView other("ViewTest", dialogs_, locale_);
  other.SetColumns(Columns());
  other.SetDataSource(&source_);
  const int preis_width = other.table()->columnWidth(1);
  other.RestoreLayout(ini);
  QHeaderView* h = other.table()->horizontalHeader();
  EXPECT_EQ(h->visualIndex(2), 0);
  EXPECT_EQ(other.table()->columnWidth(0), 155);
  EXPECT_EQ(other.table()->columnWidth(1), preis_width);  // unparsable: ignored
  EXPECT_TRUE(other.table()->isColumnHidden(3));
  EXPECT_TRUE(other.table()->isColumnHidden(4));
  EXPECT_TRUE(other.GroupByBoxShown());
  // The first view is filtered to "a" and would sum to 1. A total of 3, from prices 1 and 2, shows
  // that the filter did not travel with the layout.
  EXPECT_EQ(other.FooterText(1), "Summe: 3");
  EXPECT_EQ(other.CriteriaText(), "<Kein Filter>");
  // Price 2 on top confirms that the descending sort on Preis came back as the first key.
  EXPECT_EQ(other.CellText(0, 1), "2");
  TIniFile again(dir.file("again.ini"));
  other.StoreLayout(again);
  TIniFile first(dir.file("first.ini"));
  view_->StoreLayout(first);
  // Comparing the whole texts covers what the single checks miss. It also shows that the unknown
  // column is not carried over into a newly stored layout.
  EXPECT_EQ(again.Text(), first.Text());
}

TEST_F(GridFixture, ADeleteAnsweredNoDeletesNothing) {
  Fill({{"a", 1, kDay, true}, {"b", 2, kDay, true}});
  view_->SetDeleteAllowed(true);
  Click(0, Qt::NoModifier);
  dialogs_.QueueMessage(MessageResult::No);
  // Ctrl+Delete takes the same path as DeleteSelected and asks first. The queued No must leave
  // both records in place.
  QTest::keyClick(view_->table(), Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(ds_.RecordCount(), 2);
  // Row 0 is still selected from before, so this makes two rows. The question then changes from
  // the singular to the plural text, as the log below shows.
  Click(1, Qt::ControlModifier);
  dialogs_.QueueMessage(MessageResult::Yes);
  EXPECT_TRUE(view_->DeleteSelected());
  EXPECT_EQ(ds_.RecordCount(), 0);
  EXPECT_EQ(dialogs_.Log(), (std::vector<std::string>{
                                "Message(Confirmation|Datensatz löschen?||YesNo)",
                                "Message(Confirmation|Alle markierten Datensätze löschen?||YesNo)"}));
  EXPECT_EQ(view_->RowCount(), 0);
}

}  // namespace
}  // namespace plat::grid_view_test

namespace plat::grid_view_test {
namespace {

// Live texts and row styles read the row's cached values when painted.
TEST_F(GridFixture, LiveTextsAndRowStylesReadTheCachedRow) {
  std::vector<GridColumn> columns = Columns();
  double now = 0;
  // Runs when a cell's text is asked for, not when the rows are loaded. With a price of 10 the
  // result goes from 10 - 0 to 10 - 5 once the captured variable changes, without any refresh.
  columns[0].live_text = [&](const GridRowValues& row) {
    const GridValue* price = row.Value("Preis");
    return std::to_string(static_cast<int>(price->number - now));
  };
  view_->SetColumns(columns);
  view_->OnRowCellStyle = [](const GridRowValues& row, int column) {
    CellStyle style;
    if (row.Value("Aktiv")->number != 0) style.text = QColor(Qt::red);
    style.strike_out = column == 1;
    // Asking a row for a field it does not hold gives a null pointer, so a style hook must check
    // the result for names that may be absent.
    EXPECT_EQ(row.Value("Fehlt"), nullptr);
    return style;
  };
  Fill({{"a", 10, kDay, true}, {"b", 20, kDay, false}});
  QAbstractItemModel* model = view_->table()->model();
  auto data = [&](int row, int column, int role) { return model->data(model->index(row, column), role); };
  const QString first = data(0, 0, Qt::DisplayRole).toString();
  now = 5;  // the next paint counts on
  EXPECT_NE(data(0, 0, Qt::DisplayRole).toString(), first);
  int red = 0;
  // Only the first row is active, so exactly one of the two rows takes the red text. The
  // strike-out checks show that a style can also depend on the column.
  for (int r = 0; r < 2; ++r) red += data(r, 0, Qt::ForegroundRole).value<QColor>() == QColor(Qt::red);
  EXPECT_EQ(red, 1);
  EXPECT_TRUE(data(0, 1, Qt::FontRole).value<QFont>().strikeOut());
  EXPECT_FALSE(data(0, 0, Qt::FontRole).value<QFont>().strikeOut());
}

}  // namespace
}  // namespace plat::grid_view_test

namespace plat::grid_view_test {
namespace {

using B = NavigatorButton;

// Needs a focused row, since the bookmark is dereferenced unchecked. It also moves the dataset to
// that row and leaves it there.
std::string FocusedName(GridView& view, TMemDataSet& ds) {
  ds.GotoBookmark(*view.FocusedBookmark());
  return ds.FieldByName("Name").AsString();
}

TEST_F(GridFixture, TheNavigatorShowsTheChosenButtonsWithGermanHints) {
  // isVisibleTo asks whether the widget would show inside the view, so the answer does not depend
  // on the window being exposed on screen. The navigator stays hidden until buttons are chosen.
  EXPECT_FALSE(view_->findChild<QWidget*>("Navigator")->isVisibleTo(view_.get()));
  view_->SetNavigatorButtons({B::First, B::PriorPage, B::Prior, B::Next, B::NextPage, B::Last, B::Delete,
                              B::SaveBookmark, B::GotoBookmark, B::Filter});
  EXPECT_TRUE(view_->findChild<QWidget*>("Navigator")->isVisibleTo(view_.get()));
  const std::pair<B, const char*> hints[] = {
      {B::First, "Erster Datensatz"},       {B::PriorPage, "Vorhergehende Seite"},
      {B::Prior, "Vorhergehender Datensatz"}, {B::Next, "Nächster Datensatz"},
      {B::NextPage, "Nächste Seite"},        {B::Last, "Letzter Datensatz"},
      {B::Delete, "Datensatz löschen"},      {B::SaveBookmark, "Position speichern"},
      {B::GotoBookmark, "Zur gespeicherten Position springen"}, {B::Filter, "Filtern"}};
  for (const auto& [button, hint] : hints) {
    ASSERT_NE(view_->NavigatorButtonWidget(button), nullptr) << hint;
    EXPECT_EQ(view_->NavigatorButtonWidget(button)->toolTip().toStdString(), hint);
  }
  // A button that was not chosen has no widget at all, so callers must expect a null pointer here
  // and not a hidden button.
  for (B hidden : {B::Insert, B::Edit, B::Post, B::Cancel, B::Refresh}) {
    EXPECT_EQ(view_->NavigatorButtonWidget(hidden), nullptr);
  }
}

TEST_F(GridFixture, TheNavigatorMovesInTheShownOrderAndKeepsABookmark) {
  // The rows are written as c, a, d, b so that moving in dataset order and moving in shown order
  // give different results.
  Fill({{"c", 3, kDay, true}, {"a", 1, kDay, true}, {"d", 4, kDay, true}, {"b", 2, kDay, true}});
  view_->SetNavigatorButtons({B::First, B::Prior, B::Next, B::Last, B::Delete, B::SaveBookmark, B::GotoBookmark});
  view_->SortBy(0, Qt::AscendingOrder, false);
  view_->Navigate(B::First);
  EXPECT_EQ(FocusedName(*view_, ds_), "a");
  EXPECT_FALSE(view_->NavigatorButtonWidget(B::Prior)->isEnabled());
  EXPECT_FALSE(view_->NavigatorButtonWidget(B::Delete)->isEnabled());  // deleting not allowed
  // Nothing has been saved yet, so there is no position to jump to.
  EXPECT_FALSE(view_->NavigatorButtonWidget(B::GotoBookmark)->isEnabled());
  view_->Navigate(B::Next);
  EXPECT_EQ(FocusedName(*view_, ds_), "b");
  view_->Navigate(B::SaveBookmark);
  view_->Navigate(B::Last);
  EXPECT_EQ(FocusedName(*view_, ds_), "d");
  EXPECT_FALSE(view_->NavigatorButtonWidget(B::Next)->isEnabled());
  EXPECT_TRUE(view_->NavigatorButtonWidget(B::Prior)->isEnabled());
  view_->NavigatorButtonWidget(B::GotoBookmark)->click();
  EXPECT_EQ(FocusedName(*view_, ds_), "b");
  EXPECT_EQ(ds_.FieldByName("Name").AsString(), "b");  // the dataset follows

  view_->SetDeleteAllowed(true);
  // Moves from b to c, so the delete below removes c and leaves a, b and d.
  view_->Navigate(B::Next);
  dialogs_.QueueMessage(MessageResult::Yes);
  view_->NavigatorButtonWidget(B::Delete)->click();
  EXPECT_EQ(dialogs_.Log(), (std::vector<std::string>{"Message(Confirmation|Datensatz löschen?||YesNo)"}));
  EXPECT_EQ(Column(0), (std::vector<std::string>{"a", "b", "d"}));
}

TEST_F(GridFixture, TheNavigatorsEditButtonsFollowTheDatasetState) {
  Fill({{"a", 1, kDay, true}});
  view_->SetNavigatorButtons({B::Insert, B::Edit, B::Post, B::Cancel, B::Refresh});
  EXPECT_FALSE(view_->NavigatorButtonWidget(B::Post)->isEnabled());
  view_->Navigate(B::Edit);
  // Post and Cancel are usable only while a record is being edited or inserted, and Edit only
  // while none is.
  EXPECT_TRUE(view_->NavigatorButtonWidget(B::Post)->isEnabled());
  EXPECT_FALSE(view_->NavigatorButtonWidget(B::Edit)->isEnabled());
  ds_.FieldByName("Name").SetAsString("neu");
  view_->Navigate(B::Post);
  EXPECT_EQ(Column(0), (std::vector<std::string>{"neu"}));
  view_->Navigate(B::Insert);
  EXPECT_TRUE(view_->NavigatorButtonWidget(B::Cancel)->isEnabled());
  view_->Navigate(B::Cancel);
  // Cancelling drops the inserted record before it is stored, so only the renamed one remains.
  EXPECT_EQ(ds_.RecordCount(), 1);
  EXPECT_FALSE(view_->NavigatorButtonWidget(B::Cancel)->isEnabled());
}

}  // namespace
}  // namespace plat::grid_view_test

namespace plat::grid_view_test {
namespace {

TEST_F(GridFixture, DraggedRowsCarryTheKeysInSelectionOrder) {
  Fill({{"a", 1, kDay, true}, {"b", 2, kDay, true}, {"c", 3, kDay, true}});
  EXPECT_FALSE(view_->table()->model()->flags(view_->table()->model()->index(0, 0)) & Qt::ItemIsDragEnabled);
  view_->EnableRowDrag("Name");
  EXPECT_TRUE(view_->table()->model()->flags(view_->table()->model()->index(0, 0)) & Qt::ItemIsDragEnabled);
  Click(2, Qt::NoModifier);
  Click(0, Qt::ControlModifier);
  // The keys come from the field named in EnableRowDrag and follow the clicks, c before a, not the
  // row order.
  EXPECT_EQ(view_->SelectedKeys(), (std::vector<std::string>{"c", "a"}));
  view_->EnableRowDrag("Fehlt");  // a field the grid has no column of
  EXPECT_TRUE(view_->SelectedKeys().empty());
}

// Lists the rows as they stand on screen: a group row gives its header text, a data row its Preis,
// which serves as the row's short name in the expected lists. Unlike RowCount, ShownRowCount
// includes group rows and leaves out collapsed ones.
std::vector<std::string> ShownRows(GridView& view) {
  std::vector<std::string> rows;
  for (int r = 0; r < view.ShownRowCount(); ++r) {
    rows.push_back(view.IsGroupRow(r) ? view.GroupRowText(r)
                                      : view.table()->model()->index(r, 1).data().toString().toStdString());
  }
  return rows;
}

TEST_F(GridFixture, GroupRowsShowTheValueAndTheCountAndDatesGroupByDay) {
  // The prices 1 to 4 identify the rows. By day, 3 and 2 fall on 3 February, and 1 and 4 on the
  // 4th, although all four times differ.
  Fill({{"Uhr", 3, kDay + 0.9, true}, {"Lampe", 1, kDay + 1.2, false}, {"Uhr", 2, kDay + 0.1, false},
        {nullptr, 4, kDay + 1.5, true}});
  view_->SortBy(1, Qt::AscendingOrder, false);
  ASSERT_TRUE(view_->GroupBy(0));
  // The NULL name forms a group of its own that sorts first and has an empty value in its header.
  // Inside a group the sort by price still holds, so 2 stands before 3.
  EXPECT_EQ(ShownRows(*view_), (std::vector<std::string>{"Name:  (1)", "4", "Name: Lampe (1)", "1",
                                                          "Name: Uhr (2)", "2", "3"}));
  EXPECT_EQ(view_->RowCount(), 4);  // data rows

  view_->Ungroup(0);
  ASSERT_TRUE(view_->GroupBy(2));
  EXPECT_EQ(ShownRows(*view_), (std::vector<std::string>{"Datum: 03.02.2026 (2)", "2", "3",
                                                          "Datum: 04.02.2026 (2)", "1", "4"}));
  // Two levels, and a collapsed group hides its rows until expanded again.
  ASSERT_TRUE(view_->GroupBy(3));
  EXPECT_EQ(view_->GroupedColumns(), (std::vector<int>{2, 3}));
  EXPECT_EQ(ShownRows(*view_)[1], "Aktiv: Nein (1)");
  view_->SetGroupExpanded(0, false);
  EXPECT_EQ(ShownRows(*view_), (std::vector<std::string>{"Datum: 03.02.2026 (2)", "Datum: 04.02.2026 (2)",
                                                          "Aktiv: Nein (1)", "1", "Aktiv: Ja (1)", "4"}));
  // Focusing a row of a collapsed group expands it; a filter regroups.
  ds_.First();
  view_->SetFilterEntry(0, "Uhr");
  // Both "Uhr" rows fall on 3 February, one active and one not: one date row, two Aktiv rows and
  // two data rows make five. Had the date group stayed collapsed, only its header would show.
  EXPECT_EQ(view_->ShownRowCount(), 5);
  view_->SetFilterEntry(0, "");
  // Takes the column index, not the grouping level, so the order of these two calls does not
  // matter to the arguments.
  view_->Ungroup(2);
  view_->Ungroup(3);
  EXPECT_FALSE(view_->IsGroupRow(0));
  EXPECT_EQ(view_->ShownRowCount(), 4);
}

TEST_F(GridFixture, AColumnMarkedNotGroupableRefusesAndTheBoxTakesADraggedHeader) {
  std::vector<GridColumn> columns = Columns();
  columns[1].groupable = false;
  view_->SetColumns(columns);
  Fill({{"a", 1, kDay, true}, {"b", 2, kDay, true}});
  EXPECT_FALSE(view_->GroupBy(1));
  EXPECT_TRUE(view_->GroupedColumns().empty());

  view_->SetGroupByBoxShown(true);
  // Lets the box, shown just now, get its place and size before its centre is measured below.
  QApplication::processEvents();
  auto* prompt = view_->findChild<QLabel*>("GroupByPrompt");
  ASSERT_NE(prompt, nullptr);
  EXPECT_EQ(prompt->text().toStdString(), "Zum Gruppieren Spalte an diese Position ziehen");
  QHeaderView* header = view_->table()->horizontalHeader();
  QWidget* box = view_->findChild<QWidget*>("GroupByBox");
  const QPoint from(header->sectionViewportPosition(3) + 5, header->height() / 2);
  // The point lies outside the header but is given in its coordinates, because a widget that took
  // the mouse press goes on receiving the moves and the release.
  const QPoint to = header->viewport()->mapFromGlobal(box->mapToGlobal(box->rect().center()));
  QTest::mousePress(header->viewport(), Qt::LeftButton, {}, from);
  // The event names the left button as held down, which makes the move part of a drag rather than
  // plain hovering.
  QMouseEvent move(QEvent::MouseMove, to, header->viewport()->mapToGlobal(to), Qt::LeftButton, Qt::LeftButton, {});
  QApplication::sendEvent(header->viewport(), &move);
  QTest::mouseRelease(header->viewport(), Qt::LeftButton, {}, to);
  EXPECT_EQ(view_->GroupedColumns(), (std::vector<int>{3}));
  EXPECT_NE(view_->findChild<QWidget*>("GroupBy_Aktiv"), nullptr);
  EXPECT_EQ(view_->GroupRowText(0), "Aktiv: Ja (2)");

  // The stored group index comes back.
  testkit::TempDir dir;
  TIniFile ini(dir.file("layout.ini"));
  view_->StoreLayout(ini);
  GridView other("ViewTest", dialogs_, locale_);
  other.SetColumns(columns);
  other.SetDataSource(&source_);
  other.RestoreLayout(ini);
  // The second view was never grouped by hand, so the grouping can only come from the ini.
  EXPECT_EQ(other.GroupedColumns(), (std::vector<int>{3}));
  EXPECT_EQ(other.GroupRowText(0), "Aktiv: Ja (2)");
}

}  // namespace
}  // namespace plat::grid_view_test

namespace plat::grid_view_test {
namespace {

TEST_F(GridFixture, TheColumnChooserListsOnlyTheHiddenColumnsThatAreOffered) {
  Fill({{"a", 1, kDay, true}});
  QTableView* t = view_->table();
  auto* button = view_->findChild<QAbstractButton*>("ColumnChooserButton");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->toolTip().toStdString(), "Feldauswahl");
  button->click();
  ASSERT_TRUE(view_->ColumnChooserShown());
  EXPECT_EQ(view_->findChild<QDialog*>("ColumnChooser")->windowTitle().toStdString(), "Feldauswahl");
  EXPECT_TRUE(view_->ColumnChooserCaptions().empty());  // Geheim is never offered
  view_->SetColumnShown(2, false);
  for (QAction* action : view_->HeaderMenu(1)->actions()) {
    if (action->text() == "Spalte entfernen") action->trigger();
  }
  // Both ways of hiding, by code and by the header menu, feed the same list. Its order is not the
  // column order, since Preis is column 1 and Datum column 2.
  EXPECT_EQ(view_->ColumnChooserCaptions(), (std::vector<std::string>{"Datum", "Preis"}));
  // A double click brings the column back.
  auto* list = view_->findChild<QListWidget*>("ColumnChooserList");
  // Emits the signal directly, so no item position has to be computed. Item 0 is Datum, which is
  // why column 2 reappears.
  emit list->itemDoubleClicked(list->item(0));
  EXPECT_FALSE(t->isColumnHidden(2));
  EXPECT_EQ(view_->ColumnChooserCaptions(), (std::vector<std::string>{"Preis"}));
  // Asking for the fixed hidden column has no effect.
  view_->SetColumnShown(4, true);
  EXPECT_TRUE(t->isColumnHidden(4));
  view_->ToggleColumnChooser();
  EXPECT_FALSE(view_->ColumnChooserShown());
}

}  // namespace
}  // namespace plat::grid_view_test

namespace plat::grid_view_test {
namespace {

TEST_F(GridFixture, ColumnsHiddenAtStartCaptionsThePromptAndTheRowHooks) {
  std::vector<GridColumn> columns = Columns();
  columns[2].shown = false;
  columns[1].caption = "Betrag";
  view_->SetColumns(columns);
  Fill({{"a", 1, kDay, true}, {"b", 2, kDay, false}});
  EXPECT_TRUE(view_->table()->isColumnHidden(2));
  EXPECT_EQ(view_->table()->model()->headerData(1, Qt::Horizontal).toString().toStdString(), "Betrag");
  // Check boxes read Ja/Nein.
  EXPECT_EQ(view_->CellText(0, 3), "Ja");
  EXPECT_EQ(view_->CellText(1, 3), "Nein");

  view_->SetFilterRowPrompt("Geben Sie hier Ihre Filterkriterien ein");
  view_->SetFilterRowShown(true);
  auto* prompt = view_->findChild<QLabel*>("FilterRowPrompt");
  EXPECT_TRUE(prompt->isVisibleTo(view_.get()));
  // The prompt gives way as soon as any entry is set and returns when the row is empty again.
  view_->SetFilterEntry(0, "a");
  EXPECT_FALSE(prompt->isVisibleTo(view_.get()));
  view_->SetFilterEntry(0, "");
  EXPECT_TRUE(prompt->isVisibleTo(view_.get()));

  std::vector<std::string> calls;
  view_->OnCellClicked = [&](const TBookmark& bm, int) { calls.push_back("click " + NameAt(bm)); };
  view_->OnCellDoubleClicked = [&](const TBookmark& bm, int) { calls.push_back("double " + NameAt(bm)); };
  view_->OnKeyPressed = [&](const QKeyEvent& key) {
    calls.push_back("key " + std::to_string(key.key() == Qt::Key_Return));
    return key.key() == Qt::Key_Return;
  };
  Click(1, Qt::NoModifier);
  QTableView* t = view_->table();
  const QPoint a = t->visualRect(t->model()->index(0, 0)).center();
  // The wait of 1000 ms keeps this click from being joined with the one before into a double
  // click, which would change the recorded calls.
  QTest::mouseClick(t->viewport(), Qt::LeftButton, {}, a, 1000);
  QTest::mouseDClick(t->viewport(), Qt::LeftButton, {}, a);
  QTest::keyClick(t, Qt::Key_Return);
  EXPECT_EQ(calls, (std::vector<std::string>{"click b", "click a", "double a", "key 1"}));
}

}  // namespace
}  // namespace plat::grid_view_test

namespace plat::grid_view_test {
namespace {

TEST_F(GridFixture, AFilterBuiltInTheBuilderNarrowsTheRowsAndTheCriteriaLineStatesIt) {
  Fill({{"Damenrad", 5, kDay, true}, {"Uhr", 50, kDay, true}, {"Lampe", 7, kDay, true}});
  view_->SetNavigatorButtons({NavigatorButton::Filter});
  view_->NavigatorButtonWidget(NavigatorButton::Filter)->click();
  GridFilterBuilder* builder = view_->FilterBuilder();
  ASSERT_NE(builder, nullptr);
  EXPECT_EQ(builder->windowTitle().toStdString(), "Filter");
  // ODER at the root, then "Preis ist größer als 10" and "Name beinhaltet 'Rad'".
  builder->findChild<QComboBox*>("RootGroupKind")->setCurrentIndex(1);
  builder->AddCondition();
  // Takes the last box of that name, which belongs to the condition added most recently. The boxes
  // are looked up anew on each call because a change rebuilds them, so a pointer kept from an
  // earlier call must not be used. A text that is not offered yields index -1 and clears the
  // choice.
  auto pick = [&](const char* name, const char* text) {
    QList<QComboBox*> boxes = builder->findChildren<QComboBox*>(name);
    QComboBox* box = boxes.back();
    box->setCurrentIndex(box->findText(QString::fromUtf8(text)));
    QApplication::processEvents();  // the editors are rebuilt
  };
  pick("ConditionColumn", "Preis");
  pick("ConditionOperator", "ist größer als");
  builder->findChildren<QLineEdit*>("ConditionValue").back()->setText("10");
  // The empty path selects the root again, so the second condition becomes a neighbour of the
  // first. It gets no column picked, because a new condition starts on the first one, Name.
  builder->SelectPath({});
  builder->AddCondition();
  pick("ConditionOperator", "beinhaltet");
  builder->findChildren<QLineEdit*>("ConditionValue").back()->setText("Rad");
  EXPECT_EQ(view_->RowCount(), 3);  // nothing applied yet
  builder->findChild<QPushButton*>("BtnApply")->click();
  // Uhr passes by its price of 50 and Damenrad by its name, where "Rad" matches regardless of
  // case. Lampe, at 7, meets neither condition.
  EXPECT_EQ(Column(0), (std::vector<std::string>{"Damenrad", "Uhr"}));
  EXPECT_EQ(view_->CriteriaText(), "Preis ist größer als 10 ODER Name beinhaltet 'Rad'");
  // The filter row's entries join it with UND.
  view_->SetFilterEntry(3, "Ja");
  // The brackets keep the meaning: the Aktiv entry applies to the whole ODER group, not just to
  // its first condition.
  EXPECT_EQ(view_->CriteriaText(), "Aktiv gleich 'Ja' UND (Preis ist größer als 10 ODER Name beinhaltet 'Rad')");
  view_->SetFilterEntry(3, "(Alle)");
  // Clearing all and OK removes it; a stored layout never holds it.
  builder->ClearAll();
  builder->findChild<QPushButton*>("BtnOk")->click();
  QApplication::processEvents();
  EXPECT_EQ(view_->RowCount(), 3);
  EXPECT_EQ(view_->CriteriaText(), "<Kein Filter>");
}

}  // namespace
}  // namespace plat::grid_view_test

namespace plat::grid_view_test {
namespace {

TEST_F(GridFixture, AFailedCellEditIsCancelledAndShownOnce) {
  Fill({{"a", 1, kDay, true}});
  std::vector<GridColumn> columns = Columns();
  columns[0].editable = true;
  view_->SetColumns(columns);
  view_->SetDataSource(&source_);
  // Set only after the rows are filled, since it makes every further post fail. The grid has to
  // catch the exception, cancel the edit and show the message, leaving the dataset in browse state
  // with the old value.
  ds_.BeforePost = [](TDataSet&) { throw EDatabaseError("Datensatz gesperrt"); };
  dialogs_.QueueMessage(MessageResult::Ok);
  QAbstractItemModel* model = view_->table()->model();
  EXPECT_FALSE(model->setData(model->index(0, 0), QStringLiteral("neu"), Qt::EditRole));
  EXPECT_EQ(ds_.State(), dsBrowse);
  EXPECT_EQ(ds_.FieldByName("Name").AsString(), "a");
  ASSERT_EQ(dialogs_.Log().size(), 1u);
  EXPECT_NE(dialogs_.Log()[0].find("Datensatz gesperrt"), std::string::npos) << dialogs_.Log()[0];
  // With the handler gone the same edit succeeds, which shows that the failed attempt left the
  // cell usable.
  ds_.BeforePost = nullptr;
  EXPECT_TRUE(model->setData(model->index(0, 0), QStringLiteral("neu"), Qt::EditRole));
  EXPECT_EQ(ds_.FieldByName("Name").AsString(), "neu");
}

// A text that only the field's handler gives (a calculated name) shows
// although the field holds nothing, and sorts as a value; the cell editor
// of a string column takes no more than the field's size.
TEST_F(GridFixture, HandlerTextsShowForEmptyFieldsAndEditorsKeepToTheFieldSize) {
  Fill({{nullptr, 1, kDay, true}, {"b", 2, kDay, false}});
  ds_.FieldByName("Name").OnGetText = [](TField& field, std::string& text, bool) {
    if (field.IsNull()) text = "ohne";
  };
  std::vector<GridColumn> columns = Columns();
  columns[0].editable = true;
  view_->SetColumns(columns);
  // Binds again once the handler and the editable column are in place, so the rows are read with
  // both in effect.
  view_->SetDataSource(&source_);
  EXPECT_EQ(Column(0), (std::vector<std::string>{"ohne", "b"}));
  view_->SortBy(0, Qt::AscendingOrder, false);
  // "ohne" sorts by its shown text, after "b". Treated as an empty value, the row would come
  // first, as NULL names do elsewhere.
  EXPECT_EQ(Column(0), (std::vector<std::string>{"b", "ohne"}));

  QTableView* table = view_->table();
  const QModelIndex cell = table->model()->index(0, 0);
  table->setCurrentIndex(cell);
  table->edit(cell);
  QLineEdit* editor = nullptr;
  // The open cell editor is a child of the viewport; the visibility check skips line edits that
  // are not in use.
  for (QLineEdit* line : table->viewport()->findChildren<QLineEdit*>()) {
    if (line->isVisible()) editor = line;
  }
  ASSERT_NE(editor, nullptr);
  // The limit is the size given to the Name field in the fixture's field definitions.
  EXPECT_EQ(editor->maxLength(), 30);
}

}  // namespace
}  // namespace plat::grid_view_test
