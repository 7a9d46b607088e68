// The speed of a manual backup: the settings file and the table files beside
// it, zipped by BackupService into a folder, in megabytes of source files
// per second. bench/hammerlook_backup prints it for a database it fills;
// bench/hammerlook_db can call it on the database it has made.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "app/control/backup_service.h"
#include "app/core/backup_rules.h"
#include "platform/zip/zip_archive.h"

namespace bench {

struct BackupRate {
  double source_megabytes = 0;
  double seconds = 0;
  double archive_megabytes = 0;
  uint64_t entries = 0;
  double MegabytesPerSecond() const { return seconds > 0 ? source_megabytes / seconds : 0; }
};

namespace detail {

// Answers every message with OK and records nothing: a backup with the
// info message off shows none unless it is incomplete.
class SilentDialogs final : public plat::Dialogs {
 public:
  plat::MessageResult Message(plat::MessageKind, const std::string& title, const std::string&,
                              plat::MessageButtons) override {
    last_message = title;
    return plat::MessageResult::Ok;
  }
  int CommandLinks(plat::MessageKind, const std::string&, const std::string&,
                   const std::vector<std::string>&) override {
    return plat::kCommandLinkEscape;
  }
  std::optional<std::string> Input(const std::string&, const std::string&, const std::string&, int) override {
    return std::nullopt;
  }
  std::optional<std::string> ChooseFolder(const std::string&, const std::string&) override { return std::nullopt; }
  std::string last_message;
};

class NoUi final : public plat::Ui {
 public:
  void Hourglass() override {}
  void DefaultCursor() override {}
  void PumpEvents() override {}
  void Focus(const std::string&) override {}
};

inline double Megabytes(uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

}  // namespace detail

// One backup of the database beside settings_file into target_folder, an
// empty folder. The source size counts the files the backup takes.
inline BackupRate MeasureBackup(const std::string& settings_file, const std::string& target_folder) {
  namespace fs = std::filesystem;
  const std::string folder = fs::path(settings_file).parent_path().string() + "/";
  BackupRate rate;
  for (const std::string& name :
       hammerlook::BackupCandidateFiles(fs::path(settings_file).filename().string())) {
    std::error_code ec;
    if (fs::is_regular_file(folder + name, ec)) rate.source_megabytes += detail::Megabytes(fs::file_size(folder + name));
  }
  hammerlook::Options options;
  options.EdtBackup = target_folder;
  options.ChkInfoAfterBackup = false;
  detail::SilentDialogs dialogs;
  detail::NoUi ui;
  hammerlook::BackupService service({options, settings_file, dialogs, ui, plat::ProcessClock()});
  const auto start = std::chrono::steady_clock::now();
  service.BackUpDataBase();
  rate.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (const auto& entry : fs::directory_iterator(target_folder)) {
    rate.archive_megabytes = detail::Megabytes(entry.file_size());
    rate.entries = plat::zip::CountZipEntries(entry.path().string());
  }
  return rate;
}

}  // namespace bench
