// hammerlook_pictures: the window stays responsive while gallery pictures
// arrive. The real main window (offscreen Qt) runs on the in-process fake
// marketplace with its own data modules in a temporary settings folder; a
// search of 250 and one of 1,500 hits ends, then the picture download hands
// its batches of ten to the results grid (sorted by remaining time, rows at
// automatic height). Printed per search, median of 3 runs:
// - posts: the batches (and the detail page's picture) handed to the main
//   thread;
// - hand-over: the main thread's time in those posted functions;
// - main thread: its CPU time in events while the pictures arrived, every
//   event (measuring and painting the grid) included, the probe's own left
//   out;
// - longest event: the CPU time of the costliest single event;
// - stall: the event loop's longest stall, the lateness of a zero-length
//   timer, which fires whenever the loop turns (wall time: on a loaded
//   machine it includes waiting for a core), the CPU time of the events in
//   that stall, and the time the main thread waited for a core in it (the
//   scheduler's run-queue delay of the thread);
// - load: the machine's load average when the row was measured.
// Asserts nothing.
#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/control/app_lifecycle.h"
#include "app/core/finding_tables.h"
#include "app/data/dm_database.h"
#include "app/data/dm_ebay.h"
#include "app/qt/frm_main.h"
#include "app/qt/search_page.h"
#include "bench/common/answering_ports.h"
#include "marketplace/trading/marketplace_client.h"
#include "platform/rtl/clock.h"
#include "platform/ui/grid_texts.h"
#include "platform/ui/qt/qt_dispatcher.h"
#include "tools/fake-marketplace/fake_marketplace.h"

namespace {

using namespace hammerlook;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// CPU time of the calling thread.
double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

// The program's dispatcher, timing what its functions cost the main thread.
class TimingDispatcher final : public plat::Dispatcher {
 public:
  double busy_ms = 0;
  int runs = 0;

 protected:
  void enqueue(Task fn) override {
    inner_.post([this, fn = std::move(fn)] {
      const double start = ThreadCpuMs();
      fn();
      busy_ms += ThreadCpuMs() - start;
      ++runs;
    });
  }

 private:
  plat::QtDispatcher inner_{[](std::exception_ptr) { std::fputs("a posted function raised\n", stderr); }};
};

// The time the calling thread has waited on a run queue for a core, from
// the scheduler's statistics (-1 where the kernel keeps none).
class RunQueueWait {
 public:
  RunQueueWait() : fd_(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)) {}
  ~RunQueueWait() {
    if (fd_ >= 0) ::close(fd_);
  }
  RunQueueWait(const RunQueueWait&) = delete;
  RunQueueWait& operator=(const RunQueueWait&) = delete;
  // "<on CPU ns> <waiting ns> <slices>"
  double Ms() const {
    char text[96] = {};
    if (fd_ < 0 || ::pread(fd_, text, sizeof text - 1, 0) <= 0) return -1;
    unsigned long long on_cpu = 0, waiting = 0;
    if (std::sscanf(text, "%llu %llu", &on_cpu, &waiting) != 2) return -1;
    return static_cast<double>(waiting) / 1e6;
  }

 private:
  int fd_;
};

// The application, keeping the CPU time of its events and of the costliest
// one (counted at the outermost delivery: events sent from inside another
// count with it), leaving out the events of one receiver (the stall probe).
class TimedApplication final : public QApplication {
 public:
  using QApplication::QApplication;
  double events_ms = 0;
  double longest_event_ms = 0;
  std::string longest_event_what;  // its receiver's class and the event's type
  const QObject* not_counted = nullptr;

  bool notify(QObject* receiver, QEvent* event) override {
    if (depth_ > 0 || receiver == not_counted) return QApplication::notify(receiver, event);
    ++depth_;
    const double start = ThreadCpuMs();
    const bool result = QApplication::notify(receiver, event);
    const double spent = ThreadCpuMs() - start;
    events_ms += spent;
    if (spent > longest_event_ms) {
      longest_event_ms = spent;
      longest_event_what = std::string(receiver->metaObject()->className()) + " event " + std::to_string(event->type());
    }
    --depth_;
    return result;
  }

 private:
  int depth_ = 0;
};

