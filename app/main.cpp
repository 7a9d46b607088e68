// Hammerlook: decides the single instance, sets up Qt, then runs the start
// sequence and the event loop. No command-line argument is read: Qt gets
// only the program name.
#include <QApplication>

#include "app/core/maker.h"
#include "app/core/vlm_globals.h"
#include "app/qt/application.h"
#include "marketplace/trading/marketplace_client.h"
#include "platform/ui/grid_texts.h"
#include "platform/ui/qt/qt_ports.h"
#include "platform/ui/qt/single_instance.h"

int main(int argc, char** argv) {
  int qt_argc = argc > 0 ? 1 : 0;
  char* qt_argv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
  QApplication app(qt_argc, qt_argv);
  QApplication::setApplicationName(QString::fromUtf8(hammerlook::kApplicationTitle));
  plat::SetUpQtApplication(app);
  plat::InstallGridTexts();

  // Before any module or file is touched: a second start only wakes the first.
  plat::SingleInstance instance(hammerlook::kApplicationTitle);
  if (!instance.TryAcquire()) {
    instance.ActivateRunning();
    return 0;
  }

  market::StartMarketplaceClient();
  const std::string folder = hammerlook::GetProgramFolder();
  hammerlook::Application hammerlook_app(folder,
                                         QCoreApplication::applicationFilePath().toStdString());
  if (!hammerlook_app.Create()) return 1;
  QObject::connect(&instance, &plat::SingleInstance::activateRequested, &app,
                   [&] { hammerlook_app.window().Activate(); });
  hammerlook_app.window().show();
  return QApplication::exec();
}
