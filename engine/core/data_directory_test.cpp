// Open databases: the session's lookup by folder, use counts and freeing,
// the database's names, its lock file and read-only state, its registered
// statements and cursors.
#include "engine/core/data_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/storage/error_codes.h"
#include "testkit/registered_statement.h"
#include "engine/util/field_type_codes.h"
#include "testkit/engine_error_code.h"
#include "testkit/fake_clock.h"
#include "testkit/field_definition.h"
#include "testkit/golden.h"
#include "testkit/scenario.h"
#include "testkit/temp_dir.h"
#include "platform/rtl/exceptions.h"

namespace nimbra::data_directory_test {
namespace {

using testkit::EngineErrorCode;
using testkit::ReadFile;
using testkit::TempDir;
using testkit::WriteFile;

// A table of one integer field.
TDataTableDefinition OneFieldTable() {
  TDataTableDefinition definition;
  definition.FieldDefinitions = {testkit::FieldDefinition(1, "Id", kTypeInteger, 0, 0, 25)};
  return definition;
}

std::unique_ptr<TDataEngine> NewEngine(bool large_files = false) {
  auto engine = std::make_unique<TDataEngine>();
  engine->SetLargeFileSupport(large_files);
  engine->Initialize("nimbra.lck");
  return engine;
}

TEST(DataDirectory, OpeningCreatesTheLockFileAndNamesTheDatabase) {
  auto engine = NewEngine();
  TDataSession session(*engine);
  TempDir dir;
  WriteFile(dir.file("Watcher.dat"), "");
  WriteFile(dir.file("folders.dat"), "");
  const std::string long_name(70, 'n');
  TDataDirectory* db = session.OpenDataDirectory(long_name, "  " + dir.path() + " ", false, false, false);
  EXPECT_EQ(db->Name(), std::string(60, 'n'));
  EXPECT_EQ(db->Directory(), dir.path() + "/");
  EXPECT_EQ(db->ProperDataDirectoryName(), dir.path());
  EXPECT_FALSE(db->InMemory());
  EXPECT_FALSE(db->ReadOnly());
  EXPECT_FALSE(db->InTransaction());
  EXPECT_EQ(db->UseCount(), 1u);
  EXPECT_EQ(&db->DataSession(), &session);
  ASSERT_NE(db->Locks(), nullptr);
  // The lock file lists the folder's tables in listing order.
  EXPECT_GOLDEN_BYTES(ReadFile(dir.file("nimbra.lck")),
                      "01 00 00 00 14 00 00 00 07 66 6F 6C 64 65 72 73 07 57 61 74 63 68 65 72");
  plat::TStringList names;
  db->ListTableNames(names, false);
  ASSERT_EQ(names.Count(), 2);
  EXPECT_EQ(names.Strings(0), "folders");
  EXPECT_EQ(names.Strings(1), "Watcher");
}

// With PartialDirectory the tables of every sibling folder whose name
// begins with the database folder's name are listed, its own included;
// deeper folders, files named like such a folder and other extensions are
// not.
TEST(DataDirectory, PartialDirectoryListsTheTablesOfTheMatchingFolders) {
  auto engine = NewEngine();
  TDataSession session(*engine);
  TempDir dir;
  for (const char* folder : {"Lager", "Lager2", "LAGERalt", "Other", "Lager/sub", "xLager"}) {
    ASSERT_EQ(mkdir(dir.file(folder).c_str(), 0755), 0) << folder;
  }
  for (const char* file : {"Lager/Watcher.dat", "Lager2/folders.dat", "Lager2/notes.txt", "LAGERalt/Archiv.DAT",
                           "Other/Nope.dat", "Lager/sub/Deep.dat", "xLager/Nope2.dat", "Lager3.dat"}) {
    WriteFile(dir.file(file), "");
  }
  TDataDirectory* db = session.OpenDataDirectory("Lager", dir.file("Lager"), false, false, false);
  auto list = [&](bool partial) {
    plat::TStringList names;
    db->ListTableNames(names, partial);
    std::vector<std::string> result;
    for (int i = 0; i < names.Count(); ++i) result.push_back(names.Strings(i));
    return result;
  };
  EXPECT_EQ(list(false), std::vector<std::string>{"Watcher"});
  EXPECT_EQ(list(true), (std::vector<std::string>{"Archiv", "folders", "Watcher"}));
}

// A "Memory" database lists its own tables, not those of a "Memory"
// database opened with a path below it.
TEST(DataDirectory, MemoryDatabasesListOnlyTheirOwnTables) {
  auto engine = NewEngine();
  TDataSession session(*engine);
  TDataDirectory* plain = session.OpenDataDirectory("Memory", "", false, false, false);
  TDataDirectory* work = session.OpenDataDirectory("Memory", "Work", false, false, false);
  TDataDirectory* work2 = session.OpenDataDirectory("Memory", "Work2", false, false, false);
  struct Made {
    TDataDirectory* db;
    const char* table;
  };
  for (const Made& made : {Made{plain, "Plain"}, Made{work, "Watcher"}, Made{work2, "folders"}}) {
    TDataTable* table = made.db->CreateDataTable(made.table, OneFieldTable(), false, false, false);
    made.db->CloseDataTable(table, false, false, false, false);
  }
  struct Case {
    TDataDirectory* db;
    bool partial;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {plain, false, {"Plain"}},
      {work, false, {"Watcher"}},
      {work, true, {"Watcher", "folders"}},
  };
  for (const Case& c : cases) {
    plat::TStringList names;
    c.db->ListTableNames(names, c.partial);
    std::vector<std::string> listed;
    for (int i = 0; i < names.Count(); ++i) listed.push_back(names.Strings(i));
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> expected = c.expected;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listed, expected) << c.db->Directory() << (c.partial ? " partial" : "");
  }
}

// A folder that does not exist and so cannot get a lock file opens
// read-only; every create, rename or delete is then refused.
TEST(DataDirectory, FolderWithoutALockFileThatCannotBeCreatedIsReadOnly) {
  testkit::FakeClock clock;
  auto engine = NewEngine();
  TDataSession session(*engine);
  TempDir dir;
  TDataDirectory* db = session.OpenDataDirectory("DB", dir.file("missing"), false, false, false);
  EXPECT_TRUE(db->ReadOnly());
  std::string table;
  EXPECT_EQ(EngineErrorCode([&] { db->CheckNotReadOnly("Watcher"); }, &table), NIMBRA_OSEACCES);
  EXPECT_EQ(table, "Watcher");
}

// Folders are one database when their canonical paths are equal: other
// spellings and links of one folder meet, folders that differ only in
// letter case stay apart.
TEST(DataSession, OpenDataDirectoryMatchesCanonicalFolders) {
  testkit::FakeClock clock;  // the missing folder's lock file retries
  auto engine = NewEngine();
  TDataSession session(*engine);
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("Data").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("data").c_str(), 0755), 0);
  ASSERT_EQ(symlink(dir.file("Data").c_str(), dir.file("link").c_str()), 0);
  TDataDirectory* db = session.OpenDataDirectory("A", dir.file("Data"), false, false, false);
  struct Case {
    std::string path;
    bool same;
  };
  const std::vector<Case> cases = {
      {dir.file("Data") + "/", true},
      {dir.file("Data/../Data"), true},
      {dir.file("link"), true},
      {" " + dir.file("Data") + " ", true},
      {dir.file("data"), false},
      {dir.file("DATA"), false},  // does not exist: compared as given
  };
  for (const Case& c : cases) {
    TDataDirectory* other = session.OpenDataDirectory("A", c.path, false, false, false);
    EXPECT_EQ(other == db, c.same) << c.path;
    session.CloseDataDirectory(other, false);
  }
  EXPECT_EQ(db->UseCount(), 1u);
  // With CompareNames a second name gives a second database of the folder.
  TDataDirectory* named = session.OpenDataDirectory("B", dir.file("Data"), false, false, true);
  EXPECT_NE(named, db);
  EXPECT_EQ(session.OpenDataDirectory("a", dir.file("Data"), false, false, true), db);
  EXPECT_EQ(db->UseCount(), 2u);
}

