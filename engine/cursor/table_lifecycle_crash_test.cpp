// Creating, replacing, renaming and deleting a table, each killed by the
// fault file before and after each of its create and rename events and
// before each delete (a table's files are deleted one after the other, so a
// kill after one leaves what a kill before the next, or the end, leaves;
// NIMBRA_CRASH_SOAK: before and after every event of any kind), then looked
// at in a fresh process state:
//   - a create leaves the table absent or complete, a replace the old table
//     or the complete new one, never a mix and no swap file;
//   - a delete leaves the table complete or absent, and a new create over
//     what is left makes a clean table;
//   - a rename loses no file: each of the table's files keeps its bytes
//     under the old or the new name (the rename is not atomic: see the
//     README), and a table whose files all stand under one name opens whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/table_swap.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/table_lifecycle.h"
#include "engine/storage/field_types.h"
#include "testkit/crash_points.h"
#include "testkit/new_table.h"
#include "testkit/no_disk_syncs.h"
#include "testkit/record_table.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

namespace fs = std::filesystem;

bool Soak() { return std::getenv("NIMBRA_CRASH_SOAK") != nullptr; }

// Id integer (unique primary key), Titel string(40) indexed, Notiz memo.
TNewTableDefinition ArtikelDefinition() {
  TNewTableDefinition definition = testkit::NewTableDefinition(
      {.Name = "Artikel",
       .Fields = {{.Name = "Id", .DataType = kTypeInteger},
                  {.Name = "Titel", .Length = 40},
                  {.Name = "Notiz", .DataType = kTypeBlob, .SubType = kSubTypeMemo}},
       .Primary = testkit::IndexSpec{.Name = "", .Fields = {"Id"}, .Unique = true},
       .Secondary = {{.Name = "ByTitel", .Fields = {"Titel"}}}});
  definition.TextIndexStopWords = std::vector<std::string>{"UND"};
  return definition;
}

// The old table a replace, rename or delete starts from: Text string(20),
// five records.
TNewTableDefinition OldDefinition() {
  return testkit::NewTableDefinition({.Name = "Artikel", .Fields = {{.Name = "Text", .Length = 20}}});
}

std::unique_ptr<TDataCursor> NewCursor(TDataDirectory& Db, const std::string& Name) {
  auto cursor = std::make_unique<TDataCursor>(Db, false);
  cursor->SetTableName(Name);
  cursor->SetExclusive(true);
  return cursor;
}

