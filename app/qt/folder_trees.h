// FolderTrees: the two folder trees of the main window (TreeTemplatesCat
// and TreeWatcherCat) bound to one folder controller each, with their
// pickers. It runs the six folder actions, edits in place, takes the drops
// of folders and of grid rows, and reports a new selection to the page of
// its twin.
#pragma once

#include <QObject>
#include <functional>
#include <memory>

#include "app/control/app_lifecycle.h"
#include "app/control/folder_controller.h"
#include "app/qt/frm_select_cat.h"

namespace hammerlook {

class FolderTreeWidget;

class FolderTrees final : public QObject {
  Q_OBJECT

 public:
  FolderTrees(AppLifecycle& app, QWidget* window);
  ~FolderTrees() override;

  // The template picker, handed to the templates page before it attaches.
  QtFolderPicker& TemplatesPicker() { return templates_picker_; }
  // After the start sequence.
  void Attach(FolderTreeWidget& templates_tree, FolderTreeWidget& watcher_tree);
  // The folder actions; false for an action it does not handle.
  bool OnAction(ActionId id);
  FolderController* Watcher() { return watcher_.get(); }
  FolderController* Templates() { return templates_.get(); }
  QtFolderPicker& WatcherPicker() { return watcher_picker_; }

  // A new selection in a tree (the frame's model already follows it).
  std::function<void()> OnTemplatesChange, OnWatcherChange;
  // Rows were dropped onto a tree: the list is read again.
  std::function<void()> OnTemplateRowsMoved, OnWatcherRowsMoved;

 private:
  void Bind(FolderController& folders, FolderTreeWidget& tree, std::function<void()>& on_change,
            std::function<void()>& on_rows_moved);

  AppLifecycle& app_;
  QtFolderPicker templates_picker_, watcher_picker_;
  std::unique_ptr<FolderController> templates_, watcher_;
};

}  // namespace hammerlook
