// Hammerlook and Kellerwart on one database, as real processes: the
// `hammerlook` and `kellerwart` programs started under the offscreen
// platform in the test's fresh user, Hammerlook's start sequence in a
// forked actor where it must fail without a window, and Kellerwart's
// controller in this process where a modal message is expected.
//
// Hammerlook keeps its folder tables, its templates and (through the watch
// view) Watcher open while it runs.
#include <gtest/gtest.h>

#include <QTest>
#include <QCoreApplication>
#include <QProcess>
#include <csignal>
#include <filesystem>
#include <functional>

#include "app/control/app_lifecycle.h"
#include "app/data/dm_database.h"
#include "dbtool/core/protocol_texts.h"
#include "dbtool/testkit/answering_ports.h"
#include "dbtool/testkit/kellerwart_fixture.h"
#include "dbtool/testkit/table_holder.h"
#include "engine/components/nimbra_table.h"
#include "platform/rtl/clock.h"
#include "platform/ui/error_display.h"
#include "platform/ui/qt/single_instance.h"
#include "platform/ui/qt/test_application.h"
#include "testkit/build_path.h"
#include "testkit/deadline.h"
#include "testkit/scenario.h"

namespace kellerwart {
namespace {

using Names = std::vector<std::string>;

// A program of the build, started in this process's (fresh) environment.
class Program {
 public:
  explicit Program(const std::string& path) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The programs are no test binaries: Qt's own caches would count as leaks.
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    process_.setProcessEnvironment(env);
    process_.start(QString::fromStdString(path), {});
  }
  ~Program() { End(); }
  bool Started() { return process_.waitForStarted(testkit::kDeadlineMs); }
  bool Running() const { return process_.state() != QProcess::NotRunning; }
  // SIGKILL and a bounded wait: every lock of the program is gone.
  void End() {
    if (!Running()) return;
    ::kill(static_cast<pid_t>(process_.processId()), SIGKILL);
    process_.waitForFinished(testkit::kDeadlineMs);
  }
  QProcess& process() { return process_; }

 private:
  QProcess process_;
};

class TwoProgramsTest : public testkit::KellerwartTest {
 protected:
  void SetUp() override {
    plat::TestApplication();
    Data().AddArticles({{.end_time = 43000.5, .descriptions = 1}, {.end_time = 46000.5, .descriptions = 2}});
    ids_ = Data().Ids("Watcher");
  }
  // Hammerlook has its database open: the share locks of the tables it
  // keeps open while it runs are held (during its start it opens and closes
  // every table once).
  bool HammerlookHoldsItsTables() {
    return QTest::qWaitFor([&] {
      return testkit::ShareLockHeld(DefaultDataFolder(), "Watcher") &&
             testkit::ShareLockHeld(DefaultDataFolder(), "WatcherCat") &&
             testkit::ShareLockHeld(DefaultDataFolder(), "TemplatesCat") &&
             testkit::ShareLockHeld(DefaultDataFolder(), "Templates");
    }, testkit::kDeadlineMs);
  }
  // Files of the data folder this process has open.
  int OwnOpenFilesInTheFolder() const {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      const auto target = std::filesystem::read_symlink(entry.path(), ec);
      if (!ec && target.string().rfind(DefaultDataFolder(), 0) == 0) ++count;
    }
    return count;
  }

  Names ids_;
};

const char* const kInUse = "Message(Error|Datenbank in Verwendung|Der Datenbank-Manager benötigt exklusiven Zugriff";

TEST_F(TwoProgramsTest, WhileHammerlookRunsKellerwartShowsInUseAndEnds) {
  Program hammerlook(testkit::BuildPath("HAMMERLOOK_PROGRAM"));
  ASSERT_TRUE(hammerlook.Started());
  ASSERT_TRUE(HammerlookHoldsItsTables());
  const auto before = Data().FileDigests();
  dialogs_.QueueMessage(plat::MessageResult::Ok);
  EXPECT_FALSE(Start());
  ASSERT_EQ(dialogs_.Log().size(), 1u);
  EXPECT_EQ(dialogs_.Log()[0].rfind(kInUse, 0), 0u) << dialogs_.Log()[0];
  EXPECT_EQ(OwnOpenFilesInTheFolder(), 0) << "no table and no lock file left open";
  EXPECT_EQ(Data().FileDigests(), before);
  EXPECT_TRUE(hammerlook.Running());
}

TEST_F(TwoProgramsTest, AfterHammerlookEndedKellerwartOptimisesAllSevenTables) {
  {
    Program hammerlook(testkit::BuildPath("HAMMERLOOK_PROGRAM"));
    ASSERT_TRUE(hammerlook.Started());
    ASSERT_TRUE(HammerlookHoldsItsTables());
  }
  ASSERT_TRUE(Start());
  Controller().ActOptimizeTablesExecute();
  EXPECT_EQ(Protocol().back(), "7 Tabellen optimiert");
  EXPECT_EQ(Data().Ids("Watcher"), ids_);
}

