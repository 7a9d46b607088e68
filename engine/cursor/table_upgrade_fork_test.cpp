// Two processes upgrading one old table: the upgrade holds the old files
// open from the conversion until they are under the upgrade names, so the
// other process meets 11013 (or, once the swap is done, a current table it
// leaves alone). The table is upgraded once: it verifies clean, holds every
// row, and ".dup", ".iup" and ".bup" hold the original files byte for byte.
// The other process is placed at every file step of the upgrade (its
// recovery must never take the upgrade's new files for leftovers) and, after
// its recovery found nothing, inside the swap's moves (the table's data
// file away, the new one not yet there).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/util/field_type_codes.h"
#include "testkit/child.h"
#include "testkit/engine_error_code.h"
#include "testkit/fault_file.h"
#include "testkit/old_table_writer.h"
#include "testkit/record_table.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

using testkit::OldTableDescription;
using testkit::OldTableFiles;
using testkit::OldValue;
using testkit::ReadFile;

// A version-3 table of eight rows, every other one with a memo.
OldTableDescription VersionThree() {
  OldTableDescription t;
  t.Version = 3;
  t.Fields = {{.Name = "Nr", .DataType = kTypeInteger},
              {.Name = "Name", .DataType = kTypeString, .Length = 20},
              {.Name = "Notiz", .DataType = kTypeBlob, .SubType = kSubTypeMemo}};
  t.Indexes = {{.Name = "", .KeyFields = {1}, .Unique = true, .KeySize = 5}};
  for (int32_t i = 1; i <= 8; ++i)
    t.Rows.push_back({OldValue::Of(int64_t{i}), OldValue::Of("Tisch " + std::to_string(i)),
                      i % 2 == 0 ? OldValue::Of(std::string(200, static_cast<char>('a' + i))) : OldValue{}});
  return t;
}

struct UpgradeAttempt {
  // The session's lock retries (a running swap elsewhere is waited for so
  // often before 11013).
  uint8_t LockRetries = TDataSession::kDefaultLockRetries;
  // Called with the engine before anything is opened.
  std::function<void(TDataEngine&)> Prepare{};
};

// What one upgrade attempt in this process gave: "upgraded", "left alone"
// or the engine's code.
std::string UpgradeOnce(const std::string& Folder, const UpgradeAttempt& Attempt = {}) {
  TDataEngine engine;
  if (Attempt.Prepare) Attempt.Prepare(engine);
  testkit::TestDatabase db(engine, Folder);
  db.Session().SetLockRetries(Attempt.LockRetries);
  TDataCursor cursor(db.Directory(), false);
  cursor.SetTableName("Lager");
  cursor.SetExclusive(true);
  bool upgraded = false;
  const uint16_t code = testkit::EngineErrorCode([&] { upgraded = cursor.UpgradeTable(false, false); });
  if (code != 0) return std::to_string(code);
  return upgraded ? "upgraded" : "left alone";
}

// UpgradeOnce in a forked child. Arguments: the folder, then "retry" (the
// session's default lock retries) or "refuse at once" (none).
std::string UpgradeInChild(const std::vector<std::string>& Arguments) {
  return Arguments[1] == "retry" ? UpgradeOnce(Arguments[0]) : UpgradeOnce(Arguments[0], {.LockRetries = 0});
}

bool EndsWith(const std::string& Text, const std::string& Suffix) {
  return Text.size() >= Suffix.size() && Text.compare(Text.size() - Suffix.size(), Suffix.size(), Suffix) == 0;
}

class UpgradeForkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    files_ = testkit::WriteOldTable(VersionThree());
    testkit::SaveOldTable(dir_.path(), "Lager", files_);
  }

  // Upgraded once: the old files under the upgrade names, a clean verify,
  // every row.
  void ExpectUpgradedOnce() {
    EXPECT_TRUE(ReadFile(dir_.file("Lager.dup")) == files_.Data) << "Lager.dup";
    EXPECT_TRUE(ReadFile(dir_.file("Lager.iup")) == files_.Index) << "Lager.iup";
    EXPECT_TRUE(ReadFile(dir_.file("Lager.bup")) == files_.Blob) << "Lager.bup";
    TDataEngine engine;
    testkit::TestDatabase db(engine, dir_.path());
    {
      TDataCursor verify(db.Directory(), false);
      verify.SetTableName("Lager");
      verify.SetExclusive(true);
      EXPECT_TRUE(verify.RepairTable({.VerifyOnly = true, .SendProgress = false, .SendLog = false}));
    }
    auto cursor = testkit::OpenTableCursor(db.Directory(), "Lager");
    EXPECT_EQ(cursor->RecordCount(), 8);
  }

  OldTableFiles files_;
  testkit::TempDir dir_;
};

// At every log line of an upgrade here, another process tries the same
// upgrade: refused with 11013 until the old files have moved, left alone
// at the last line.
TEST_F(UpgradeForkTest, AnotherProcessCannotUpgradeWhileOneUpgrades) {
  struct Attempts {
    std::string Folder;
    std::vector<std::pair<std::string, std::string>> Results;
    static void OnLog(void* Self, const std::string& Line) {
      auto& self = *static_cast<Attempts*>(Self);
      const testkit::ChildResult child = testkit::RunForked(UpgradeInChild, {self.Folder, "retry"});
      self.Results.emplace_back(Line, child.exited ? child.message : "child failed: " + child.message);
    }
  } attempts{dir_.path(), {}};
  {
    TDataEngine engine;
    testkit::TestDatabase db(engine, dir_.path());
    TDataCursor cursor(db.Directory(), false);
    cursor.SetTableName("Lager");
    cursor.SetExclusive(true);
    cursor.SetLogCallback(&attempts, Attempts::OnLog);
    ASSERT_TRUE(cursor.UpgradeTable(false, true));
  }
  ASSERT_GE(attempts.Results.size(), 8u);
  for (size_t i = 0; i + 1 < attempts.Results.size(); ++i)
    EXPECT_EQ(attempts.Results[i].second, std::to_string(NIMBRA_OSEACCES)) << attempts.Results[i].first;
  EXPECT_EQ(attempts.Results.back().second, "left alone") << attempts.Results.back().first;
  ExpectUpgradedOnce();
}

