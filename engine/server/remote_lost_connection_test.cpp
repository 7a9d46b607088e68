// Lost connections between a remote session and a server in this process,
// made by testkit::TcpFaultProxy: a request cut while it is being written
// is sent again after the reconnect; a request that changes something and
// whose reply was lost gives 11276, was applied once, and the session goes
// on working, also when the connection was lost while the client waited
// in a server callback; a lost read is sent again without the caller
// noticing. The same for remote cursors and transactions: an append, a
// commit and a record lock whose reply was lost (or cut midway) give 11276
// and took effect exactly once, also when the connection was lost while
// the client answered a filter callback of the append; a start whose reply
// was lost leaves no transaction on either side; a connection lost
// inside a transaction is resumed by the reconnect with the transaction
// intact.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/storage/error_codes.h"
#include "engine/core/packed_params.h"
#include "engine/core/remote_administration.h"
#include "engine/core/remote_connection.h"
#include "engine/server/config_items.h"
#include "engine/server/configuration.h"
#include "engine/cursor/cursor_filters.h"
#include "engine/cursor/data_cursor.h"
#include "engine/filter/expression_filter.h"
#include "engine/storage/le_bytes.h"
#include "engine/util/field_type_codes.h"
#include "platform/rtl/string_list.h"
#include "testkit/doubling_procedure.h"
#include "testkit/engine_error_code.h"
#include "testkit/field_definition.h"
#include "testkit/in_process_server.h"
#include "testkit/remote_admin_session.h"
#include "testkit/rights_fixture.h"
#include "testkit/tcp_fault_proxy.h"

namespace nimbra {
namespace {

using testkit::ProxyFault;

constexpr const char* kProcedure = "Verdoppeln";
constexpr uint16_t kCallProcedure = 1251;
constexpr uint16_t kGetDatabaseNames = 900;
constexpr uint16_t kCallbackAnswer = 780;

// A logged-in remote session through a proxy.
struct ProxiedClient : testkit::AdminSession {
  TRemoteAdministration admin{session};
  ProxiedClient(uint16_t Port, bool Encrypted) : testkit::AdminSession(Port, Encrypted) {}
};

class LostConnectionTest : public ::testing::Test {
 protected:
  LostConnectionTest() {
    server.Config().AddProcedure(kProcedure, "doubles its parameters");
    server.Config().AddProcedureUser(kProcedure, "Admin", RightBit(prExecute));
  }

