// A statement handle of a remote session against ScriptedPeer: the five
// statement requests byte for byte, the parameter set as the server reads
// it, the version gates of preparation and execution, the live result's
// database handle, the callbacks while a statement runs, the transaction
// mirror, the release of an old result and replies out of bounds.
#include "engine/sql/query_statement_remote.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/core/packed_params.h"
#include "engine/cursor/cursor_remote.h"
#include "engine/cursor/data_cursor.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_types.h"
#include "engine/storage/le_bytes.h"
#include "engine/util/field_type_codes.h"
#include "engine/wire/admin_values.h"
#include "engine/wire/request_table.h"
#include "testkit/build_path.h"
#include "testkit/engine_error_code.h"
#include "testkit/golden.h"
#include "testkit/peer_session.h"
#include "testkit/reply_values.h"
#include "testkit/scripted_peer.h"

namespace nimbra {
namespace {

using testkit::PeerConnection;
using testkit::RequestBytes;
using testkit::ScriptedPeer;

// Database, statement and cursor have different handles, so a request that leads with the wrong
// one shows up in the compared bytes.
constexpr int32_t kLager = 7;
constexpr int32_t kStatement = 3;
constexpr int32_t kResultCursor = 9;

// Walks the session's open databases from handle 0 with NextObject, which moves both handle and
// object on, until the name matches or the list ends.
bool HasDatabase(TDataSession& Session, const std::string& Name) {
  int32_t handle = 0;
  THandleObject* object = nullptr;
  while (Session.DataDirectories().NextObject(handle, object))
    if (static_cast<TDataDirectory*>(object)->Name() == Name) return true;
  return false;
}

// A connected client with "Lager" open. The engine is declared before the session built on it, so
// it is destroyed after it. The constructor already connects and opens, so a script for this
// client has to begin with ServeOpenLager.
struct Client {
  TDataEngine engine;
  TDataSession session{engine};
  TDataDirectory* lager = nullptr;

