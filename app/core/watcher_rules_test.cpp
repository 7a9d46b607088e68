// The watch list's statements (4 filters x the kinds of folder node, the
// folder condition with quoting) and the style table of its cells.
#include "app/core/watcher_rules.h"

#include <gtest/gtest.h>

#include "app/core/folder_condition.h"
#include "app/core/folder_tree_sample.h"

namespace hammerlook::watcher_rules_test {
namespace {

// The quote in the folder id D'x lets the statement tests see it doubled in the SQL text.
FolderTreeModel Sample() { return SampleFolderTree("D'x"); }

// Crosses four filters with four folder nodes, sixteen statements in all. ends and filters are
// parallel arrays, so entry f of one must belong to entry f of the other.
TEST(WatcherFilterStatementTest, FiltersByFolderKinds) {
  const char* ends[] = {
      "",
      " WHERE (EndTime>:EndTime OR EndTime IS NULL)",
      " WHERE (EndTime<=:EndTime OR EndTime IS NULL)",
      " WHERE (EndTime>:EndTime OR EndTime IS NULL OR DatRefresh<EndTime OR DatRefresh>:QueryTime OR "
      "DatRefresh IS NULL)",
  };
  struct Folder {
    int node;
    const char* part;
  };
  // Node 0 adds no condition, node 5 matches rows without a folder, node 1 brings in its
  // subfolders, and node 4 has the id with the quote.
  const Folder folders[] = {
      {0, ""},
      {5, "((WatcherCatId IS NULL) OR (WatcherCatId = '-1'))"},
      {1, "WatcherCatId IN ('A','B','C')"},
      {4, "WatcherCatId IN ('D''x')"},
  };
  const WatcherFilter filters[] = {WatcherFilter::All, WatcherFilter::Active, WatcherFilter::Expired,
                                   WatcherFilter::ActiveAndNotRefreshed};
  for (size_t f = 0; f < 4; ++f) {
    for (const Folder& folder : folders) {
      FolderTreeModel tree = Sample();
      tree.Select(folder.node);
      const WatcherStatement s = WatcherFilterStatement(filters[f], tree);
      std::string want = std::string("SELECT * FROM Watcher") + ends[f];
      // The folder part is joined with AND behind an end-state part, but has to open the WHERE
      // itself when the filter is All.
      if (*folder.part) want += std::string(*ends[f] ? " AND " : " WHERE ") + folder.part;
      EXPECT_EQ(s.sql, want) << f << "/" << folder.node;
      EXPECT_EQ(s.end_time_param, f != 0);
      EXPECT_EQ(s.query_time_param, f == 3);
    }
  }
}

// Node -1 stands for no selection and gives no condition.
TEST(FolderConditionTest, NoSelectionAndOtherColumns) {
  FolderTreeModel tree = Sample();
  EXPECT_EQ(FolderCondition(tree, -1, "WatcherCatId"), "");
  EXPECT_EQ(FolderCondition(tree, 2, "X"), "X IN ('B','C')");
  std::string c;
  AppendWhereOrAnd(c);
  EXPECT_EQ(c, " WHERE ");
  // The choice depends only on whether the string is empty, so a second call adds AND even with no
  // condition between. Callers therefore append one after each call.
  AppendWhereOrAnd(c);
  EXPECT_EQ(c, " WHERE  AND ");
  std::string ids = "'A'";
  // The list starts with the folder's own id; the call appends the ids below it, each with a
  // leading comma.
  AppendChildFolderIds(ids, tree, 1);
  EXPECT_EQ(ids, "'A','B','C'");
}

// Covers all eight combinations of the changed, soon and struck bits, plus the edges of the
// one-day window.
TEST(WatcherCellStyleTest, StyleTable) {
  const plat::TDateTime now = 46000.5;
  // One second as a fraction of a day. It makes 1000 ms after rounding, so now + 1 + second leaves
  // 86,401,000 ms, just past the limit of 86,400,000.
  const double second = 1.0 / 86400;
  struct Case {
    bool changed;
    std::optional<plat::TDateTime> end;
    bool bids;
    bool bin_cell;
    ResultStyle want;
  };
  using S = ResultStyle;
  const Case cases[] = {
      {false, std::nullopt, false, false, S::Normal},
      {false, now, false, false, S::CountDown},            // Soon at exactly 0
      {false, now - second, false, false, S::Normal},      // ended: not red here
      {false, now + 1, false, false, S::CountDown},        // exactly one day
      {false, now + 1 + second, false, false, S::Normal},  // one day and a second
      {true, std::nullopt, false, false, S::RecentItem},
      {true, now + 0.5, false, false, S::RecentItemCountDown},
      {false, std::nullopt, true, true, S::StrikeOut},
      {false, std::nullopt, true, false, S::Normal},  // only the buy-it-now column
      {true, std::nullopt, true, true, S::RecentItemStrikeOut},
      {false, now + 0.5, true, true, S::CountDownStrikeOut},
      {true, now + 0.5, true, true, S::RecentItemCountDownStrikeOut},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    WatcherStyleRow row{c.changed, c.end, std::nullopt, std::nullopt};
    // Bids and price are set together here; otherwise both stay empty, as for a row with null
    // columns.
    if (c.bids) {
      row.bid_count = 2;
      row.current_price = 5.5;
    }
    EXPECT_EQ(WatcherCellStyle(row, now, c.bin_cell), c.want) << i;
  }
  // Bids without a current price, or a price without bids, strike nothing.
  EXPECT_EQ(WatcherCellStyle({false, std::nullopt, 3, std::nullopt}, now, true), S::Normal);
  // A bid count of 0 is present but not above zero, so the price of 4.0 alone does not strike the
  // cell.
  EXPECT_EQ(WatcherCellStyle({false, std::nullopt, 0, 4.0}, now, true), S::Normal);
}

}  // namespace
}  // namespace hammerlook::watcher_rules_test