// The upgrade here, with Watch called before each of its file events.
void UpgradeHere(const std::string& Folder, const testkit::FaultPlan::Watcher& Watch) {
  TDataEngine engine;
  auto plan = testkit::InstallFaultFiles(engine);
  testkit::TestDatabase db(engine, Folder);
  TDataCursor cursor(db.Directory(), false);
  cursor.SetTableName("Lager");
  cursor.SetExclusive(true);
  plan->SetWatcher(Watch);
  EXPECT_TRUE(cursor.UpgradeTable(false, false));
  plan->SetWatcher({});
}

// Before every create, rename, delete, flush and truncation of an upgrade
// here in the table's folder, another process tries the same upgrade
// (refusing at once where it would wait): refused with 11013 while the old
// files are held, left alone once the new table is in place. Its look for
// leftovers of an interrupted swap never removes a file the upgrade is
// staging. The steps in the private directory, where the new table is
// built, change nothing the other process sees: the folder stays as it was
// at the folder's previous step.
TEST_F(UpgradeForkTest, AnotherProcessAtEveryFileStepOfAnUpgrade) {
  std::vector<std::pair<std::string, std::string>> results;
  const std::string folder = dir_.path() + "/";
  UpgradeHere(dir_.path(), [&](testkit::FaultOp Op, const std::string& FileName) {
    if (Op == testkit::FaultOp::Read || Op == testkit::FaultOp::Write) return;
    if (!FileName.starts_with(folder)) return;
    const testkit::ChildResult child = testkit::RunForked(UpgradeInChild, {dir_.path(), "refuse at once"});
    results.emplace_back(std::to_string(static_cast<int>(Op)) + " " + FileName,
                         child.exited ? child.message : "child failed: " + child.message);
  });
  ASSERT_GE(results.size(), 6u);
  for (const auto& [event, result] : results)
    EXPECT_TRUE(result == std::to_string(NIMBRA_OSEACCES) || result == "left alone") << event << ": " << result;
  ExpectUpgradedOnce();
}

// The other process's recovery runs before the upgrade here stages (it
// finds only an old leftover, which it removes) and its open of the table
// comes while the swap has moved the old data file away and the new one is
// not yet there: it must see the table in use (11013), not missing (11010).
TEST_F(UpgradeForkTest, AProcessArrivingInsideTheSwapSeesTheTableInUse) {
  const std::string folder = dir_.path();
  const std::string leftover = dir_.file("Lager.blb.aside");
  std::optional<testkit::ChildRun> other;
  testkit::Gate after_recovery;
  std::string other_result = "never ran";
  UpgradeHere(folder, [&](testkit::FaultOp Op, const std::string& FileName) {
    if (!other && Op == testkit::FaultOp::Create && EndsWith(FileName, ".partial")) {
      testkit::WriteFile(leftover, "left over");
      other.emplace([&] {
        const auto stop_at_leftover = [&](TDataEngine& Engine) {
          auto plan = testkit::InstallFaultFiles(Engine);
          plan->SetWatcher([&after_recovery, leftover](testkit::FaultOp Op, const std::string& FileName) {
            if (Op == testkit::FaultOp::Delete && FileName == leftover) after_recovery.Arrive();
          });
        };
        return UpgradeOnce(folder, {.LockRetries = 0, .Prepare = stop_at_leftover});
      });
      ASSERT_TRUE(after_recovery.WaitForArrival());
    }
    if (other && Op == testkit::FaultOp::Rename && EndsWith(FileName, "Lager.idx.staged")) {
      ASSERT_FALSE(std::filesystem::exists(dir_.file("Lager.dat")));
      after_recovery.Open();
      const testkit::ChildResult& r = other->Wait();
      other_result = r.exited ? r.message : "child failed: " + r.message;
    }
  });
  EXPECT_EQ(other_result, std::to_string(NIMBRA_OSEACCES));
  ExpectUpgradedOnce();
}

// Two processes started together: one upgrades, the other is refused or
// finds the table upgraded already.
TEST_F(UpgradeForkTest, TwoProcessesStartedTogetherUpgradeOnce) {
  const std::string folder = dir_.path();
  const std::vector<testkit::ChildResult> results =
      testkit::RunTogether(2, [&](int) { return UpgradeOnce(folder); });
  int upgraded = 0;
  for (const testkit::ChildResult& r : results) {
    ASSERT_TRUE(r.exited) << r.message;
    if (r.message == "upgraded") {
      ++upgraded;
    } else {
      EXPECT_TRUE(r.message == "left alone" || r.message == std::to_string(NIMBRA_OSEACCES)) << r.message;
    }
  }
  EXPECT_EQ(upgraded, 1);
  ExpectUpgradedOnce();
}

}  // namespace
}  // namespace nimbra
