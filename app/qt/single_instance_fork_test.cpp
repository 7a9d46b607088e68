// Two processes of the real program in one temporary environment: the
// second start only wakes the first, and a killed first leaves no lock.
#include <gtest/gtest.h>

#include <QTest>
#include <QApplication>
#include <QProcess>
#include <csignal>
#include <filesystem>
#include <map>

#include "app/control/app_lifecycle.h"
#include "app/core/maker.h"
#include "app/qt/frm_main.h"
#include "platform/ui/qt/single_instance.h"
#include "platform/ui/qt/test_application.h"
#include "testkit/build_path.h"
#include "testkit/deadline.h"
#include "testkit/fake_clock.h"
#include "testkit/fake_dialogs.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"

namespace hammerlook {
namespace {

// Each test calls this first, since windows, event processing and waiting all need the application
// object.
QApplication& App() { return plat::TestApplication(); }

// Copies the environment as it is at the time of the call, so it has to be called while
// ScopedUserDirs is in force for the child to share the temporary directories.
QProcessEnvironment ChildEnvironment() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  // The program is not a test binary: Qt's own caches would count as leaks.
  env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
  return env;
}

// Every file below root with its size and modification time.
std::map<std::string, std::pair<uintmax_t, std::filesystem::file_time_type>> Snapshot(
    const std::string& root) {
  // Maps each path, directories included, to its size and time, so comparing two snapshots shows
  // added, removed and changed entries alike. A missing root gives an empty map, where the
  // iterator would throw.
  std::map<std::string, std::pair<uintmax_t, std::filesystem::file_time_type>> files;
  if (!std::filesystem::exists(root)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    // Directories get size 0 because file_size is only meaningful for regular files.
    files[entry.path().string()] = {entry.is_regular_file() ? entry.file_size() : 0,
                                    entry.last_write_time()};
  }
  return files;
}

TEST(SingleInstanceFork, ASecondStartWakesTheFirstAndTouchesNothing) {
  App();
  testkit::TempDir dir;
  testkit::ScopedUserDirs user(dir.path());
  plat::SingleInstance first(kApplicationTitle);
  // The lock must be held here before the child starts, or the child would become the first
  // instance itself.
  ASSERT_TRUE(first.TryAcquire());

  testkit::FakeDialogs dialogs;
  testkit::FakeShell shell;
  testkit::FakeUi ui;
  std::filesystem::create_directories(dir.path() + "/prog");
  AppLifecycle app({dialogs, shell, ui, plat::ProcessClock()}, ModuleFactory::Skeletons(),
                   dir.path() + "/prog/");
  TFrmMain window(app, shell, dir.path() + "/prog/hammerlook");
  window.Create();
  window.showMinimized();
  QObject::connect(&first, &plat::SingleInstance::activateRequested, &window,
                   [&] { window.Activate(); });
  QCoreApplication::processEvents();
  ASSERT_TRUE(window.isMinimized());
  // Taken after the window is up and just before the second start, so files written by the first
  // instance's own start do not count as changes.
  const auto before = Snapshot(user.data());

  QProcess second;
  second.setProcessEnvironment(ChildEnvironment());
  second.start(QString::fromStdString(testkit::BuildPath("HAMMERLOOK_PROGRAM")), {});
  ASSERT_TRUE(second.waitForStarted(testkit::kDeadlineMs));
  // qWaitFor keeps this process's event loop running, so the first instance can answer the second
  // while it waits. A blocking waitForFinished would hold up that answer.
  ASSERT_TRUE(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, testkit::kDeadlineMs))
      << "the second start did not end";
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
  // The wake-up may be handled only after the child has ended, so it gets a wait of its own.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isMinimized(); }, testkit::kDeadlineMs)) << "no activation recorded";
  // Compared before the window closes, so anything written on closing stays out of the comparison.
  EXPECT_EQ(Snapshot(user.data()), before);
  window.close();
}

TEST(SingleInstanceFork, AfterAKilledFirstANewStartGetsTheLock) {
  App();
  testkit::TempDir dir;
  testkit::ScopedUserDirs user(dir.path());
  QProcess holder;
  holder.setProcessEnvironment(ChildEnvironment());
  holder.start(QString::fromStdString(testkit::BuildPath("HAMMERLOOK_PROGRAM")), {});
  ASSERT_TRUE(holder.waitForStarted(testkit::kDeadlineMs));
  // Creating the probe takes no lock; at first it only supplies the socket path to watch.
  plat::SingleInstance probe(kApplicationTitle);
  // The holder listens once it has the lock.
  ASSERT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(probe.SocketPath()); }, testkit::kDeadlineMs));
  EXPECT_FALSE(probe.TryAcquire());
  ::kill(static_cast<pid_t>(holder.processId()), SIGKILL);
  // SIGKILL gives the holder no chance to clean up. The wait makes sure the process is gone before
  // the lock is tried again.
  ASSERT_TRUE(holder.waitForFinished(testkit::kDeadlineMs));
  EXPECT_TRUE(std::filesystem::exists(probe.SocketPath()));  // stale
  // The socket file left behind must not pass for a running instance: the lock is granted although
  // the file exists.
  EXPECT_TRUE(probe.TryAcquire());
}

}  // namespace
}  // namespace hammerlook
