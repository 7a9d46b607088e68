#include "app/qt/frm_main.h"

namespace hammerlook {

TFrmMain::TFrmMain(QWidget* parent) : QMainWindow(parent) {
  setWindowTitle(QString::fromUtf8(kMainCaption));
  resize(1024, 700);
}

}  // namespace hammerlook
