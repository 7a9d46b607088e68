// Hammerlook's main window.
#pragma once

#include <QMainWindow>

namespace hammerlook {

// The application title set at start; the window caption is formed from it.
inline constexpr const char* kApplicationTitle = "Hammerlook Pro";
inline constexpr const char* kMainCaption = "Hammerlook";

class TFrmMain : public QMainWindow {
  Q_OBJECT

 public:
  explicit TFrmMain(QWidget* parent = nullptr);
};

}  // namespace hammerlook
