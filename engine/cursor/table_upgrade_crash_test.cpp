// The upgrade of a version-3 table killed by the fault file at its events,
// checked in the parent after the next open's recovery: the untouched
// version-3 files, or the whole upgraded table verifying clean with the old
// files under ".dup", ".iup" and ".bup"; never a mix, never none. And
// write faults (ENOSPC; the soak variant also EIO) at every write pass the
// error on and leave the old files byte for byte and nothing else.
//
// The CI variant kills before every rename, delete and create and before
// every 48th write, with the temporary table in the private directory
// (copied into place) and beside the table (moved); with NIMBRA_CRASH_SOAK
// set (the soak label) before and after every event of any kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/table_swap.h"
#include "engine/cursor/data_cursor.h"
#include "engine/util/field_type_codes.h"
#include "testkit/child.h"
#include "testkit/fault_file.h"
#include "testkit/fault_sweep.h"
#include "testkit/no_disk_syncs.h"
#include "testkit/old_table_writer.h"
#include "testkit/record_table.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra::table_upgrade_crash_test {
namespace {

using testkit::OldTableDescription;
using testkit::OldTableFiles;
using testkit::OldValue;
using testkit::ReadFile;

bool Soak() { return std::getenv("NIMBRA_CRASH_SOAK") != nullptr; }

std::unique_ptr<TDataEngine> NewEngine() {
  auto engine = std::make_unique<TDataEngine>();
  engine->Initialize("nimbra.lck");
  return engine;
}

std::string FileOrDash(const std::string& Path) {
  return std::filesystem::exists(Path) ? ReadFile(Path) : std::string("-");
}

std::vector<std::string> Files(const std::string& Folder, const std::vector<const char*>& Extensions) {
  std::vector<std::string> out;
  for (const char* ext : Extensions) out.push_back(FileOrDash(Folder + "/Lager" + ext));
  return out;
}

// The files of a folder but its lock file.
std::vector<std::string> Listing(const std::string& Folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(Folder))
    if (entry.path().filename() != "nimbra.lck") names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Everything but the database lock file, which an open database may hold.
void ClearFolder(const std::string& Folder) {
  for (const std::string& name : Listing(Folder)) std::filesystem::remove_all(Folder + "/" + name);
}

// A version-3 table: a name, a number, a BCD amount and a memo; twelve
// rows, every third memo spanning several blocks.
OldTableDescription VersionThree() {
  OldTableDescription t;
  t.Version = 3;
  t.Fields = {{.Name = "Nr", .DataType = kTypeInteger},
              {.Name = "Name", .DataType = kTypeString, .Length = 20},
              {.Name = "Preis", .DataType = kTypeBCD, .Decimals = 2},
              {.Name = "Notiz", .DataType = kTypeBlob, .SubType = kSubTypeMemo}};
  t.Indexes = {{.Name = "", .KeyFields = {1}, .Unique = true, .KeySize = 5},
               {.Name = "ByName", .KeyFields = {2}, .CaseInsensitive = true, .KeySize = 26}};
  for (int32_t i = 1; i <= 12; ++i) {
    t.Rows.push_back({OldValue::Of(int64_t{i}), OldValue::Of("Stuhl " + std::to_string(100 - i)),
                      OldValue::Of(int64_t{i * 1000 + 2}),
                      i % 3 == 0 ? OldValue::Of(std::string(300, static_cast<char>('a' + i))) : OldValue{}});
  }
  return t;
}

// What a live record holds, by number: name and memo.
using Contents = std::map<int32_t, std::pair<std::string, std::string>>;

Contents ReadContents(TDataDirectory& Db) {
  auto cursor = testkit::OpenTableCursor(Db, "Lager");
  Contents out;
  testkit::Row row(*cursor);
  cursor->SetToBegin();
  while (cursor->GetNextRecord(row.data()) == kRecordRead)
    out[row.Int("Nr")] = {row.Text("Name"), row.IsNull("Notiz") ? std::string("-") : row.Memo("Notiz")};
  return out;
}

Contents Expected() {
  Contents out;
  for (int32_t i = 1; i <= 12; ++i)
    out[i] = {"Stuhl " + std::to_string(100 - i), i % 3 == 0 ? std::string(300, static_cast<char>('a' + i)) : "-"};
  return out;
}

void UpgradeLager(TDataDirectory& Db) {
  TDataCursor cursor(Db, false);
  cursor.SetTableName("Lager");
  cursor.SetExclusive(true);
  cursor.UpgradeTable(false, false);
}

// The child of a killed upgrade. Arguments: the database folder, the
// private folder, where the temporary table goes ("beside" the table or in
// the private folder), the kill point (testkit::KillArguments).
std::string UpgradeKilled(const std::vector<std::string>& Arguments) {
  // No case here cuts the power: a sync would only wait for the disk.
  testkit::NoDiskSyncs no_syncs;
  auto engine = NewEngine();
  engine->SetTempTablesInDataDirectory(Arguments[2] == "beside");
  auto plan = testkit::InstallFaultFiles(*engine);
  testkit::TestDatabase db(*engine, Arguments[0]);
  db.Session().SetPrivateDirectory(Arguments[1]);
  // Held open, the private database's lock file makes no events.
  db.Session().OpenDataDirectory("Private", Arguments[1], false, true, false);
  plan->KillAt(Arguments, 3);
  UpgradeLager(db.Directory());
  return "done";
}

class UpgradeCrashTest : public ::testing::Test {
 protected:
  void SetUp() override { files_ = testkit::WriteOldTable(VersionThree()); }