  explicit Client(uint16_t Port) {
    engine.Initialize("nimbra.lck");
    testkit::ConnectToPeer(session, Port);
    lager = session.OpenDataDirectory("Lager", "", false, false, true);
  }
  bool IsOpen(const std::string& Name) { return HasDatabase(session, Name); }
};

// The connect and the open of a database the server knows by Handle.
void ServeOpenDatabase(PeerConnection& P, int32_t Handle) {
  P.AnswerConnect();
  P.Expect(REQUEST_OPENDATADIR);
  P.Reply(0, [&](TWireWriter& W) {
    W.PackInt<int32_t>(Handle);
    W.PackBool(false);
  });
}

void ServeOpenLager(PeerConnection& P) { ServeOpenDatabase(P, kLager); }

// Answers the 790 that constructing a TQueryStatement sends; every script needs it before the
// first prepare.
void ServeCreate(PeerConnection& P) {
  P.Expect(REQUEST_CREATESTMT);
  P.Reply(0, [](TWireWriter& W) { W.PackInt<int32_t>(kStatement); });
}

// The defaults describe a canned SELECT of all columns without parameters; a test names only what
// differs.
struct Prepared {
  uint8_t type = kStatementSelect;
  bool live = false;
  bool select_all = true;
  int32_t parameters = 0;
  std::string table{};
};

// The prepare reply as a server of the peer's version writes it.
void ReplyPrepare(PeerConnection& P, const Prepared& R) {
  const int64_t v = P.Options().Version;
  P.Reply(0, [&](TWireWriter& W) {
    W.PackInt<uint8_t>(R.type);
    W.PackBool(R.live);
    // The second flag is Inplace, which these replies always give the same value as IsLive.
    W.PackBool(R.live);
    W.PackBool(R.select_all);
    // The count is sent strictly above 40300, so a server of exactly that version leaves it out;
    // the table name already starts at 40100 and goes only with statements other than SELECT.
    if (v > 40300) W.PackInt<int32_t>(R.parameters);
    if (R.type != kStatementSelect && v >= 40100) W.PackString(R.table);
  });
}

// The server's open of "Moebel" for a 4.44 client: static table
// information, cursor information, index position.
testkit::ReplyValues MoebelOpen() {
  // The recorded reply is split into single values, which lets PackResultBlock leave one out for
  // an older server.
  return testkit::ReadReplyValues(testkit::BuildPath("NIMBRA_SERVER_TESTDATA") + "/open_cursor_reply/moebel_4_44.bin");
}

// A SELECT's result block on "Moebel": the live result's database name and
// (from 4.24) its handle, the identity, then the open's values as a server
// of Version sends them.
void PackResultBlock(TWireWriter& W, int64_t Version, bool Live, int32_t DatabaseHandle) {
  // A canned block starts directly with the cursor's handle, because the client opens its own
  // database for it and expects no name.
  if (Live) {
    W.PackString("Lager");
    if (Version >= 42400) W.PackInt<int32_t>(DatabaseHandle);
  }
  W.PackInt<int32_t>(kResultCursor);
  W.PackString(Live ? "Moebel" : "QR0001");
  W.PackBool(false);
  W.PackBool(!Live);
  W.PackBool(true);
  W.PackBool(Live);
  const testkit::ReplyValues open = MoebelOpen();
  for (size_t i = 0; i < open.size(); ++i) {
    // ReadOnly, MarkedReadOnly, the data header, then the table password
    // of servers from 4.16.
    if (i == 3 && Version < 41600) continue;
    // Each recorded value is packed anew, so its length prefix is written again by the writer.
    W.Pack(open[i].data(), open[i].size());
  }
}

// Time and row count open every execute reply; Rest adds what depends on the statement, in the
// order the client reads it: plan, result block, transaction tables.
void ReplyExecuted(PeerConnection& P, int32_t Rows, const std::function<void(TWireWriter&)>& Rest = {}) {
  P.Reply(0, [&](TWireWriter& W) {
    // 0.25 has an exact binary form, so the test can compare the time with plain equality.
    W.PackDouble(0.25);
    W.PackInt<int32_t>(Rows);
    if (Rest) Rest(W);
  });
}

// Answers the 820 sent when a statement goes out of scope. That is why the tests end the
// statement's block before they call Finish.
void ServeFree(PeerConnection& P) {
  P.Expect(REQUEST_FREESTMT);
  P.Reply(0);
}

TDataCursor* Execute(TQueryStatement& Statement, bool GenPlan, std::string& Plan,
                     const TStatementParameters& Parameters = {}) {
  // Starts as null, so a statement without a result cursor gives null back.
  TDataCursor* result = nullptr;
  Statement.ExecuteStatement(result, Parameters, GenPlan, Plan);
  return result;
}

// Takes one DELETE through create, prepare, execute, save and free, keeping the bytes of each
// request. They are compared only after Finish, when the script has run to its end.
TEST(RemoteStatement, TheRequestsAreWrittenAsTheServerReadsThem) {
  std::vector<std::string> bytes;
  ScriptedPeer peer({[&](PeerConnection& P) {
    ServeOpenLager(P);
    bytes.push_back(RequestBytes(P.Expect(REQUEST_CREATESTMT)));
    P.Reply(0, [](TWireWriter& W) { W.PackInt<int32_t>(kStatement); });
    bytes.push_back(RequestBytes(P.Expect(REQUEST_PREPARESTMT)));
    ReplyPrepare(P, {.type = kStatementDelete, .table = "T"});
    bytes.push_back(RequestBytes(P.Expect(REQUEST_EXECUTESTMT)));
    ReplyExecuted(P, 2, [](TWireWriter& W) {
      // The stated length, 6, counts "Plan" and the two bytes of the line end, and has to agree
      // with the string that follows.
      W.PackInt<int32_t>(6);
      W.PackString("Plan\r\n");
    });
    bytes.push_back(RequestBytes(P.Expect(REQUEST_SAVERESULT)));
    P.Reply(0);
    bytes.push_back(RequestBytes(P.Expect(REQUEST_FREESTMT)));
    P.Reply(0);
  }});
  Client c(peer.Port());
  {
    TQueryStatement statement(*c.lager);
    EXPECT_EQ(statement.Remote().RemoteID(), kStatement);
    statement.SetWantLiveResult(true);
    statement.PrepareStatement("DELETE FROM T", 2, 3);
    EXPECT_EQ(statement.StatementType(), kStatementDelete);
    EXPECT_EQ(statement.TableName(), "T");
    std::string plan;
    EXPECT_EQ(Execute(statement, true, plan), nullptr);
    EXPECT_EQ(statement.RowsAffected(), 2);
    EXPECT_EQ(statement.ExecutionTime(), 0.25);
    EXPECT_EQ(plan, "Plan\r\n");
    statement.SaveResultToTable("Memory", "Kopie", true);
  }
  peer.Finish();
  EXPECT_TRUE(peer.Failures().empty());
  ASSERT_EQ(bytes.size(), 5u);
  // The only value is 7, the database's handle: no statement handle exists yet.
  EXPECT_GOLDEN_BYTES(bytes[0], "28 00 00 00 00 16 03 08 00 00 00  04 00 00 00 07 00 00 00");
  // After statement handle 3 the text length appears twice, as its own value and as the string's
  // prefix, 0D being 13. The row limit goes out as -1 because the test sets none.
  EXPECT_GOLDEN_BYTES(bytes[1],
                      "60 00 00 00 00 20 03 3E 00 00 00  04 00 00 00 03 00 00 00  04 00 00 00 0D 00 00 00"
                      "  0D 00 00 00 44 45 4C 45 54 45 20 46 52 4F 4D 20 54  01 00 00 00 01"
                      "  04 00 00 00 FF FF FF FF  04 00 00 00 02 00 00 00  04 00 00 00 03 00 00 00");
  // Of the four flags only the first, GenPlan, is 1. The others are 0 because no callback is set
  // on the statement.
  EXPECT_GOLDEN_BYTES(bytes[2],
                      "40 00 00 00 00 2A 03 22 00 00 00  04 00 00 00 03 00 00 00  02 00 00 00 00 00"
                      "  01 00 00 00 01  01 00 00 00 00  01 00 00 00 00  01 00 00 00 00");
  // Both names carry their byte length, 6 for "Memory" and 5 for "Kopie"; the progress flag
  // follows them.
  EXPECT_GOLDEN_BYTES(bytes[3],
                      "40 00 00 00 00 3E 03 20 00 00 00  04 00 00 00 03 00 00 00"
                      "  06 00 00 00 4D 65 6D 6F 72 79  05 00 00 00 4B 6F 70 69 65  01 00 00 00 01");
  EXPECT_GOLDEN_BYTES(bytes[4], "28 00 00 00 00 34 03 08 00 00 00  04 00 00 00 03 00 00 00");
}

// A text parameter as the in-process forms give it (Length 0, DataSize
// the text's bytes) and a NULL memo: the server refused both with 15002.
TEST(RemoteStatement, TextAndNullBlobParametersReachTheServerWhole) {
  TPackedParams read;
  ScriptedPeer peer({[&](PeerConnection& P) {
    ServeOpenLager(P);
    ServeCreate(P);
    P.Expect(REQUEST_PREPARESTMT);
    ReplyPrepare(P, {.type = kStatementInsert, .parameters = 3, .table = "T"});
    testkit::PeerRequest request = P.Expect(REQUEST_EXECUTESTMT);
    // The statement's handle leads the request and has to be read off before the parameter set.
    request.Reader.UnpackInt<int32_t>();
    // A refused set becomes a test failure instead of an exception out of the script, which then
    // still sends the reply the client needs.
    try {
      read = UnpackParameterSet(request.Reader);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
    ReplyExecuted(P, 1);
    ServeFree(P);
  }});
  Client c(peer.Port());
  {
    TQueryStatement statement(*c.lager);
    statement.PrepareStatement("INSERT INTO T VALUES (?, ?, ?)", 1, 1);
    std::vector<TFieldDefinition> definitions(3);
    definitions[0].DataType = kTypeString;
    definitions[0].DataSize = 6;
    definitions[1].DataType = kTypeInteger;
    definitions[1].DataSize = 4;
    // Each field takes one lead byte plus its data: the text fills 0 to 6, so the integer starts
    // at 7; that one takes 1 + 4 bytes, so the memo starts at 12; 12 + 1 + 8 gives the 21 bytes of
    // the record.
    definitions[1].Offset = 7;
    definitions[2].DataType = kTypeBlob;
    definitions[2].SubType = kSubTypeMemo;
    definitions[2].DataSize = 8;
    definitions[2].Offset = 12;
    std::vector<uint8_t> record(21, 0);
    // A lead byte of 1 marks a value as present. The memo's lead byte at 12 is left at 0, which
    // makes it NULL.
    record[0] = 1;
    // Five of the six data bytes are filled; the sixth stays zero and ends the text.
    std::memcpy(record.data() + 1, "Stuhl", 5);
    record[7] = 1;
    PutLEInt32(record.data() + 8, 42);
    const std::vector<const TFieldDefinition*> pointers = {&definitions[0], &definitions[1], &definitions[2]};
    // Without GenPlan the reply holds no plan, so the string must come back unchanged.
    std::string plan = "kept";
    Execute(statement, false, plan, {pointers, record, {}});
    EXPECT_EQ(plan, "kept");
  }
  peer.Finish();
  EXPECT_TRUE(peer.Failures().empty());
  ASSERT_EQ(read.Definitions.size(), 3u);
  // The definition was given without a length; the server must still find the 5 bytes of "Stuhl".
  EXPECT_EQ(read.Definitions[0].Length, 5);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(read.RecordBuffer.data()) + 1), "Stuhl");
  // The offset comes from the definition that was read, not from the one sent, so the check holds
  // for the layout the server sees.
  EXPECT_EQ(GetLEInt32(read.RecordBuffer.data() + read.Definitions[1].Offset + 1), 42);
  EXPECT_EQ(read.RecordBuffer[read.Definitions[2].Offset], 0);
}

// Per server version: what preparation sends and reads, whether the plan
// is asked, and a live result's database handle.
TEST(RemoteStatement, VersionGatesOfPreparationAndExecution) {
  // The versions lie on both sides of the gates: 40300 is the last without a count, 40800 and
  // 41000 enclose the offsets at 4.09, 41000 and 42300 the plan at 4.11, and 42300 and 44400 the
  // database handle at 4.24.
  struct Case {
    int64_t version;
    bool offsets_sent;    // 4.09, and line and column in errors
    bool count_read;      // above 4.03
    bool plan_asked;      // 4.11
  } cases[] = {
      {40300, false, false, false},
      {40800, false, true, false},
      {41000, true, true, false},
      {42300, true, true, true},
      {44400, true, true, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.version);
    // Both counters live outside the script, which fills them while the client runs; they are
    // compared after the statement has gone.
    size_t prepare_values = 0;
    size_t execute_values = 0;
    ScriptedPeer peer(
        {[&](PeerConnection& P) {
          ServeOpenLager(P);
          ServeCreate(P);
          testkit::PeerRequest prepare = P.Expect(REQUEST_PREPARESTMT);
          while (prepare.Reader.RemainingBytes() > 0) prepare.Reader.UnpackBytes(), ++prepare_values;
          ReplyPrepare(P, {.type = kStatementSelect, .live = true, .parameters = 1});
          testkit::PeerRequest execute = P.Expect(REQUEST_EXECUTESTMT);
          while (execute.Reader.RemainingBytes() > 0) execute.Reader.UnpackBytes(), ++execute_values;
          ReplyExecuted(P, 0, [&](TWireWriter& W) {
            if (k.plan_asked) {
              W.PackInt<int32_t>(4);
              W.PackString("Plan");
            }
            // Handle 12 differs from the 7 "Lager" was opened with, so overwriting the known
            // handle would be noticed.
            PackResultBlock(W, k.version, true, 12);
          });
          P.Expect(REQUEST_PREPARESTMT);
          P.ReplyError(NIMBRA_SQLPARSE, {.Message = "Fehler", .Line = 4, .Column = 2});
          ServeFree(P);
          // Belongs to the explicit close of "Lager" at the end of the loop. Releasing the live
          // result before it sends no close of its own.
          P.Expect(REQUEST_CLOSEDATADIR);
          P.Reply(0);
        }},
        {.Version = k.version});
    Client c(peer.Port());
    {
      TQueryStatement statement(*c.lager);
      statement.SetWantLiveResult(true);
      statement.PrepareStatement("SELECT * FROM Moebel WHERE Anzahl > ?", 1, 1);
      EXPECT_EQ(statement.ParametersCount(), k.count_read ? 1 : 0);
      std::string plan = "before";
      TDataCursor* result = Execute(statement, true, plan);
      EXPECT_EQ(plan, k.plan_asked ? "Plan" : "before");
      ASSERT_NE(result, nullptr);
      // Three fields and two records come from the recorded cursor information; the execute reply
      // itself states 0 rows.
      EXPECT_EQ(result->FieldCount(), 3);
      EXPECT_EQ(result->RecordCount(), 2);
      // Compares addresses: the name in the block must lead to the database object already open,
      // not to a second one.
      EXPECT_EQ(&result->DataDirectory(), c.lager);
      // The database object of the result kept the handle it had.
      EXPECT_EQ(c.lager->RemoteID(), kLager);
      // Line and column in errors from 4.09.
      try {
        statement.PrepareStatement("SELECT", 1, 1);
        ADD_FAILURE() << "no error";
      } catch (const ENIMBRAEngineError& e) {
        EXPECT_EQ(e.ErrorCode(), NIMBRA_SQLPARSE);
        EXPECT_EQ(e.ErrorLine(), k.offsets_sent ? 4 : 0);
      }
    }
    // Handle, text length, text, live flag and row limit make five values; line and column make
    // seven.
    EXPECT_EQ(prepare_values, k.offsets_sent ? 7u : 5u);
    // Handle, parameter set and the three notification flags make five; GenPlan is the sixth. The
    // parameter set counts as one value even when it is empty.
    EXPECT_EQ(execute_values, k.plan_asked ? 6u : 5u);
    c.session.CloseDataDirectory(c.lager, false);
    peer.Finish();
    EXPECT_TRUE(peer.Failures().empty());
  }
}

// The live result names a database not open here: the object made for it
// takes the server's handle (from 4.24) or stays without one.
TEST(RemoteStatement, ALiveResultsDatabaseTakesTheServersHandleOnlyWhenItHasNone) {
  // One version on each side of 4.24, where the handle joined the result block.
  for (const int64_t version : {42300, 44400}) {
    SCOPED_TRACE(version);
    // Starts at -1 because 0 is an expected result for the older server.
    int32_t seen_id = -1;
    ScriptedPeer peer(
        {[&](PeerConnection& P) {
          ServeOpenDatabase(P, 5);
          ServeCreate(P);
          P.Expect(REQUEST_PREPARESTMT);
          ReplyPrepare(P, {.type = kStatementSelect, .live = true});
          P.Expect(REQUEST_EXECUTESTMT);
          ReplyExecuted(P, 0, [&](TWireWriter& W) {
            // Both versions are above 4.11 and the plan is asked for, so an empty one still takes
            // its two values ahead of the result block.
            W.PackInt<int32_t>(0);
            W.PackString("");
            PackResultBlock(W, version, true, 12);
          });
          ServeFree(P);
        }},
        {.Version = version});
    TDataEngine engine;
    engine.Initialize("nimbra.lck");
    TDataSession session(engine);
    testkit::ConnectToPeer(session, peer.Port());
    TDataDirectory* archiv = session.OpenDataDirectory("Archiv", "", false, false, true);
    {
      TQueryStatement statement(*archiv);
      statement.SetWantLiveResult(true);
      statement.PrepareStatement("SELECT * FROM Lager.Moebel", 1, 1);
      std::string plan;
      TDataCursor* result = Execute(statement, true, plan);
      ASSERT_NE(result, nullptr);
      // Has to be read while the statement lives, since the database object is closed together
      // with the result.
      seen_id = result->DataDirectory().RemoteID();
      EXPECT_EQ(result->DataDirectory().Name(), "Lager");
    }
    // The newer server's 12 is taken because the fresh object has no handle; 42300 sends none, so
    // 0 remains.
    EXPECT_EQ(seen_id, version >= 42400 ? 12 : 0);
    // The result's database object went with the result.
    EXPECT_FALSE(HasDatabase(session, "Lager"));
    peer.Finish();
    EXPECT_TRUE(peer.Failures().empty());
  }
}

// Collects what the callbacks hear, in order of arrival. Its address is the first argument of each
// callback, which casts it back.
struct Heard {
  std::vector<std::string> lines;
};

bool OnAbortProgress(void* H, uint16_t Percent, bool& Abort) {
  static_cast<Heard*>(H)->lines.push_back("abort? " + std::to_string(Percent) + " " + std::to_string(Abort));
  // Turns the proposed false into true, so an answer that merely repeats the server's value would
  // fail the test.
  Abort = true;
  return true;
}
bool OnProgress(void* H, uint16_t Percent) {
  static_cast<Heard*>(H)->lines.push_back("progress " + std::to_string(Percent));
  return true;
}
bool OnStep(void* H, const std::string& Step, uint16_t Percent) {
  static_cast<Heard*>(H)->lines.push_back(Step + " " + std::to_string(Percent));
  return true;
}
bool OnLog(void* H, const std::string& Line) {
  static_cast<Heard*>(H)->lines.push_back("log " + Line);
  return true;
}
bool OnDataLost(void* H, uint8_t Cause, const std::string& Context, bool& Continue, bool& StopAsking) {
  static_cast<Heard*>(H)->lines.push_back("lost " + std::to_string(Cause) + " " + Context + " " +
                                          std::to_string(Continue) + std::to_string(StopAsking));
  // Both answers are the opposite of what the server proposes, Continue true and StopAsking false,
  // so neither can pass by being echoed.
  Continue = false;
  StopAsking = true;
  return true;
}

TEST(RemoteStatement, CallbacksWhileAStatementRunsReachItsCallbacksAndTheQuestionsAreAnswered) {
  std::vector<std::string> answers;
  std::vector<uint8_t> flags;
  ScriptedPeer peer({[&](PeerConnection& P) {
    ServeOpenLager(P);
    ServeCreate(P);
    P.Expect(REQUEST_PREPARESTMT);
    ReplyPrepare(P, {.type = kStatementAlterTable, .table = "Moebel"});
    testkit::PeerRequest execute = P.Expect(REQUEST_EXECUTESTMT);
    execute.Reader.UnpackInt<int32_t>();
    // The parameter set and then GenPlan are skipped to reach the flags for progress, data loss
    // and log lines.
    execute.Reader.UnpackBytes();
    execute.Reader.UnpackBool();
    for (int i = 0; i < 3; ++i) flags.push_back(execute.Reader.UnpackBool());
    // The messages go out between the execute request and its reply. Only the abort and data-lost
    // questions are followed by an expected response; the others run on without one.
    P.Callback({.Type = ctProgress, .PercentDone = 10});
    P.Callback({.Type = ctProgressAbort, .PercentDone = 20, .Abort = false});
    // Drops the 11 bytes before the body, leaving only the packed answers.
    answers.push_back(RequestBytes(P.Expect(REQUEST_CALLBACKRESPONSE)).substr(11));
    P.Callback({.Type = ctSteppedProgress, .PercentDone = 30, .Text = "Schritt"});
    P.Callback({.Type = ctLogMessage, .Text = "Zeile"});
    P.Callback({.Type = ctDataLost, .Text = "Feld", .Cause = 2, .Continue = true, .StopAsking = false});
    answers.push_back(RequestBytes(P.Expect(REQUEST_CALLBACKRESPONSE)).substr(11));
    ReplyExecuted(P, 0);
    ServeFree(P);
  }});
  Client c(peer.Port());
  Heard heard;
  {
    TQueryStatement statement(*c.lager);
    statement.PrepareStatement("ALTER TABLE Moebel DROP Anzahl", 1, 1);
    // Setting the callbacks after preparation is early enough, because the notification flags are
    // taken from them when the statement executes.
    statement.SetAbortProgressCallback(&heard, OnAbortProgress);
    statement.SetProgressCallback(&heard, OnProgress);
    statement.SetSteppedProgressCallback(&heard, OnStep);
    statement.SetLogCallback(&heard, OnLog);
    statement.SetDataLostCallback(&heard, OnDataLost);
    std::string plan;
    Execute(statement, false, plan);
  }
  peer.Finish();
  EXPECT_TRUE(peer.Failures().empty());
  EXPECT_EQ(flags, (std::vector<uint8_t>{1, 1, 1}));
  // The last line reads as cause 2, text "Feld", Continue 1 and StopAsking 0: the callback sees
  // the proposal before it changes it.
  EXPECT_EQ(heard.lines,
            (std::vector<std::string>{"progress 10", "abort? 20 0", "Schritt 30", "log Zeile", "lost 2 Feld 10"}));
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_GOLDEN_BYTES(answers[0], "01 00 00 00 01");
  // Continue comes first with 0, then StopAsking with 1; the server reads them by position.
  EXPECT_GOLDEN_BYTES(answers[1], "01 00 00 00 00  01 00 00 00 01");
}

// START TRANSACTION, COMMIT and ROLLBACK run on the server; the database
// object follows without a request, and a START TRANSACTION inside a
// transaction starts no second one.
TEST(RemoteStatement, TransactionStatementsAreMirroredOnTheDatabaseObject) {
  ScriptedPeer peer({[&](PeerConnection& P) {
    ServeOpenLager(P);
    // This request comes from the client's own StartTransaction, before any statement exists.
    P.Expect(REQUEST_STARTTRANS);
    P.Reply(0);
    ServeCreate(P);
    P.Expect(REQUEST_PREPARESTMT);
    ReplyPrepare(P, {.type = kStatementStartTransaction});
    P.Expect(REQUEST_EXECUTESTMT);
    // Names a table although the client is already in a transaction, to show that the list is read
    // and then ignored.
    ReplyExecuted(P, 0, [](TWireWriter& W) { PackNameList(W, std::vector<std::string>{"Moebel"}); });
    ServeFree(P);
    // The order must match the three later calls of run, since each statement is created,
    // prepared, executed and freed in turn.
    for (uint8_t type : {kStatementCommit, kStatementRollback, kStatementStartTransaction}) {
      ServeCreate(P);
      P.Expect(REQUEST_PREPARESTMT);
      ReplyPrepare(P, {.type = type});
      P.Expect(REQUEST_EXECUTESTMT);
      ReplyExecuted(P, 0, [&](TWireWriter& W) {
        // A START TRANSACTION carries its name list even when it is empty; COMMIT and ROLLBACK
        // carry none.
        if (type == kStatementStartTransaction) PackNameList(W, std::vector<std::string>{});
      });
      ServeFree(P);
    }
  }});
  Client c(peer.Port());
  c.lager->StartTransaction(false, nullptr);
  const auto run = [&](const char* Sql) {
    TQueryStatement statement(*c.lager);
    statement.PrepareStatement(Sql, 1, 1);
    std::string plan;
    Execute(statement, false, plan);
  };
  run("START TRANSACTION ON Moebel");
  EXPECT_TRUE(c.lager->InTransaction());
  // The running transaction covers all tables. Had the mirror started one for "Moebel", it would
  // be restricted.
  EXPECT_FALSE(c.lager->RestrictedTransaction());
  run("COMMIT");
  EXPECT_FALSE(c.lager->InTransaction());
  // No transaction is left after the COMMIT, so the mirror must pass over this one without an
  // error.
  run("ROLLBACK");
  EXPECT_FALSE(c.lager->InTransaction());
  run("START TRANSACTION");
  EXPECT_TRUE(c.lager->InTransaction());
  peer.Finish();
  EXPECT_TRUE(peer.Failures().empty());
  const std::vector<uint16_t> codes = peer.Codes();
  // The one request is the direct StartTransaction at the beginning. The last START TRANSACTION
  // also opened a transaction on the object, but without asking the server.
  EXPECT_EQ(std::count(codes.begin(), codes.end(), REQUEST_STARTTRANS), 1);
}

TEST(RemoteStatement, ASecondSelectPreparedOnTheHandleReleasesTheFirstResultFirst) {
  ScriptedPeer peer({[&](PeerConnection& P) {
    ServeOpenLager(P);
    ServeCreate(P);
    P.Expect(REQUEST_PREPARESTMT);
    ReplyPrepare(P, {.type = kStatementSelect});
    P.Expect(REQUEST_EXECUTESTMT);
    // No plan values come before the block, because this execution does not ask for one.
    ReplyExecuted(P, 2, [](TWireWriter& W) { PackResultBlock(W, 44400, false, 0); });
    // The second prepare follows the first execution directly: the script expects no request for
    // closing the old cursor.
    P.Expect(REQUEST_PREPARESTMT);
    ReplyPrepare(P, {.type = kStatementSelect});
    ServeFree(P);
  }});
  Client c(peer.Port());
  {
    TQueryStatement statement(*c.lager);
    statement.PrepareStatement("SELECT Name FROM Moebel ORDER BY Name", 1, 1);
    std::string plan;
    TDataCursor* result = Execute(statement, false, plan);
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->DataDirectory().Name(), TStatementRemote::kRemoteQueryDatabase);
    EXPECT_EQ(result->Remote().RemoteID(), kResultCursor);
    EXPECT_TRUE(result->ResultSet());
    EXPECT_TRUE(c.IsOpen("Remote_Query"));
    // The pointer in result is dead after this call, because preparing again destroys the cursor
    // the statement owns.
    statement.PrepareStatement("SELECT Anzahl FROM Moebel", 1, 1);
    // The cursor and its client-side database are both gone before the second SELECT has been
    // executed.
    EXPECT_EQ(statement.ResultTable(), nullptr);
    EXPECT_FALSE(c.IsOpen("Remote_Query"));
  }
  peer.Finish();
  EXPECT_TRUE(peer.Failures().empty());
}

