// Upgrades that end badly, in forked children: the file size limit stops the
// copy (the table is restored byte for byte), and a kill at each step of the
// swap (the next start ends with a complete upgraded table).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/data/data_test_fixture.h"
#include "testkit/child.h"
#include "testkit/deadline.h"
#include "testkit/temp_dir.h"

namespace hammerlook {
namespace {

namespace fs = std::filesystem;
// About 2 KB a row: 1,000 rows make the copy pass the 1 MiB file size limit
// halfway, and give the kill during the copy rows on both sides of it.
constexpr int kRows = 1000;

// Opens a data module on fakes of its own in a forked child. Arguments: the
// settings folder, then "file size limit" (1 MiB), or the upgrade step to be
// killed at and at which of its occurrences.
std::string OpenInChild(const std::vector<std::string>& Arguments) {
  testkit::FakeDialogs dialogs;
  dialogs.QueueMessage(plat::MessageResult::Ok);
  testkit::FakeUi ui;
  testkit::FakeClock clock;
  ScriptedSiblingToolProbe probe;
  CategoryCacheState categories;
  TDMDB module(TDMDBPorts{dialogs, ui, clock, probe, categories});
  int seen = 0;
  if (Arguments[1] == "file size limit") {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1 << 20, 1 << 20};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  } else {
    const auto kill_step = static_cast<UpgradeStep>(std::stoi(Arguments[1]));
    const int nth = std::stoi(Arguments[2]);
    module.OnUpgradeStep = [&seen, kill_step, nth](UpgradeStep step) {
      if (step == kill_step && ++seen == nth) ::raise(SIGKILL);
    };
  }
  try {
    module.OpenDatabase(Arguments[0]);
  } catch (const std::exception& e) {
    return e.what();
  }
  module.CloseDatabase();
  return "opened";
}

class UpgradeForkTest : public DataModuleTest {
 protected:
  UpgradeForkTest() {
    Seed(TestScript("Watcher_v5.sql"));
    SeedWatcherRows(kRows, true);
  }
  std::map<std::string, std::string> WatcherFiles() {
    std::map<std::string, std::string> files;
    for (const char* ext : {".dat", ".idx", ".blb"}) {
      if (fs::exists(folder_ + "Watcher" + ext)) files[ext] = testkit::ReadFile(folder_ + "Watcher" + ext);
    }
    return files;
  }
  // The next start; `runs_again`: the upgrade starts over (with its warning).
  void ExpectCompleteUpgrade(bool runs_again) {
    dialogs_.ClearLog();
    if (runs_again) dialogs_.QueueMessage(plat::MessageResult::Ok);
    Open();
    Close();
    EXPECT_EQ(dialogs_.Log().size(), runs_again ? 1u : 0u);
    EXPECT_EQ(TableVersion("Watcher"), 6);
    EXPECT_EQ(TableVersion("Watcher_Upgrade"), 0);
    std::vector<std::string> expected;
    for (int n = 1; n <= kRows; ++n) expected.push_back("{W" + std::to_string(n) + "}|" + std::to_string(n));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Rows("Watcher", "ItemId"), expected) << "every row with its Id";
  }
};

TEST_F(UpgradeForkTest, ACopyStoppedByTheFileSizeLimitLeavesTheTableAsItWas) {
  const auto before = WatcherFiles();
  const testkit::ChildResult child = testkit::RunForked(OpenInChild, {folder_, "file size limit"});
  ASSERT_TRUE(child.exited) << child.message;
  EXPECT_NE(child.message, "opened");
  EXPECT_NE(child.message.find("NIMBRA Engine Error"), std::string::npos) << child.message;
  EXPECT_EQ(WatcherFiles(), before);
  EXPECT_EQ(TableVersion("Watcher"), 5);
  EXPECT_EQ(TableVersion("Watcher_Old_1"), 0);
  EXPECT_EQ(TableVersion("Watcher_Upgrade"), 0);
  ExpectCompleteUpgrade(true);
  EXPECT_EQ(TableVersion("Watcher_Old_1"), 5);
}

TEST_F(UpgradeForkTest, AKillAtAnyStepEndsInACompleteUpgradeAtTheNextStart) {
  const struct {
    const char* name;
    UpgradeStep step;
    int nth;
    bool runs_again;
  } kills[] = {
      {"after the temporary table is created", UpgradeStep::TemporaryTableCreated, 1, true},
      {"during the copy", UpgradeStep::RowCopied, kRows / 2, true},
      {"after the first rename", UpgradeStep::OldTableRenamed, 1, false},
      {"after the second rename", UpgradeStep::NewTableRenamed, 1, false},
  };
  const std::string pristine = dir_.path() + "/pristine";
  fs::copy(folder_, pristine, fs::copy_options::recursive);
  for (const auto& kill : kills) {
    SCOPED_TRACE(kill.name);
    fs::remove_all(folder_);
    fs::copy(pristine, folder_, fs::copy_options::recursive);
    const testkit::ChildResult child = testkit::RunForked(
        OpenInChild, {folder_, std::to_string(static_cast<int>(kill.step)), std::to_string(kill.nth)});
    // Killed by its own hook, not at the deadline (the wait's SIGKILL).
    ASSERT_FALSE(child.timed_out) << testkit::DeadlinePassed("the child never reached the step");
    ASSERT_EQ(child.signal, SIGKILL) << child.message;
    ExpectCompleteUpgrade(kill.runs_again);
    const int old_rows = TableVersion("Watcher_Old_1") == 5 ? static_cast<int>(Rows("Watcher_Old_1", "Obsolet").size()) : 0;
    EXPECT_EQ(old_rows, kRows) << "the v5 rows stay in Watcher_Old_1";
  }
}

}  // namespace
}  // namespace hammerlook
