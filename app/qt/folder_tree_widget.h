// FolderTreeWidget: a folder tree (templates or watch list, in the main
// window or a picker) shown over a FolderTreeModel. It follows the model's
// nodes and selection, edits a folder's name in place (at most 50
// characters, only below level 0 and never while dragging; only when asked
// through StartEditing, so F2 runs once, through the window's action),
// drags a folder after 5 pixels of movement, and takes drops of folders
// and grid rows (grid_row_drag.h) from this process only, asking its hooks
// whether a drop is welcome and what it does.
#pragma once

#include <QPoint>
#include <QTreeWidget>
#include <functional>
#include <string>

#include "app/core/folder_tree_model.h"
#include "platform/ui/grid_row_drag.h"

namespace hammerlook {

class FolderTreeWidget final : public QTreeWidget {
  Q_OBJECT

 public:
  FolderTreeWidget(FolderTreeModel& model, const std::string& name, QWidget* parent = nullptr);

  FolderTreeModel& Model() { return *model_; }
  // Rebuilds the items from the model, selection and expansion included.
  void Fill();
  void StartEditing(int index);
  bool Dragging() const { return dragging_; }
  // The node index of an item (-1 for none).
  static int IndexOf(const QTreeWidgetItem* item);
  QTreeWidgetItem* ItemOf(int index) const;

  // The model already follows the new selection.
  std::function<void()> OnSelectionChanged;
  // The new text of an edited node.
  std::function<void(int index, const std::string& text)> OnRenamed;
  // Drops; unset: the tree takes none. A folder of this tree travels with
  // the tree's name as view name and its node index as the one key.
  std::function<bool(const plat::GridRowDrag& drag, int target)> CanDrop;
  std::function<void(const plat::GridRowDrag& drag, int target)> Drop;
  void SetFolderDragEnabled(bool enabled) { folder_drag_ = enabled; }

  // The payload of a drag event, when it is ours and from this process.
  static std::optional<plat::GridRowDrag> OwnDrag(const QMimeData* data);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void StartFolderDrag();
  int TargetAt(const QPoint& pos) const;
  bool Welcome(const QMimeData* data, const QPoint& pos, plat::GridRowDrag& drag, int& target) const;

  FolderTreeModel* model_;
  std::string name_;
  bool filling_ = false;
  bool dragging_ = false;
  bool folder_drag_ = false;
  int press_index_ = -1;
  QPoint press_pos_;
};

}  // namespace hammerlook
