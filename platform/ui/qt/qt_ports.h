// The Qt implementations of the UI ports, and the process set-up every Qt
// program of the system runs first (style, German locale and translation).
#pragma once

#include <QObject>
#include <QString>
#include <memory>

#include "platform/ui/clipboard.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/shell.h"
#include "platform/ui/ui.h"

class QApplication;
class QDialog;
class QMessageBox;
class QWidget;

namespace plat {

// Fusion with an orange accent palette, QLocale German, Qt's German
// catalogue ("Ja"/"Nein"). Returns false when the catalogue was not found.
bool SetUpQtApplication(QApplication& app);

// Every window is titled with the application title.
class QtDialogs final : public Dialogs {
 public:
  explicit QtDialogs(QString window_title);
  // The box Message runs, built but not shown: Message executes it modally,
  // the screenshot tool shows it without a modal loop.
  std::unique_ptr<QMessageBox> BuildMessageBox(MessageKind kind, const std::string& title,
                                               const std::string& text,
                                               MessageButtons buttons) const;
  // The task dialog, built but not shown; a link stores its answer in
  // `*result` (left as is on Cancel or Esc) and accepts the dialog.
  std::unique_ptr<QDialog> BuildTaskDialog(const TaskDialogOptions& options, int* result) const;
  MessageResult Message(MessageKind kind, const std::string& title, const std::string& text,
                        MessageButtons buttons) override;
  int CommandLinks(MessageKind kind, const std::string& title, const std::string& text,
                   const std::vector<std::string>& links) override;
  int TaskDialog(const TaskDialogOptions& options) override;
  std::optional<std::string> Input(const std::string& caption, const std::string& prompt,
                                   const std::string& value, int max_length) override;
  std::optional<std::string> ChooseFolder(const std::string& title,
                                          const std::string& start_folder) override;
  std::optional<TDateTime> InputDate(const std::string& title, const std::string& text,
                                     TDateTime initial) override;

 private:
  QString window_title_;
};

// Help pages lie in help_folder as "<context>.html".
class QtShell final : public Shell {
 public:
  explicit QtShell(std::string help_folder);
  void OpenUrl(const std::string& url) override;
  void OpenFile(const std::string& path) override;
  void OpenHelp(int context) override;
  std::string HelpPage(int context) const;

 private:
  std::string help_folder_;
};

class QtClipboard final : public Clipboard {
 public:
  void SetText(const std::string& text) override;
  std::string GetText() override;
  std::string GetHtml() override;
};

class QtUi final : public Ui {
 public:
  void Hourglass() override;
  void DefaultCursor() override;
  void PumpEvents() override;
  void Focus(const std::string& control_name) override;
};

// Converts "\r" to a line break for display.
QString DisplayText(const std::string& text);

}  // namespace plat
