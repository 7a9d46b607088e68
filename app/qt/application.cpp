#include "app/qt/application.h"

#include "app/core/maker.h"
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
  ProgramServices(std::function<void()> save_template, std::function<void()> cancel_work)
      : save_template_(std::move(save_template)), cancel_work_(std::move(cancel_work)) {}
  void SilentUpdateCheck() override {}
  void ManualUpdateCheck() override {}
  void StopPictureDownload() override {}
  void SaveSearchFormTemplate() override { save_template_(); }
  void CancelRunningWork() override { cancel_work_(); }

 private:
  std::function<void()> save_template_;
  std::function<void()> cancel_work_;
};

}  // namespace

Application::Application(std::string program_folder, std::string program_path,
                         std::optional<ModuleFactory> modules)
    : dialogs_(QString::fromUtf8(kApplicationTitle)),
      shell_(program_folder + "help/"),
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
          if (window_) window_->SaveSearchFormTemplate();
        },
        [this] {
          if (window_) window_->CancelRunningWork();
        });
  };
  return modules;
}

Application::~Application() {
  window_.reset();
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
