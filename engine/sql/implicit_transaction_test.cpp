// The implicit transaction of INSERT ... SELECT, UPDATE and DELETE: the
// computed commit interval, and a process killed in the middle of a long
// UPDATE leaving exactly its completed intervals and a sound table.
#include "engine/sql/implicit_transaction.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "engine/core/data_engine.h"
#include "engine/cursor/data_cursor.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/statement_testing.h"
#include "testkit/child.h"
#include "testkit/record_table.h"
#include "testkit/temp_dir.h"
#include "testkit/test_database.h"

namespace nimbra {
namespace {

void MakeNumbers(TDataDirectory& Directory, int32_t Count) {
  testkit::CreateRecordTable(Directory, {.Name = "Zahlen",
                                         .Fields = {{.Name = "Id", .DataType = kTypeInteger},
                                                    {.Name = "Wert", .DataType = kTypeInteger}},
                                         .Primary = testkit::IndexSpec{.Name = "", .Fields = {"Id"}, .Unique = true}});
  auto Cursor = testkit::OpenTableCursor(Directory, "Zahlen", {.Exclusive = true});
  for (int32_t i = 1; i <= Count; ++i) {
    testkit::Row Row(*Cursor);
    Row.Set("Id", i).Set("Wert", i);
    Cursor->AppendRecord(Row.data());
  }
}

TEST(ImplicitTransactionTest, TheComputedIntervalIsBoundedByTheEnginesDataBuffers) {
  testkit::TempDir Dir;
  TDataEngine Engine;
  testkit::TestDatabase Db(Engine, Dir.path());
  MakeNumbers(Db.Directory(), 0);
  auto Cursor = testkit::OpenTableCursor(Db.Directory(), "Zahlen", {.Exclusive = false});
  const int32_t Length = Cursor->PhysicalRecordSize();
  const struct {
    int32_t BufferSize;
    int32_t BufferCount;
    int32_t Interval;
  } Cases[] = {
      {Length * 50, 1000, 100},  // twice the buffer size over the record length
      {Length * 50, 30, 30},     // at most the buffer count
      {Length / 4, 1000, 1},     // a record longer than twice the buffer: 1, not 0
  };
  for (const auto& C : Cases) {
    Engine.SetMaxDataBufferSize(C.BufferSize);
    Engine.SetMaxDataBufferCount(C.BufferCount);
    EXPECT_EQ(TImplicitTransaction::ComputedInterval(*Cursor), C.Interval) << C.BufferSize << " " << C.BufferCount;
  }
}

TEST(ImplicitTransactionTest, AProcessKilledInAnUpdateLeavesItsCompletedIntervals) {
  testkit::TempDir Dir;
  {
    TDataEngine Engine;
    testkit::TestDatabase Db(Engine, Dir.path());
    MakeNumbers(Db.Directory(), 1000);
  }
  const testkit::ChildResult Child = testkit::RunInChild([&] {
    TDataEngine Engine;
    testkit::TestDatabase Db(Engine, Dir.path());
    TQueryStatement& Statement = *new TQueryStatement(Db.Directory());  // freed by the database
    // The 250th row reports 25 percent.
    Statement.SetAbortProgressCallback(nullptr, [](void*, uint16_t Percent, bool&) {
      if (Percent >= 25) std::raise(SIGKILL);
      return true;
    });
    Execute(Statement, "UPDATE Zahlen SET Wert = Wert + 1 COMMIT INTERVAL 100");
    return std::string("not killed");
  });
  ASSERT_EQ(Child.signal, SIGKILL) << Child.message;
  TDataEngine Engine;
  testkit::TestDatabase Db(Engine, Dir.path());
  {
    auto Cursor = testkit::OpenTableCursor(Db.Directory(), "Zahlen", {.Exclusive = false});
    testkit::Row Row(*Cursor);
    int32_t Changed = 0;
    Cursor->SetToBegin();
    while (Cursor->GetNextRecord(Row.data()) == 0) Changed += Row.Int("Wert") != Row.Int("Id");
    EXPECT_EQ(Changed, 200);
  }
  TQueryStatement& Verify = *new TQueryStatement(Db.Directory());  // freed by the database
  std::string Log;
  Verify.SetLogCallback(&Log, [](void* ClientData, const std::string& Line) {
    *static_cast<std::string*>(ClientData) += Line.substr(0, Line.find(" at ")) + "\n";
    return true;
  });
  Execute(Verify, "VERIFY TABLE Zahlen");
  EXPECT_EQ(Log, "Verification of table Zahlen started\nVerification of table Zahlen completed\n");
}

}  // namespace
}  // namespace nimbra
