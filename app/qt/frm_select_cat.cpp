/*
 * Runs a modal folder picker on its own copy of a folder tree and reports back what was chosen and
 * changed. QtFolderPicker::Run builds the dialog, sets the folder to preselect before exec() shows
 * it, and reads the results before the dialog goes out of scope. Creating and renaming go through
 * the shared FolderController but are applied to the copy, which Run returns to its caller.
 */
#include "app/qt/frm_select_cat.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "app/core/vlm_ini_file.h"
#include "app/qt/folder_tree_widget.h"
#include "app/qt/qt_guard.h"

namespace hammerlook {

TFrmSelectCat::TFrmSelectCat(FolderController& folders, const FolderTreeModel& tree, std::string ini_file,
                             QWidget* parent)
    : QDialog(parent), folders_(folders), tree_(tree), ini_file_(std::move(ini_file)) {
  setObjectName(QString::fromUtf8(folders.Twin().side == FolderSide::Watcher ? "FrmSelectWatcherCat"
                                                                              : "FrmSelectTemplatesCat"));
  setWindowTitle(QStringLiteral("Kategorie wählen"));
  setMinimumSize(200, 300);
  resize(360, 420);
  tree_widget_ = new FolderTreeWidget(tree_, "Tree");
  btn_ok_ = new QPushButton(QStringLiteral("OK"));
  btn_ok_->setObjectName(QStringLiteral("BtnOK"));
  btn_ok_->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("Abbrechen"));
  cancel->setObjectName(QStringLiteral("BtnCancel"));
  btn_create_ = new QPushButton(QStringLiteral("Neu"));
  btn_create_->setObjectName(QStringLiteral("BtnCreate"));
  btn_create_->setToolTip(QStringLiteral("Neue Kategorie erstellen"));
  auto* buttons = new QVBoxLayout;
  buttons->addWidget(btn_ok_);
  buttons->addWidget(cancel);
  buttons->addWidget(btn_create_);
  buttons->addStretch(1);
  auto* layout = new QHBoxLayout(this);
  layout->addWidget(tree_widget_, 1);
  layout->addLayout(buttons);
  connect(btn_ok_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(btn_create_, &QPushButton::clicked, this, [this] { Guarded([this] { BtnCreateClick(); }); });
  tree_widget_->OnSelectionChanged = [this] { TreeChange(); };
  tree_widget_->OnRenamed = [this](int index, const std::string& text) {
    // A rename that the controller reports as failed leaves the modified flag as it was.
    if (folders_.RenameFolder(tree_, index, text)) modified_ = true;
  };
  // FormCreate: the stored placement.
  const TvlmIniFile ini(ini_file_);
  const QRect screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                         : QRect(0, 0, 1920, 1080);
  // QRect::right() and bottom() name the last pixel inside, so 1 is added to get the outer edge: a
  // screen 1920 wide from 0 has right() 1919 and passes 1920.
  const Placement p = RestoreFormPlacement(ini, folders.Twin().picker_section, {x(), y(), width(), height()},
                                           {screen.left(), screen.top(), screen.right() + 1, screen.bottom() + 1},
                                           true);
  // At 0,0 no move is made, which leaves the placing of the dialog to Qt.
  if (p.left || p.top) move(p.left, p.top);
  resize(std::max(p.width, 200), std::max(p.height, 300));
}

TFrmSelectCat::~TFrmSelectCat() = default;

// The order matters: the preselection changes the tree model, the widget is then filled from it,
// and the buttons are set for the node now selected.
void TFrmSelectCat::showEvent(QShowEvent* event) {
  PickerPreselect(folders_.Twin().side, tree_, cat_id_);
  tree_widget_->Fill();
  TreeChange();
  QDialog::showEvent(event);
}

void TFrmSelectCat::TreeChange() {
  const PickerButtons buttons = PickerButtonsFor(tree_);
  btn_ok_->setEnabled(buttons.ok);
  btn_create_->setEnabled(buttons.create);
}

// A negative index means no folder was added, and nothing changes. Otherwise the widget is
// refilled before editing starts, since the new node needs a row to edit. The name typed there
// comes back through OnRenamed.
void TFrmSelectCat::BtnCreateClick() {
  tree_widget_->setFocus();
  const int index = folders_.AddFolder(tree_);
  if (index < 0) return;
  modified_ = true;
  tree_.Select(index);
  tree_widget_->Fill();
  TreeChange();
  tree_widget_->StartEditing(index);
}

// Accepting and rejecting both end here, so the placement is saved either way. QDialog::done stays
// outside the guarded part.
void TFrmSelectCat::done(int result) {
  Guarded([this] {
    TvlmIniFile ini(ini_file_);
    SaveFormPlacement(ini, folders_.Twin().picker_section, {pos().x(), pos().y(), width(), height()});
    ini.UpdateFile();
  });
  QDialog::done(result);
}

// Without a controller the answer is "not ok" with the tree unchanged. After a cancel the tree and
// the modified flag are still filled in: creating a folder and then pressing "Abbrechen" gives ok
// false but modified true.
FolderPickerResult QtFolderPicker::Run(const FolderTreeModel& tree, const std::string& preselect) {
  FolderPickerResult result{.ok = false, .selected_id = {}, .modified = false, .tree = tree};
  if (folders_ == nullptr) return result;
  TFrmSelectCat dialog(*folders_, tree, ini_file_, parent_);
  dialog.SetCatId(preselect);
  open_ = &dialog;
  const int answer = dialog.exec();
  open_ = nullptr;
  result.ok = answer == QDialog::Accepted;
  result.selected_id = dialog.Tree().SelectedId();
  result.modified = dialog.Modified();
  result.tree = dialog.Tree();
  return result;
}

}  // namespace hammerlook