// Values a reply states beyond their bounds are refused with 15002, and
// the statement goes on working; an error while freeing is swallowed.
TEST(RemoteStatement, RepliesOutOfBoundsAreRefusedAndFreeingReportsNothing) {
  // Each entry breaks the reply at a different depth: the first before any result is opened, the
  // second when the cursor is already open and its fields are being read.
  const std::vector<std::function<void(TWireWriter&)>> bad_rests = {
      // a plan whose stated length is not its own
      [](TWireWriter& W) {
        // States 99 bytes for a plan of 4, so reading fails at the plan and the block behind it is
        // not reached.
        W.PackInt<int32_t>(99);
        W.PackString("Plan");
        PackResultBlock(W, 44400, true, 12);
      },
      // 5,000 result-set fields
      [](TWireWriter& W) {
        W.PackInt<int32_t>(0);
        W.PackString("");
        PackResultBlock(W, 44400, true, 12);
        W.PackInt<uint16_t>(5000);
      },
  };
  ScriptedPeer peer({[&](PeerConnection& P) {
    ServeOpenLager(P);
    ServeCreate(P);
    P.Expect(REQUEST_PREPARESTMT);
    // Without select_all the client reads a field list after a live block, which is what makes the
    // count of 5000 reach it.
    ReplyPrepare(P, {.type = kStatementSelect, .live = true, .select_all = false});
    for (const auto& rest : bad_rests) {
      P.Expect(REQUEST_EXECUTESTMT);
      ReplyExecuted(P, 0, rest);
    }
    // A normal prepare after two refused replies shows that the connection and the handle still
    // work.
    P.Expect(REQUEST_PREPARESTMT);
    ReplyPrepare(P, {.type = kStatementDelete, .table = "Moebel"});
    P.Expect(REQUEST_FREESTMT);
    // The server refuses the free; leaving the statement's scope must not let that error out.
    P.ReplyError(NIMBRA_REMOTEINVREQUEST, {});
  }});
  Client c(peer.Port());
  {
    TQueryStatement statement(*c.lager);
    statement.SetWantLiveResult(true);
    statement.PrepareStatement("SELECT Name FROM Moebel", 1, 1);
    for (size_t i = 0; i < bad_rests.size(); ++i) {
      SCOPED_TRACE(i);
      std::string plan;
      EXPECT_EQ(testkit::EngineErrorCode([&] { Execute(statement, true, plan); }), NIMBRA_UNCOMPRESS);
      // After the second reply this holds only because the opened cursor is released again on the
      // way out.
      EXPECT_EQ(statement.ResultTable(), nullptr);
    }
    EXPECT_FALSE(c.IsOpen("Remote_Query"));
    statement.PrepareStatement("DELETE FROM Moebel", 1, 1);
    EXPECT_EQ(statement.TableName(), "Moebel");
  }
  peer.Finish();
  EXPECT_TRUE(peer.Failures().empty());
}

}  // namespace
}  // namespace nimbra
