// Kellerwart's main window: the data folder, the backup advice, the
// protocol, the progress bar and eight buttons, each bound to one QAction
// (caption and hint). It only binds widgets to TQDKController; every action
// runs inside the central error display. A close request during an action
// waits until the action has ended.
#pragma once

#include <QWidget>
#include <array>
#include <memory>
#include <string>

#include "dbtool/control/main_controller.h"
#include "platform/ui/locale.h"

class QAction;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace kellerwart {

class TFrmQDKMain final : public QWidget, public MainView {
  Q_OBJECT

 public:
  TFrmQDKMain(ControllerPorts ports, std::string program_folder, QWidget* parent = nullptr);
  ~TFrmQDKMain() override;

  // The controller's start sequence, then the caption and the folder label.
  void FormCreate();
  // The exclusive check; false when the window must close.
  bool FormShow();

  TQDKController& controller() { return *controller_; }
  QAction* action(Action which) const { return actions_[Index(which)]; }
  QPushButton* button(Action which) const { return buttons_[Index(which)]; }
  QPlainTextEdit* protocol() const { return protocol_; }
  QProgressBar* progress() const { return progress_; }
  QLabel* path_label() const { return path_; }

  // MainView
  void ClearProtocol() override;
  void AddProtocolLine(const std::string& line) override;
  void SetProgressMaximum(int maximum) override;
  void SetProgress(int position) override;
  void SetActionsEnabled(bool enabled) override;
  void ShowArchive() override;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  static size_t Index(Action which) { return static_cast<size_t>(which); }
  void BuildLayout();
  void Trigger(Action which);

  ControllerPorts ports_;
  plat::GermanLocale locale_;
  std::unique_ptr<TQDKController> controller_;
  std::array<QAction*, kActionCount> actions_{};
  std::array<QPushButton*, kActionCount> buttons_{};
  QLabel* path_ = nullptr;
  QPlainTextEdit* protocol_ = nullptr;
  QProgressBar* progress_ = nullptr;
  bool close_pending_ = false;
};

}  // namespace kellerwart
