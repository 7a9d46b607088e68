/*
 * Connects the two folder trees of the main window to a FolderController each and turns gestures
 * in a tree into controller calls. Attach builds both controllers from the app's database, gives
 * each picker its controller, and Bind then fills the hooks on both sides: the tree reports
 * selection, renaming and drops, the controller asks for refilling and editing. Until Attach has
 * succeeded there are no controllers, and OnAction declines every id.
 */
#include "app/qt/folder_trees.h"

#include <charconv>
#include <string>

#include "app/data/dm_database.h"
#include "app/qt/folder_tree_widget.h"
#include "app/qt/qt_guard.h"

namespace hammerlook {
namespace {

// A dragged folder's node index; -1 for anything else.
int NodeKey(const plat::GridRowDrag& drag) {
  // The whole key has to be a number: "12" gives 12, while "12a" stops before the end and gives
  // -1, as do an empty key and a drag with two keys.
  if (drag.keys.size() != 1) return -1;
  int index = -1;
  const std::string& key = drag.keys[0];
  const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), index);
  return error == std::errc() && end == key.data() + key.size() ? index : -1;
}

}  // namespace

FolderTrees::FolderTrees(AppLifecycle& app, QWidget* window)
    : app_(app), templates_picker_(app.IniFileName(), window), watcher_picker_(app.IniFileName(), window) {}

// The controllers are declared after the pickers and so are destroyed before them; clearing the
// pointers first keeps a picker from holding a dead controller.
FolderTrees::~FolderTrees() {
  templates_picker_.SetController(nullptr);
  watcher_picker_.SetController(nullptr);
}

void FolderTrees::Attach(FolderTreeWidget& templates_tree, FolderTreeWidget& watcher_tree) {
  auto* db = dynamic_cast<TDMDB*>(app_.database());
  if (db == nullptr) return;
  // The settings file is known only after the start sequence.
  templates_picker_.SetIniFile(app_.IniFileName());
  watcher_picker_.SetIniFile(app_.IniFileName());
  const AppPorts& ports = app_.ports();
  templates_ = std::make_unique<FolderController>(
      FolderSide::Templates, FolderControllerPorts{ports.dialogs, ports.ui, templates_picker_},
      app_.frame().TemplatesTree(), *db);
  watcher_ = std::make_unique<FolderController>(FolderSide::Watcher,
                                                FolderControllerPorts{ports.dialogs, ports.ui, watcher_picker_},
                                                app_.frame().WatcherTree(), *db);
  templates_picker_.SetController(templates_.get());
  watcher_picker_.SetController(watcher_.get());
  Bind(*templates_, templates_tree, OnTemplatesChange, OnTemplateRowsMoved);
  Bind(*watcher_, watcher_tree, OnWatcherChange, OnWatcherRowsMoved);
}

// The two std::function members are taken by reference and looked up at each call, so the window
// may assign them after Attach.
void FolderTrees::Bind(FolderController& folders, FolderTreeWidget& tree, std::function<void()>& on_change,
                       std::function<void()>& on_rows_moved) {
  FolderTreeWidget* widget = &tree;
  FolderController* controller = &folders;
  // The frame hears of a new selection before the page does, whether the tree or the controller
  // reports it.
  auto changed = [this, &on_change] {
    app_.frame().TreeSelectionChanged();
    if (on_change) on_change();
  };
  folders.OnTreeChanged = [widget] { widget->Fill(); };
  folders.OnSelectionChanged = changed;
  folders.StartEditing = [widget](int index) { widget->StartEditing(index); };
  folders.OnRowsMoved = [&on_rows_moved] {
    if (on_rows_moved) on_rows_moved();
  };
  tree.OnSelectionChanged = changed;
  tree.OnRenamed = [controller](int index, const std::string& text) {
    controller->RenameFolder(controller->MainTree(), index, text);
  };
  tree.SetFolderDragEnabled(true);
  const std::string tree_name = folders.Twin().tree_name;
  tree.CanDrop = [controller, tree_name](const plat::GridRowDrag& drag, int target) {
    // A drag that carries this tree's own name is one of its folders; any other name is taken as
    // the grid view the rows come from.
    if (drag.view_name == tree_name) {
      return controller->CanDropFolder(NodeKey(drag), target);
    }
    return controller->CanDropRows(drag.view_name, target);
  };
  tree.Drop = [controller, tree_name](const plat::GridRowDrag& drag, int target) {
    if (drag.view_name == tree_name) {
      controller->DropFolder(NodeKey(drag), target);
    } else {
      controller->DropRows(drag.view_name, target, drag.keys);
    }
  };
}

bool FolderTrees::OnAction(ActionId id) {
  if (!templates_ || !watcher_) return false;
  switch (id) {
    case ActionId::ActAddTemplatesCat: templates_->ActAddCatExecute(); return true;
    case ActionId::ActRenameTemplatesCat: templates_->ActRenameCatExecute(); return true;
    case ActionId::ActDeleteTemplatesCat: templates_->ActDeleteCatExecute(); return true;
    case ActionId::ActAddWatcherCat: watcher_->ActAddCatExecute(); return true;
    case ActionId::ActRenameWatcherCat: watcher_->ActRenameCatExecute(); return true;
    case ActionId::ActDeleteWatcherCat: watcher_->ActDeleteCatExecute(); return true;
    default: return false;
  }
}

}  // namespace hammerlook
