// Database components in two processes: what a transaction commits reaches
// the other process, what it rolls back never does; and a process that ends
// with everything open leaves its tables free for an exclusive open.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/components/global_components.h"
#include "engine/components/nimbra_database.h"
#include "engine/components/nimbra_session.h"
#include "engine/components/testkit/component_test_fixture.h"
#include "engine/core/data_directory.h"
#include "engine/cursor/data_cursor.h"
#include "testkit/child_process.h"
#include "testkit/record_table.h"

namespace nimbra {
namespace {

// Two processes work on one database folder, and the tests check what each may see of the other.
// The fixture's helpers open a connected component on the test's folder, create the one-column
// table, append a row and count the rows; the table has to exist before a row is appended or
// counted. One test keeps a child that counts on request while the parent commits and rolls back.
// The other forks directly, lets the child exit with a cursor still open, and then asks for the
// table exclusively.
class DatabaseForkTest : public testkit::ComponentTest {
 protected:
  std::unique_ptr<TNIMBRADatabase> OpenDatabase() {
    auto database = std::make_unique<TNIMBRADatabase>();
    database->SetDatabaseName("Lager");
    database->SetDirectory(dir_.path());
    database->Open();
    return database;
  }

  static void Append(TNIMBRADatabase& Database, int32_t Id) {
    auto cursor = testkit::OpenTableCursor(*Database.Handle(), "Artikel", {.Exclusive = false});
    testkit::Row row(*cursor);
    row.Set("Id", Id);
    cursor->AppendRecord(row.data());
  }

  static std::string Count(TNIMBRADatabase& Database) {
    auto cursor = testkit::OpenTableCursor(*Database.Handle(), "Artikel", {.Exclusive = false});
    return std::to_string(cursor->RecordCount());
  }

  // The component lives only inside this call, so the parent holds no open database of its own
  // when a test starts its child afterwards.
  void CreateTable() {
    auto database = OpenDatabase();
    testkit::CreateRecordTable(*database->Handle(),
                               {.Name = "Artikel", .Fields = {{.Name = "Id", .DataType = kTypeInteger}}});
  }
};

TEST_F(DatabaseForkTest, AnotherProcessSeesCommittedRowsAndNeverRolledBackOnes) {
  CreateTable();
  std::unique_ptr<TNIMBRADatabase> child_database;
  // child_database is declared outside both lambdas so that the database the first one opens is
  // still there when the second one counts.
  testkit::ChildProcess child(
      [&] {
        // Few retries and a short wait let a lock conflict in the child surface soon instead of
        // stalling the test.
        GlobalSession().SetLockRetryCount(2);
        GlobalSession().SetLockWaitTime(10);
        child_database = OpenDatabase();
        return std::string("ready");
      },
      [&](const std::string&) { return Count(*child_database); });
  ASSERT_EQ(child.Ready(), "ready");
  auto database = OpenDatabase();
  database->StartTransaction();
  Append(*database, 1);
  database->Commit();
  EXPECT_EQ(child.Call("count"), "1");
  database->StartTransaction();
  Append(*database, 2);
  database->Rollback();
  // Row 2 was appended and rolled back, so the count stays at the 1 that the first commit left.
  EXPECT_EQ(child.Call("count"), "1");
  plat::TStringList tables;
  tables.Add("Artikel");
  // This transaction is limited to the listed table. Its commit must reach the child as well: rows
  // 1 and 3 give the count of 2.
  database->StartTransaction(&tables);
  Append(*database, 3);
  database->Commit();
  EXPECT_EQ(child.Call("count"), "2");
}

TEST_F(DatabaseForkTest, AChildEndingWithEverythingOpenLeavesTheTablesFree) {
  CreateTable();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Everything stays open; the process end frees the global engine
    // component, and with it the sessions and their databases.
    auto* session = new TNIMBRASession(nullptr);
    session->SetSessionName("Kind");
    auto* database = new TNIMBRADatabase(session);
    database->SetDatabaseName("Lager");
    database->SetDirectory(dir_.path());
    database->Open();
    auto cursor = testkit::OpenTableCursor(*database->Handle(), "Artikel", {.Exclusive = false});
    // Releasing the pointer keeps the cursor from being closed at the end of this block. The
    // session and the database are raw pointers for the same reason.
    cursor.release();
    // std::exit runs the destructors of static objects, which _exit would skip, but not those of
    // locals.
    std::exit(0);
  }
  int status = 0;
  // The child must have ended before the exclusive open below, otherwise its still open cursor
  // could refuse it.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  auto database = OpenDatabase();
  auto cursor = testkit::OpenTableCursor(*database->Handle(), "Artikel", {.Exclusive = true});
  EXPECT_TRUE(cursor->IsOpen());
}

}  // namespace
}  // namespace nimbra
