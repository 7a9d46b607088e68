// Table maintenance against another process: while one process holds a
// table open (a table component and a live query), the other's verify,
// optimise, rename, delete and exclusive open are refused with the files
// unchanged; once it closes, the optimisation runs and the first process
// reads every row again. A table lock and a semaphore of one process hold
// the other off until released (or the holder dies), and a query sees the
// other's rows once they are committed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/global_components.h"
#include "engine/components/nimbra_database.h"
#include "engine/components/nimbra_query.h"
#include "engine/components/nimbra_session.h"
#include "engine/components/nimbra_table.h"
#include "engine/components/testkit/article_table.h"
#include "engine/components/testkit/component_test_fixture.h"
#include "engine/storage/engine_error.h"
#include "testkit/child_process.h"
#include "testkit/engine_error_code.h"

namespace nimbra {
namespace {

// Each test plays two processes against one folder. The parent creates the table in inner scopes,
// so its components are closed before the child starts. The child's first function takes the locks
// or opens the cursors and returns the text that Ready hands to the parent; its second function
// answers each Call. The parent must wait for Ready before it tries anything, otherwise the child
// may not hold the table yet.
class TableForkTest : public testkit::ComponentTest {
 protected:
  // Nothing of this process's folder stays open into the child.
  TableForkTest() { DefaultSession().SetKeepConnections(false); }

