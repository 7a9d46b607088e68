// WatcherViewController: the watch list's grid without widgets. It rebuilds
// QryWatcher from the selected folder and the active end-state filter,
// turns clicks, keys and double clicks into the detail page and the
// article page, reports the focused row to the frame, edits a row's note
// and deletes watched articles (their descriptions go with them through the
// data module's before-delete handler).
//
// The detail page, the article page and the refresh's change marks belong
// to other controllers; this one reaches them through hooks. Engine errors
// propagate after an open edit was cancelled.
//
// Main thread only.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/control/main_controller.h"
#include "app/core/watcher_rules.h"
#include "app/data/dm_database.h"
#include "platform/rtl/clock.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/shell.h"
#include "platform/ui/ui.h"

namespace hammerlook {

struct WatcherViewPorts {
  plat::Dialogs& dialogs;
  plat::Ui& ui;
  plat::Shell& shell;
  plat::Clock& clock;
};

inline constexpr int kBemerkLength = 75;

// The action of a filter, and back.
ActionId FilterAction(WatcherFilter filter);
std::optional<WatcherFilter> FilterOfAction(ActionId id);

class WatcherViewController {
 public:
  WatcherViewController(WatcherViewPorts ports, MainController& frame, TDMDB& db);

  // ---- the list ----------------------------------------------------------------------
  // The end-state filter whose action is pressed (the stored one at start).
  WatcherFilter Filter() const;
  // ActFilterWatcherAllExecute for the four filter actions.
  void ActFilterWatcherExecute(WatcherFilter filter);
  // Posts an open edit, then reopens QryWatcher on the statement of the
  // filter and the selected folder, at its first row.
  void ApplyWatcherFilter();
  // TreeWatcherCatChange: the actions, then the list.
  void TreeWatcherCatChange();

  // ---- the grid's events ---------------------------------------------------------------
  // A click (not on the filter row), Enter or Space: the focused row's page,
  // unless that listing is already shown.
  void CellClick(bool on_filter_row);
  // Character 13 or 32 as a click; 10 (Ctrl+Enter) opens "Description.html".
  void KeyPress(char key);
  void CellDblClick();
  // The focused row changed: its Seller and ShopURL go to the frame.
  void FocusedRecordChanged(bool has_row);
  // A click on ShopURL: opened only when it is an http or https address.
  void ShopUrlClick();

  // ---- actions -------------------------------------------------------------------------
  void ActEditBemerkExecute();
  // `selected`: the bookmarks of the selected rows (none: nothing goes).
  void ActDeleteWatcherExecute(const std::vector<plat::TBookmark>& selected);

  // The style of a cell from the row's values.
  ResultStyle CellStyle(WatcherStyleRow row, const std::string& item_id, bool is_buy_it_now_cell) const;

  // ---- hooks ----------------------------------------------------------------------------
  std::function<void()> ShowWatcherDetails;              // the current row's page
  std::function<std::string()> CurrentDetailItemId;      // FCurrentAuctionDetail's ItemId
  std::function<void()> OpenAuction;                     // ActOpenAuctionExecute
  std::function<const std::set<std::string>*()> ChangedItems;  // FItemsWithImportantDataChanged
  std::function<void()> OnListChanged;                   // reopened or rows removed
  std::function<void()> FocusFirstRow;                   // the grid's top row, in the order shown

 private:
  void ShowUnlessShown();
  std::string Current(const char* field) const;
  void Fire(const std::function<void()>& hook) {
    if (hook) hook();
  }

  WatcherViewPorts ports_;
  MainController& frame_;
  TDMDB& db_;
};

}  // namespace hammerlook
