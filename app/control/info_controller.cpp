/*
 * Turns the settings dialog's commands into calls on the dialogs and shell passed in, with a
 * chosen folder going straight into the live options and BackupNow handing over to two replaceable
 * callbacks.
 */
#include "app/control/info_controller.h"

#include "app/core/maker.h"

namespace hammerlook {

// Keeps references to both, so dialogs and shell must outlive the controller.
InfoController::InfoController(plat::Dialogs& dialogs, plat::Shell& shell,
                               std::string product_version)
    : dialogs_(dialogs), shell_(shell), product_version_(std::move(product_version)) {}

std::string InfoController::VersionLabel() const { return "Version " + product_version_; }

bool InfoController::SelectBackupFolder() {
  auto folder = dialogs_.ChooseFolder(kSelectBackupFolderHint, options_.EdtBackup);
  if (!folder) return false;
  options_.EdtBackup = *folder;
  return true;
}

void InfoController::BackupNow() {
  // Settings go first so that the backup runs after they are written; a callback left unset is
  // skipped.
  if (WriteSettings) WriteSettings();
  if (BackUpDataBase) BackUpDataBase();
}

std::string InfoController::MailLink() const {
  std::string link = std::string("mailto:") + kSupportMail + "?subject=" + kProductLabel + " " +
                     product_version_;
  std::string out;
  // Blanks become %20 and other characters pass unchanged, so "Hammerlook 8.40" ends as
  // Hammerlook%208.40.
  for (char c : link) out += c == ' ' ? std::string("%20") : std::string(1, c);
  return out;
}

void InfoController::OpenMail() { shell_.OpenUrl(MailLink()); }

void InfoController::OpenHomepage() { shell_.OpenUrl(kHomepageUrl); }

void InfoController::Help() { shell_.OpenHelp(kHelpInfo); }

void InfoController::HelpForPage(InfoPage page) {
  switch (page) {
    case InfoPage::Options: shell_.OpenHelp(kHelpOptions); break;
    case InfoPage::Backup: shell_.OpenHelp(kHelpBackup); break;
    default: shell_.OpenHelp(kHelpInfo); break;
  }
}

}  // namespace hammerlook
