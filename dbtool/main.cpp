// Kellerwart: decides the single instance, sets up Qt, then runs the main
// window's start sequence and the event loop. No command-line argument is
// read: Qt gets only the program name.
#include <QApplication>
#include <QTimer>

#include "app/core/vlm_globals.h"
#include "dbtool/core/protocol_texts.h"
#include "dbtool/qt/frm_qdk_main.h"
#include "engine/components/global_components.h"
#include "platform/ui/grid_texts.h"
#include "platform/ui/qt/qt_ports.h"
#include "platform/ui/qt/single_instance.h"

int main(int argc, char** argv) {
  int qt_argc = argc > 0 ? 1 : 0;
  char* qt_argv[] = {argc > 0 ? argv[0] : nullptr, nullptr};
  QApplication app(qt_argc, qt_argv);
  const QString title = QString::fromUtf8(kellerwart::kApplicationTitle);
  QApplication::setApplicationName(title);
  plat::SetUpQtApplication(app);
  plat::InstallGridTexts();

  // Before any window or file: a second start ends at once.
  plat::SingleInstance instance(kellerwart::kApplicationTitle);
  if (!instance.TryAcquire()) return 0;

  nimbra::StartComponentLayer();
  const std::string folder = hammerlook::GetProgramFolder();
  plat::QtDialogs dialogs(title);
  plat::QtShell shell(folder + "help/");
  plat::QtUi ui;
  kellerwart::TFrmQDKMain window({dialogs, ui, shell}, folder);
  window.FormCreate();
  window.show();
  QTimer::singleShot(0, &window, [&] {
    if (!window.FormShow()) window.close();
  });
  return QApplication::exec();
}