  // The server closes a connection that sends nothing for its time-out,
  // counted from the end of its last reply: with the usual 2 s it closed
  // while the client still took in a 16 MiB reply on a loaded machine.
  testkit::InProcessServer server{{.TimeoutSeconds = 120}};
  testkit::DoublingProcedure procedure{server.Engine()};
  testkit::TcpFaultProxy proxy{server.MainPort()};
  ProxiedClient client{proxy.Port(), false};
};

TEST_F(LostConnectionTest, ARequestCutWhileBeingWrittenIsSentAgain) {
  // Larger than the client's send buffer (at most 4 MiB here) and the
  // proxy's receive buffer, so the cut meets the client still writing.
  const size_t size = 8 * 1024 * 1024;
  // 16 MiB travel through the proxy: more than the usual 10 s on a loaded
  // machine under the thread sanitizer.
  client.session.Remote().Settings().TimeOut = 120;
  proxy.Arm({.Kind = ProxyFault::kCutRequest, .Code = kCallProcedure, .Bytes = 65536});
  const TPackedParams output = client.admin.CallRemoteProcedure(kProcedure, testkit::MemoParameter(size));
  EXPECT_TRUE(proxy.Fired());
  EXPECT_EQ(proxy.Connections(), 2);
  ASSERT_EQ(output.LongValues.size(), 1u);
  EXPECT_EQ(output.LongValues[0].size(), 2 * size);
  EXPECT_EQ(procedure.Names().size(), 1u);
}

// The procedure reports its progress first: the server's first message
// after the call is that callback, the reply follows the client's answer
// (780).
TEST_F(LostConnectionTest, AChangeWhoseReplyOrCallbackWasLostIsReportedAndAppliedOnce) {
  struct Case {
    const char* name;
    ProxyFault fault;
    uint16_t code;
  } cases[] = {
      {"the callback dropped", ProxyFault::kDropReply, kCallProcedure},
      {"the callback cut midway", ProxyFault::kCutReply, kCallProcedure},
      {"the reply dropped", ProxyFault::kDropReply, kCallbackAnswer},
      {"the reply cut midway", ProxyFault::kCutReply, kCallbackAnswer},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const size_t before = procedure.Names().size();
    proxy.Arm({.Kind = k.fault, .Code = k.code, .Bytes = 20});
    EXPECT_EQ(testkit::EngineErrorCode(
                  [&] { client.admin.CallRemoteProcedure(kProcedure, testkit::MemoParameter(10)); }),
              NIMBRA_REMOTECOMMLOST);
    EXPECT_TRUE(proxy.Fired());
    EXPECT_EQ(procedure.Names().size(), before + 1);
    // The session reconnected and goes on working.
    EXPECT_TRUE(client.session.Connected());
    EXPECT_EQ(client.admin.CallRemoteProcedure(kProcedure, testkit::MemoParameter(3)).LongValues.at(0), "mmmmmm");
  }
}

TEST_F(LostConnectionTest, ALostReadIsSentAgainUnnoticed) {
  for (ProxyFault fault : {ProxyFault::kDropReply, ProxyFault::kCutReply}) {
    proxy.Arm({.Kind = fault, .Code = kGetDatabaseNames, .Bytes = 30});
    plat::TStringList names;
    names.Add("alt");
    client.admin.GetRemoteDatabaseNames(names);
    EXPECT_TRUE(proxy.Fired());
    EXPECT_EQ(names.IndexOf("alt"), -1);
  }
  EXPECT_EQ(proxy.Connections(), 3);
}

TEST(LostAdministrationConnection, AnAddedUserWhoseReplyWasLostIsThereOnce) {
  testkit::InProcessServer server;
  testkit::TcpFaultProxy proxy(server.AdminPort());
  ProxiedClient client(proxy.Port(), true);
  // Enciphered: the proxy counts the requests, the next one is the add.
  proxy.Arm({.Kind = ProxyFault::kDropReply});
  EXPECT_EQ(testkit::EngineErrorCode([&] { client.admin.AddRemoteUser("Bert", {"geheim", "", false, 2}); }),
            NIMBRA_REMOTECOMMLOST);
  plat::TStringList names;
  client.admin.GetRemoteUserNames(names);
  int bert = 0;
  for (int i = 0; i < names.Count(); ++i) bert += names.Strings(i) == "Bert";
  EXPECT_EQ(bert, 1);
  client.admin.AddRemoteUser("Carl", {"geheim", "", false, 2});
}

// ---- Remote cursors and transactions ------------------------------------------------------------

constexpr uint16_t kAppendRecord = 270;
constexpr uint16_t kGetCurrentRecord = 230;
constexpr uint16_t kGetNextRecord = 250;
constexpr uint16_t kStartTransaction = 110;
constexpr uint16_t kCommitTransaction = 120;

std::unique_ptr<TDataCursor> OpenMoebel(TDataDirectory& Directory) {
  auto cursor = std::make_unique<TDataCursor>(Directory, false);
  cursor->SetTableName("Moebel");
  cursor->OpenCursor(false, false);
  return cursor;
}

// How many records of Moebel carry Name.
int CountNamed(TDataCursor& Cursor, const std::string& Name) {
  std::vector<uint8_t> record(Cursor.RecordSize());
  Cursor.SetToBegin();
  int n = 0;
  while (Cursor.GetNextRecord(record.data()) == kRecordRead) n += testkit::MoebelName(record) == Name;
  return n;
}

// A remote session of "schreiber" on "Lager" of the rights fixture that
// reaches the server through a proxy, and a second one (the observer) that
// reaches it directly.
class LostCursorConnectionTest : public ::testing::Test {
 protected:
  LostCursorConnectionTest() {
    engine.Initialize("nimbra.lck");
    testkit::LogInRemote(session, proxy.Port(), "schreiber");
    lager = session.OpenDataDirectory("Lager", "", false, false, true);
    cursor = OpenMoebel(*lager);
    observer_engine.Initialize("nimbra.lck");
    testkit::LogInRemote(observer, fixture, "schreiber");
    // It sees the other session's changes at once.
    observer.SetStrictChangeDetection(true);
    observer.SetLockRetries(1);
    observer.SetLockWait(1);
    observer_cursor = OpenMoebel(*observer.OpenDataDirectory("Lager", "", false, false, true));
  }

  void Append(const std::string& Name) {
    std::vector<uint8_t> record = testkit::MoebelRecord(Name, 1);
    cursor->AppendRecord(record.data());
  }
  int Seen(const std::string& Name) { return CountNamed(*observer_cursor, Name); }
  // Positions Cursor on Name and reads it with its lock: the engine error
  // code, 0 when locked.
  static uint16_t LockNamed(TDataCursor& Cursor, const std::string& Name) {
    std::vector<uint8_t> record(Cursor.RecordSize());
    Cursor.SetToBegin();
    while (Cursor.GetNextRecord(record.data()) == kRecordRead && testkit::MoebelName(record) != Name) {
    }
    return testkit::EngineErrorCode([&] { Cursor.GetCurrentRecord(record.data(), true); });
  }

