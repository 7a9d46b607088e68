#include "app/qt/application.h"

#include "app/core/maker.h"
#include "app/qt/qt_guard.h"
#include "platform/rtl/clock.h"
#include "platform/ui/error_display.h"

namespace hammerlook {

Application::Application(std::string program_folder, std::string program_path,
                         ModuleFactory modules)
    : dialogs_(QString::fromUtf8(kApplicationTitle)),
      shell_(program_folder + "help/"),
      dispatcher_([this](std::exception_ptr error) { plat::ReportException(dialogs_, error); }),
      lifecycle_(AppPorts{dialogs_, shell_, ui_, plat::ProcessClock()}, std::move(modules),
                 program_folder) {
  SetErrorDialogs(&dialogs_);
  lifecycle_.CloseDispatcher = [this] { dispatcher_.close(); };
  window_ = std::make_unique<TFrmMain>(lifecycle_, shell_, std::move(program_path));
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
