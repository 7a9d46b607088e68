// TFrmInfo: the settings and about dialog. It binds its controls to the
// InfoController's Options live: there is no cancel, OK and the close
// button just close.
#pragma once

#include <QDialog>

#include "app/control/info_controller.h"

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QRadioButton;
class QSpinBox;
class QTabWidget;

namespace hammerlook {

class TFrmInfo final : public QDialog {
  Q_OBJECT

 public:
  TFrmInfo(InfoController& info, QWidget* parent = nullptr);

  // Loads the controls from the Options (after the settings were read).
  void LoadFromOptions();
  QTabWidget* pageControl() const { return pages_; }
  // The page "Allgemein" with the focus in the street field, for the next
  // show.
  void ShowAddressPage();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QWidget* BuildInfoPage();
  QWidget* BuildOptionsPage();
  QWidget* BuildBackupPage();
  void ChkBackupClick();

  InfoController& info_;
  QTabWidget* pages_ = nullptr;
  QCheckBox* chk_auto_update_ = nullptr;
  QLineEdit *street_ = nullptr, *plz_ = nullptr, *country_ = nullptr;
  QSpinBox* font_size_ = nullptr;
  QRadioButton *touch_[2] = {}, *ribbon_[2] = {};
  QLineEdit* backup_folder_ = nullptr;
  QCheckBox *chk_backup_ = nullptr, *chk_confirm_ = nullptr, *chk_info_after_ = nullptr;
  QGroupBox *grp_frequency_ = nullptr, *grp_event_ = nullptr;
  QRadioButton *weekly_ = nullptr, *daily_ = nullptr, *always_ = nullptr;
  QRadioButton *at_start_ = nullptr, *at_end_ = nullptr;
};

}  // namespace hammerlook
