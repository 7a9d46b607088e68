/*
 * Builds the program's objects and ties them together. The lifecycle gets factories for its
 * modules, the window works on the lifecycle, and the services lead requests back to the window or
 * on to the update check. The factories and callbacks hold the Application by its address, so it
 * must not move and must outlive whatever they make. Errors from the dispatcher and from the start
 * sequence end in the same dialogs.
 */
#include "app/qt/application.h"

#include "app/control/update_check.h"
#include "app/core/maker.h"
#include "app/core/vlm_globals.h"
#include "app/data/dm_database.h"
#include "app/data/dm_ebay.h"
#include "app/qt/qt_guard.h"
#include "platform/rtl/clock.h"
#include "platform/ui/error_display.h"

namespace hammerlook {
namespace {

// The entry points the window fills; the others stand in until their parts.
class ProgramServices final : public AppServices {
 public:
  // pad_url is the application's, read at each check.
  ProgramServices(std::function<void()> save_template, std::function<void()> cancel_work,
                  UpdateCheckPorts update_ports, const std::string& pad_url)
      : save_template_(std::move(save_template)),
        cancel_work_(std::move(cancel_work)),
        update_check_(update_ports, {GetVersionInfoString("ProductVersion"), kSupportMail}),
        pad_url_(pad_url) {}
  void SilentUpdateCheck() override { update_check_.Check(pad_url_, false); }
  void ManualUpdateCheck() override { update_check_.Check(pad_url_, true); }
  void StopPictureDownload() override {}
  void SaveSearchFormTemplate() override { save_template_(); }
  void CancelRunningWork() override { cancel_work_(); }

 private:
  std::function<void()> save_template_;
  std::function<void()> cancel_work_;
  TvlmUpdateCheck update_check_;
  // Refers to a member of the Application rather than a copy, so the Application must outlive the
  // services.
  const std::string& pad_url_;
};

}  // namespace

// Members are initialised in the order the header declares them, not the order written here.
// shell_ can refer to *own_shell_ only because own_shell_ is declared before it; with a given
// shell, own_shell_ stays empty.
Application::Application(std::string program_folder, std::string program_path,
                         std::optional<ModuleFactory> modules, plat::Shell* shell)
    : dialogs_(QString::fromUtf8(kApplicationTitle)),
      own_shell_(shell ? nullptr : std::make_unique<plat::QtShell>(program_folder + "help/")),
      shell_(shell ? *shell : *own_shell_),
      dispatcher_([this](std::exception_ptr error) { plat::ReportException(dialogs_, error); }),
      lifecycle_(AppPorts{dialogs_, shell_, ui_, plat::ProcessClock()},
                 modules ? std::move(*modules) : ProgramModules(), program_folder) {
  SetErrorDialogs(&dialogs_);
  lifecycle_.CloseDispatcher = [this] { dispatcher_.close(); };
  window_ = std::make_unique<TFrmMain>(lifecycle_, shell_, std::move(program_path));
  window_->SetDispatcher(&dispatcher_);
}

// The modules are made when the start sequence asks for them, after the
// lifecycle (whose category state the data module reads) exists.
ModuleFactory Application::ProgramModules() {
  // Starts from the standard factory and replaces three of its makers with ones that need this
  // object's members.
  ModuleFactory modules = ModuleFactory::Program();
  modules.marketplace = [this]() -> std::unique_ptr<MarketplaceModule> {
    return std::make_unique<TDMeBay>(dispatcher_, dialogs_, marketplace_addresses_);
  };
  modules.database = [this]() -> std::unique_ptr<DatabaseModule> {
    return std::make_unique<TDMDB>(TDMDBPorts{dialogs_, ui_, plat::ProcessClock(), sibling_tool_,
                                              lifecycle_.settings().categories});
  };
  modules.services = [this]() -> std::unique_ptr<AppServices> {
    return std::make_unique<ProgramServices>(
        [this] {
          // The window is made after the lifecycle and destroyed before it, so a service may be
          // called while there is none.
          if (window_) window_->SaveSearchFormTemplate();
        },
        [this] {
          if (window_) window_->CancelRunningWork();
        },
        UpdateCheckPorts{dialogs_, shell_, ui_, dispatcher_, locale_}, marketplace_addresses_.PadUrl);
  };
  return modules;
}

Application::~Application() {
  // The window refers to the lifecycle and the dispatcher, so it goes first, while the error
  // dialogs are still registered.
  window_.reset();
  // The registered pointer leads to a member that is about to be destroyed.
  SetErrorDialogs(nullptr);
}

bool Application::Create() {
  try {
    window_->Create();
    return true;
  } catch (...) {
    plat::ReportException(dialogs_, std::current_exception());
    return false;
  }
}

}  // namespace hammerlook
