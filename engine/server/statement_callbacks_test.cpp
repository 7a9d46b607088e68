// Progress, log lines and data-lost questions of SQL statements reaching the
// client over the wire (810, 830): per statement type the callback types the
// client's flags ask for, none without the flags, and an abort answered
// through type 3 that stops an UPDATE.
#include <set>

#include <gtest/gtest.h>

#include "engine/storage/error_codes.h"
#include "engine/server/data_server.h"
#include "testkit/rights_fixture.h"
#include "testkit/wire_requests.h"

namespace nimbra {
namespace {

using testkit::Num;
using testkit::Text;
using testkit::WireReply;

class StatementCallbacksTest : public ::testing::Test {
 protected:
  // The login comes first because Handle sends its request through Client.
  void SetUp() override {
    Client = Fixture.LoggedIn("pfleger");
    Database = Handle(60, {Text("Lager"), Num(0)});
  }
  // Every request can be interrupted by callbacks: Answer supplies the reply to each, and Asked
  // collects the messages for the tests to inspect.
  WireReply Request(uint16_t Code, const std::vector<testkit::WireValue>& Values) {
    return Client->RequestAnsweringCallbacks(Code, testkit::Params(testkit::Build(*testkit::FindLayout(Code), Values)),
                                             Answer, &Asked);
  }
  // A failed request is recorded without ending the test, and 0 stands in for the handle, so later
  // requests run on and may fail in turn.
  int32_t Handle(uint16_t Code, const std::vector<testkit::WireValue>& Values) {
    WireReply reply = Request(Code, Values);
    EXPECT_EQ(reply.Code, 0) << Code;
    return reply.Code == 0 ? reply.Reader.UnpackInt<int32_t>() : 0;
  }
  // Prepares Sql on a new statement and runs it with the flags; the
  // execution's reply code. The statement stays for 830.
  uint16_t Run(const std::string& Sql, bool Progress, bool DataLost, bool Log) {
    Statement = Handle(790, {Num(Database)});
    // The byte length goes ahead of the text because the handler compares the two and raises an
    // error when they differ.
    WireReply prepared =
        Request(800, {Num(Statement), Num(static_cast<int64_t>(Sql.size())), Text(Sql), Num(0), Num(-1), Num(1), Num(1)});
    EXPECT_EQ(prepared.Code, 0) << Sql;
    // Drops anything collected while creating and preparing, so that Asked afterwards holds only
    // the callbacks of the execution.
    Asked.clear();
    WireReply executed = Request(810, {Num(Statement), Num(0), Num(0), Num(Progress), Num(DataLost), Num(Log)});
    if (executed.Code == 0) {
      // The reply starts with the execution time, which has to be read past to reach the row
      // count. On an error code RowsAffected keeps its previous value.
      executed.Reader.UnpackDouble();
      RowsAffected = executed.Reader.UnpackInt<int32_t>();
    }
    return executed.Code;
  }
  // Reduces the messages to their distinct types, since how often progress is reported does not
  // matter to the comparisons.
  std::set<uint16_t> AskedTypes() const {
    std::set<uint16_t> types;
    for (const TCallbackMessage& m : Asked) types.insert(m.Type);
    return types;
  }

  testkit::RightsFixture Fixture;
  std::unique_ptr<testkit::WireClient> Client;
  int32_t Database = 0;
  int32_t Statement = 0;
  int32_t RowsAffected = -1;
  // By default every question is answered with a false Flag, which for abort progress means carry
  // on.
  std::function<TCallbackAnswer(const TCallbackMessage&)> Answer = [](const TCallbackMessage&) {
    return TCallbackAnswer{.Flag = false};
  };
  std::vector<TCallbackMessage> Asked;
};

TEST_F(StatementCallbacksTest, EachStatementTypeSendsTheCallbacksItsFlagsAskFor) {
  struct Case {
    const char* Sql;
    bool Progress;
    bool Log;
    std::set<uint16_t> Types;
  };
  // The three VERIFY rows show that progress and log are switched separately: with Log alone, only
  // ctLogMessage may arrive. Data lost is never requested in this table, so CREATE INDEX is
  // expected to send plain progress and nothing else.
  const Case cases[] = {
      {"UPDATE Moebel SET \"Count\" = 1", true, false, {ctProgressAbort}},
      {"UPDATE Moebel SET \"Count\" = 2", false, false, {}},
      {"OPTIMIZE TABLE Moebel", true, false, {ctProgress}},
      {"VERIFY TABLE Moebel", true, true, {ctSteppedProgress, ctLogMessage}},
      {"VERIFY TABLE Moebel", false, true, {ctLogMessage}},
      {"VERIFY TABLE Moebel", false, false, {}},
      {"CREATE INDEX ByName2 ON Moebel (Name)", true, false, {ctProgress}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(c.Sql, c.Progress, false, c.Log), 0) << c.Sql;
    EXPECT_EQ(AskedTypes(), c.Types) << c.Sql << " progress " << c.Progress << " log " << c.Log;
    // Run creates a new statement each time and overwrites Statement, so this one is freed before
    // its handle is lost.
    EXPECT_EQ(Request(820, {Num(Statement)}).Code, 0);
  }
}

TEST_F(StatementCallbacksTest, AnAbortAnsweredByTheClientStopsTheUpdate) {
  // Flag is true only for abort progress, so the first such message already asks the UPDATE to
  // stop.
  Answer = [](const TCallbackMessage& M) { return TCallbackAnswer{.Flag = M.Type == ctProgressAbort}; };
  // An abort is not an error to the client: the execution still replies with code 0, and the stop
  // shows in the row count.
  EXPECT_EQ(Run("UPDATE Moebel SET \"Count\" = 9", true, false, false), 0);
  // Exactly one message is expected, as no further progress may follow the abort. The assertion is
  // fatal because front() on an empty vector would be undefined.
  ASSERT_EQ(Asked.size(), 1u);
  EXPECT_EQ(Asked.front().Type, ctProgressAbort);
  EXPECT_EQ(RowsAffected, 0);  // the aborted change is undone
  Answer = [](const TCallbackMessage&) { return TCallbackAnswer{.Flag = false}; };
  EXPECT_EQ(Run("UPDATE Moebel SET \"Count\" = 4", true, false, false), 0);
  // The same connection can run the next UPDATE to its end, and both rows count as affected once
  // the answer no longer aborts.
  EXPECT_EQ(RowsAffected, 2);
}

TEST_F(StatementCallbacksTest, SavingAResultSendsProgressWhenAsked) {
  for (bool progress : {true, false}) {
    // The SELECT runs with all flags off, so any progress seen later must come from the flag of
    // the save request itself.
    ASSERT_EQ(Run("SELECT * FROM Moebel", false, false, false), 0);
    Asked.clear();
    // Each pass saves under its own table name, so the second save does not meet the table made by
    // the first.
    const std::string table = progress ? "Kopie1" : "Kopie2";
    EXPECT_EQ(Request(830, {Num(Statement), Text("Lager"), Text(table), Num(progress)}).Code, 0);
    EXPECT_EQ(AskedTypes(), progress ? std::set<uint16_t>{ctProgress} : std::set<uint16_t>{}) << table;
    EXPECT_EQ(Request(820, {Num(Statement)}).Code, 0);
  }
}

}  // namespace
}  // namespace nimbra
