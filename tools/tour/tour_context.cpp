/*
 * Keeps the tour's shared state and ends the process when a step fails or hangs. Shoot and
 * WaitUntil run the Qt event loop and leave through Fail, which can still print, take a picture
 * and stop the fake. The SIGALRM handler can do none of that through objects, so BeginStep and
 * SetFake copy the step and the fake's process id into plain globals for it.
 */
#include "tools/tour/tour_context.h"

#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QThread>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tools/tour/fake_process.h"
#include "tools/tour/modal_watcher.h"

namespace tour {
namespace {

constexpr int kPollMs = 20;

// What the watchdog's handler may touch: plain memory only.
char g_step[128] = "start";
volatile pid_t g_fake_pid = -1;

// Keep to async-signal-safe calls here: the signal can interrupt malloc or stdio halfway.
void OnWatchdog(int) {
  static const char kPrefix[] = "\nhammerlook-tour: the tour hung and was ended in step ";
  (void)!::write(STDERR_FILENO, kPrefix, sizeof kPrefix - 1);
  (void)!::write(STDERR_FILENO, g_step, std::strlen(g_step));
  (void)!::write(STDERR_FILENO, "\n", 1);
  // The test matters because kill with 0 or -1 addresses whole groups of processes.
  if (g_fake_pid > 0) ::kill(g_fake_pid, SIGKILL);
  ::_exit(1);
}

}  // namespace

TourContext::TourContext(std::string out_folder, std::string temp_root)
    : out_folder_(std::move(out_folder)), temp_root_(std::move(temp_root)) {}

void TourContext::SetFake(FakeProcess* fake) {
  fake_ = fake;
  g_fake_pid = fake ? fake->Pid() : -1;
}

void TourContext::BeginStep(const std::string& step) {
  step_ = step;
  std::snprintf(g_step, sizeof g_step, "%s", step.c_str());
  std::printf("step %s\n", step.c_str());
  // Fail and the watchdog leave by _exit, which does not flush stdio buffers.
  std::fflush(stdout);
}

void TourContext::Shoot(QWidget& widget, const std::string& name) {
  char file[256];
  // With three pictures taken, "save" becomes "04-save.png".
  std::snprintf(file, sizeof file, "%02zu-%s.png", pictures_.size() + 1, name.c_str());
  const std::string path = out_folder_ + "/" + file;
  QApplication::processEvents();
  const QImage image = widget.grab().toImage();
  if (!image.save(QString::fromStdString(path))) Fail("cannot write " + path);
  pictures_.push_back({path, widget.width(), widget.height()});
  std::printf("  %s %dx%d\n", file, widget.width(), widget.height());
  std::fflush(stdout);
}

void TourContext::WaitUntil(const std::string& what, const std::function<bool()>& done, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // The condition comes before the deadline, so one that already holds returns at once. It is
  // called repeatedly and must tolerate that.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      Fail("waited " + std::to_string(timeout_ms / 1000) + " s in vain for " + what);
    }
    QApplication::processEvents(QEventLoop::AllEvents, kPollMs);
    QThread::msleep(kPollMs);
  }
}

void TourContext::Fail(const std::string& what) {
  std::fprintf(stderr, "\nhammerlook-tour: step %s failed: %s\n", step_.c_str(), what.c_str());
  if (watcher_) {
    std::fprintf(stderr, "last dialog: %s\n", watcher_->LastDialogText().c_str());
    if (!watcher_->AllAnswered()) std::fprintf(stderr, "still expected: %s\n", watcher_->Waiting().c_str());
  }
  if (QWidget* shown = QApplication::activeModalWidget() ? QApplication::activeModalWidget() : main_window_) {
    const std::string path = out_folder_ + "/failed.png";
    shown->grab().toImage().save(QString::fromStdString(path));
    std::fprintf(stderr, "the window at the failure: %s\n", path.c_str());
  }
  if (fake_) {
    std::fprintf(stderr, "the fake marketplace's requests:\n");
    // Reading the log may throw; catching it here lets the fake still be stopped and the temporary
    // folder removed.
    try {
      for (const LoggedRequest& r : fake_->Requests()) std::fprintf(stderr, "  %s\n", r.Summary().c_str());
    } catch (const std::exception& e) {
      std::fprintf(stderr, "  (unreadable: %s)\n", e.what());
    }
    fake_->Stop();
  }
  std::error_code ec;
  std::filesystem::remove_all(temp_root_, ec);
  std::fflush(stderr);
  ::_exit(1);
}

void TourContext::ArmWatchdog(int seconds) {
  ::signal(SIGALRM, OnWatchdog);
  ::alarm(static_cast<unsigned>(seconds));
}

}  // namespace tour
