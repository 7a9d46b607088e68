/*
 * Creates the QApplication on the first call and returns the same object afterwards; it is not
 * deleted here.
 */
#include "platform/ui/qt/test_application.h"

#include <QApplication>

#include "platform/ui/grid_texts.h"
#include "platform/ui/qt/qt_ports.h"

namespace plat {

QApplication& TestApplication() {
  // QApplication keeps a reference to argc and uses argv for its whole life, so both must be
  // static.
  static int argc = 1;
  static char name[] = "qt_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    auto* a = new QApplication(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Hammerlook Pro"));
    SetUpQtApplication(*a);
    InstallGridTexts();
    return a;
  }();
  return *app;
}

}  // namespace plat
