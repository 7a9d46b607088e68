// The data module's tests: the real engine in a fresh user (HOME,
// XDG_DATA_HOME, XDG_RUNTIME_DIR, TMPDIR below a temporary folder), fake
// dialogs, cursor and clock, a scripted sibling-tool probe, and the
// settings folder in which TDMDB opens its database.
#pragma once

#include <deque>
#include <memory>
#include <string>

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

}  // namespace hammerlook