  void Reset() {
    ClearFolder(work_.path());
    ClearFolder(private_.path());
    testkit::SaveOldTable(work_.path(), "Lager", files_);
  }

  // The upgrade in a child killed at the nth event; false when it completed.
  bool RunKilled(testkit::FaultEvent Event, int Nth, testkit::KillWhen When) {
    Reset();
    const testkit::ChildResult child = testkit::RunForked(
        UpgradeKilled, testkit::KillArguments(Event, Nth, When, {work_.path(), private_.path(), beside_ ? "beside" : "private"}));
    if (child.exited) {
      EXPECT_EQ(child.message, "done");
      return false;
    }
    EXPECT_EQ(child.signal, SIGKILL) << child.message;
    return true;
  }

  // After the next open's recovery: the old files under the table's names
  // and no upgrade files, or the whole new table, verifying clean with the
  // old content, and the old files under the upgrade extensions.
  void CheckOldOrNew() {
    auto engine = NewEngine();
    testkit::TestDatabase db(*engine, work_.path());
    db.Directory().RecoverTableSwap("Lager", false);
    for (const std::string& name : Listing(work_.path())) EXPECT_FALSE(IsSwapFileName(name)) << name;
    const std::vector<std::string> live = Files(work_.path(), {".dat", ".idx", ".blb"});
    const std::vector<std::string> old{files_.Data, files_.Index, files_.Blob};
    for (const std::string& file : live) ASSERT_NE(file, "-") << "a table file is missing";
    if (live == old) {
      EXPECT_EQ(Files(work_.path(), {".dup", ".iup", ".bup"}), (std::vector<std::string>{"-", "-", "-"}));
      return;
    }
    EXPECT_TRUE(Files(work_.path(), {".dup", ".iup", ".bup"}) == old) << "the old files are not under .dup/.iup/.bup";
    {
      TDataCursor verify(db.Directory(), false);
      verify.SetTableName("Lager");
      verify.SetExclusive(true);
      EXPECT_TRUE(verify.RepairTable({.VerifyOnly = true, .SendProgress = false, .SendLog = false}));
    }
    EXPECT_EQ(ReadContents(db.Directory()), Expected());
  }

  void SweepKills();

