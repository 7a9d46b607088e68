// The one application object of Hammerlook: the Qt ports, the dispatcher,
// the lifecycle with its controllers and modules, and the main window. Every
// former global (the data modules, the main window, the settings dialog,
// the settings file name) is a member here, passed on by reference.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/control/app_lifecycle.h"
#include "app/data/dm_ebay.h"
#include "app/data/sibling_tool_probe.h"
#include "app/qt/frm_main.h"
#include "platform/ui/qt/qt_dispatcher.h"
#include "platform/ui/qt/qt_ports.h"

namespace hammerlook {

class Application {
 public:
  // program_folder ends in "/"; program_path is the program file itself.
  // Without a factory the program's own modules are made: the database
  // data module on the settings folder. Without a shell the desktop's
  // (QtShell) opens pages, mails and help; a given one must outlive this.
  Application(std::string program_folder, std::string program_path,
              std::optional<ModuleFactory> modules = std::nullopt, plat::Shell* shell = nullptr);
  ~Application();

  // Runs the start sequence; on failure shows the error and returns false.
  bool Create();
  // The marketplace's service addresses (the fake's, for tests and tools);
  // before Create.
  void SetMarketplaceAddresses(MarketplaceAddresses addresses) { marketplace_addresses_ = std::move(addresses); }
  TFrmMain& window() { return *window_; }
  AppLifecycle& lifecycle() { return lifecycle_; }
  plat::QtDispatcher& dispatcher() { return dispatcher_; }

 private:
  ModuleFactory ProgramModules();
  MarketplaceAddresses marketplace_addresses_ = MarketplaceAddresses::Defaults();

  plat::QtDialogs dialogs_;
  std::unique_ptr<plat::QtShell> own_shell_;
  plat::Shell& shell_;
  plat::QtUi ui_;
  plat::QtDispatcher dispatcher_;
  plat::GermanLocale locale_;
  FlockSiblingToolProbe sibling_tool_;
  AppLifecycle lifecycle_;
  std::unique_ptr<TFrmMain> window_;
};

}  // namespace hammerlook
