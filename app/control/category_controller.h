// CategoryController: the category dialog without widgets. It owns the
// dialog's lazy tree (category_tree_model.h) over the category table
// QryCategories and runs the two-call download of the table with the
// Trading call GetCategories.
//
// The download (Refresh) asks "Aktualisierung starten?", aborts a busy
// Trading call (the refresh shares the component), disables the controls
// and asks the marketplace for the time of its last category change only.
// When that time is later than CategoryUpdateTime, a second call with the
// DetailLevel "ReturnAll" brings the whole table; otherwise the download
// ends with "Aktualisierung nicht notwendig". The full reply's actual
// category list (never its stated CategoryCount) replaces every row; an
// empty list keeps the table. Only a reply that brought categories sets
// CategoriesRefreshed and advances CategoryUpdateTime, so a failed second
// call leaves the next try free to download again. Errors re-enable the
// controls; TDMeBay has shown the message (nothing for an abort). The table
// and the time change only on success.
//
// Main thread only; the calls run on the Trading component's worker and
// complete through the dispatcher. The controller must outlive its running
// call or be destroyed first: destruction aborts it silently.
#pragma once

#include <functional>
#include <string>

#include "app/control/category_tree_model.h"
#include "app/core/database_module.h"
#include "app/data/dm_database.h"
#include "app/data/dm_ebay.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/ui.h"

namespace hammerlook {

struct CategoryControllerPorts {
  plat::Dialogs& dialogs;
  plat::Ui& ui;
};

class CategoryController {
 public:
  CategoryController(CategoryControllerPorts ports, TDMeBay& ebay, TDMDB& db, CategoryCacheState& state);
  ~CategoryController();
  CategoryController(const CategoryController&) = delete;
  CategoryController& operator=(const CategoryController&) = delete;

  CategoryTreeModel& Tree() { return tree_; }
  // FillTree: the tree rebuilt from the table, collapsed, "Alle" expanded.
  void FillTree();
  // BtnRefreshCategoriesClick.
  void Refresh();
  // Whether the controls are enabled (no call runs).
  bool ControlsEnabled() const { return enabled_; }
  bool Downloading() const { return !enabled_; }

  // ---- hooks set by the dialog -------------------------------------------------
  std::function<void()> BeforeTreeFill;
  std::function<void()> AfterTreeFill;
  std::function<void()> OnControlsChanged;

 private:
  void EnableControls(bool enabled);
  void StartCall(bool return_all);
  void OnGetCategoriesSuccess();
  void OnGetCategoriesError();
  void FirstReply();
  void FullReply();
  static void Fire(const std::function<void()>& hook) {
    if (hook) hook();
  }

  CategoryControllerPorts ports_;
  TDMeBay& ebay_;
  TDMDB& db_;
  CategoryCacheState& state_;
  CategoryTreeModel tree_;
  bool enabled_ = true;
  bool FIsFirstSuccess = false;
  plat::TDateTime pending_update_time_ = 0;
};

// The reply's UpdateTime as local time; nullopt when absent or unreadable.
std::optional<plat::TDateTime> CategoryUpdateTimeOf(const market::trading::TeBayT_GetCategoriesResponseType& reply);
// The reply's categories in order: its actual list, whatever CategoryCount states.
std::vector<CategoryRecord> CategoryRecordsOf(const market::trading::TeBayT_GetCategoriesResponseType& reply);

}  // namespace hammerlook