  // No case here cuts the power: a sync would only wait for the disk.
  testkit::NoDiskSyncs no_syncs_;
  OldTableFiles files_;
  // The temporary table beside the table (moved, not copied, into place).
  bool beside_ = false;
  testkit::TempDir work_;
  testkit::TempDir private_;
};

void UpgradeCrashTest::SweepKills() {
  using testkit::FaultEvent;
  using testkit::KillWhen;
  struct Plan {
    FaultEvent Event;
    int Stride;
    std::vector<KillWhen> Whens;
  };
  // A kill right after an event leaves the files as a kill before the next
  // one does: the CI variant kills before the events only.
  std::vector<Plan> plans{{FaultEvent::Rename, 1, {KillWhen::Before}},
                          {FaultEvent::Delete, 1, {KillWhen::Before}},
                          {FaultEvent::Create, 1, {KillWhen::Before}},
                          {FaultEvent::Write, 48, {KillWhen::Before}}};
  if (Soak()) plans = {{FaultEvent::Any, 1, {KillWhen::Before, KillWhen::After}}};
  int kills = 0;
  std::string figures;
  for (const Plan& plan : plans) {
    for (KillWhen when : plan.Whens) {
      const int before = kills;
      for (int nth = 1;; nth += plan.Stride) {
        SCOPED_TRACE("event kind " + std::to_string(static_cast<int>(plan.Event)) + ", " +
                     (when == KillWhen::Before ? "before " : "after ") + std::to_string(nth));
        if (!RunKilled(plan.Event, nth, when)) break;
        ++kills;
        CheckOldOrNew();
        if (::testing::Test::HasFatalFailure()) return;
        ASSERT_LT(nth, 5000);
      }
      figures += " " + std::to_string(static_cast<int>(plan.Event)) + (when == KillWhen::Before ? "b" : "a") + ":" +
                 std::to_string(kills - before);
    }
  }
  std::cout << "kills " << kills << " (event kind and b(efore)/a(fter): kills)" << figures << "\n";
  EXPECT_GT(kills, 5);
  // Uninterrupted, the upgrade ends in the new table.
  Reset();
  {
    auto engine = NewEngine();
    engine->SetTempTablesInDataDirectory(beside_);
    testkit::TestDatabase db(*engine, work_.path());
    db.Session().SetPrivateDirectory(private_.path());
    UpgradeLager(db.Directory());
  }
  EXPECT_NE(Files(work_.path(), {".dat"})[0], files_.Data);
  CheckOldOrNew();
}

TEST_F(UpgradeCrashTest, AKilledUpgradeLeavesTheOldFilesOrTheWholeNewTable) { SweepKills(); }

TEST_F(UpgradeCrashTest, AKilledUpgradeBesideTheTableLeavesTheOldFilesOrTheWholeNewTable) {
  beside_ = true;
  SweepKills();
}

class UpgradeFaultTest : public UpgradeCrashTest, public ::testing::WithParamInterface<int> {};

TEST_P(UpgradeFaultTest, AFailedWriteLeavesTheOldTableAndNothingElse) {
  auto engine = NewEngine();
  auto plan = testkit::InstallFaultFiles(*engine);
  testkit::TestDatabase db(*engine, work_.path());
  db.Session().SetPrivateDirectory(private_.path());
  // Held open, the private database writes no lock file during the runs.
  TDataDirectory* held = db.Session().OpenDataDirectory("Private", private_.path(), false, true, false);
  const int writes = testkit::RunFaultSweep({
      .Plan = *plan,
      .Errno = GetParam(),
      .Setup =
          [&] {
            ClearFolder(work_.path());
            testkit::SaveOldTable(work_.path(), "Lager", files_);
          },
      .Operation = [&] { UpgradeLager(db.Directory()); },
      .AfterFailure =
          [&](int K, uint16_t Code) {
            SCOPED_TRACE("write " + std::to_string(K));
            EXPECT_NE(Code, 0);
            EXPECT_TRUE(Files(work_.path(), {".dat", ".idx", ".blb"}) ==
                        (std::vector<std::string>{files_.Data, files_.Index, files_.Blob}))
                << "the old files changed";
            EXPECT_EQ(Listing(work_.path()), (std::vector<std::string>{"Lager.blb", "Lager.dat", "Lager.idx"}));
            std::vector<std::string> left = Listing(private_.path());
            EXPECT_EQ(left, std::vector<std::string>{});
          },
  });
  EXPECT_GT(writes, 3);
  db.Session().CloseDataDirectory(held, true);
}

INSTANTIATE_TEST_SUITE_P(Upgrade, UpgradeFaultTest, ::testing::ValuesIn(testkit::SweepErrnos()),
                         [](const ::testing::TestParamInfo<int>& Info) {
                           return std::string(Info.param == ENOSPC ? "ENOSPC" : "EIO");
                         });

}  // namespace
}  // namespace nimbra::table_upgrade_crash_test
