/*
 * Packs the settings file and the table files beside it into one ZIP archive and judges the result
 * by its entry count. CheckBackUp decides whether an automatic backup is wanted and then takes the
 * same path as a manual one: check the folder, write, report. The last backup day in the shared
 * options moves only after a complete archive, and the next due check reads it.
 */
#include "app/control/backup_service.h"

#include <cstdio>
#include <filesystem>

#include "app/core/backup_rules.h"
#include "platform/zip/zip_file_writer.h"

namespace hammerlook {
namespace {

// The error_code overload turns an unreadable path into false instead of an exception; a folder of
// that name does not count.
bool IsFile(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

std::string FileNameOf(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

}  // namespace

// parent_path drops the slash, so it is put back: "/a/x.ini" gives "/a/".
std::string BackupService::SettingsFolder() const {
  return std::filesystem::path(context_.settings_file).parent_path().string() + "/";
}

void BackupService::CheckBackUp() {
  const Options& options = context_.options;
  if (!options.ChkBackup || !IsFile(SettingsFolder() + "Watcher.dat")) return;
  if (!BackupDue(options.Frequency, context_.clock.NowLocal(), options.LastBackup)) return;
  // Asked last, so the user is not bothered when nothing is due. Any answer but Yes declines.
  if (options.ChkConfirmBackup &&
      context_.dialogs.Message(plat::MessageKind::Confirmation, kBackupConfirmation, "",
                               plat::MessageButtons::YesNo) != plat::MessageResult::Yes) {
    return;
  }
  BackUpDataBase();
}

void BackupService::BackUpDataBase() {
  const std::string& folder = context_.options.EdtBackup;
  std::error_code ec;
  if (folder.empty() || !std::filesystem::is_directory(folder, ec)) {
    context_.dialogs.Message(plat::MessageKind::Error, kBackupFolderMissingTitle,
                             kBackupFolderMissingText, plat::MessageButtons::Ok);
    return;
  }
  // One clock reading serves both the archive name and LastBackup, so they agree even when writing
  // runs past midnight.
  const plat::TDateTime now = context_.clock.NowLocal();
  const std::string archive = BackupArchiveName(folder, now);
  size_t entries = 0;
  {
    // The wait cursor covers the writing, not the message that follows.
    plat::HourglassGuard hourglass(context_.ui);
    entries = WriteArchive(archive);
  }
  ReportResult(entries, archive, now);
}

size_t BackupService::WriteArchive(const std::string& archive) {
  const std::string folder = SettingsFolder();
  std::vector<plat::zip::ZipFileEntry> entries;
  for (const std::string& name : BackupCandidateFiles(FileNameOf(context_.settings_file))) {
    // Missing files are skipped here and show up later as a count that is too low.
    if (IsFile(folder + name)) entries.push_back({name, folder + name});
  }
  plat::zip::WriteZipArchive(archive, entries);
  // Counted from the finished archive, not from the list handed to the writer.
  return plat::zip::CountZipEntries(archive);
}

void BackupService::ReportResult(size_t entries, const std::string& archive, plat::TDateTime now) {
  // The incomplete archive is kept, but LastBackup stays, so this attempt does not postpone the
  // next automatic backup.
  if (entries != kCompleteBackupEntryCount) {
    context_.dialogs.Message(plat::MessageKind::Error, kBackupIncompleteTitle,
                             kBackupIncompleteText, plat::MessageButtons::Ok);
    return;
  }
  context_.options.LastBackup = DateOf(now);
  if (!context_.options.ChkInfoAfterBackup) return;
  std::string text(kBackupDoneFormat);
  // Replaces the two characters of "%s"; a format without it would make replace throw.
  text.replace(text.find("%s"), 2, archive);
  context_.dialogs.Message(plat::MessageKind::Information, kBackupDoneTitle, text,
                           plat::MessageButtons::Ok);
}

}  // namespace hammerlook
