// A remote session's databases against ScriptedPeer: the open and close
// requests byte for byte (with and without the keep-tables-open flag of
// servers from 4.17), databases matched by name, NoRemoteCall, table names
// and table existence with the server's progress and log callbacks, and
// malformed replies that give 15002 and leave the session usable.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/storage/error_codes.h"
#include "engine/wire/admin_values.h"
#include "engine/wire/request_table.h"
#include "platform/rtl/string_list.h"
#include "testkit/engine_error_code.h"
#include "testkit/golden.h"
#include "testkit/peer_session.h"
#include "testkit/scripted_peer.h"

namespace nimbra {
namespace {

using testkit::PeerConnection;
using testkit::PeerRequest;
using testkit::RequestBytes;
using testkit::ScriptedPeer;

// Runs a real client session against a scripted server and checks the bytes sent, the results
// returned and the state left behind. Each test gives ScriptedPeer the requests to expect and the
// replies to send, connects a RemoteClient to its port and then makes calls in the order of the
// script. Strings captured inside a script are compared after Finish, when the script has filled
// them. Most scripts open "Lager" first, and the handle in that reply is the one later requests
// must carry.
struct RemoteClient {
  TDataEngine engine;
  // Members are built in the order declared, so engine must stand before the session that takes
  // it; the session is also destroyed first.
  TDataSession session{engine};

