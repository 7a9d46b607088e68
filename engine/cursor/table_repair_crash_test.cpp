// A repair of a damaged copy killed by the fault file before and after its
// writes and truncations, then run again: the second repair always ends in
// a clean verify with the same live records as an uninterrupted repair.
// The CI variant kills at every third event of each kind; with
// NIMBRA_CRASH_SOAK set (the soak label) at every one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/storage/le_bytes.h"
#include "testkit/child.h"
#include "testkit/fault_file.h"
#include "testkit/fixture_table.h"
#include "testkit/no_disk_syncs.h"
#include "testkit/repair_run.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

const std::string kTable(testkit::kFixtureTableName);

std::string LE32(int32_t V) {
  std::string out(4, '\0');
  PutLEInt32(reinterpret_cast<uint8_t*>(out.data()), V);
  return out;
}

// The fixture with damage that makes every kind of repair write: a record
// whose name no longer matches its hash and index, a repeated record ID, a
// memo chain linking past the file, a wrong record count and a partial
// record at the end (cut).
void WriteDamagedCopy(const testkit::TempDir& Pristine, const std::string& Folder) {
  constexpr size_t kRecords = 512 + 3 * 768, kRecordLength = 64, kBlocks = 512, kBlockSize = 512;
  for (const char* extension : {".dat", ".idx", ".blb"}) {
    std::string bytes = testkit::ReadFile(Pristine.file(kTable + extension));
    if (std::string(extension) == ".dat") {
      bytes.replace(kRecords + 26, 1, "X");
      bytes.replace(kRecords + kRecordLength + 5, 4, LE32(1));
      bytes.replace(41, 4, LE32(7));
      bytes += std::string(10, 'Z');
    } else if (std::string(extension) == ".blb") {
      bytes.replace(kBlocks + kBlockSize + 4, 4, LE32(77));
    }
    testkit::WriteFile(Folder + "/" + kTable + extension, bytes);
  }
}

int Stride() { return std::getenv("NIMBRA_CRASH_SOAK") != nullptr ? 1 : 3; }

TEST(TableRepairCrash, ARepairKilledAnywhereFinishesOnTheNextRun) {
  testkit::NoDiskSyncs no_syncs;
  testkit::TempDir pristine, reference, work;
  testkit::WriteFixtureTable(pristine.path());
  WriteDamagedCopy(pristine, reference.path());
  ASSERT_EQ(testkit::RunRepair(reference.path(), kTable, {}).Code, 0);
  ASSERT_TRUE(testkit::RunRepair(reference.path(), kTable, {.VerifyOnly = true}).Sound);
  const std::string rows = testkit::FixtureRows(reference.path());

  int kills = 0;
  const int stride = Stride();
  for (const testkit::FaultEvent event : {testkit::FaultEvent::Write, testkit::FaultEvent::Truncate}) {
    for (const testkit::KillWhen when : {testkit::KillWhen::Before, testkit::KillWhen::After}) {
      for (int nth = when == testkit::KillWhen::Before ? 1 : 1 + stride / 2;; nth += stride) {
        SCOPED_TRACE((event == testkit::FaultEvent::Write ? "write " : "truncation ") + std::to_string(nth) +
                     (when == testkit::KillWhen::Before ? " before" : " after"));
        WriteDamagedCopy(pristine, work.path());
        const std::string folder = work.path();
        const testkit::ChildResult child = testkit::RunInChild([&] {
          TDataEngine engine;
          testkit::TestDatabase db(engine, folder);
          auto plan = testkit::InstallFaultFiles(engine);
          plan->KillAt(event, nth, when);
          TDataCursor cursor(db.Directory(), false);
          cursor.SetTableName(kTable);
          cursor.SetExclusive(true);
          cursor.RepairTable({});
          return std::string("done");
        });
        if (child.exited) {
          EXPECT_EQ(child.message, "done");
          break;
        }
        ++kills;
        const testkit::RepairRun again = testkit::RunRepair(folder, kTable, {});
        EXPECT_EQ(again.Code, 0);
        const testkit::RepairRun verify = testkit::RunRepair(folder, kTable, {.VerifyOnly = true});
        EXPECT_TRUE(verify.Sound) << (verify.Lines.size() > 1 ? verify.Lines[1] : "");
        EXPECT_EQ(testkit::FixtureRows(folder), rows);
        ASSERT_LT(nth, 400);
      }
    }
  }
  EXPECT_GT(kills, 6 / stride);
}

}  // namespace
}  // namespace nimbra
