/*
 * Builds the watch list's SQL statement and picks the style of a grid cell, both purely from their
 * arguments. The statement grows in one condition string, end state first and folder second, while
 * flags record which parameters the text names. The style is put together from three independent
 * yes-or-no tests.
 */
#include "app/core/watcher_rules.h"

#include <cmath>

#include "app/core/folder_condition.h"

namespace hammerlook {

WatcherStatement WatcherFilterStatement(WatcherFilter filter, const FolderTreeModel& tree) {
  WatcherStatement out;
  std::string condition;
  switch (filter) {
    case WatcherFilter::All: break;
    case WatcherFilter::Active:
      AppendWhereOrAnd(condition);
      // The parentheses keep the OR together when a folder part follows with AND. The IS NULL test
      // is needed because a comparison with NULL is not true in SQL.
      condition += "(EndTime>:EndTime OR EndTime IS NULL)";
      break;
    case WatcherFilter::Expired:
      AppendWhereOrAnd(condition);
      condition += "(EndTime<=:EndTime OR EndTime IS NULL)";
      break;
    case WatcherFilter::ActiveAndNotRefreshed:
      AppendWhereOrAnd(condition);
      condition +=
          "(EndTime>:EndTime OR EndTime IS NULL OR DatRefresh<EndTime OR "
          "DatRefresh>:QueryTime OR DatRefresh IS NULL)";
      out.query_time_param = true;
      break;
  }
  out.end_time_param = filter != WatcherFilter::All;
  const std::string folder = FolderCondition(tree, tree.Selected(), "WatcherCatId");
  if (!folder.empty()) {
    AppendWhereOrAnd(condition);
    condition += folder;
  }
  out.sql = "SELECT * FROM Watcher" + condition;
  return out;
}

namespace {

// Whole milliseconds, so "exactly one day" is not lost to the rounding of
// two day fractions.
int64_t Milliseconds(plat::TDateTime days) { return std::llround(days * 86'400'000.0); }

}  // namespace

ResultStyle WatcherCellStyle(const WatcherStyleRow& row, plat::TDateTime now, bool is_buy_it_now_cell) {
  bool soon = false;
  // An infinite or NaN end time has no meaningful whole-millisecond value, so it is excluded
  // before rounding.
  if (row.end_time && std::isfinite(*row.end_time)) {
    const int64_t left = Milliseconds(*row.end_time) - Milliseconds(now);
    soon = left >= 0 && left <= 86'400'000;
  }
  const bool struck = is_buy_it_now_cell && row.bid_count && *row.bid_count > 0 && row.current_price &&
                      *row.current_price > 0;
  // The three tests are bits of the ResultStyle value, so its numbering must match: changed and
  // struck give 1 + 4 = 5, RecentItemStrikeOut.
  return static_cast<ResultStyle>((row.changed ? 1 : 0) | (soon ? 2 : 0) | (struck ? 4 : 0));
}

}  // namespace hammerlook
