// nimbra-inspect lockfile on a database of two tables: the lock file's
// golden text, and the locks a forked holder has taken, named by the lock
// map and found without taking anything.
#include <gtest/gtest.h>

#include <memory>

#include "engine/core/data_directory_locks.h"
#include "engine/core/data_engine.h"
#include "engine/util/os_file.h"
#include "testkit/child_process.h"
#include "testkit/temp_dir.h"
#include "tools/nimbra-inspect/run_inspect.h"

namespace nimbra::inspect {
namespace {

using testkit::TempDir;

// A database folder as the lock file sees it: its tables are its ".dat"
// files in listing order.
class FolderDatabase : public TLockFileDatabase {
 public:
  FolderDatabase(TDataEngine& Engine, std::string Folder) : FEngine(Engine), FFolder(std::move(Folder) + "/") {}
  TDataEngine& DataEngine() const override { return FEngine; }
  std::string DataDirectoryName() const override { return FFolder; }
  bool InMemory() const override { return false; }
  std::string ProperDataDirectoryName() const override { return "Hammerlook"; }
  void ListTableNames(plat::TStrings& List) override { GetFileList(List, FFolder + "*.dat", false); }

 private:
  TDataEngine& FEngine;
  std::string FFolder;
};

std::unique_ptr<TDataEngine> NewEngine(bool LargeFiles = false) {
  auto engine = std::make_unique<TDataEngine>();
  engine->SetLargeFileSupport(LargeFiles);
  engine->SetWriteLockRetries(2);
  engine->Initialize("nimbra.lck");
  return engine;
}

// The database of Watcher.dat and folders.dat, its lock file written by a
// first open that is closed again.
void TwoTableDatabase(const TempDir& Dir) {
  testkit::WriteFile(Dir.file("Watcher.dat"), "");
  testkit::WriteFile(Dir.file("folders.dat"), "");
  auto engine = NewEngine();
  FolderDatabase database(*engine, Dir.path());
  TDataDirectoryLocks locks(database);
  locks.Open();
}

TEST(NimbraInspectLockFile, PrintsTheSlotsOfTheTwoTableDatabase) {
  TempDir dir;
  TwoTableDatabase(dir);
  const TInspectRun run = RunInspect({"lockfile", dir.path()});
  EXPECT_EQ(run.Status, 0) << run.Err;
  EXPECT_EQ(run.Out, Golden("lockfile.txt", run.Out));
}

// In both lock modes: the lock map of the mode whose marker the holder has.
TEST(NimbraInspectLockFile, ListsTheLocksAForkedHolderHasTaken) {
  for (const bool large_files : {false, true}) {
    SCOPED_TRACE(large_files ? "large files" : "normal");
    TempDir dir;
    TwoTableDatabase(dir);
    std::unique_ptr<TDataEngine> engine;
    std::unique_ptr<FolderDatabase> database;
    std::unique_ptr<TDataDirectoryLocks> locks;
    testkit::ChildProcess holder(
        [&] {
          engine = NewEngine(large_files);
          database = std::make_unique<FolderDatabase>(*engine, dir.path());
          locks = std::make_unique<TDataDirectoryLocks>(*database);
          locks->Open();
          TDataTableLocks& folders = locks->DataTableLocks(0);
          TDataTableLocks& watcher = locks->DataTableLocks(1);
          folders.WriteLock(true);
          watcher.ReadLock();
          locks->WriteLockLockFile();
          return std::to_string(watcher.ReadLockSlot());
        },
        [&](const std::string&) { return std::string("ok"); });
    const std::string slot = holder.Ready();
    ASSERT_GT(std::atoi(slot.c_str()), 0) << slot;

    const TInspectRun run = RunInspect({"lockfile", dir.path()});
    EXPECT_EQ(run.Status, 0) << run.Err;
    const std::string expected = std::string("held by others\n  open shared\n") +
                                 (large_files ? "  mode marker 2 (large files)\n" : "  mode marker 1 (normal)\n") +
                                 "  table 2 \"Watcher\" read lock slot " + slot +
                                 "\n"
                                 "  table 1 \"folders\" write lock\n"
                                 "  table 1 \"folders\" transaction lock\n"
                                 "  lock-file write lock\n";
    EXPECT_NE(run.Out.find(expected), std::string::npos) << run.Out;

    ASSERT_TRUE(holder.Kill());
    const TInspectRun after = RunInspect({"lockfile", dir.path()});
    EXPECT_NE(after.Out.find("held by others\n  none\n"), std::string::npos) << after.Out;
  }
}

TEST(NimbraInspectLockFile, ADamagedLockFileGivesItsErrorAndStatus2) {
  TempDir dir;
  testkit::WriteFile(dir.file("nimbra.lck"), std::string("\x01\0\0\0\x14\0\0\0\x07" "folders\x09Wat", 20));
  const TInspectRun run = RunInspect({"lockfile", dir.path()});
  EXPECT_EQ(run.Status, 2);
  EXPECT_NE(run.Out.find("error 9217: Size 20 does not fit the file's 20 bytes"), std::string::npos) << run.Out;
  EXPECT_TRUE(NoSanitizerReport(run.Err)) << run.Err;
}

}  // namespace
}  // namespace nimbra::inspect