TEST_F(TwoProgramsTest, AHammerlookStartedLaterMakesItsTablesFailAloneInTheOptimisation) {
  ASSERT_TRUE(Start());
  Program hammerlook(testkit::BuildPath("HAMMERLOOK_PROGRAM"));
  ASSERT_TRUE(hammerlook.Started());
  ASSERT_TRUE(HammerlookHoldsItsTables());
  Names held;
  for (const std::string& table : testkit::HammerlookDataFolder::TableNames()) {
    if (testkit::ShareLockHeld(DefaultDataFolder(), table)) held.push_back(table);
  }
  ASSERT_FALSE(held.empty());
  Controller().ActOptimizeTablesExecute();
  const Names protocol = Protocol();
  int errors = 0;
  for (size_t i = 0; i + 1 < protocol.size(); ++i) {
    if (protocol[i].rfind("Optimiere Tabelle ", 0) != 0) continue;
    const std::string table = protocol[i].substr(18);
    const bool failed = protocol[i + 1].rfind("Fehler: ", 0) == 0;
    EXPECT_EQ(failed, std::find(held.begin(), held.end(), table) != held.end()) << table;
    errors += failed ? 1 : 0;
    if (!failed) {
      EXPECT_TRUE(std::filesystem::exists(DefaultDataFolder() + table + ".dbk")) << table;
    }
  }
  EXPECT_EQ(errors, static_cast<int>(held.size()));
  EXPECT_EQ(Names(protocol.end() - 2, protocol.end()),
            (Names{OptimizedLine(7 - errors), ErrorCountLine(errors)}));
  hammerlook.End();
  EXPECT_EQ(Data().Ids("Watcher"), ids_);
  EXPECT_EQ(Data().Descriptions("Descr").size(), 3u);
}

// Hammerlook's start sequence with its real data module, answering every
// message with OK; "exit <code>" and each message, with the code its program
// would end with.
std::string StartHammerlook(const std::string& program_folder) {
  testkit::AnsweringPorts dialogs;
  testkit::FakeShell shell;
  testkit::FakeUi ui;
  hammerlook::FlockSiblingToolProbe sibling_tool;
  std::unique_ptr<hammerlook::AppLifecycle> lifecycle;
  hammerlook::ModuleFactory modules = hammerlook::ModuleFactory::Skeletons();
  modules.database = [&]() -> std::unique_ptr<hammerlook::DatabaseModule> {
    return std::make_unique<hammerlook::TDMDB>(
        hammerlook::TDMDBPorts{dialogs, ui, plat::ProcessClock(), sibling_tool, lifecycle->settings().categories});
  };
  lifecycle = std::make_unique<hammerlook::AppLifecycle>(hammerlook::AppPorts{dialogs, shell, ui, plat::ProcessClock()},
                                                         modules, program_folder);
  int code = 0;
  try {
    lifecycle->Start();
  } catch (...) {
    plat::ReportException(dialogs, std::current_exception());
    code = 1;
  }
  std::string reply = "exit " + std::to_string(code);
  for (const std::string& line : dialogs.messages) reply += " " + line;
  lifecycle.reset();
  return reply;
}

TEST_F(TwoProgramsTest, WithKellerwartHoldingWatcherHammerlookFailsToStartNamingTheTable) {
  testkit::Scenario scenario;
  // Forked first: the actor shares no open table of this process.
  ASSERT_EQ(scenario.AddProcess("hammerlook", [] { return std::string("ready"); },
                                [&](const std::string& command) {
                                  return command == "start" ? StartHammerlook(ProgramFolder()) : "unknown";
                                }),
            "ready");
  ASSERT_TRUE(Start());
  nimbra::TNIMBRATable check;  // Kellerwart's exclusive check, held open
  scenario.AddSession("kellerwart", [] { return std::string("ready"); }, [&](const std::string& command) {
    if (command == "hold") {
      check.SetDatabaseName(kDatabaseName);
      check.SetTableName("Watcher");
      check.SetExclusive(true);
      check.Open();
    } else {
      check.Close();
    }
    return std::string("ok");
  });
  const auto before = Data().FileDigests();
  EXPECT_EQ(scenario.Call("kellerwart", "hold"), "ok");
  const std::string reply = scenario.Call("hammerlook", "start");
  EXPECT_EQ(reply.rfind("exit 1 Message(", 0), 0u) << reply;
  EXPECT_EQ(reply.find("Message(", 10), std::string::npos) << "one message: " << reply;
  EXPECT_NE(reply.find("'Watcher"), std::string::npos) << reply;
  EXPECT_EQ(scenario.Call("kellerwart", "release"), "ok");
  EXPECT_EQ(Data().FileDigests(), before);
}

TEST_F(TwoProgramsTest, ASecondKellerwartEndsAtOnceWhileTheFirstRuns) {
  Program first(testkit::BuildPath("KELLERWART_PROGRAM"));
  ASSERT_TRUE(first.Started());
  plat::SingleInstance probe(kApplicationTitle);
  ASSERT_TRUE(QTest::qWaitFor([&] { return std::filesystem::exists(probe.SocketPath()); }, testkit::kDeadlineMs));
  const auto before = Data().FileDigests();
  Program second(testkit::BuildPath("KELLERWART_PROGRAM"));
  ASSERT_TRUE(second.Started());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !second.Running(); }, testkit::kDeadlineMs)) << "the second start did not end";
  EXPECT_EQ(second.process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.process().exitCode(), 0) << second.process().readAllStandardError().toStdString();
  EXPECT_TRUE(second.process().readAllStandardOutput().isEmpty());
  EXPECT_TRUE(first.Running());
  EXPECT_EQ(Data().FileDigests(), before);
}

}  // namespace
}  // namespace kellerwart
