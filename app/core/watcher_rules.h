// The pure rules of the watch list: the statement its four end-state
// filters and the selected folder give, and the style of a watch-grid cell.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/core/folder_tree_model.h"
#include "app/core/result_rules.h"
#include "platform/rtl/datetime.h"

namespace hammerlook {

// The radio group of the four filter actions.
enum class WatcherFilter { All, Active, Expired, ActiveAndNotRefreshed };

// "SELECT * FROM Watcher" with the end-state part first, then the folder
// part of the tree's selected node. The statement names :EndTime unless
// the filter is All, and :QueryTime for ActiveAndNotRefreshed; both are
// "now".
struct WatcherStatement {
  std::string sql;
  bool end_time_param = false;
  bool query_time_param = false;
};
WatcherStatement WatcherFilterStatement(WatcherFilter filter, const FolderTreeModel& tree);

// The values a watch row's style depends on; nullopt is an empty column.
// `changed`: the row's ItemId is among the articles whose bids or price the
// last refresh run changed.
struct WatcherStyleRow {
  bool changed = false;
  std::optional<plat::TDateTime> end_time;
  std::optional<int32_t> bid_count;
  std::optional<double> current_price;
};

// Changed gives the light yellow background; Soon (0 <= EndTime - now <= 1
// day, so an ended row is not red) the red text; the buy-it-now cell of a
// row with bids and a current price is struck out.
ResultStyle WatcherCellStyle(const WatcherStyleRow& row, plat::TDateTime now, bool is_buy_it_now_cell);

}  // namespace hammerlook