  std::unique_ptr<TNIMBRATable> Table() {
    auto t = std::make_unique<TNIMBRATable>();
    t->SetDatabaseName(dir_.path());
    t->SetTableName("Artikel");
    return t;
  }
  std::vector<std::pair<std::string, std::string>> Files() const {
    std::vector<std::pair<std::string, std::string>> files;
    // The iteration order of a directory is unspecified, so the list is sorted to make two
    // snapshots comparable; whole contents are read, so a changed byte shows as well as a new,
    // lost or renamed file.
    for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
      files.emplace_back(e.path().filename().string(), testkit::ReadFile(e.path().string()));
    std::sort(files.begin(), files.end());
    return files;
  }
};

TEST_F(TableForkTest, AnotherProcessHoldingTheTableBlocksMaintenanceUntilItCloses) {
  {
    testkit::ArticleDatabase articles(dir_.path());
    articles.CreateArticles();
  }
  {
    auto t = Table();
    t->Open();
    for (int id = 1; id <= 3; ++id) {
      t->Append();
      t->FieldByName("Id").SetAsInteger(id);
      t->Post();
    }
  }
  // These live outside the child's functions because the second function needs what the first one
  // opened. They are filled in the child only; the parent's copies stay null.
  std::unique_ptr<TNIMBRATable> held;
  std::unique_ptr<TNIMBRAQuery> live;
  testkit::ChildProcess child(
      [&] {
        // The child sets its own retry limits, as those the parent sets after the start do not
        // reach it.
        GlobalSession().SetLockRetryCount(2);
        GlobalSession().SetLockWaitTime(10);
        held = Table();
        held->Open();
        live = std::make_unique<TNIMBRAQuery>();
        live->SetDatabaseName(dir_.path());
        live->SetRequestLive(true);
        live->SetSQL("SELECT * FROM Artikel");
        live->Open();
        return std::string("ready");
      },
      [&](const std::string& Command) {
        if (Command == "close") {
          live->Disconnect();  // the result cursor goes with the statement
          held->Close();
          return std::string("closed");
        }
        // Every command other than "close" lands here, so "count" opens the table anew and reads
        // the number of rows from the files as they are then.
        held->Open();
        return std::to_string(held->RecordCount());
      });
  ASSERT_EQ(child.Ready(), "ready");
  GlobalSession().SetLockRetryCount(2);
  GlobalSession().SetLockWaitTime(10);
  auto t = Table();
  // Taken once the child has the table open, so whatever its open did to the files is already part
  // of the comparison.
  const auto before = Files();
  const std::vector<std::pair<const char*, std::function<void()>>> refused = {
      {"verify", [&] { t->VerifyTable(); }},         {"optimize", [&] { t->OptimizeTable(); }},
      {"rename", [&] { t->RenameTable("Waren"); }},   {"delete", [&] { t->DeleteTable(); }},
      {"exclusive open", [&] {
         // Exclusive stays set on the component after the open fails. This case therefore comes
         // last, and the flag is cleared before the optimisation below.
         t->SetExclusive(true);
         t->Open();
       }},
  };
  for (const auto& [name, op] : refused) {
    SCOPED_TRACE(name);
    EXPECT_EQ(testkit::EngineErrorCode(op), 11013);
    EXPECT_EQ(Files(), before);
    // A refused operation must also give back its hold on the database, so no use flag may remain.
    EXPECT_EQ(t->DBFlags(), 0);
  }
  t->SetExclusive(false);
  EXPECT_EQ(child.Call("close"), "closed");
  t->OptimizeTable();
  EXPECT_EQ(child.Call("count"), "3");
}

TEST_F(TableForkTest, ATableLockAndASemaphoreHoldTheOtherProcessOff) {
  {
    testkit::ArticleDatabase articles(dir_.path());
    articles.CreateArticles();
  }
  {
    auto t = Table();
    t->Open();
    t->Append();
    t->FieldByName("Id").SetAsInteger(1);
    t->Post();
  }
  std::unique_ptr<TNIMBRATable> held;
  testkit::ChildProcess child(
      [&] {
        held = Table();
        held->Open();
        held->LockTable();
        // A failed semaphore changes the ready text, so the parent stops at its first assertion
        // instead of testing against a lock that was never taken.
        return std::string(held->LockSemaphore(5) ? "ready" : "no semaphore");
      },
      [&](const std::string&) {
        // Only the table lock is released; semaphore 5 stays with the child until the process
        // ends.
        held->UnlockTable();
        return std::string("unlocked");
      });
  ASSERT_EQ(child.Ready(), "ready");
  GlobalSession().SetLockRetryCount(2);
  GlobalSession().SetLockWaitTime(10);
  auto t = Table();
  t->Open();
  const auto edit = [&] {
    t->Edit();
    t->FieldByName("Menge").SetAsInteger(9);
    t->Post();
  };
  const uint16_t refused = testkit::EngineErrorCode(edit);
  EXPECT_TRUE(refused == 10241 || refused == 10258) << refused;  // the table, or the record, is locked
  // The refusal may come after the dataset has entered edit state, so Cancel returns it to
  // browsing before the next attempt.
  t->Cancel();
  EXPECT_FALSE(t->LockSemaphore(5));
  EXPECT_EQ(child.Call("unlock"), "unlocked");
  edit();
  EXPECT_EQ(t->FieldByName("Menge").AsInteger(), 9);
  // The edit now succeeds but the semaphore is still refused, which shows that the two locks are
  // independent.
  EXPECT_FALSE(t->LockSemaphore(5));
  // The child dies without calling UnlockSemaphore, so the lock has to go with its process.
  ASSERT_TRUE(child.Kill());
  EXPECT_TRUE(t->LockSemaphore(5));
}

TEST_F(TableForkTest, AQuerySeesTheOtherProcessesRowsOnceCommitted) {
  {
    testkit::ArticleDatabase articles(dir_.path());
    articles.CreateArticles();
  }
  std::unique_ptr<TNIMBRADatabase> database;
  std::unique_ptr<TNIMBRATable> table;
  testkit::ChildProcess child(
      [&] {
        database = std::make_unique<TNIMBRADatabase>();
        database->SetDatabaseName("Lager");
        database->SetDirectory(dir_.path());
        database->Open();
        table = std::make_unique<TNIMBRATable>();
        table->SetDatabaseName("Lager");
        table->SetTableName("Artikel");
        table->Open();
        // The row is posted inside this transaction and stays uncommitted until the parent sends
        // its command, which gives the parent a moment to count in between.
        database->StartTransaction();
        table->Append();
        table->FieldByName("Id").SetAsInteger(1);
        table->Post();
        return std::string("ready");
      },
      [&](const std::string&) {
        database->Commit();
        return std::string("committed");
      });
  ASSERT_EQ(child.Ready(), "ready");
  GlobalSession().SetLockRetryCount(2);
  GlobalSession().SetLockWaitTime(10);
  // Each count uses a new query, so the second result cannot come from a cursor opened before the
  // commit. Expected are 0 rows, then 1.
  const auto count = [&] {
    TNIMBRAQuery query;
    query.SetDatabaseName(dir_.path());
    query.SetSQL("SELECT COUNT(*) AS Anzahl FROM Artikel");
    query.Open();
    return query.FieldByName("Anzahl").AsInteger();
  };
  EXPECT_EQ(count(), 0);
  EXPECT_EQ(child.Call("commit"), "committed");
  EXPECT_EQ(count(), 1);
}

}  // namespace
}  // namespace nimbra
