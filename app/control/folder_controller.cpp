/*
 * Keeps a folder tree and its database table in step, for the watch list or for the templates,
 * depending on the twin picked in the constructor. LocateFolder puts the shared folder query on a
 * row, and the Edit, Delete or field read that follows works on that current row, so nothing may
 * move the query in between. The table is written first and the tree model is changed after it, so
 * a failed write does not show up in the tree as if it had been stored. Hooks fire last, when tree
 * and selection already have their new state.
 */
#include "app/control/folder_controller.h"

#include <algorithm>

#include "app/control/search_item_mapping.h"
#include "app/data/controls_disabled.h"
#include "platform/rtl/text_compare.h"

namespace hammerlook {
namespace {

// The folder field name serves twice: as the parameter of the clearing query in DeleteFolderRow
// and as the column DropRows writes. Query and row list must therefore go on using the same name.
constexpr FolderTwin kWatcherTwin{
    FolderSide::Watcher, "TreeWatcherCat", "ViewWatcher", "WatcherCatId",
    "Soll die Kategorie \"%s\" wirklich gelöscht werden?\r\rArtikel aus dieser Kategorie finden Sie "
    "anschließend unter \"Ohne Kategorie\".",
    "FrmSelectWatcherCat", false};
constexpr FolderTwin kTemplatesTwin{
    FolderSide::Templates, "TreeTemplatesCat", "ViewTemplates", "TemplatesCatId",
    "Soll die Kategorie \"%s\" wirklich gelöscht werden?\r\rSuchvorlagen aus dieser Kategorie finden Sie "
    "anschließend unter \"Ohne Kategorie\".",
    "FrmSelectTemplatesCat", true};

using plat::SameText;

// The text must contain "%s"; without it find returns npos and replace throws std::out_of_range.
// Just the first "%s" is replaced, so a folder name that itself contains "%s" is shown as it is.
std::string WithName(const char* text, const std::string& name) {
  std::string out = text;
  out.replace(out.find("%s"), 2, name);
  return out;
}

// Posts the row being edited; on failure cancels it and passes the error on.
template <class Change>
void EditAndPost(plat::TDataSet& ds, Change change) {
  // The caller has already called Edit or Append. The change runs inside the try as well, so a
  // failed field assignment ends the edit just as a failed Post does.
  try {
    change();
    ds.Post();
  } catch (...) {
    ds.Cancel();
    throw;
  }
}

}  // namespace

const FolderTwin& TwinOf(FolderSide side) { return side == FolderSide::Watcher ? kWatcherTwin : kTemplatesTwin; }

PickerButtons PickerButtonsFor(const FolderTreeModel& tree) {
  const FolderTreeModel::Node* node = tree.SelectedNode();
  if (node == nullptr) return {};
  // "Alle" is recognised by its index 0, "Ohne Kategorie" by its id "-1".
  return {tree.Selected() != 0, node->item.ID != "-1"};
}

void PickerPreselect(FolderSide side, FolderTreeModel& tree, const std::string& folder_id) {
  // Drops the selection the tree came with, so that a negative Selected() further down means that
  // no node matched.
  tree.Select(-1);
  if (!folder_id.empty()) {
    const bool any = TwinOf(side).preselect_any_node;
    // With six nodes the watch side searches indexes 1 to 4 and the templates side 0 to 5. For an
    // empty tree last lies below first and the loop does not run.
    const int first = any ? 0 : 1, last = any ? tree.Count() - 1 : tree.Count() - 2;
    for (int i = first; i <= last; ++i) {
      if (SameText(tree.Nodes()[static_cast<size_t>(i)].item.ID, folder_id)) {
        tree.Select(i);
        break;
      }
    }
  }
  if (tree.Selected() < 0 && tree.Count() > 0) {
    tree.Select(0);
    tree.Expand(0);
  }
}

FolderController::FolderController(FolderSide side, FolderControllerPorts ports, FolderTreeModel& main_tree, TDMDB& db)
    : twin_(TwinOf(side)), ports_(ports), tree_(main_tree), db_(db) {}

nimbra::TNIMBRAQuery& FolderController::Folders() const {
  return twin_.side == FolderSide::Watcher ? db_.QryWatcherCat : db_.QryTemplatesCat;
}

nimbra::TNIMBRAQuery& FolderController::ClearFolderQuery() const {
  return twin_.side == FolderSide::Watcher ? db_.QryWatcherDeleteWatcherCatId : db_.QryTemplatesDeleteTemplatesCatId;
}

// One operand is cast to the base class so that both branches yield a TDataSet reference.
plat::TDataSet& FolderController::Rows() const {
  return twin_.side == FolderSide::Watcher ? static_cast<plat::TDataSet&>(db_.QryWatcher) : db_.QryTemplates;
}

// On success the folder query stays on the found row, which the callers then edit, delete or read.
// The method is const, yet it moves that shared position.
bool FolderController::LocateFolder(const std::string& id) const {
  nimbra::TNIMBRAQuery& folders = Folders();
  if (id.empty() || id == "-1" || !folders.Active()) return false;
  return folders.Locate("Id", plat::Variant(id), plat::loCaseInsensitive);
}

// ---- the main tree's actions ---------------------------------------------------------

void FolderController::ActAddCatExecute() {
  const int index = AddFolder(tree_);
  if (index < 0) return;
  // The selection is set before the hooks run because they may read it. Editing starts last, after
  // the widget had its chance to take in the new node.
  tree_.Select(index);
  Fire(OnTreeChanged);
  Fire(OnSelectionChanged);
  if (StartEditing) StartEditing(index);
}

void FolderController::ActRenameCatExecute() {
  if (CanEdit(tree_, tree_.Selected(), false) && StartEditing) StartEditing(tree_.Selected());
}

void FolderController::ActDeleteCatExecute() {
  const int node = tree_.Selected();
  if (!CanEdit(tree_, node, false)) return;
  const std::string name = tree_.Nodes()[static_cast<size_t>(node)].item.Txt;
  if (ports_.dialogs.Message(plat::MessageKind::Confirmation, "Kategorie löschen?", WithName(twin_.delete_text, name),
                             plat::MessageButtons::YesNo) != plat::MessageResult::Yes) {
    return;
  }
  plat::HourglassGuard hourglass(ports_.ui);
  // Children before their parent: the subtree in reverse display order.
  std::vector<std::string> ids = tree_.DescendantIds(node);
  std::reverse(ids.begin(), ids.end());
  // For Autos over Busse over Cabrios the ids run C, B, A. If the loop stops halfway, the folders
  // still stored keep a parent that exists.
  ids.push_back(tree_.Nodes()[static_cast<size_t>(node)].item.ID);
  try {
    for (const std::string& id : ids) DeleteFolderRow(id);
  } catch (...) {
    ReloadTree(tree_.Nodes()[static_cast<size_t>(node)].item.ID);
    throw;
  }
  // The parent is read before Remove, since the node's index means nothing afterwards. A parent
  // stands ahead of its subtree in display order, so its own index stays valid.
  const int parent = tree_.Parent(node);
  tree_.Remove(node);
  if (tree_.Selected() < 0) tree_.Select(parent);
  Fire(OnTreeChanged);
  Fire(OnSelectionChanged);
}

// TreeWatcherCatDeletion for one folder: its rows lose the folder, then
// the folder's row goes.
void FolderController::DeleteFolderRow(const std::string& id) {
  // The rows are released first: if the second step fails, an empty folder remains instead of rows
  // that point to a missing one. A folder row that is already gone is no error.
  nimbra::TNIMBRAQuery& clear = ClearFolderQuery();
  clear.ParamByName(twin_.row_folder_field).SetAsString(id);
  clear.ExecSQL();
  if (LocateFolder(id)) Folders().Delete();
}

void FolderController::ReloadTree(const std::string& keep_selected) {
  if (twin_.side == FolderSide::Watcher) {
    db_.FillTreeWatcherCat(tree_);
  } else {
    db_.FillTreeTemplatesCat(tree_);
  }
  // The selection is restored by id because indexes can shift in the refill. The selection hook is
  // left to the caller; ChooseCat fires it itself.
  tree_.SelectById(keep_selected);
  Fire(OnTreeChanged);
}

// ---- on any tree -----------------------------------------------------------------------

int FolderController::AddFolder(FolderTreeModel& tree) {
  // With nothing selected, -1 becomes 0 and the folder goes to the top level.
  int parent = std::max(tree.Selected(), 0);
  if (tree.Count() == 0) return -1;
  // "Ohne Kategorie" cannot hold subfolders, so "Alle" becomes the parent.
  if (tree.Nodes()[static_cast<size_t>(parent)].item.ID == "-1") parent = 0;
  nimbra::TNIMBRAQuery& folders = Folders();
  TFolderItem item{"", tree.Nodes()[static_cast<size_t>(parent)].item.ID, kNewFolderName};
  folders.Append();
  EditAndPost(folders, [&] {
    // The Id is taken from the appended row, so the node and the stored folder share it.
    item.ID = folders.FieldByName("Id").AsString();
    folders.FieldByName("ParentId").SetAsString(item.ParentId);
    folders.FieldByName("Txt").SetAsString(item.Txt);
  });
  // Reached only after a successful Post. No hook fires here, as the tree may be a picker's copy;
  // ActAddCatExecute fires them for the main tree.
  return tree.AddChild(parent, item);
}

bool FolderController::CanEdit(const FolderTreeModel& tree, int index, bool dragging) {
  const FolderTreeModel::Node* node = tree.At(index);
  // Both "Alle" and "Ohne Kategorie" have level 0, so the level test excludes them together.
  return node != nullptr && node->level > 0 && !dragging;
}

bool FolderController::RenameFolder(FolderTreeModel& tree, int index, const std::string& text) {
  const FolderTreeModel::Node* node = tree.At(index);
  if (node == nullptr || !LocateFolder(node->item.ID)) return false;
  const std::string name = CutToSize(text, kFolderNameLength);
  nimbra::TNIMBRAQuery& folders = Folders();
  folders.Edit();
  EditAndPost(folders, [&] { folders.FieldByName("Txt").SetAsString(name); });
  // The tree gets the cut name, the same text that was stored.
  tree.SetText(index, name);
  // The hook belongs to the main tree's widget. Changes made in a picker's copy reach the main
  // tree through the reload in ChooseCat.
  if (&tree == &tree_) Fire(OnTreeChanged);
  return true;
}

// ---- drag and drop ---------------------------------------------------------------------

bool FolderController::CanDropFolder(int dragged, int target) const {
  // The last node is "Ohne Kategorie" and takes no folders. The ancestor test prevents cycles,
  // such as Autos dropped on its own descendant Cabrios. Index 0 is allowed and makes the folder
  // top level.
  return CanEdit(tree_, dragged, false) && tree_.At(target) != nullptr && target != tree_.Count() - 1 &&
         !tree_.IsNodeOrAncestorOf(dragged, target);
}

bool FolderController::DropFolder(int dragged, int target) {
  if (!CanDropFolder(dragged, target)) return false;
  // Both ids are copied now, because the move below can change what stands at these indexes.
  const std::string id = tree_.Nodes()[static_cast<size_t>(dragged)].item.ID;
  const std::string parent_id = tree_.Nodes()[static_cast<size_t>(target)].item.ID;
  if (!LocateFolder(id)) return false;
  nimbra::TNIMBRAQuery& folders = Folders();
  folders.Edit();
  EditAndPost(folders, [&] { folders.FieldByName("ParentId").SetAsString(parent_id); });
  tree_.MoveToLastChild(dragged, target);
  // The dragged index may be stale after the move, so the node is found again by its id.
  for (int i = 0; i < tree_.Count(); ++i) {
    if (tree_.Nodes()[static_cast<size_t>(i)].item.ID == id) tree_.SetParentId(i, parent_id);
  }
  Fire(OnTreeChanged);
  return true;
}

bool FolderController::CanDropRows(const std::string& view, int target) const {
  return view == twin_.rows_view && tree_.At(target) != nullptr && target != 0;
}

int FolderController::DropRows(const std::string& view, int target, const std::vector<std::string>& ids) {
  if (!CanDropRows(view, target)) return 0;
  plat::TDataSet& rows = Rows();
  if (!rows.Active()) return 0;
  const std::string folder = tree_.Nodes()[static_cast<size_t>(target)].item.ID;
  int moved = 0;
  {
    // The inner block ends this guard before OnRowsMoved fires.
    ControlsDisabled quiet(rows);
    for (const std::string& id : ids) {
      if (!rows.Locate("Id", plat::Variant(id), {})) continue;  // gone meanwhile
      rows.Edit();
      EditAndPost(rows, [&] { rows.FieldByName(twin_.row_folder_field).SetAsString(folder); });
      ++moved;
    }
  }
  Fire(OnRowsMoved);
  return moved;
}

// ---- chooser -------------------------------------------------------------------------------

bool FolderController::ChooseCat(std::string& folder_id) {
  const std::string remembered = tree_.SelectedId();
  const FolderPickerResult result = ports_.picker.Run(tree_, folder_id);
  // Folders made or renamed in the picker are already stored, so the reload happens after a cancel
  // too.
  if (result.modified) {
    ReloadTree(remembered);
    if (!result.ok) Fire(OnSelectionChanged);
  }
  if (!result.ok) return false;
  folder_id = result.selected_id;
  // SelectCatNode does not find "-1". After a reload the selection hook is then fired here
  // instead.
  if (!SelectCatNode(folder_id) && result.modified) Fire(OnSelectionChanged);
  return true;
}

SaveWatcherMenu FolderController::MnuSubSaveWatcherPopup() const {
  SaveWatcherMenu menu;
  const FolderTreeModel::Node* node = tree_.SelectedNode();
  menu.current_cat = "Aktuelle Kategorie (" +
                     (node == nullptr || tree_.Selected() == 0 ? std::string("Ohne Kategorie") : node->item.Txt) + ")";
  std::string folder;
  plat::TDataSet& results = db_.QryResults;
  if (results.Active() && !results.IsEmpty() && !results.FieldByName("WatcherCatId").IsNull()) {
    folder = results.FieldByName("WatcherCatId").AsString();
  }
  // Depends on the results row alone: an id whose folder no longer exists still enables the entry,
  // but the caption stays without a name.
  menu.vorgabe_enabled = !folder.empty() && folder != "-1";
  menu.vorgabe = "Vorgabekategorie";
  if (menu.vorgabe_enabled && LocateFolder(folder)) {
    menu.vorgabe = "Vorgabekategorie (" + Folders().FieldByName("Txt").AsString() + ")";
  }
  return menu;
}

void FolderController::EdtWatcherCatPropertiesButtonClick(SearchFormModel& form) {
  // A field without text counts as empty, whatever id it holds.
  std::string folder = form.WatcherCat().Txt.empty() ? "" : form.WatcherCat().ID;
  if (!ChooseCat(folder)) {
    form.SetWatcherCat(form.WatcherCat());  // marks the form changed
    return;
  }
  // Stays empty when the choice has no row, as with "-1", and so clears the field. Otherwise the
  // id comes from the table, so "d" is stored as "D".
  TWatcherItem item;
  if (LocateFolder(folder)) {
    item.ID = Folders().FieldByName("Id").AsString();
    item.Txt = Folders().FieldByName("Txt").AsString();
  }
  form.SetWatcherCat(item);
}

bool FolderController::SelectCatNode(const std::string& id) {
  // The bounds leave out the first node, "Alle", and the last, "Ohne Kategorie". With six nodes,
  // indexes 1 to 4 are searched.
  for (int i = 1; i <= tree_.Count() - 2; ++i) {
    if (!SameText(tree_.Nodes()[static_cast<size_t>(i)].item.ID, id)) continue;
    // Choosing the node that is already selected counts as found but fires no hook.
    if (tree_.Selected() != i) {
      tree_.Select(i);
      Fire(OnTreeChanged);
      Fire(OnSelectionChanged);
    }
    return true;
  }
  return false;
}

}  // namespace hammerlook