  explicit RemoteClient(uint16_t Port) {
    testkit::ConnectToPeer(session, Port);
  }
  // With the defaults, opening a database that is not yet open sends a request; NoRemoteCall keeps
  // the open local.
  TDataDirectory* Open(const std::string& Name, bool Keep = false, bool NoRemoteCall = false) {
    return session.OpenDataDirectory(Name, "", Keep, NoRemoteCall, true);
  }
};

// Counts by walking the session's directories: handle and object carry the position from one
// NextObject call to the next, starting from 0 and null.
int OpenCount(TDataSession& Session) {
  int count = 0;
  int32_t handle = 0;
  THandleObject* object = nullptr;
  while (Session.DataDirectories().NextObject(handle, object)) ++count;
  return count;
}

// Packs the handle, then the read-only flag, the order in which UnpackOpenReply reads them.
void ReplyOpen(PeerConnection& P, int32_t Handle, bool ReadOnly) {
  P.Reply(0, [&](TWireWriter& W) {
    W.PackInt<int32_t>(Handle);
    W.PackBool(ReadOnly);
  });
}

TEST(RemoteDatabase, OpenAndCloseAreRequestsByNameAndHandle) {
  struct Case {
    int64_t version;
    const char* open_bytes;  // "Lager", keep flag 1 from 4.17
  } cases[] = {
      {44400, "30 00 00 00 00 3C 00 0E 00 00 00  05 00 00 00 4C 61 67 65 72  01 00 00 00 01"},
      {41600, "28 00 00 00 00 3C 00 09 00 00 00  05 00 00 00 4C 61 67 65 72"},
  };
  // Both versions run the same calls, and only the expected open request differs between them.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.version);
    std::string open_bytes, close_bytes;
    ScriptedPeer peer({[&](PeerConnection& P) {
                         P.AnswerConnect();
                         open_bytes = RequestBytes(P.Expect(REQUEST_OPENDATADIR));
                         ReplyOpen(P, 7, true);
                         // The second open of the database sends nothing: the server
                         // would count it and hear of one close only.
                         close_bytes = RequestBytes(P.Expect(REQUEST_CLOSEDATADIR));
                         P.Reply(0);
                       }},
                      {.Version = k.version});
    RemoteClient c(peer.Port());
    TDataDirectory* lager = c.Open("Lager", true);
    EXPECT_EQ(lager->RemoteID(), 7);
    EXPECT_TRUE(lager->ReadOnly());
    // Holds for version 41600 too, where the flag is not sent: the client keeps it on its own
    // side.
    EXPECT_TRUE(lager->KeepTablesOpen());
    // The database lives on the server, so the client has neither a lock object nor a directory
    // path for it.
    EXPECT_EQ(lager->Locks(), nullptr);
    EXPECT_EQ(lager->Directory(), "");
    EXPECT_EQ(lager->ProperDataDirectoryName(), "Lager");
    // Spaces around the name and its case do not count, so this finds the open database and raises
    // its use count to 2 instead of making another.
    EXPECT_EQ(c.Open(" lager "), lager);
    EXPECT_EQ(lager->UseCount(), 2u);
    // Takes the use count from 2 to 1 and sends nothing; the script's single close request belongs
    // to the second call.
    c.session.CloseDataDirectory(lager, false);
    EXPECT_TRUE(c.session.HasOpenDirectories());
    c.session.CloseDataDirectory(lager, false);
    EXPECT_FALSE(c.session.HasOpenDirectories());
    peer.Finish();
    EXPECT_TRUE(peer.Failures().empty());
    EXPECT_GOLDEN_BYTES(open_bytes, k.open_bytes);
    // The payload is 8 bytes, a size of 4 and the handle 7, whatever the server's version.
    EXPECT_GOLDEN_BYTES(close_bytes, "28 00 00 00 00 46 00 08 00 00 00  04 00 00 00 07 00 00 00");
  }
}

TEST(RemoteDatabase, NoRemoteCallOpensAndClosesWithoutARequest) {
  // The script ends after the connect, so it has no answer for an open or close request.
  ScriptedPeer peer({[](PeerConnection& P) { P.AnswerConnect(); }});
  RemoteClient c(peer.Port());
  TDataDirectory* lager = c.Open("Lager", false, true);
  EXPECT_EQ(c.Open("LAGER", false, true), lager);
  EXPECT_NE(c.Open("Archiv", false, true), lager);
  // No open reply was read, so the handle is still 0.
  EXPECT_EQ(lager->RemoteID(), 0);
  // Two closes match the two opens of this database; "Archiv" stays open until the client is
  // destroyed.
  c.session.CloseDataDirectory(lager, true);
  c.session.CloseDataDirectory(lager, true);
  peer.Finish();
  EXPECT_TRUE(peer.Failures().empty());
  EXPECT_EQ(peer.Codes().size(), 1u);  // the connect only
}

TEST(RemoteDatabase, ARefusedOpenRaisesTheServersErrorAndKeepsNothing) {
  ScriptedPeer peer({[](PeerConnection& P) {
    P.AnswerConnect();
    P.Expect(REQUEST_OPENDATADIR);
    P.ReplyError(NIMBRA_REMOTENODB, {.DatabaseName = "Keller"});
    // The same connection serves the next open, which shows that an error reply does not end the
    // session.
    P.Expect(REQUEST_OPENDATADIR);
    ReplyOpen(P, 3, false);
  }});
  RemoteClient c(peer.Port());
  EXPECT_EQ(testkit::EngineErrorCode([&] { c.Open("Keller"); }), NIMBRA_REMOTENODB);
  // The failed open must not leave an entry in the session's list.
  EXPECT_FALSE(c.session.HasOpenDirectories());
  EXPECT_EQ(c.Open("Lager")->RemoteID(), 3);
  peer.Finish();
  EXPECT_TRUE(peer.Failures().empty());
}

TEST(RemoteDatabase, AFailedCloseRequestStillFreesTheDatabase) {
  ScriptedPeer peer({[](PeerConnection& P) {
                       P.AnswerConnect();
                       P.Expect(REQUEST_OPENDATADIR);
                       ReplyOpen(P, 3, false);
                       P.Expect(REQUEST_CLOSEDATADIR);
                       // The connection drops after the close request has arrived and before any
                       // reply to it.
                       P.Close();
                     },
                     [](PeerConnection& P) { P.Close(); }});
  RemoteClient c(peer.Port());
  TDataDirectory* lager = c.Open("Lager");
  // An exception from here would fail the test, so the lost reply must not reach the caller.
  c.session.CloseDataDirectory(lager, false);
  EXPECT_FALSE(c.session.HasOpenDirectories());
  peer.Finish();
}

// One list for both callbacks, so a test can check the order of progress and log lines against
// each other.
struct ProgressLog {
  std::vector<std::string> lines;
};

// Joins step and percentage, so "Moebel (data)" at 40 becomes "Moebel (data) 40".
void OnStep(void* Log, const std::string& Step, uint16_t PercentDone) {
  // The untyped pointer is the one given to the setter, so that must be the address of a
  // ProgressLog.
  static_cast<ProgressLog*>(Log)->lines.push_back(Step + " " + std::to_string(PercentDone));
}
void OnLog(void* Log, const std::string& Message) { static_cast<ProgressLog*>(Log)->lines.push_back(Message); }

TEST(RemoteDatabase, TableNamesAndExistenceComeFromTheServerWithItsCallbacks) {
  std::string names_bytes, exists_bytes;
  ScriptedPeer peer({[&](PeerConnection& P) {
    P.AnswerConnect();
    P.Expect(REQUEST_OPENDATADIR);
    ReplyOpen(P, 9, false);
    names_bytes = RequestBytes(P.Expect(REQUEST_GETTABLENAMES));
    // Both callbacks come before the reply, so the client has to serve them while it still waits
    // for the names.
    P.Callback({.Type = ctSteppedProgress, .PercentDone = 40, .Text = "Moebel (data)"});
    P.Callback({.Type = ctLogMessage, .Text = "gelesen"});
    P.Reply(0, [](TWireWriter& W) { PackNameList(W, {"Moebel", "Tresor"}); });
    exists_bytes = RequestBytes(P.Expect(REQUEST_TABLEEXISTS));
    P.Reply(0, [](TWireWriter& W) { W.PackBool(true); });
  }});
  RemoteClient c(peer.Port());
  TDataDirectory* lager = c.Open("Lager");
  ProgressLog log;
  lager->SetSteppedProgressCallback(&log, OnStep);
  lager->SetLogCallback(&log, OnLog);
  plat::TStringList names;
  // An entry from before the call: a count of 2 below, not 3, shows that the list is replaced.
  names.Add("alt");
  lager->ListTableNames(names, false);
  ASSERT_EQ(names.Count(), 2);
  EXPECT_EQ(names.Strings(1), "Tresor");
  EXPECT_EQ(log.lines, (std::vector<std::string>{"Moebel (data) 40", "gelesen"}));
  // The answer is the flag in the server's reply; no local file is looked for.
  EXPECT_TRUE(lager->DataTableExists("Moebel.dat", false, false));
  EXPECT_FALSE(lager->DataTableExists("Moebel", true, false));  // open only: nothing is open here
  peer.Finish();
  EXPECT_TRUE(peer.Failures().empty());
  EXPECT_GOLDEN_BYTES(names_bytes, "28 00 00 00 00 32 00 08 00 00 00  04 00 00 00 09 00 00 00");
  // The name as given, not its table name.
  EXPECT_GOLDEN_BYTES(exists_bytes,
                      "38 00 00 00 00 C2 01 16 00 00 00  04 00 00 00 09 00 00 00"
                      "  0A 00 00 00 4D 6F 65 62 65 6C 2E 64 61 74");
}

// The server goes on sending after a log line; a callback that raises
// leaves its reply unread, so the connection ends with it.
TEST(RemoteDatabase, ACallbackThatRaisesEndsTheConnection) {
  ScriptedPeer peer({[](PeerConnection& P) {
    P.AnswerConnect();
    P.Expect(REQUEST_OPENDATADIR);
    ReplyOpen(P, 9, false);
    P.Expect(REQUEST_GETTABLENAMES);
    P.Callback({.Type = ctLogMessage, .Text = "gelesen"});
    P.Reply(0, [](TWireWriter& W) { PackNameList(W, {"Moebel"}); });
  }});
  RemoteClient c(peer.Port());
  TDataDirectory* lager = c.Open("Lager");
  // The lambda uses no context, so null will do for it.
  lager->SetLogCallback(nullptr, [](void*, const std::string&) { throw std::runtime_error("abgebrochen"); });
  plat::TStringList names;
  // The callback's own exception type reaches the caller, not an engine error in its place.
  EXPECT_THROW(lager->ListTableNames(names, false), std::runtime_error);
  EXPECT_FALSE(c.session.Connected());
  peer.Finish();
  EXPECT_TRUE(peer.Failures().empty());
}

// Each case breaks one reply in its own way, then sends a sound request over the same connection
// to show that the stream is still in step.
TEST(RemoteDatabase, MalformedRepliesGive15002AndTheSessionGoesOn) {
  struct Case {
    const char* name;
    uint16_t code;
    std::function<void(TWireWriter&)> reply;
  } cases[] = {
      {"a name list of 2^31 - 1", REQUEST_GETTABLENAMES, [](TWireWriter& W) { W.PackInt<int32_t>(0x7fffffff); }},
      {"a negative count", REQUEST_GETTABLENAMES, [](TWireWriter& W) { W.PackInt<int32_t>(-1); }},
      {"a name missing", REQUEST_GETTABLENAMES,
       [](TWireWriter& W) {
         // Announces three names, but only two follow.
         W.PackInt<int32_t>(3);
         W.PackString("a");
         W.PackString("b");
       }},
      {"a 4-byte flag", REQUEST_TABLEEXISTS, [](TWireWriter& W) { W.PackInt<int32_t>(1); }},
      {"no flag", REQUEST_TABLEEXISTS, {}},
      {"an open reply without its read-only flag", REQUEST_OPENDATADIR,
       [](TWireWriter& W) { W.PackInt<int32_t>(5); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ScriptedPeer peer({[&](PeerConnection& P) {
      P.AnswerConnect();
      // The first open succeeds in each case, so the open case below needs a second database to
      // get its broken reply.
      P.Expect(REQUEST_OPENDATADIR);
      ReplyOpen(P, 9, false);
      P.Expect(k.code);
      P.Reply(0, k.reply);
      // Were bytes of the broken reply left unread, this exchange would fail.
      P.Expect(REQUEST_GETTABLENAMES);
      P.Reply(0, [](TWireWriter& W) { PackNameList(W, {"Moebel"}); });
    }});
    RemoteClient c(peer.Port());
    TDataDirectory* lager = c.Open("Lager");
    plat::TStringList names;
    names.Add("alt");
    EXPECT_EQ(testkit::EngineErrorCode([&] {
                // Picks the client call that sends the code the script expects.
                if (k.code == REQUEST_GETTABLENAMES) lager->ListTableNames(names, false);
                if (k.code == REQUEST_TABLEEXISTS) lager->DataTableExists("Moebel", false, false);
                if (k.code == REQUEST_OPENDATADIR) c.Open("Archiv");
              }),
              NIMBRA_UNCOMPRESS);
    // Listing clears the names before its request fails, which leaves 0; the other two calls never
    // touch the list, so "alt" remains.
    EXPECT_EQ(names.Count(), k.code == REQUEST_GETTABLENAMES ? 0 : 1);
    // Only "Lager" is left: the open that broke off added no entry.
    EXPECT_EQ(OpenCount(c.session), 1);
    lager->ListTableNames(names, false);
    EXPECT_EQ(names.Count(), 1);
    peer.Finish();
    EXPECT_TRUE(peer.Failures().empty());
  }
}

// ---- Transactions -------------------------------------------------------------------

TEST(RemoteDatabase, TransactionsAreRequestsThatTheLocalStateFollows) {
  struct Case {
    int64_t version;
    const char* start_bytes;  // with the tables "Moebel", "Tresor"
  } cases[] = {
      {44400,
       "40 00 00 00 00 6E 00 24 00 00 00  04 00 00 00 09 00 00 00  04 00 00 00 02 00 00 00"
       "  06 00 00 00 4D 6F 65 62 65 6C  06 00 00 00 54 72 65 73 6F 72"},
      {40500, "28 00 00 00 00 6E 00 08 00 00 00  04 00 00 00 09 00 00 00"},  // no list before 4.06
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.version);
    std::string start_bytes, commit_bytes, keep_bytes, rollback_bytes;
    ScriptedPeer peer({[&](PeerConnection& P) {
                         P.AnswerConnect();
                         P.Expect(REQUEST_OPENDATADIR);
                         ReplyOpen(P, 9, false);
                         start_bytes = RequestBytes(P.Expect(REQUEST_STARTTRANS));
                         P.Reply(0);
                         keep_bytes = RequestBytes(P.Expect(REQUEST_COMMITTRANS));
                         P.Reply(0);
                         commit_bytes = RequestBytes(P.Expect(REQUEST_COMMITTRANS));
                         P.Reply(0);
                         P.Expect(REQUEST_STARTTRANS);
                         P.Reply(0);
                         rollback_bytes = RequestBytes(P.Expect(REQUEST_ROLLBACKTRANS));
                         P.Reply(0);
                       }},
                      {.Version = k.version});
    RemoteClient c(peer.Port());
    TDataDirectory* lager = c.Open("Lager");
    plat::TStringList tables;
    tables.Add("Moebel");
    tables.Add("Tresor");
    lager->StartTransaction(false, &tables);
    EXPECT_TRUE(lager->InTransaction());
    // Comes from the list passed in, so it holds for version 40500 as well, whose request carries
    // no list.
    EXPECT_TRUE(lager->RestrictedTransaction());
    lager->StartTransaction(false, nullptr);  // in a transaction: nothing is sent
    // Both flags go out as 0 and the transaction goes on; the commit with both set to 1 ends it.
    lager->CommitTransaction(false, false, false);
    EXPECT_TRUE(lager->InTransaction());
    lager->CommitTransaction(true, true, false);
    EXPECT_FALSE(lager->InTransaction());
    lager->RollbackTransaction(false);  // none running: nothing is sent
    lager->StartTransaction(false, nullptr);
    // Starting without a list must also drop the restriction left from the first transaction.
    EXPECT_FALSE(lager->RestrictedTransaction());
    lager->RollbackTransaction(false);
    EXPECT_FALSE(lager->InTransaction());
    // NoRemoteCall: the local state only.
    lager->StartTransaction(true, nullptr);
    EXPECT_TRUE(lager->InTransaction());
    lager->RollbackTransaction(true);
    EXPECT_FALSE(lager->InTransaction());
    peer.Finish();
    EXPECT_TRUE(peer.Failures().empty());
    // Connect, open, start, two commits, start and rollback make 7; the calls that send nothing
    // would raise the count if they did.
    EXPECT_EQ(peer.Codes().size(), 7u);
    // With tables the payload is 0x24, 36 bytes: 8 for the handle, 8 for the count and 10 for each
    // six-letter name. Without them it is the handle's 8.
    EXPECT_GOLDEN_BYTES(start_bytes, k.start_bytes);
    // ReleaseLocks, then ForceFlush.
    EXPECT_GOLDEN_BYTES(keep_bytes,
                        "30 00 00 00 00 78 00 12 00 00 00  04 00 00 00 09 00 00 00  01 00 00 00 00  01 00 00 00 00");
    EXPECT_GOLDEN_BYTES(commit_bytes,
                        "30 00 00 00 00 78 00 12 00 00 00  04 00 00 00 09 00 00 00  01 00 00 00 01  01 00 00 00 01");
    EXPECT_GOLDEN_BYTES(rollback_bytes, "28 00 00 00 00 82 00 08 00 00 00  04 00 00 00 09 00 00 00");
  }
}

// The local state may change only after the server has agreed, so a refused start leaves no
// transaction and a refused commit leaves the running one.
TEST(RemoteDatabase, ARefusedTransactionRequestLeavesTheStateAsItWas) {
  ScriptedPeer peer({[](PeerConnection& P) {
    P.AnswerConnect();
    P.Expect(REQUEST_OPENDATADIR);
    ReplyOpen(P, 9, false);
    P.Expect(REQUEST_STARTTRANS);
    P.ReplyError(NIMBRA_TRANSLOCK, {.DatabaseName = "Lager"});
    P.Expect(REQUEST_STARTTRANS);
    P.Reply(0);
    P.Expect(REQUEST_COMMITTRANS);
    P.ReplyError(NIMBRA_TRANSLOCK, {.DatabaseName = "Lager"});
    P.Expect(REQUEST_ROLLBACKTRANS);
    P.Reply(0);
  }});
  RemoteClient c(peer.Port());
  TDataDirectory* lager = c.Open("Lager");
  EXPECT_EQ(testkit::EngineErrorCode([&] { lager->StartTransaction(false, nullptr); }), NIMBRA_TRANSLOCK);
  EXPECT_FALSE(lager->InTransaction());
  lager->StartTransaction(false, nullptr);
  EXPECT_EQ(testkit::EngineErrorCode([&] { lager->CommitTransaction(true, true, false); }), NIMBRA_TRANSLOCK);
  EXPECT_TRUE(lager->InTransaction());
  // Sends its request only because the transaction outlived the refused commit.
  lager->RollbackTransaction(false);
  EXPECT_FALSE(lager->InTransaction());
  peer.Finish();
  EXPECT_TRUE(peer.Failures().empty());
}

// ---- Backup and restore ---------------------------------------------------------------

TEST(RemoteDatabase, BackupAndRestoreRunOnTheServerWithItsProgressAndLog) {
  std::string backup_bytes, restore_bytes;
  ScriptedPeer peer({[&](PeerConnection& P) {
    P.AnswerConnect();
    P.Expect(REQUEST_OPENDATADIR);
    ReplyOpen(P, 9, false);
    P.Expect(REQUEST_STARTTRANS);
    P.Reply(0);
    P.Expect(REQUEST_COMMITTRANS);  // a running transaction is committed first
    P.Reply(0);
    backup_bytes = RequestBytes(P.Expect(REQUEST_BACKUP));
    // The backup below asks for progress but not for the log, yet this line is still delivered:
    // the client's handler does not look at those flags.
    P.Callback({.Type = ctLogMessage, .Text = "Backup started"});
    P.Callback({.Type = ctSteppedProgress, .PercentDone = 100, .Text = "Moebel (data)"});
    P.Reply(0, [](TWireWriter& W) { W.PackBool(true); });
    restore_bytes = RequestBytes(P.Expect(REQUEST_RESTORE));
    P.Callback({.Type = ctSteppedProgress, .PercentDone = 5, .Text = "Moebel (indexes)"});
    P.Reply(0, [](TWireWriter& W) { W.PackBool(false); });
  }});
  RemoteClient c(peer.Port());
  TDataDirectory* lager = c.Open("Lager");
  ProgressLog log;
  lager->SetSteppedProgressCallback(&log, OnStep);
  lager->SetLogCallback(&log, OnLog);
  lager->StartTransaction(false, nullptr);
  plat::TStringList tables;
  tables.Add("Moebel");
  // The open transaction makes this call send two requests, the commit and then the backup.
  EXPECT_TRUE(lager->Backup("l.bak", "Woche", 6, tables, true, false));
  EXPECT_FALSE(lager->InTransaction());
  // A false in the reply comes back as the result and raises nothing.
  EXPECT_FALSE(lager->Restore("l.bak", tables, true, true));
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{"Backup started", "Moebel (data) 100", "Moebel (indexes) 5"}));
  peer.Finish();
  EXPECT_TRUE(peer.Failures().empty());
  // The payload is 0x3B, 59 bytes: handle 8, name 9, description 9, compression 5, table list 18
  // and two flags of 5 each.
  EXPECT_GOLDEN_BYTES(backup_bytes,
                      "58 00 00 00 00 83 00 3B 00 00 00  04 00 00 00 09 00 00 00  05 00 00 00 6C 2E 62 61 6B"
                      "  05 00 00 00 57 6F 63 68 65  01 00 00 00 06  04 00 00 00 01 00 00 00"
                      "  06 00 00 00 4D 6F 65 62 65 6C  01 00 00 00 01  01 00 00 00 00");
  // At 0x2D, 45 bytes, this is 14 shorter than the backup: the description's 9 and the
  // compression's 5 are absent.
  EXPECT_GOLDEN_BYTES(restore_bytes,
                      "48 00 00 00 00 85 00 2D 00 00 00  04 00 00 00 09 00 00 00  05 00 00 00 6C 2E 62 61 6B"
                      "  04 00 00 00 01 00 00 00  06 00 00 00 4D 6F 65 62 65 6C  01 00 00 00 01  01 00 00 00 01");
}

