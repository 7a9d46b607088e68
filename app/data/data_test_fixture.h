// The data module's tests: the real engine in a fresh user (HOME,
// XDG_DATA_HOME, XDG_RUNTIME_DIR, TMPDIR below a temporary folder), fake
// dialogs, cursor and clock, a scripted sibling-tool probe, and the
// settings folder in which TDMDB opens its database.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "app/data/dm_database.h"
#include "engine/components/testkit/component_test_fixture.h"
#include "testkit/fake_clock.h"
#include "testkit/fake_dialogs.h"
#include "testkit/scoped_env.h"

namespace hammerlook {

// Answers from a queue; "not running" once the queue is empty.
class ScriptedSiblingToolProbe final : public SiblingToolProbe {
 public:
  bool IsSiblingToolRunning() override {
    ++asked;
    if (answers.empty()) return false;
    const bool running = answers.front();
    answers.pop_front();
    return running;
  }
  std::deque<bool> answers;
  int asked = 0;
};

class DataModuleTest : public testkit::ComponentTest {
 protected:
  DataModuleTest();
  ~DataModuleTest() override;

  // A new data module on the fakes (the built-in scripts unless given).
  std::unique_ptr<TDMDB> MakeModule(CreationScripts scripts = BuiltinCreationScripts());
  // Makes and opens the module `db` in the settings folder.
  TDMDB& Open(CreationScripts scripts = BuiltinCreationScripts());
  void Close();
  // An SQL text run on its own query of the open database.
  void Exec(const std::string& sql);
  // One value of the first row of a SELECT ("" for NULL).
  std::string Select(const std::string& sql, const std::string& field);

  // Before the module opens: runs SQL on the settings folder through a
  // database component of its own ("Seed").
  void Seed(const std::string& sql);
  // Before the module opens: `count` Watcher rows with Id "{W<n>}",
  // ItemId "<n>" and Title "Artikel <n>" (the table's other columns NULL);
  // with `obsolete` also the column Obsolet of an old table.
  void SeedWatcherRows(int count, bool obsolete = false);
  // The table's user major version, asked while no module is open; 0 when
  // the table does not exist.
  int TableVersion(const std::string& table);
  // The rows of a table as "Id|<field>" lines in Id order, read while no
  // module is open.
  std::vector<std::string> Rows(const std::string& table, const std::string& field);
  // The names of the files in the settings folder, sorted.
  std::vector<std::string> FolderFiles();

  // The settings folder, with a trailing "/".
  std::string folder_;
  testkit::ScopedUserDirs user_;
  testkit::FakeDialogs dialogs_;
  testkit::FakeUi ui_;
  testkit::FakeClock clock_;
  ScriptedSiblingToolProbe probe_;
  CategoryCacheState categories_;
  std::unique_ptr<TDMDB> db;
};

// The text of a built-in script by table name.
const std::string& BuiltinScript(const std::string& table);
// A script of app/data/testdata ("Watcher_v5.sql").
std::string TestScript(const std::string& file);

}  // namespace hammerlook
