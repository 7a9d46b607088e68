// BackupService (TDM's backup): copies the settings file and the table files
// of the settings folder into a ZIP archive in the user's backup folder, at
// once (BackUpDataBase) or when the automatic backup is due (CheckBackUp).
//
// It reads the options at the moment of use and records the day of the last
// complete backup in Options::LastBackup. The archive is written whole or not
// at all (plat::zip::WriteZipArchive): a write that fails raises EZipError
// after the cursor is reset, leaves no file behind and LastBackup unchanged.
// The table files are read as they lie on disk, also while the database is
// open: every post of the program reaches the files before it returns.
// Main thread only.
#pragma once

#include <string>

#include "app/control/modules.h"
#include "app/core/options.h"
#include "platform/rtl/clock.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/ui.h"

namespace hammerlook {

inline constexpr const char* kBackupConfirmation = "Datensicherung durchführen?";
inline constexpr const char* kBackupFolderMissingTitle =
    "Fehlendes oder ungültiges Sicherungsverzeichnis";
inline constexpr const char* kBackupFolderMissingText =
    "Bitte stellen Sie unter Einstellungen/Datensicherung ein gültiges Verzeichnis ein.";
inline constexpr const char* kBackupDoneTitle = "Datensicherung abgeschlossen";
inline constexpr const char* kBackupDoneFormat = "Die Datenbank wurde nach %s gesichert.";
inline constexpr const char* kBackupIncompleteTitle = "Fehler bei der Datensicherung!";
inline constexpr const char* kBackupIncompleteText =
    "Es konnten nicht alle Dateien gesichert werden.";

struct BackupContext {
  Options& options;
  // The settings file's full path; its folder holds the tables. Read at
  // each backup, so it may be set after the service is made.
  const std::string& settings_file;
  plat::Dialogs& dialogs;
  plat::Ui& ui;
  plat::Clock& clock;
};

class BackupService final : public BackupModule {
 public:
  explicit BackupService(BackupContext context) : context_(context) {}

  // Nothing unless automatic backup is on, "Watcher.dat" exists and the
  // frequency makes it due; asks first when confirmation is on.
  void CheckBackUp() override;
  // One archive now; a missing or non-folder backup path gets its message.
  void BackUpDataBase() override;

 private:
  std::string SettingsFolder() const;
  // Writes the archive; returns the number of entries it holds.
  size_t WriteArchive(const std::string& archive);
  void ReportResult(size_t entries, const std::string& archive, plat::TDateTime now);

  BackupContext context_;
};

}  // namespace hammerlook
