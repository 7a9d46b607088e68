// RefreshController: the watch-list refresh. One Trading GetItem call per
// article, chained on the main thread: the action collects the item numbers
// of the chosen rows, the first call starts, and each completion (success
// or error) starts the next until the list is empty or the user cancels.
// The target is the dataset of the active lower page: QryWatcher, or
// QryResults on the results tab; the templates tab refreshes nothing.
//
// Safety of the user's rows: a row is edited and posted only inside the
// success handler, from a reply that was read completely; a failed call
// (network, HTTP, XML, marketplace error) never touches a row. A reply
// whose row is gone (deleted or filtered out meanwhile) is dropped. A write
// that fails (engine error, locked record) cancels the row's edit, shows
// the error once and lets the chain go on. No transaction spans the run:
// every post that returned is in the table files.
//
// At most one call is in flight; the next starts only from a completion.
// Completions arrive through the Dispatcher on the main thread. Main
// thread only.
#pragma once

#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/control/category_names.h"
#include "app/control/get_item_mapping.h"
#include "app/control/main_controller.h"
#include "app/data/dm_database.h"
#include "app/data/dm_ebay.h"
#include "platform/rtl/clock.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/lockable_view.h"

namespace hammerlook {

enum class RefreshAction { Watcher, Marked, Results, All, ToRefresh };

struct RefreshPorts {
  plat::Dialogs& dialogs;
  plat::Clock& clock;
};

class RefreshController {
 public:
  RefreshController(RefreshPorts ports, MainController& frame, TDMeBay& ebay, TDMDB& db);
  ~RefreshController();
  RefreshController(const RefreshController&) = delete;
  RefreshController& operator=(const RefreshController&) = delete;

  // `selected`: the bookmarks of the refreshed grid's selected rows in row
  // order (the focused row when none is selected); read by every action
  // but All and ToRefresh.
  void ActRefreshAuctionsWatcherExecute(RefreshAction action, const std::vector<plat::TBookmark>& selected);
  void StartRefreshNextItem();
  void OnGetItemSuccess();
  void FinishOrContinueRefresh();
  void ActCancelRefreshExecute();
  void HandleEbayError(market::TeBay& sender);

  // The grids of the results and of the watch list: a reply is written
  // under its grid's update lock, so that the grid shows the written row
  // and neither its focus nor its chosen rows follow the cursor's trip.
  void SetViews(plat::LockableView* results, plat::LockableView* watcher) {
    results_view_ = results;
    watcher_view_ = watcher;
  }

  bool Running() const { return running_; }
  // Item numbers of watch-list rows whose bids rose or whose current price
  // changed in the last run (sorted, each once).
  const std::set<std::string>& ItemsWithImportantDataChanged() const { return FItemsWithImportantDataChanged; }
  const std::deque<std::string>& ItemsToRefresh() const { return FItemsToRefresh; }

  // Hooks: the item number on the detail page, and showing a listing there.
  std::function<std::string()> CurrentDetailItemId;
  std::function<void(const TAuction&)> ShowArticleDetails;
  // After each written row and at the end of a run (the grid repaints its marks).
  std::function<void()> OnRowsChanged;

 private:
  bool TargetIsWatcher() const { return target_ == &db_.QryWatcher; }
  void CollectItems(RefreshAction action, const std::vector<plat::TBookmark>& selected);
  void CollectRow(RefreshAction action);
  void WriteReply(const GetItemReplyItem& item);
  void WriteReplyHere(const GetItemReplyItem& item, const std::string& id);
  void ShowAgainWhenOnDisplay(const std::string& item_id);
  void Fire(const std::function<void()>& hook) {
    if (hook) hook();
  }

  RefreshPorts ports_;
  MainController& frame_;
  TDMeBay& ebay_;
  TDMDB& db_;
  plat::TDataSet* target_ = nullptr;  // FQryToRefresh
  plat::LockableView* results_view_ = nullptr;
  plat::LockableView* watcher_view_ = nullptr;
  std::deque<std::string> FItemsToRefresh;
  std::set<std::string> FItemsWithImportantDataChanged;
  bool running_ = false;
  int started_ = 0;  // the progress position: calls started in this run
  int total_ = 0;
  CategoryNames categories_;
};

}  // namespace hammerlook