TEST(DataSession, OpenWithoutAPathUsesTheCurrentDirectory) {
  auto engine = NewEngine();
  TDataSession session(*engine);
  TempDir dir;
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  TDataDirectory* db = session.OpenDataDirectory("DB", "", false, false, false);
  EXPECT_EQ(session.OpenDataDirectory("DB", dir.path(), false, false, false), db);
  EXPECT_EQ(db->UseCount(), 2u);
  session.CloseDataDirectory(db, false);
  session.CloseDataDirectory(db, false);
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_FALSE(session.HasOpenDirectories());
}

// "Memory" opened without a path meets the open "Memory" database; it never
// meets a disk database.
TEST(DataSession, MemoryDatabasesMatchByTheirPathText) {
  auto engine = NewEngine();
  TDataSession session(*engine);
  TDataDirectory* memory = session.OpenDataDirectory("Memory", "", false, false, false);
  EXPECT_TRUE(memory->InMemory());
  EXPECT_EQ(memory->Directory(), "");
  EXPECT_FALSE(memory->ReadOnly());
  EXPECT_EQ(session.OpenDataDirectory("MEMORY", "", false, false, false), memory);
  EXPECT_EQ(memory->UseCount(), 2u);
  TDataDirectory* elsewhere = session.OpenDataDirectory("Memory", "Work", false, false, false);
  EXPECT_NE(elsewhere, memory);
  EXPECT_EQ(elsewhere->Directory(), "Work/");
  EXPECT_EQ(session.OpenDataDirectory("memory", "WORK", false, false, false), elsewhere);
}

