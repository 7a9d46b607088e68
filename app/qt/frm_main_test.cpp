#include "app/qt/frm_main.h"

#include <gtest/gtest.h>

#include <QApplication>

namespace hammerlook {
namespace {

TEST(FrmMain, OffscreenWindowHasApplicationNameAndCaption) {
  int argc = 1;
  char name[] = "app_tests";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromUtf8(kApplicationTitle));
  TFrmMain window;
  window.show();
  EXPECT_EQ(QApplication::applicationName().toStdString(), "Hammerlook Pro");
  EXPECT_EQ(window.windowTitle().toStdString(), "Hammerlook");
}

}  // namespace
}  // namespace hammerlook