// The event loop's longest stall: a zero-length timer fires each time the
// loop turns, so the longest gap between two of its firings is the longest
// time the loop was kept from turning. Beside it, the CPU time the events of
// that turn took and the time the thread waited for a core meanwhile.
class StallProbe {
 public:
  explicit StallProbe(const TimedApplication& app) : app_(app) {
    timer_.setInterval(0);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const auto now = Clock::now();
      const double waited = wait_.Ms();
      if (Ms(now - last_) > longest_ms) {
        longest_ms = Ms(now - last_);
        longest_cpu_ms = app_.events_ms - events_at_last_;
        longest_wait_ms = waited < 0 ? -1 : waited - wait_at_last_;
      }
      last_ = now;
      events_at_last_ = app_.events_ms;
      wait_at_last_ = waited;
    });
  }
  const QObject* timer() const { return &timer_; }
  void Start() {
    longest_ms = 0;
    longest_cpu_ms = 0;
    longest_wait_ms = 0;
    last_ = Clock::now();
    events_at_last_ = app_.events_ms;
    wait_at_last_ = wait_.Ms();
    timer_.start();
  }
  void Stop() { timer_.stop(); }
  double longest_ms = 0;
  double longest_cpu_ms = 0;
  double longest_wait_ms = 0;

 private:
  const TimedApplication& app_;
  QTimer timer_;
  RunQueueWait wait_;
  Clock::time_point last_;
  double events_at_last_ = 0;
  double wait_at_last_ = 0;
};

struct Figures {
  int rows = 0;
  int posts = 0;
  double handover_ms = 0;
  double busy_ms = 0;
  double longest_event_ms = 0;
  std::string longest_event_what;
  double longest_stall_ms = 0;
  double longest_stall_cpu_ms = 0;
  double longest_stall_wait_ms = 0;
  double wall_ms = 0;
};

// Runs the event loop (sleeping while it waits) until done() holds; false
// after the given seconds.
bool WaitFor(const std::function<bool()>& done, int seconds) {
  QEventLoop loop;
  QTimer check;
  QElapsedTimer elapsed;
  elapsed.start();
  bool timed_out = false;
  QObject::connect(&check, &QTimer::timeout, [&] {
    timed_out = elapsed.elapsed() > seconds * 1000;
    if (done() || timed_out) loop.quit();
  });
  check.start(10);
  if (!done()) loop.exec();
  return !timed_out;
}

Figures Run(TimedApplication& app, fake::FakeMarketplace& market, const std::string& root, int hits) {
  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root + "/prog");
  ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
  bench::YesDialogs dialogs;
  bench::ClosedShell shell;
  bench::QuietUi ui;
  bench::NotRunning probe;
  TimingDispatcher dispatcher;
  Figures figures;
  ModuleFactory modules = ModuleFactory::Program();
  modules.marketplace = [&]() -> std::unique_ptr<MarketplaceModule> {
    return std::make_unique<TDMeBay>(dispatcher, dialogs, MarketplaceAddresses{market.TradingUrl(), market.FindingUrl(),
                                                                               market.PictureServiceUrl()});
  };
  std::unique_ptr<AppLifecycle> program;
  modules.database = [&]() -> std::unique_ptr<DatabaseModule> {
    return std::make_unique<TDMDB>(TDMDBPorts{dialogs, ui, plat::ProcessClock(), probe, program->settings().categories});
  };
  program = std::make_unique<AppLifecycle>(AppPorts{dialogs, shell, ui, plat::ProcessClock()}, std::move(modules),
                                           root + "/prog/");
  TFrmMain window(*program, shell, root + "/prog/hammerlook");
  window.SetDispatcher(&dispatcher);
  window.Create();
  window.resize(1200, 760);
  window.show();
  if (!window.action(ActionId::ActDownloadPictures)->isChecked()) window.action(ActionId::ActDownloadPictures)->trigger();
  MainController& frame = program->frame();
  window.search()->form().Edit(FormText::SearchText, "fixture " + std::to_string(hits));
  window.action(ActionId::ActSearch)->trigger();
  if (!WaitFor([&] { return frame.State().FEnabled; }, 300)) std::fputs("the search did not end\n", stderr);
  figures.rows = dynamic_cast<TDMDB*>(program->database())->QryResults.RecordCount();
  // The run's end started the download: from here on the posted functions
  // are the pictures' batches (and the detail page's picture).
  StallProbe stalls(app);
  dispatcher.busy_ms = 0;
  dispatcher.runs = 0;
  app.events_ms = 0;
  app.longest_event_ms = 0;
  app.longest_event_what.clear();
  app.not_counted = stalls.timer();
  const auto start = Clock::now();
  stalls.Start();
  const bool ended = WaitFor([&] { return !frame.State().progress_visible; }, 600);
  QApplication::processEvents();
  figures.busy_ms = app.events_ms;
  figures.wall_ms = Ms(Clock::now() - start);
  stalls.Stop();
  app.not_counted = nullptr;
  if (!ended) std::fputs("the pictures did not all arrive\n", stderr);
  figures.posts = dispatcher.runs;
  figures.handover_ms = dispatcher.busy_ms;
  figures.longest_event_ms = app.longest_event_ms;
  figures.longest_event_what = app.longest_event_what;
  figures.longest_stall_ms = stalls.longest_ms;
  figures.longest_stall_cpu_ms = stalls.longest_cpu_ms;
  figures.longest_stall_wait_ms = stalls.longest_wait_ms;
  window.close();
  return figures;
}

