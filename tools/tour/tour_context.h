// What every part of the tour shares: the step under way, the numbered
// pictures, bounded waits and the one way out on failure.
//
// A failure prints the step, the reason, the text of the modal window last
// seen and the fake marketplace's request log, keeps the pictures taken so
// far (and one of the window at the moment of failure), stops the fake and
// ends the process with status 1. A watchdog ends a tour that hangs outside
// every bounded wait the same way, as far as a signal handler can.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "testkit/deadline.h"

class QWidget;

namespace tour {

class FakeProcess;
class ModalWatcher;

struct Picture {
  std::string path;
  int width = 0;
  int height = 0;
};

class TourContext {
 public:
  TourContext(std::string out_folder, std::string temp_root);

  void SetFake(FakeProcess* fake);
  void SetWatcher(ModalWatcher* watcher) { watcher_ = watcher; }
  // The window pictured at a failure when no modal window is up.
  void SetMainWindow(QWidget* window) { main_window_ = window; }
  // "04 save": the step now under way, named in failures.
  void BeginStep(const std::string& step);
  const std::string& Step() const { return step_; }

  // Saves the widget as "<NN>-<name>.png" (NN counts every picture).
  void Shoot(QWidget& widget, const std::string& name);
  const std::vector<Picture>& Pictures() const { return pictures_; }

  // Runs the event loop until `done` holds; fails naming `what` after
  // timeout_ms.
  void WaitUntil(const std::string& what, const std::function<bool()>& done, int timeout_ms = testkit::kDeadlineMs);

  [[noreturn]] void Fail(const std::string& what);
  // Ends the whole run after `seconds` wherever it hangs.
  void ArmWatchdog(int seconds);

 private:
  std::string out_folder_;
  std::string temp_root_;
  std::string step_;
  FakeProcess* fake_ = nullptr;
  ModalWatcher* watcher_ = nullptr;
  QWidget* main_window_ = nullptr;
  std::vector<Picture> pictures_;
};

}  // namespace tour
