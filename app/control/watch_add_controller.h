// WatchAddController: articles into the watch list. Saving the selected
// search results (four actions that differ in the target folder), adding
// one article by its item number or link, and adding every article linked
// from an e-mail copied to the clipboard.
//
// The target row of a listing: the watch query's row with its item number,
// else the table's (ItemIdExistsInWatcher), else a new row, so an article
// watched in a folder the view does not show is updated, never added twice.
// A row is posted whole or not at all: a failed post cancels the row's edit,
// its description is stored only once the row stands, and the error is
// shown once. Saving runs in the busy state, pumps window messages at the
// start and after every tenth row, and stops at FCancel before each row; a
// close request meanwhile only sets FCancel (the window closes after the
// loop, AfterSave). The two add actions run without the busy state.
//
// Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/control/main_controller.h"
#include "app/data/dm_database.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/ui.h"

namespace hammerlook {

enum class SaveResultAction { ToWatcher, Vorgabe, CurrentCat, SelectCat };

struct WatchAddPorts {
  plat::Dialogs& dialogs;
  plat::Ui& ui;
  plat::Clipboard& clipboard;
};

class WatchAddController {
 public:
  WatchAddController(WatchAddPorts ports, MainController& frame, TDMDB& db);

  // `item_ids`: the ItemId of the results grid's selected rows in selection
  // order (the focused row when none is selected).
  void ActSaveResultToWatcherExecute(SaveResultAction action, const std::vector<std::string>& item_ids);
  void ActAddByItemIdExecute();
  void ActAddByMailExecute();

  // True while the saving loop runs.
  bool Saving() const { return saving_; }

  // TFrmMain.ChooseWatcherCat: the folder picker; `folder_id` in is the
  // folder to preselect, out the chosen one. False when cancelled.
  std::function<bool(std::string& folder_id)> ChooseWatcherCat;
  // After rows were added or saved (the watch grid reloads).
  std::function<void()> OnWatcherChanged;
  // After the saving loop, on every way out.
  std::function<void()> AfterSave;

 private:
  void SaveRow(SaveResultAction action, const std::string& item_id, const std::string& folder_id);
  plat::TDataSet& TargetRow(const std::string& item_id);
  void AddItem(const std::string& item_id, const std::string& folder_id);
  bool Watched(const std::string& item_id);
  void Fire(const std::function<void()>& hook) {
    if (hook) hook();
  }

  WatchAddPorts ports_;
  MainController& frame_;
  TDMDB& db_;
  bool saving_ = false;
};

}  // namespace hammerlook