// Close lowers the use count; the last close frees the database, later
// closes of a closed handle do nothing.
TEST(DataSession, CloseFreesTheDatabaseWithItsLastUser) {
  auto engine = NewEngine();
  TDataSession session(*engine);
  TempDir dir;
  TDataDirectory* db = session.OpenDataDirectory("DB", dir.path(), true, false, false);
  EXPECT_TRUE(db->KeepTablesOpen());
  session.OpenDataDirectory("DB", dir.path(), false, false, false);
  // KeepSharedTablesOpen applies to a database created now.
  EXPECT_TRUE(db->KeepTablesOpen());
  session.CloseDataDirectory(db, false);
  EXPECT_TRUE(session.HasOpenDirectories());
  EXPECT_EQ(db->UseCount(), 1u);
  session.CloseDataDirectory(db, false);
  EXPECT_FALSE(session.HasOpenDirectories());
  session.CloseDataDirectory(nullptr, false);
}

// Lock offsets depend on the lock mode, so a database open in another
// process in the other mode is refused with 11013 naming its lock file, and
// the session keeps no database for it.
TEST(DataSession, OpeningADatabaseHeldInTheOtherLockModeRaises11013) {
  TempDir dir;
  for (const bool holder_large : {false, true}) {
    testkit::Scenario scenario;
    std::unique_ptr<TDataEngine> holder_engine;
    ASSERT_EQ(scenario.AddProcess(
                  "holder",
                  [&] {
                    holder_engine = NewEngine(holder_large);
                    TDataSession* session = holder_engine->StartDataSession();
                    session->OpenDataDirectory("DB", dir.path(), false, false, false);
                    return std::string("open");
                  },
                  [](const std::string&) { return std::string("ok"); }),
              "open");
    auto engine = NewEngine(!holder_large);
    TDataSession session(*engine);
    std::string table;
    EXPECT_EQ(EngineErrorCode([&] { session.OpenDataDirectory("DB", dir.path(), false, false, false); }, &table),
              NIMBRA_OSEACCES)
        << holder_large;
    EXPECT_NE(table.find("nimbra.lck"), std::string::npos) << table;
    EXPECT_FALSE(session.HasOpenDirectories());
    // The same mode is admitted.
    auto same = NewEngine(holder_large);
    TDataSession same_session(*same);
    EXPECT_FALSE(same_session.OpenDataDirectory("DB", dir.path(), false, false, false)->ReadOnly());
  }
}

// A session holds at most 512 databases; the 513th is refused and not kept.
TEST(DataSession, AtMost512Databases) {
  auto engine = NewEngine();
  TDataSession session(*engine);
  for (int i = 0; i < 512; ++i) session.OpenDataDirectory("Memory", "m" + std::to_string(i), false, false, false);
  EXPECT_THROW(session.OpenDataDirectory("Memory", "m512", false, false, false), plat::Exception);
  EXPECT_EQ(session.OpenDataDirectory("Memory", "m511", false, false, false)->UseCount(), 2u);
}

// Statements register with their database; a statement freed first removes
// itself, the database frees those left.
TEST(DataDirectory, StatementsAreRegisteredAndFreedWithTheDatabase) {
  auto engine = NewEngine();
  TDataSession session(*engine);
  TempDir dir;
  TDataDirectory* db = session.OpenDataDirectory("DB", dir.path(), false, false, false);
  auto* first = new testkit::RegisteredStatement(*db);
  auto* second = new testkit::RegisteredStatement(*db);
  new testkit::RegisteredStatement(*db);
  EXPECT_EQ(db->QueryStatementList().size(), 3u);
  delete second;
  ASSERT_EQ(db->QueryStatementList().size(), 2u);
  EXPECT_EQ(db->QueryStatementList()[0], first);
  session.ResetDataDirectories(true);
  EXPECT_EQ(db->QueryStatementList().size(), 2u);
  session.CloseDataDirectory(db, false);  // frees the two left (ASan checks)
}

// Every call of the test callbacks: its client object and its text.
std::vector<std::pair<void*, std::string>> g_calls;

TEST(DataDirectory, SteppedProgressNamesTheTableOfTheFileCopied) {
  auto engine = NewEngine();
  TDataSession session(*engine);
  TDataDirectory* db = session.OpenDataDirectory("Memory", "", false, false, false);
  g_calls.clear();
  int first = 0;
  int second = 0;
  db->DoSteppedProgress("/x/Watcher.dat", 5);  // no callback: nothing
  db->SetSteppedProgressCallback(&first, [](void* data, const std::string& step, uint16_t percent) {
    g_calls.emplace_back(data, step + " " + std::to_string(percent));
  });
  for (const char* file : {"/x/Watcher.dat", "/x/Watcher.IDX", "/x/Watcher.blb", "/x/Watcher.lck", "/x/Watcher"}) {
    db->DoSteppedProgress(file, 40);
  }
  session.CheckCallbacks(&second);
  db->DoSteppedProgress("a.dat", 1);
  const std::vector<std::pair<void*, std::string>> expected = {
      {&first, "Watcher (data) 40"}, {&first, "Watcher (indexes) 40"}, {&first, "Watcher (BLOBs) 40"},
      {&second, "a (data) 1"}};
  EXPECT_EQ(g_calls, expected);
  std::string logged;
  db->SetLogCallback(&logged, [](void* data, const std::string& text) { *static_cast<std::string*>(data) = text; });
  db->DoLog("checked");
  EXPECT_EQ(logged, "checked");
}

}  // namespace
}  // namespace nimbra::data_directory_test