TEST(RemoteDatabase, BackupInformationFillsItsOutputsOnlyFromAWholeReply) {
  ScriptedPeer peer({[](PeerConnection& P) {
    P.AnswerConnect();
    P.Expect(REQUEST_OPENDATADIR);
    ReplyOpen(P, 9, false);
    const PeerRequest info = P.Expect(REQUEST_BACKUPINFO);
    P.Reply(0, [](TWireWriter& W) {
      W.PackBool(true);
      W.PackString("Woche");
      W.PackDouble(46000.5);
      PackNameList(W, {"Moebel", "Tresor"});
    });
    P.Expect(REQUEST_BACKUPINFO);
    P.Reply(0, [](TWireWriter& W) {
      W.PackBool(true);
      W.PackString("kaputt");
      W.PackDouble(1.0);
      // A count of 1000 with no names behind it, so the reply fails at its last value, after the
      // flag, text and date have been read.
      W.PackInt<int32_t>(1000);
    });
  }});
  RemoteClient c(peer.Port());
  TDataDirectory* lager = c.Open("Lager");
  // These starting values differ from the first reply's, so the checks show that each output was
  // written.
  std::string description = "alt";
  plat::TDateTime date_time = 0;
  plat::TStringList tables;
  tables.Add("alt");
  EXPECT_TRUE(lager->BackupInfo("l.bak", description, date_time, tables));
  EXPECT_EQ(description, "Woche");
  EXPECT_EQ(date_time, 46000.5);
  ASSERT_EQ(tables.Count(), 2);
  EXPECT_EQ(tables.Strings(0), "Moebel");
  EXPECT_EQ(testkit::EngineErrorCode([&] { lager->BackupInfo("l.bak", description, date_time, tables); }),
            NIMBRA_UNCOMPRESS);
  // "kaputt" and 1.0 had been unpacked by then, but only into locals, so the first reply's values
  // remain.
  EXPECT_EQ(description, "Woche");
  EXPECT_EQ(date_time, 46000.5);
  // The list does not keep its old names, because it is cleared before the request goes out.
  EXPECT_EQ(tables.Count(), 0);
  peer.Finish();
  EXPECT_TRUE(peer.Failures().empty());
}

}  // namespace
}  // namespace nimbra