std::vector<std::string> FileNames(const std::string& Folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(Folder)) {
    const std::string name = entry.path().filename().string();
    if (name != "nimbra.lck") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void ReplaceFolder(const std::string& From, const std::string& To) {
  for (const auto& entry : fs::directory_iterator(To)) fs::remove_all(entry.path());
  for (const std::string& name : FileNames(From)) fs::copy_file(From + "/" + name, To + "/" + name);
}

// The operations killed at their events.
enum class Lifecycle { Create, Replace, Delete, Rename };

// The crash-point child: the operation on "Artikel" in the database folder
// Arguments[0] (private directory Arguments[1]).
void RunLifecycle(TDataEngine& Engine, const std::function<void()>& Arm, const std::vector<std::string>& Arguments) {
  // No case here cuts the power: a sync would only wait for the disk.
  testkit::NoDiskSyncs no_syncs;
  testkit::TestDatabase db(Engine, Arguments[0]);
  db.Session().SetPrivateDirectory(Arguments[1]);
  auto cursor = NewCursor(db.Directory(), "Artikel");
  Arm();
  switch (static_cast<Lifecycle>(std::stoi(Arguments[2]))) {
    case Lifecycle::Create:
      cursor->CreateTable(ArtikelDefinition());
      return;
    case Lifecycle::Replace: {
      TNewTableDefinition replacement = ArtikelDefinition();
      replacement.OverwriteExisting = true;
      cursor->CreateTable(replacement);
      return;
    }
    case Lifecycle::Delete:
      cursor->DeleteTable();
      return;
    case Lifecycle::Rename:
      cursor->RenameTable("Ware");
      return;
  }
}

struct EventCase {
  testkit::FaultEvent Event;
  testkit::KillWhen When;
};

std::string CaseName(const ::testing::TestParamInfo<EventCase>& Info) {
  const char* event = Info.param.Event == testkit::FaultEvent::Create   ? "Create"
                      : Info.param.Event == testkit::FaultEvent::Rename ? "Rename"
                      : Info.param.Event == testkit::FaultEvent::Delete ? "Delete"
                                                                        : "Any";
  return std::string(Info.param.When == testkit::KillWhen::Before ? "Before" : "After") + event;
}

class TableLifecycleCrashTest : public ::testing::TestWithParam<EventCase> {
 protected:
  TableLifecycleCrashTest() {
    TDataEngine engine;
    testkit::TestDatabase db(engine, old_.path());
    NewCursor(db.Directory(), "Artikel")->CreateTable(OldDefinition());
    auto cursor = testkit::OpenTableCursor(db.Directory(), "Artikel");
    for (int i = 1; i <= 5; ++i) {
      testkit::Row row(*cursor);
      row.Set("Text", "alt " + std::to_string(i));
      cursor->AppendRecord(row.data());
    }
  }

  void SetUp() override {
    // The soak variant kills at every event of any kind: once is enough.
    if (Soak() && GetParam().Event != testkit::FaultEvent::Create) GTEST_SKIP() << "covered by the Create cases";
  }

  // Every event of the parameter's kind (soak: of any kind), one run each.
  int Run(std::function<void()> Setup, Lifecycle Operation, std::function<void()> Check) {
    return testkit::RunCrashPoints({
        .Event = Soak() ? testkit::FaultEvent::Any : GetParam().Event,
        .When = GetParam().When,
        .Setup = [&] {
          Setup();
          for (const auto& entry : fs::directory_iterator(work_.path())) fs::remove_all(entry.path());
        },
        .Operation = RunLifecycle,
        .Arguments = {db_.path(), work_.path(), std::to_string(static_cast<int>(Operation))},
        .AfterKill = [&](int) { Check(); },
        .AfterSuccess = Check,
    });
  }

  // After a fresh open of the database: no swap file is left.
  void ExpectNoSwapFiles() {
    for (const std::string& name : FileNames(db_.path())) EXPECT_FALSE(IsSwapFileName(name)) << name;
  }

  // No case here cuts the power: a sync would only wait for the disk.
  testkit::NoDiskSyncs no_syncs_;
  testkit::TempDir empty_;
  testkit::TempDir old_;
  testkit::TempDir db_;
  testkit::TempDir work_;
};

TEST_P(TableLifecycleCrashTest, ACreatedTableIsAbsentOrComplete) {
  int complete = 0;
  const int kills = Run([&] { ReplaceFolder(empty_.path(), db_.path()); },
                        Lifecycle::Create,
                        [&] {
                          TDataEngine engine;
                          testkit::TestDatabase db(engine, db_.path());
                          const bool exists = db.Directory().DataTableExists("Artikel", false, false);
                          ExpectNoSwapFiles();
                          if (!exists) {
                            EXPECT_EQ(FileNames(db_.path()), std::vector<std::string>{});
                            return;
                          }
                          ++complete;
                          auto cursor = testkit::OpenTableCursor(db.Directory(), "Artikel");
                          EXPECT_EQ(cursor->FieldCount(), 3);
                          EXPECT_EQ(cursor->IndexCount(), 1);
                          EXPECT_EQ(cursor->TextStopWords().Count(), 1);
                          EXPECT_EQ(cursor->RecordCount(), 0);
                        });
  EXPECT_GT(kills, 0);
  EXPECT_GT(complete, 0);
}

TEST_P(TableLifecycleCrashTest, AReplacedTableIsTheOldOrTheCompleteNewOne) {
  int old_seen = 0;
  int new_seen = 0;
  const int kills = Run([&] { ReplaceFolder(old_.path(), db_.path()); },
                        Lifecycle::Replace,
                        [&] {
                          TDataEngine engine;
                          testkit::TestDatabase db(engine, db_.path());
                          ASSERT_TRUE(db.Directory().DataTableExists("Artikel", false, false));
                          ExpectNoSwapFiles();
                          auto cursor = testkit::OpenTableCursor(db.Directory(), "Artikel");
                          if (cursor->FieldCount() == 1) {
                            ++old_seen;
                            EXPECT_EQ(cursor->RecordCount(), 5);
                            EXPECT_EQ(FileNames(db_.path()), (std::vector<std::string>{"Artikel.dat", "Artikel.idx"}));
                          } else {
                            ++new_seen;
                            EXPECT_EQ(cursor->FieldCount(), 3);
                            EXPECT_EQ(cursor->IndexCount(), 1);
                            EXPECT_EQ(cursor->RecordCount(), 0);
                          }
                        });
  EXPECT_GT(kills, 0);
  EXPECT_GT(new_seen, 0);
  // Deletes come only after the swap (the aside files, the work table).
  if (kills > 0 && GetParam().Event != testkit::FaultEvent::Delete) {
    EXPECT_GT(old_seen, 0);
  }
}

TEST_P(TableLifecycleCrashTest, ADeletedTableIsCompleteOrAbsentAndCanBeCreatedAgain) {
  const std::vector<std::string> files = FileNames(old_.path());
  const int kills = Run([&] { ReplaceFolder(old_.path(), db_.path()); },
                        Lifecycle::Delete,
                        [&] {
                          TDataEngine engine;
                          testkit::TestDatabase db(engine, db_.path());
                          if (db.Directory().DataTableExists("Artikel", false, false)) {
                            EXPECT_EQ(FileNames(db_.path()), files);
                            for (const std::string& name : files)
                              EXPECT_EQ(testkit::ReadFile(db_.file(name)), testkit::ReadFile(old_.file(name)));
                            return;
                          }
                          db.Session().SetPrivateDirectory(work_.path());
                          NewCursor(db.Directory(), "Artikel")->CreateTable(ArtikelDefinition());
                          EXPECT_EQ(FileNames(db_.path()),
                                    (std::vector<std::string>{"Artikel.blb", "Artikel.dat", "Artikel.idx"}));
                          EXPECT_EQ(testkit::OpenTableCursor(db.Directory(), "Artikel")->RecordCount(), 0);
                        });
  if (GetParam().Event == testkit::FaultEvent::Delete || Soak()) {
    EXPECT_GT(kills, 0);
  }
}

TEST_P(TableLifecycleCrashTest, ARenameLosesNoFile) {
  const std::vector<std::string> extensions = {".dat", ".idx"};
  const int kills = Run([&] { ReplaceFolder(old_.path(), db_.path()); },
                        Lifecycle::Rename,
                        [&] {
                          int under_new = 0;
                          for (const std::string& ext : extensions) {
                            const bool old_name = fs::exists(db_.file("Artikel" + ext));
                            const bool new_name = fs::exists(db_.file("Ware" + ext));
                            ASSERT_NE(old_name, new_name) << ext;
                            EXPECT_EQ(testkit::ReadFile(db_.file((new_name ? "Ware" : "Artikel") + ext)),
                                      testkit::ReadFile(old_.file("Artikel" + ext)));
                            under_new += new_name ? 1 : 0;
                          }
                          if (under_new != 0 && under_new != static_cast<int>(extensions.size())) return;
                          TDataEngine engine;
                          testkit::TestDatabase db(engine, db_.path());
                          EXPECT_EQ(
                              testkit::OpenTableCursor(db.Directory(), under_new == 0 ? "Artikel" : "Ware")->RecordCount(),
                              5);
                        });
  if (GetParam().Event == testkit::FaultEvent::Rename || Soak()) {
    EXPECT_GT(kills, 0);
  }
}

const EventCase kEventCases[] = {
    {testkit::FaultEvent::Create, testkit::KillWhen::Before}, {testkit::FaultEvent::Create, testkit::KillWhen::After},
    {testkit::FaultEvent::Rename, testkit::KillWhen::Before}, {testkit::FaultEvent::Rename, testkit::KillWhen::After},
    {testkit::FaultEvent::Delete, testkit::KillWhen::Before},
};

INSTANTIATE_TEST_SUITE_P(Events, TableLifecycleCrashTest, ::testing::ValuesIn(kEventCases), CaseName);

}  // namespace
}  // namespace nimbra
