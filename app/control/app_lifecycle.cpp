/*
 * Carries the main window from stored settings to shutdown. The constructor builds the backup and
 * services modules. Start then settles the settings path, creates and opens the database, loads
 * the options and enables the interface. Close stops running work, saves, closes the database and
 * may make a last backup. The settings path and the flag for an open database link the two: Start
 * sets both and Close relies on them, so Start has to run first.
 */
#include "app/control/app_lifecycle.h"

#include <filesystem>
#include <fstream>

#include "app/control/backup_service.h"
#include "app/core/maker.h"
#include "app/core/vlm_globals.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/error_display.h"

namespace hammerlook {
namespace {

// A file that cannot be opened gives an empty list. Binary mode leaves line ends as stored, so the
// CR of a CR LF pair is cut here.
std::vector<std::string> ReadLines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

ModuleFactory ModuleFactory::Skeletons() {
  return {[] { return std::make_unique<MarketplaceModule>(); },
          [] { return std::make_unique<SkeletonDatabaseModule>(); },
          [](AppLifecycle&) { return std::make_unique<SkeletonBackupModule>(); },
          [] { return std::make_unique<SkeletonAppServices>(); }};
}

ModuleFactory ModuleFactory::Program() {
  ModuleFactory modules = Skeletons();
  modules.backup = [](AppLifecycle& app) {
    const AppPorts& ports = app.ports();
    // The context refers to the lifecycle's own options and file name. The name is still empty
    // now; Start assigns it in place, so the service sees the path later. The service must not
    // outlive the lifecycle.
    return std::make_unique<BackupService>(BackupContext{
        app.info().options(), app.IniFileName(), ports.dialogs, ports.ui, ports.clock});
  };
  return modules;
}

AppLifecycle::AppLifecycle(AppPorts ports, ModuleFactory factory, std::string program_folder)
    : ports_(ports),
      factory_(std::move(factory)),
      program_folder_(std::move(program_folder)),
      frame_(ports.ui),
      info_(ports.dialogs, ports.shell, GetVersionInfoString("ProductVersion")) {
  backup_ = factory_.backup(*this);
  services_ = factory_.services();
  info_.WriteSettings = [this] { WriteSettings(); };
  info_.BackUpDataBase = [this] { backup_->BackUpDataBase(); };
}

// services_ and backup_ are still alive during these resets; they are destroyed afterwards with
// the other members.
AppLifecycle::~AppLifecycle() {
  // Reverse order of creation: the marketplace module goes last.
  database_.reset();
  marketplace_.reset();
}

// Keeps the trailing slash so that a file name can be appended directly: "/a/b/x.ini" gives
// "/a/b/". Before Start the name is empty, npos + 1 wraps to 0 and the result is empty too.
std::string AppLifecycle::SettingsFolder() const {
  return ini_file_name_.substr(0, ini_file_name_.find_last_of('/') + 1);
}

SettingsTargets AppLifecycle::Targets() { return {frame_, info_.options(), settings_, grids}; }

void AppLifecycle::Start() {
  try {
    // Settings path and folder.
    const std::string base = GetSpecialFolderPath(kCsidlAppData);
    if (base.empty()) throw plat::Exception("Der Einstellungsordner kann nicht bestimmt werden.");
    ini_file_name_ = ResolveSettingsPath(
        base + "/" + kMakerFolder + "/" + kApplicationTitle + "/" + kSettingsFileName,
        program_folder_);
    std::error_code ec;
    // A folder that already exists is not an error here, so later starts pass.
    std::filesystem::create_directories(SettingsFolder(), ec);
    if (ec || !std::filesystem::is_directory(SettingsFolder())) {
      throw plat::EFCreateError("Der Ordner " + SettingsFolder() +
                                " kann nicht erstellt werden: " + ec.message());
    }
    // A file from a program that did not store its version starts over.
    if (TvlmIniFile(ini_file_name_).ReadString("Version", "ProductVersion", "").empty()) {
      // On a first start there is nothing to remove, which sets no error either.
      std::filesystem::remove(ini_file_name_, ec);
    }
    char caption[256];
    std::snprintf(caption, sizeof caption, kMainCaptionFormat, kProductLabel);
    caption_ = caption;

    marketplace_ = factory_.marketplace();
    database_ = factory_.database();
    database_->OpenDatabase(SettingsFolder());
    // Set only after the open succeeded, so the handler below does not close a database that
    // failed to open.
    database_open_ = true;
    database_->FillTreeWatcherCat(frame_.WatcherTree());
    database_->FillTreeTemplatesCat(frame_.TemplatesTree());
    database_->FillCbxCategories(categories_);

    const std::string detail = program_folder_ + "html_detail/Standard.html";
    if (std::filesystem::exists(detail)) {
      detail_template_ = ReadLines(detail);
    } else {
      detail_template_ = {"<p>Die Artikeldetails können nicht angezeigt werden",
                          "weil die Datei " + detail + " nicht gefunden wurde.</p>",
                          "<p>Eine Neuinstallation könnte dieses Problem beheben.</p>"};
    }

    ReadIniFile(ini_file_name_, Targets(), ports_.clock);
    // Has to follow ReadIniFile, which loads the options; the same holds for the backup check
    // below.
    if (ApplyDisplayOptions) ApplyDisplayOptions();
    // A failed backup is reported, but does not stop the start.
    if (info_.options().RadBackupStart) {
      plat::RunGuarded(ports_.dialogs, [&] { backup_->CheckBackUp(); });
    }
    frame_.SetUIEnabled(true, 0);
  } catch (...) {
    // The module objects stay until the destructor; only the open database is closed here.
    if (database_open_) {
      database_open_ = false;
      // A second failure while closing is swallowed so that the caller gets the exception that
      // stopped the start.
      try {
        database_->CloseDatabase();
      } catch (...) {
      }
    }
    throw;
  }
}

bool AppLifecycle::Show() {
  frame_.SetWindowVisible(true);
  const plat::TDateTime now = ports_.clock.NowLocal();
  // TDateTime counts days, so the check waits until more than 7.0 have passed; exactly seven is
  // still too early.
  if (!info_.options().ChkAutoCheckUpdates || now - settings_.FDatLastUpdateCheck <= 7.0) {
    return false;
  }
  // Records the start of the check, not its success, and reaches the file with the next
  // WriteSettings.
  settings_.FDatLastUpdateCheck = now;
  return true;
}

// Also stores the product version; without it the next Start would discard the file.
void AppLifecycle::WriteSettings() {
  WriteIniFile(ini_file_name_, Targets(), info_.ProductVersion());
}

void AppLifecycle::Close() {
  // Running work ends first, and nothing posted later may reach the database.
  frame_.Cancel();
  services_->CancelRunningWork();
  if (CloseDispatcher) CloseDispatcher();
  // Every risky step has its own guard, so an exception in one is shown and the next still runs.
  plat::RunGuarded(ports_.dialogs, [&] {
    services_->StopPictureDownload();
    frame_.PictureDownloadTerminated(frame_.State().picture_generation);
    ports_.ui.PumpEvents();
  });
  if (FSearchFormModified && !FSearchFormTemplateId.empty()) {
    plat::RunGuarded(ports_.dialogs, [&] { services_->SaveSearchFormTemplate(); });
  }
  if (database_open_) plat::RunGuarded(ports_.dialogs, [&] { database_->PostWatcherEdits(); });
  plat::RunGuarded(ports_.dialogs, [&] { WriteSettings(); });
  if (database_open_) {
    // Cleared before the call, so a failed close is not tried again.
    database_open_ = false;
    plat::RunGuarded(ports_.dialogs, [&] { database_->CloseDatabase(); });
  }
  if (info_.options().RadBackupEnd) {
    // The settings were written before the backup, so that the archive holds
    // them; the day of a backup made now is stored on its own.
    const plat::TDateTime last_backup = info_.options().LastBackup;
    plat::RunGuarded(ports_.dialogs, [&] {
      backup_->CheckBackUp();
      // CheckBackUp returns nothing, so a changed day is the sign of a complete backup. A second
      // one on the same day leaves the value equal, and WriteSettings has already handled that
      // value.
      if (info_.options().LastBackup != last_backup) {
        WriteLastBackup(ini_file_name_, info_.options().LastBackup);
      }
    });
  }
  std::error_code ec;
  std::filesystem::remove(SettingsFolder() + "Details.html", ec);
  std::filesystem::remove(SettingsFolder() + "Description.html", ec);
}

}  // namespace hammerlook
