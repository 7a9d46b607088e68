// TFrmSelectCat: the modal folder picker "Kategorie wählen", one window for
// both twins (TFrmSelectWatcherCat and TFrmSelectTemplatesCat). It shows a
// copy of the main tree, preselects the given folder, enables OK and "Neu"
// for the selected node, creates and renames folders in its own tree
// through the folder controller (which sets Modified), and keeps its
// placement in the settings file under the twin's section.
//
// QtFolderPicker runs it as the FolderPicker of a controller.
#pragma once

#include <QDialog>
#include <string>

#include "app/control/folder_controller.h"
#include "app/control/folder_picker.h"

class QPushButton;

namespace hammerlook {

class FolderTreeWidget;

class TFrmSelectCat final : public QDialog {
  Q_OBJECT

 public:
  TFrmSelectCat(FolderController& folders, const FolderTreeModel& tree, std::string ini_file,
                QWidget* parent = nullptr);
  ~TFrmSelectCat() override;

  // WatcherCatId / TemplatesCatId: the folder to preselect when shown.
  void SetCatId(const std::string& id) { cat_id_ = id; }
  bool Modified() const { return modified_; }
  const FolderTreeModel& Tree() const { return tree_; }
  FolderTreeWidget* TreeWidget() const { return tree_widget_; }
  QPushButton* BtnOK() const { return btn_ok_; }
  QPushButton* BtnCreate() const { return btn_create_; }
  void BtnCreateClick();

 protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;

 private:
  void TreeChange();

  FolderController& folders_;
  FolderTreeModel tree_;
  std::string ini_file_;
  std::string cat_id_;
  bool modified_ = false;
  FolderTreeWidget* tree_widget_ = nullptr;
  QPushButton* btn_ok_ = nullptr;
  QPushButton* btn_create_ = nullptr;
};

class QtFolderPicker final : public FolderPicker {
 public:
  QtFolderPicker(std::string ini_file, QWidget* parent) : ini_file_(std::move(ini_file)), parent_(parent) {}
  void SetController(FolderController* folders) { folders_ = folders; }
  void SetIniFile(std::string ini_file) { ini_file_ = std::move(ini_file); }
  FolderPickerResult Run(const FolderTreeModel& tree, const std::string& preselect) override;
  // Set while a picker is open (tests drive it).
  TFrmSelectCat* Open() const { return open_; }

 private:
  std::string ini_file_;
  QWidget* parent_;
  FolderController* folders_ = nullptr;
  TFrmSelectCat* open_ = nullptr;
};

}  // namespace hammerlook
