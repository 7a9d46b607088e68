// InfoController: the settings dialog without widgets. It owns the Options
// the dialog edits live (there is no cancel) and runs the dialog's buttons.
#pragma once

#include <functional>
#include <string>

#include "app/core/options.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/shell.h"

namespace hammerlook {

enum class InfoPage { Info = 0, Options = 1, Backup = 2 };

inline constexpr const char* kSelectBackupFolderHint = "Sicherungsverzeichnis wählen";

class InfoController {
 public:
  InfoController(plat::Dialogs& dialogs, plat::Shell& shell, std::string product_version);

  Options& options() { return options_; }
  const Options& options() const { return options_; }
  const std::string& ProductVersion() const { return product_version_; }
  std::string VersionLabel() const;  // "Version 8.40"

  // ChkBackupClick: the frequency and time groups and the two check boxes
  // below "Daten automatisch sichern" are enabled exactly when it is ticked.
  bool BackupDetailsEnabled() const { return options_.ChkBackup; }
  // ActSelectBackupFolderExecute; true when a folder was chosen.
  bool SelectBackupFolder();
  // BtnBackupClick: write the settings, then back up.
  std::function<void()> WriteSettings;
  std::function<void()> BackUpDataBase;
  void BackupNow();

  std::string MailLink() const;
  void OpenMail();
  void OpenHomepage();
  // BtnHelp opens 25; F1 opens the page's context.
  void Help();
  void HelpForPage(InfoPage page);

 private:
  plat::Dialogs& dialogs_;
  plat::Shell& shell_;
  std::string product_version_;
  Options options_;
};

}  // namespace hammerlook
