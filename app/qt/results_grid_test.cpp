// ViewResults' columns on the grid, offscreen, over the results table's
// real fields.
#include <QTableView>

#include "app/qt/results_grid_fixture.h"

namespace hammerlook {
namespace {

class ResultsGridTest : public ResultsGridFixture {
 protected:
  ResultsGridTest() { grid_.resize(1000, 400); }
  // Only the three fields the grouping test needs are filled; the others stay unset.
  void Add(const char* id, const char* category, plat::TDateTime end) {
    results_.Append();
    results_.FieldByName("ItemId").SetAsString(id);
    results_.FieldByName("Category").SetAsString(category);
    results_.FieldByName("EndTime").SetAsDateTime(end);
    results_.Post();
  }
};

TEST_F(ResultsGridTest, ColumnsShownAtStartAndTheChooserOffersOnlyTheHiddenOnesItMay) {
  ASSERT_EQ(grid_.ColumnCount(), 38);
  grid_.SetDataSource(&source_);
  QTableView* table = grid_.table();
  for (const char* shown : {"Picture", "ItemId", "Title", "CalcCountDown", "Gesamt", "Category", "EndTime",
                            "CategoryPath", "ShopName"}) {
    EXPECT_FALSE(table->isColumnHidden(Column(shown))) << shown;
  }
  grid_.SetColumnChooserShown(true);
  const std::vector<std::string> offered = grid_.ColumnChooserCaptions();
  EXPECT_EQ(offered.size(), 22u);
  EXPECT_NE(std::find(offered.begin(), offered.end(), "Land"), offered.end());
  // These two are hidden and also missing from the chooser, so the user has no way to show them.
  for (const char* never : {"ShopURL", "Plattform"}) {
    EXPECT_TRUE(table->isColumnHidden(Column(never)));
    EXPECT_EQ(std::find(offered.begin(), offered.end(), never), offered.end()) << never;
  }
  grid_.SetColumnChooserShown(false);
}

TEST_F(ResultsGridTest, GroupingByCategoryCountsAndEndTimeGoesByDay) {
  const plat::TDateTime day = plat::EncodeDate(2026, 12, 14);
  // The first two rows fall on the same day at different times and the third on the next day, so
  // grouping by the full time would give three groups instead of two.
  Add("1", "Uhren", day + 0.2);
  Add("2", "Möbel", day + 0.9);
  Add("3", "Uhren", day + 1.5);
  grid_.SetDataSource(&source_);
  ASSERT_TRUE(grid_.GroupBy(Column("Category")));
  std::vector<std::string> groups;
  for (int r = 0; r < grid_.ShownRowCount(); ++r) {
    if (grid_.IsGroupRow(r)) groups.push_back(grid_.GroupRowText(r));
  }
  const std::string caption = results_.FieldByName("Category").DisplayLabel();
  // Groups are sorted by their text, not by the order of adding: "Uhren" came first but stands
  // second, with its two rows counted.
  EXPECT_EQ(groups, (std::vector<std::string>{caption + ": Möbel (1)", caption + ": Uhren (2)"}));
  // The first grouping has to go, or its group rows would add to the five expected below.
  grid_.Ungroup(Column("Category"));
  ASSERT_TRUE(grid_.GroupBy(Column("EndTime")));
  EXPECT_EQ(grid_.ShownRowCount(), 5);  // two days, three rows
  // The countdown column refuses to be grouped, and GroupBy reports that by returning false.
  EXPECT_FALSE(grid_.GroupBy(Column("CalcCountDown")));
}

}  // namespace
}  // namespace hammerlook