  testkit::RightsFixture fixture;
  testkit::TcpFaultProxy proxy{fixture.Server->MainPort()};
  TDataEngine engine;
  TDataSession session{engine};
  TDataDirectory* lager = nullptr;
  std::unique_ptr<TDataCursor> cursor;
  TDataEngine observer_engine;
  TDataSession observer{observer_engine};
  std::unique_ptr<TDataCursor> observer_cursor;
};

struct LostReply {
  const char* name;
  ProxyFault fault;
};
constexpr LostReply kLostReplies[] = {{"the reply dropped", ProxyFault::kDropReply},
                                      {"the reply cut midway", ProxyFault::kCutReply}};

TEST_F(LostCursorConnectionTest, AnAppendWhoseReplyWasLostIsReportedAndStoredOnce) {
  for (const LostReply& k : kLostReplies) {
    SCOPED_TRACE(k.name);
    const std::string name = std::string("Kommode ") + (k.fault == ProxyFault::kDropReply ? "A" : "B");
    proxy.Arm({.Kind = k.fault, .Code = kAppendRecord, .Bytes = 20});
    EXPECT_EQ(testkit::EngineErrorCode([&] { Append(name); }), NIMBRA_REMOTECOMMLOST);
    EXPECT_TRUE(proxy.Fired());
    EXPECT_EQ(Seen(name), 1);
    // The session goes on working.
    Append(name + " 2");
    EXPECT_EQ(Seen(name + " 2"), 1);
    EXPECT_EQ(CountNamed(*cursor, name), 1);
  }
}

// The append of a cursor with a callback filter asks the client about the
// new record (callback 1) before it replies; the connection goes while the
// answer is awaited or after it was given.
TEST_F(LostCursorConnectionTest, AnAppendLostAroundItsFilterCallbackIsReportedAndStoredOnce) {
  int calls = 0;
  cursor->Filters().ActivateFilter(AddFilter(*cursor, {.ClientData = &calls, .FilterCallBack = [](void* Calls,
      TDataCursor&, uint16_t, const uint8_t*, int32_t) {
    ++*static_cast<int*>(Calls);
    return true;
  }}));
  Append("Probe");
  ASSERT_GT(calls, 0) << "the append asks no filter callback";
  struct Case {
    const char* name;
    ProxyFault fault;
    uint16_t code;
  } cases[] = {
      {"the callback dropped", ProxyFault::kDropReply, kAppendRecord},
      {"the callback cut midway", ProxyFault::kCutReply, kAppendRecord},
      {"the reply to the answer dropped", ProxyFault::kDropReply, kCallbackAnswer},
      {"the reply to the answer cut midway", ProxyFault::kCutReply, kCallbackAnswer},
  };
  int round = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string name = "Truhe " + std::to_string(++round);
    proxy.Arm({.Kind = k.fault, .Code = k.code, .Bytes = 20});
    EXPECT_EQ(testkit::EngineErrorCode([&] { Append(name); }), NIMBRA_REMOTECOMMLOST);
    EXPECT_TRUE(proxy.Fired());
    EXPECT_EQ(Seen(name), 1);
    Append(name + " 2");
    EXPECT_EQ(Seen(name + " 2"), 1);
  }
}

// After the 11276 the client cannot know whether the commit ran; its
// transaction stays open on its side, and committing again is safe: the
// server, whose transaction has ended, commits nothing twice.
TEST_F(LostCursorConnectionTest, ACommitWhoseReplyWasLostIsReportedAndCommittedOnce) {
  for (const LostReply& k : kLostReplies) {
    SCOPED_TRACE(k.name);
    const std::string name = std::string("Vitrine ") + (k.fault == ProxyFault::kDropReply ? "A" : "B");
    lager->StartTransaction(false, nullptr);
    Append(name);
    EXPECT_EQ(Seen(name), 0);
    proxy.Arm({.Kind = k.fault, .Code = kCommitTransaction, .Bytes = 20});
    EXPECT_EQ(testkit::EngineErrorCode([&] { lager->CommitTransaction(false, true, false); }),
              NIMBRA_REMOTECOMMLOST);
    EXPECT_TRUE(proxy.Fired());
    EXPECT_EQ(Seen(name), 1);
    lager->CommitTransaction(false, true, false);
    EXPECT_FALSE(lager->InTransaction());
    EXPECT_EQ(Seen(name), 1);
    // A new transaction works.
    lager->StartTransaction(false, nullptr);
    Append(name + " 2");
    lager->CommitTransaction(false, true, false);
    EXPECT_EQ(Seen(name + " 2"), 1);
    EXPECT_EQ(Seen(name), 1);
  }
}

// After the 11276 the client cannot know whether the server started the
// transaction; it leaves none open on either side. A change made next is
// stored at once, and later transactions roll back and commit as usual.
TEST_F(LostCursorConnectionTest, AStartWhoseReplyWasLostLeavesNoTransactionOnEitherSide) {
  for (const LostReply& k : kLostReplies) {
    SCOPED_TRACE(k.name);
    const std::string name = std::string("Spind ") + (k.fault == ProxyFault::kDropReply ? "A" : "B");
    proxy.Arm({.Kind = k.fault, .Code = kStartTransaction, .Bytes = 20});
    EXPECT_EQ(testkit::EngineErrorCode([&] { lager->StartTransaction(false, nullptr); }), NIMBRA_REMOTECOMMLOST);
    EXPECT_TRUE(proxy.Fired());
    EXPECT_FALSE(lager->InTransaction());
    Append(name);
    EXPECT_EQ(Seen(name), 1);
    lager->StartTransaction(false, nullptr);
    Append(name + " verworfen");
    lager->RollbackTransaction(false);
    EXPECT_EQ(Seen(name + " verworfen"), 0);
    lager->StartTransaction(false, nullptr);
    Append(name + " 2");
    EXPECT_EQ(Seen(name + " 2"), 0);
    lager->CommitTransaction(false, true, false);
    EXPECT_EQ(Seen(name + " 2"), 1);
    EXPECT_EQ(Seen(name), 1);
  }
}

// The lock is held once: the observer cannot take it, and one unlock frees
// it.
TEST_F(LostCursorConnectionTest, ARecordLockWhoseReplyWasLostIsReportedAndTakenOnce) {
  for (const LostReply& k : kLostReplies) {
    SCOPED_TRACE(k.name);
    proxy.Arm({.Kind = k.fault, .Code = kGetCurrentRecord, .Bytes = 20});
    EXPECT_EQ(LockNamed(*cursor, "Stuhl"), NIMBRA_REMOTECOMMLOST);
    EXPECT_TRUE(proxy.Fired());
    EXPECT_NE(LockNamed(*observer_cursor, "Stuhl"), 0);
    cursor->UnlockRecord(0);
    EXPECT_EQ(LockNamed(*observer_cursor, "Stuhl"), 0);
    observer_cursor->UnlockRecord(0);
    // The session goes on working: it locks and unlocks again.
    EXPECT_EQ(LockNamed(*cursor, "Stuhl"), 0);
    EXPECT_TRUE(cursor->RecordIsLocked());
    cursor->UnlockRecord(0);
    EXPECT_EQ(LockNamed(*observer_cursor, "Stuhl"), 0);
    observer_cursor->UnlockRecord(0);
  }
}

// The reconnect resumes the server's session: its transaction, with the
// changes made so far, is still open, and its commit stores them.
TEST_F(LostCursorConnectionTest, AConnectionLostInsideATransactionIsResumedWithTheTransaction) {
  lager->StartTransaction(false, nullptr);
  Append("Sekretaer");
  // A read is sent again unnoticed; an append inside the transaction is
  // reported and applied once.
  proxy.Arm({.Kind = ProxyFault::kDropReply, .Code = kGetNextRecord});
  EXPECT_EQ(CountNamed(*cursor, "Sekretaer"), 1);
  EXPECT_TRUE(proxy.Fired());
  proxy.Arm({.Kind = ProxyFault::kCutReply, .Code = kAppendRecord, .Bytes = 20});
  EXPECT_EQ(testkit::EngineErrorCode([&] { Append("Anrichte"); }), NIMBRA_REMOTECOMMLOST);
  EXPECT_TRUE(proxy.Fired());
  EXPECT_EQ(proxy.Connections(), 3);
  EXPECT_TRUE(lager->InTransaction());
  EXPECT_EQ(Seen("Sekretaer"), 0);
  EXPECT_EQ(Seen("Anrichte"), 0);
  Append("Buffet");
  lager->CommitTransaction(false, true, false);
  for (const char* name : {"Sekretaer", "Anrichte", "Buffet"}) EXPECT_EQ(Seen(name), 1) << name;
}

}  // namespace
}  // namespace nimbra
