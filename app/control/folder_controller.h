// FolderController: the folder trees of the templates and of the watch list
// without widgets, one class for both twins. The twin table (FolderTwin)
// names what differs: the folder table, the rows whose folder a deletion
// clears, the grid whose rows can be dropped, the delete question and the
// picker's preselection.
//
// Every operation changes its folder row at once (there is no separate
// save) and looks the row up first, so a node without a row ("Alle",
// "Ohne Kategorie", a folder another program deleted) changes nothing in
// the database. Each operation checks its own refusals again, so a drop
// the drag-over would have refused changes nothing. A deletion is the only
// way a folder row goes: filling, copying or rebuilding a tree never
// touches the database.
//
// Engine errors propagate after the edit of the row was cancelled; the
// tree is then read again from the table, so it shows what is stored.
//
// Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/control/folder_picker.h"
#include "app/control/search_form_model.h"
#include "app/data/dm_database.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/ui.h"

namespace hammerlook {

enum class FolderSide { Templates, Watcher };

struct FolderTwin {
  FolderSide side;
  const char* tree_name;         // the main window's tree
  const char* rows_view;         // the grid whose rows can be dropped on the tree
  const char* row_folder_field;  // the rows' folder column
  const char* delete_text;       // the question, "%s" the folder's name
  const char* picker_section;    // the picker's placement in the settings file
  bool preselect_any_node;       // the picker may preselect "Alle" and "Ohne Kategorie"
};
const FolderTwin& TwinOf(FolderSide side);

inline constexpr int kFolderNameLength = 50;
inline constexpr const char* kNewFolderName = "unbenannt";

// The picker's buttons for its selected node: OK on any node but "Alle",
// "Neu" on any but "Ohne Kategorie".
struct PickerButtons {
  bool ok = false;
  bool create = false;
};
PickerButtons PickerButtonsFor(const FolderTreeModel& tree);
// The picker's selection when it shows: the matching nodes (folder nodes
// only on the watch side), else "Alle", expanded.
void PickerPreselect(FolderSide side, FolderTreeModel& tree, const std::string& folder_id);

// MnuSubSaveWatcherPopup: the captions of the save drop-down's folder
// entries and whether the default folder can be used.
struct SaveWatcherMenu {
  std::string current_cat;   // ActSaveResultCurrentCat
  bool vorgabe_enabled = false;
  std::string vorgabe;       // ActSaveResultVorgabe
};

struct FolderControllerPorts {
  plat::Dialogs& dialogs;
  plat::Ui& ui;
  FolderPicker& picker;
};

class FolderController {
 public:
  FolderController(FolderSide side, FolderControllerPorts ports, FolderTreeModel& main_tree, TDMDB& db);

  const FolderTwin& Twin() const { return twin_; }
  FolderTreeModel& MainTree() { return tree_; }

  // ---- the main tree's actions -------------------------------------------------
  // Adds "unbenannt" under the selected folder (under "Alle" when
  // "Ohne Kategorie" is selected), selects it and starts its editing.
  void ActAddCatExecute();
  // Starts the in-place editing of the selected folder.
  void ActRenameCatExecute();
  // Asks, then deletes the selected folder with its subfolders; their rows
  // lose their folder.
  void ActDeleteCatExecute();

  // ---- on any tree of this side (the main tree or a picker's copy) ----------
  // Returns the new node's index.
  int AddFolder(FolderTreeModel& tree);
  // Only a folder (level above 0), and not while dragging.
  static bool CanEdit(const FolderTreeModel& tree, int index, bool dragging);
  // The folder's new name, cut to 50 characters; false when it has no row.
  bool RenameFolder(FolderTreeModel& tree, int index, const std::string& text);

  // ---- drag and drop on the main tree ------------------------------------------
  bool CanDropFolder(int dragged, int target) const;
  bool DropFolder(int dragged, int target);
  // `view`: the grid the rows come from.
  bool CanDropRows(const std::string& view, int target) const;
  // Moves the rows with these ids that the list still holds into the
  // target's folder ("-1" for "Ohne Kategorie"); returns how many moved.
  int DropRows(const std::string& view, int target, const std::vector<std::string>& ids);

  // ---- chooser ---------------------------------------------------------------------
  // ChooseWatcherCat: runs the picker on a copy of the main tree; `folder_id`
  // is preselected and becomes the chosen folder on OK. When the picker
  // created or renamed folders the main tree is read again from the table,
  // keeping its selection after a cancel. Returns whether the user chose.
  bool ChooseCat(std::string& folder_id);
  // SelectWatcherCatNode: the first folder node (never "Alle" or
  // "Ohne Kategorie") whose id matches without regard to case; a new
  // selection runs the change handler.
  bool SelectCatNode(const std::string& id);

  // ---- the watch side's save menu and the search form's default folder -------
  // Reads the selected node and the current results row.
  SaveWatcherMenu MnuSubSaveWatcherPopup() const;
  // The "..." button of EdtWatcherCat: the chooser on the field's folder;
  // the form is marked changed in every case.
  void EdtWatcherCatPropertiesButtonClick(SearchFormModel& form);

  // ---- hooks set by the window ----------------------------------------------------
  std::function<void()> OnTreeChanged;        // refill the tree widget
  std::function<void()> OnSelectionChanged;   // TreeWatcherCatChange / TreeTemplatesCatChange
  std::function<void(int index)> StartEditing;  // in-place editing of a node
  std::function<void()> OnRowsMoved;          // rows dropped onto the tree

 private:
  nimbra::TNIMBRAQuery& Folders() const;
  nimbra::TNIMBRAQuery& ClearFolderQuery() const;
  plat::TDataSet& Rows() const;
  bool LocateFolder(const std::string& id) const;
  void DeleteFolderRow(const std::string& id);
  void ReloadTree(const std::string& keep_selected);
  void Fire(const std::function<void()>& hook) {
    if (hook) hook();
  }

  const FolderTwin& twin_;
  FolderControllerPorts ports_;
  FolderTreeModel& tree_;
  TDMDB& db_;
};

}  // namespace hammerlook
