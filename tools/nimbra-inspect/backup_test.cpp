// nimbra-inspect backup: the golden text of the fixture's backup, plain and
// compressed, and a truncated backup's error line at the offset where it
// breaks (exit status 2).
#include <gtest/gtest.h>

#include <memory>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "platform/rtl/string_list.h"
#include "testkit/fake_clock.h"
#include "testkit/fixture_table.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"
#include "tools/nimbra-inspect/run_inspect.h"

namespace nimbra::inspect {
namespace {

std::string WriteBackup(const testkit::TempDir& Dir, uint8_t Level) {
  testkit::WriteFixtureTable(Dir.path());
  testkit::FakeClock clock;
  clock.SetNowLocal(46023.0);
  TDataEngine engine;
  testkit::TestDatabase db(engine, Dir.path());
  plat::TStringList tables;
  tables.Add("Moebel");
  const std::string file = Dir.file("Woche.nbk");
  EXPECT_TRUE(db.Directory().Backup(file, "Wochensicherung", Level, tables, false, false));
  return file;
}

TEST(NimbraInspectBackup, TheFixturesBackupIsGoldenText) {
  for (const uint8_t level : {0, 6}) {
    SCOPED_TRACE(level);
    testkit::TempDir dir;
    const TInspectRun run = RunInspect({"backup", WriteBackup(dir, level)});
    EXPECT_EQ(run.Status, 0) << run.Err;
    // A compressed copy's piece lengths depend on zlib's version: its text
    // is checked for its structure only.
    if (level == 0) {
      EXPECT_EQ(run.Out, Golden("backup_plain.txt", run.Out));
    } else {
      EXPECT_NE(run.Out.find("copy compressed\n    level 6\n      piece 1 at 103: "), std::string::npos) << run.Out;
      EXPECT_NE(run.Out.find("inflates to 28160"), std::string::npos) << run.Out;
    }
    EXPECT_TRUE(NoSanitizerReport(run.Err));
  }
}

TEST(NimbraInspectBackup, ATruncatedBackupBreaksAtItsOffset) {
  testkit::TempDir dir;
  const std::string file = WriteBackup(dir, 0);
  const std::string bytes = testkit::ReadFile(file);
  testkit::WriteFile(file, bytes.substr(0, 1000));
  const TInspectRun run = RunInspect({"backup", file});
  EXPECT_EQ(run.Status, 2);
  EXPECT_NE(run.Out.find("error 9217: the plain copy breaks at offset 82"), std::string::npos) << run.Out;
  EXPECT_TRUE(NoSanitizerReport(run.Err));
}

}  // namespace
}  // namespace nimbra::inspect
