// TFrmSelectCategory: the dialog "Kategorie auswählen". A read-only tree of
// the category table (built lazily through CategoryItemModel), "OK" (the
// default, enabled only with a node selected), "Abbrechen" and
// "Aktualisieren", which downloads the table again through the
// CategoryController. While a download runs, the controls are disabled, a
// busy bar shows, and neither Esc nor the window's close button closes the
// dialog. The placement is kept in the settings file's section
// [FrmSelectCategory]: read when the dialog is made, written when it closes.
//
// The main window makes it on first use and keeps it, with its tree,
// expansion and selection, for the rest of the run.
#pragma once

#include <QDialog>
#include <cstdint>
#include <string>

#include "app/control/category_controller.h"
#include "app/core/vlm_globals.h"

class QProgressBar;
class QPushButton;
class QTreeView;

namespace hammerlook {

class CategoryItemModel;

struct SelectCategoryPlacement {
  std::string ini_file_name;
  Rect limits;  // the screens' work areas
};

class TFrmSelectCategory final : public QDialog {
  Q_OBJECT

 public:
  TFrmSelectCategory(CategoryController& controller, SelectCategoryPlacement placement, QWidget* parent = nullptr);
  ~TFrmSelectCategory() override;

  // The id of the selected node (0 for "Alle" or none).
  int32_t CategoryId() const;
  // Selects the first built node carrying the id; otherwise the selection stays.
  void SetCategoryId(int32_t id);
  std::string CategoryName() const;
  void FillTree();
  void LoadPlacement();
  void SavePlacement();

  QTreeView* tree() const { return tree_; }
  QPushButton* okButton() const { return ok_; }
  QPushButton* cancelButton() const { return cancel_; }
  QPushButton* refreshButton() const { return refresh_; }
  QProgressBar* busyBar() const { return busy_; }

  void done(int result) override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void EnableControls();
  void SelectNode(int node);

  CategoryController& controller_;
  SelectCategoryPlacement placement_;
  CategoryItemModel* model_ = nullptr;
  QTreeView* tree_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* refresh_ = nullptr;
  QProgressBar* busy_ = nullptr;
};

}  // namespace hammerlook
