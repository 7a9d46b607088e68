// Hammerlook: starts the application and shows the main window. The program
// reads no command-line arguments of its own.
#include <QApplication>

#include "app/qt/frm_main.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(hammerlook::kApplicationTitle));
  hammerlook::TFrmMain main_window;
  main_window.show();
  return QApplication::exec();
}