// The machine's load average over the last minute.
double LoadAverage() {
  double load = 0;
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    if (std::fscanf(f, "%lf", &load) != 1) load = 0;
    std::fclose(f);
  }
  return load;
}

Figures Median(const std::vector<Figures>& runs) {
  const auto middle = [&](double Figures::*member) {
    std::vector<double> values;
    for (const Figures& f : runs) values.push_back(f.*member);
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  Figures m = runs.front();
  for (double Figures::*member : {&Figures::handover_ms, &Figures::busy_ms, &Figures::longest_event_ms,
                                  &Figures::longest_stall_ms, &Figures::longest_stall_cpu_ms, &Figures::longest_stall_wait_ms,
                                  &Figures::wall_ms}) {
    m.*member = middle(member);
  }
  for (const Figures& f : runs) {
    if (f.longest_event_ms == m.longest_event_ms) m.longest_event_what = f.longest_event_what;
  }
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    std::puts(
        "usage: hammerlook_pictures\n"
        "Searches 250 and 1,500 hits on the in-process fake marketplace in the offscreen main window and prints\n"
        "what the arriving gallery pictures cost the main thread (median of 3 runs).");
    return 0;
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::setenv("no_proxy", "127.0.0.1,localhost", 1);
  const std::string base =
      std::filesystem::temp_directory_path() / ("hammerlook-pictures-bench-" + std::to_string(::getpid()));
  ::setenv("HOME", base.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", base.c_str(), 1);
  std::filesystem::create_directories(base);
  ::chmod(base.c_str(), 0700);
  TimedApplication app(argc, argv);
  plat::InstallGridTexts();
  market::StartMarketplaceClient();
  fake::FakeMarketplace market;
  market.Start();
  market.Control("clock " + UtcTimeText(plat::NowUtc()));
  // The stall is wall time: on a busy machine it includes waiting for a core;
  // the load average beside each row tells how busy the machine was.
  std::printf("%ld cores\n", ::sysconf(_SC_NPROCESSORS_ONLN));
  std::printf("%-6s %6s %14s %16s %17s %10s %14s %15s %8s %6s\n", "rows", "posts", "hand-over ms", "main thread ms",
              "longest event ms", "stall ms", "stall CPU ms", "stall wait ms", "wall s", "load");
  Figures at_1500;
  for (int hits : {250, 1500}) {
    std::vector<Figures> runs;
    for (int i = 0; i < 3; ++i) runs.push_back(Run(app, market, base + "/run", hits));
    const Figures m = Median(runs);
    std::printf("%-6d %6d %14.1f %16.1f %17.1f %10.1f %14.1f %15.1f %8.2f %6.1f\n", m.rows, m.posts, m.handover_ms,
                m.busy_ms, m.longest_event_ms, m.longest_stall_ms, m.longest_stall_cpu_ms, m.longest_stall_wait_ms,
                m.wall_ms / 1000, LoadAverage());
    std::printf("       costliest event: %s\n", m.longest_event_what.c_str());
    if (hits == 1500) at_1500 = m;
  }
  std::printf(
      "goal at 1,500: longest stall under 50 ms (%.1f; its events' CPU %.1f ms, waiting for a core %.1f ms), main "
      "thread under 2 s (%.2f): %s\n",
      at_1500.longest_stall_ms, at_1500.longest_stall_cpu_ms, at_1500.longest_stall_wait_ms, at_1500.busy_ms / 1000,
      at_1500.longest_stall_ms < 50 && at_1500.busy_ms < 2000 ? "met" : "NOT met");
  market.Stop();
  std::filesystem::remove_all(base);
  return 0;
}
