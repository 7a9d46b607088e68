// AppLifecycle: the start, show and close sequences of the main window,
// without widgets. The one application object owns the controllers, the
// stored settings and the modules; the Qt window calls Start before it is
// shown, Show when it is, and Close when it closes.
//
// Start raises when a step fails (a settings folder that cannot be made, a
// database that cannot be opened); it then has released what it opened, and
// the caller shows the message and exits non-zero without a window.
// Close runs every step even when writing the settings fails: the error is
// shown, and the database is still closed and the closing backup still runs.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/control/info_controller.h"
#include "app/control/main_controller.h"
#include "app/control/modules.h"
#include "app/control/settings_store.h"
#include "platform/rtl/clock.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/ui.h"

namespace hammerlook {

struct AppPorts {
  plat::Dialogs& dialogs;
  plat::Shell& shell;
  plat::Ui& ui;
  plat::Clock& clock;
};

class AppLifecycle;

struct ModuleFactory {
  std::function<std::unique_ptr<MarketplaceModule>()> marketplace;
  std::function<std::unique_ptr<DatabaseModule>()> database;
  // Made while the lifecycle is constructed; it may keep references to the
  // lifecycle's options, settings file name and ports.
  std::function<std::unique_ptr<BackupModule>(AppLifecycle&)> backup;
  std::function<std::unique_ptr<AppServices>()> services;
  static ModuleFactory Skeletons();
  // Skeletons with the program's own modules that need nothing beyond the
  // lifecycle (the backup); the application adds the database module.
  static ModuleFactory Program();
};

class AppLifecycle {
 public:
  AppLifecycle(AppPorts ports, ModuleFactory factory, std::string program_folder);
  ~AppLifecycle();

  MainController& frame() { return frame_; }
  InfoController& info() { return info_; }
  StoredSettings& settings() { return settings_; }
  const std::string& IniFileName() const { return ini_file_name_; }
  std::string SettingsFolder() const;
  const std::string& Caption() const { return caption_; }
  const std::vector<std::string>& DetailTemplate() const { return detail_template_; }
  const std::vector<CategoryChoice>& Categories() const { return categories_; }
  AppServices& services() { return *services_; }
  // The database module once Start has created it, else nullptr.
  DatabaseModule* database() { return database_.get(); }
  // The marketplace module once Start has created it, else nullptr.
  MarketplaceModule* marketplace() { return marketplace_.get(); }
  const AppPorts& ports() const { return ports_; }
  std::array<GridLayout*, 3> grids{};  // set by the window before Start

  // Applies the display options (touch mode, ribbon style); the window sets it.
  std::function<void()> ApplyDisplayOptions;
  // Closes the dispatcher, so no late completion runs after the database closed.
  std::function<void()> CloseDispatcher;

  std::string FSearchFormTemplateId;
  bool FSearchFormModified = false;

  void Start();
  // FormShow; true when the silent update check is to start.
  bool Show();
  void Close();

  void WriteSettings();

 private:
  SettingsTargets Targets();

  AppPorts ports_;
  ModuleFactory factory_;
  std::string program_folder_;
  MainController frame_;
  InfoController info_;
  StoredSettings settings_;
  std::string ini_file_name_;
  std::string caption_;
  std::vector<std::string> detail_template_;
  std::vector<CategoryChoice> categories_;
  std::unique_ptr<MarketplaceModule> marketplace_;
  std::unique_ptr<DatabaseModule> database_;
  std::unique_ptr<BackupModule> backup_;
  std::unique_ptr<AppServices> services_;
  bool database_open_ = false;
};

}  // namespace hammerlook
