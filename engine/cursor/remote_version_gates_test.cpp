// The client's version gates against ScriptedPeer: one table of cases, each a
// workload run against a peer of one engine version and what that peer saw
// and the client understood, written as a line. The peer plays a server of
// its version (it expects only the requests such a server serves, packs
// replies and callbacks in that version's forms); the client must choose its
// forms from the version the connect reply reported.
//
// Pinned elsewhere by golden request bytes: the database's open (60, the
// keep-open flag from 4.17) and the transaction start (110, the table list
// from 4.06) in engine/core/data_directory_remote_test.cpp; the statement
// gates beside the remote statement.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_codes.h"
#include "engine/core/remote_administration.h"
#include "engine/cursor/cursor_filters.h"
#include "engine/cursor/cursor_remote.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/table_copy.h"
#include "engine/filter/expression_filter.h"
#include "engine/storage/index_records.h"
#include "engine/storage/le_bytes.h"
#include "engine/wire/request_table.h"
#include "engine/wire/wire_callbacks.h"
#include "engine/wire/wire_format.h"
#include "testkit/build_path.h"
#include "testkit/engine_error_code.h"
#include "testkit/peer_cursor.h"
#include "testkit/peer_session.h"
#include "testkit/scripted_peer.h"

namespace nimbra {
namespace {

using testkit::PeerConnection;
using testkit::PeerRequest;
using testkit::ReplyValues;
using testkit::ScriptedPeer;

// Ten values make up the cursor information inside an open reply. They sit just before the reply's
// last value, which is how CursorInfo cuts them out.
constexpr size_t kCursorInfoValues = 10;
constexpr size_t kPasswordValue = 3;  // in the static information of 4.16 and later

// The server's reply to opening "Moebel" for a client of Version: the 4.15
// form has no table password; the 4.44 one carries Password.
ReplyValues MoebelOpenReply(int64_t Version, const std::string& Password = "") {
  // The gate also picks the golden file, so a 4.16 peer answers with the values recorded for 4.44,
  // and a 4.15 or older one with the 4.15 recording.
  const bool with_password = PeerHas(Version, vgTablePassword);
  ReplyValues reply = testkit::ReadReplyValues(testkit::BuildPath("NIMBRA_SERVER_TESTDATA") + "/open_cursor_reply/" +
                                               (with_password ? "moebel_4_44.bin" : "moebel_4_15.bin"));
  // The value is overwritten even when Password is empty, so a caller that names no password never
  // passes on what the golden file holds there.
  if (with_password) reply[kPasswordValue].assign(Password.begin(), Password.end());
  return reply;
}

// The cursor information on its own, as the peer sends it after a refresh, a filter's activation,
// an index creation or a copy. With n values in the open reply it takes the indexes n-11 to n-2,
// so the reply must hold at least eleven values.
ReplyValues CursorInfo(int64_t Version) {
  const ReplyValues open = MoebelOpenReply(Version);
  return ReplyValues(open.end() - 1 - kCursorInfoValues, open.end() - 1);
}

// Runs Scripts on a peer of Version, then Client against it; failures of the
// peer's script fail the test.
void RunAgainstPeer(int64_t Version, std::vector<testkit::PeerScript> Scripts,
                    const std::function<void(uint16_t Port)>& Client) {
  // The peer exists before Client runs, as Client needs its port. Finish comes after Client has
  // returned and its local session is gone, and the failures are read last. The workloads' locals
  // are captured by reference, so they must be declared outside both lambdas.
  ScriptedPeer peer(std::move(Scripts), {.Version = Version});
  Client(peer.Port());
  peer.Finish();
  EXPECT_EQ(peer.Failures(), std::vector<std::string>{});
}

// A connected session with one open cursor on "Moebel". The members are destroyed in reverse
// order, so the session, which refers to the engine, goes first. A script for this client has to
// begin with ServeCursorOpen and end with ServeCursorClose, since constructor and destructor cause
// those requests.
struct CursorClient {
  TDataEngine engine;
  TDataSession session{engine};
  TDataDirectory* directory = nullptr;
  std::unique_ptr<TDataCursor> cursor;

  explicit CursorClient(uint16_t Port, bool Exclusive = false) {
    engine.Initialize("nimbra.lck");
    testkit::ConnectToPeer(session, Port);
    directory = session.OpenDataDirectory("Lager", "", false, false, true);
    cursor = std::make_unique<TDataCursor>(*directory, false);
    cursor->SetTableName("Moebel");
    // Exclusive use is set before OpenCursor, so that it is already in force when the table is
    // opened.
    cursor->SetExclusive(Exclusive);
    cursor->OpenCursor(false, false);
  }
  ~CursorClient() {
    // The cursor was built on *directory, so it has to be gone before the directory is closed.
    cursor.reset();
    session.CloseDataDirectory(directory, false);
  }
};

// Gives a name and number as the expected lines write them: Count("fields", 3) is "fields 3".
std::string Count(const char* What, size_t N) { return std::string(What) + " " + std::to_string(N); }

// ---- The connection --------------------------------------------------------------------------

// The connect reply's build number (4.23) and unique ID (4.38), the memory
// tables dropped by computer (4.20), and the unique ID presented again by
// the reconnect (4.38).
std::string ConnectionForms(int64_t Version) {
  // The two scripts and the client each fill in some of these. The reconnect's values are known
  // only when the second script has run, so they join the line after RunAgainstPeer returns.
  size_t reconnect_values = 0;
  std::string presented_id;
  std::string line;
  RunAgainstPeer(
      Version,
      {[&](PeerConnection& P) {
         P.AnswerConnect();
         // The cases 41900 and 42000 expect the same line. What tells them apart is this step: a
         // 4.19 peer goes straight on to wait for the close, so a request sent to it would fail
         // the script, and a 4.20 peer fails without one.
         if (PeerHas(Version, vgMemoryTablesByComputer)) {
           P.Expect(REQUEST_DELALLMEMTABLES);
           P.Reply(0);
         }
         P.ClientClosed();
       },
       [&](PeerConnection& P) {
         // The second script serves the connection that Reconnect makes after the Disconnect has
         // ended the first.
         PeerRequest reconnect = P.Expect(REQUEST_RECONNECT);
         ReplyValues values = testkit::RequestValues(reconnect);
         reconnect_values = values.size();
         // The unique ID is the sixth value and is there only from 4.38. With five values
         // presented_id stays empty, which the line shows as ''.
         if (values.size() == 6) presented_id.assign(values[5].begin(), values[5].end());
         P.Reply(0);
       }},
      [&](uint16_t Port) {
        TDataEngine engine;
        TDataSession session(engine);
        testkit::ConnectToPeer(session, Port);
        TRemoteConnection& remote = session.Remote();
        // Called for each version alike: whether a request goes out is the client's own decision
        // from the reported version.
        remote.RemoveAllRemoteMemoryTables();
        remote.Disconnect();
        remote.Reconnect();
        // The reconnect was answered without values, so the build number and unique ID shown here
        // are those of the first connect reply, kept by the client across the Disconnect.
        line = "build " + std::to_string(remote.RemoteEngineBuildNumber()) + ", unique ID '" +
               remote.RemoteUniqueID() + "'";
        remote.Disconnect();
      });
  return line + ", " + Count("reconnect values", reconnect_values) + " '" + presented_id + "'";
}

// ---- Administration and errors ----------------------------------------------------------------

// A user's connection limit (4.09) in 860 and 890, and the line and column
// of an error reply (4.09).
std::string AdministrationForms(int64_t Version) {
  // Runs one 860 and three 890 requests: Bert is added and read back, Zoe is refused, and Admin is
  // read to show that the connection still works after the error reply.
  size_t add_values = 0;
  std::string line;
  RunAgainstPeer(Version,
                 {[&](PeerConnection& P) {
                   P.AnswerConnect();
                   PeerRequest add = P.Expect(860);
                   // The count is stored before the reply goes out, because the client puts it
                   // into its line as soon as AddRemoteUser has returned.
                   add_values = testkit::RequestValues(add).size();
                   P.Reply(0);
                   P.Expect(890);
                   P.Reply(0, [&](TWireWriter& W) {
                     W.PackString("pw");
                     W.PackString("alt");
                     W.PackBool(false);
                     // Below 4.09 the peer leaves the limit out and the client fills in 100, so
                     // the 4.08 line says "Bert alt 100" although 7 was asked for.
                     if (PeerHas(Version, vgUserMaxConnections)) W.PackInt<uint16_t>(7);
                   });
                   P.Expect(890);
                   P.ReplyError(NIMBRA_REMOTENOUSER, {.UserName = "Zoe", .Line = 3, .Column = 4});
                   P.Expect(890);
                   P.Reply(0, [&](TWireWriter& W) {
                     W.PackString("");
                     W.PackString("");
                     W.PackBool(true);
                     if (PeerHas(Version, vgUserMaxConnections)) W.PackInt<uint16_t>(5);
                   });
                 }},
                 [&](uint16_t Port) {
                   TDataEngine engine;
                   TDataSession session(engine);
                   testkit::ConnectToPeer(session, Port);
                   TRemoteAdministration admin(session);
                   // The script has no step for this call between the connect and request 860, so
                   // the version text has to come from what the connect reply already told.
                   line = admin.GetRemoteEngineVersion();
                   admin.AddRemoteUser("Bert", {"pw", "alt", false, 7});
                   TRemoteUser user;
                   admin.GetRemoteUser("Bert", user);
                   line += ", " + Count("add values", add_values) + ", Bert " + user.Description + " " +
                           std::to_string(user.MaxConnections);
                   // If the refusal did not arrive as an engine error, the line would lack its
                   // "refused" part and the case would fail on the comparison.
                   try {
                     admin.GetRemoteUser("Zoe", user);
                   } catch (const ENIMBRAEngineError& e) {
                     line += ", refused " + std::to_string(e.ErrorCode()) + " at " + std::to_string(e.ErrorLine()) +
                             ":" + std::to_string(e.ErrorColumn());
                   }
                   admin.GetRemoteUser("Admin", user);  // the refusal was read whole
                   line += ", Admin " + std::to_string(user.IsAdministrator) + " " +
                           std::to_string(user.MaxConnections);
                 });
  return line;
}

// ---- Requests with compression ---------------------------------------------------------------

// Small values go plain (at most 16 bytes) or at level 1 (at most 1,024)
// only to servers from 4.11; older ones get the wanted level.
std::string CompressionForms(int64_t Version) {
  std::vector<uint8_t> bytes;
  RunAgainstPeer(Version,
                 {[&](PeerConnection& P) {
                   P.AnswerConnect();
                   for (int i = 0; i < 2; ++i) {
                     // Read from the raw frame, since the unpacked values no longer show how they
                     // were sent. Up to 4.10 both requests carry 6, the level set by the client;
                     // from 4.11 the short password gives 60 and the long one 61.
                     bytes.push_back(P.Expect(REQUEST_ADDPASSWORD).Frame[20]);
                     P.Reply(0);
                   }
                 }},
                 [&](uint16_t Port) {
                   TDataEngine engine;
                   TDataSession session(engine);
                   testkit::ConnectToPeer(session, Port);
                   // Set after the connect and before the passwords, so both requests are made
                   // under level 6. Ten characters fall in the plain class, 200 in the level 1
                   // class.
                   session.Remote().Settings().Compression = 6;
                   session.AddPassword("0123456789");
                   session.AddPassword(std::string(200, 'x'));
                 });
  return "compression bytes " + std::to_string(bytes.at(0)) + " " + std::to_string(bytes.at(1));
}

// ---- Tables and cursors ------------------------------------------------------------------------

// The table password in the static information (4.16).
std::string TableOpenForms(int64_t Version) {
  std::string line;
  RunAgainstPeer(Version,
                 {[&](PeerConnection& P) {
                   // "geheim" is handed over for each version, but MoebelOpenReply drops it below
                   // 4.16, so the 4.15 line ends with an empty password.
                   testkit::ServeCursorOpen(P, MoebelOpenReply(Version, "geheim"));
                   testkit::ServeCursorClose(P);
                 }},
                 [&](uint16_t Port) {
                   CursorClient c(Port);
                   line = Count("fields", c.cursor->FieldCount()) + ", " + Count("records", c.cursor->RecordCount()) +
                          ", password '" + c.cursor->DataTable().Password() + "'";
                 });
  return line;
}

// The kinds of a packed tree's nodes in pre-order (each node is 19 values,
// the second its kind).
std::string NodeKinds(const std::vector<uint8_t>& Tree) {
  // Each value is a 4-byte little-endian length followed by its bytes. The kinds are written
  // without a separator, root first: "245" is three nodes of kinds 2, 4 and 5, found at the values
  // 1, 20 and 39. A kind of 10 or more would read like two nodes.
  std::string kinds;
  size_t pos = 0;
  // The bound makes sure that a whole length can be read; a tail shorter than four bytes ends the
  // walk.
  for (size_t item = 0; pos + 4 <= Tree.size(); ++item) {
    const size_t length = GetLE32(Tree.data() + pos);
    // Only the first byte of the kind's value is used, and the extra check keeps a tree cut off
    // right after the length from being read past its end.
    if (item % 19 == 1 && pos + 5 <= Tree.size()) kinds += std::to_string(Tree[pos + 4]);
    pos += 4 + length;
  }
  return kinds;
}

// An expression filter: the old node numbering (up to 4.05), the unused
// byte (before 4.11), the execution time after its activation (4.06).
std::string ExpressionFilterForms(int64_t Version) {
  ReplyValues add_values;
  std::string line;
  RunAgainstPeer(Version,
                 {[&](PeerConnection& P) {
                   testkit::ServeCursorOpen(P, MoebelOpenReply(Version));
                   PeerRequest add = P.Expect(REQUEST_ADDEXPRFILTER);
                   add_values = testkit::RequestValues(add);
                   // The reply to the new filter: its handle, 4, and the optimization level.
                   P.Reply(0, [](TWireWriter& W) {
                     W.PackInt<int32_t>(4);
                     W.PackInt<uint8_t>(olFull);
                   });
                   P.Expect(REQUEST_ACTIVATEFILTER);
                   P.Reply(0, [&](TWireWriter& W) {
                     // The execution time comes ahead of the cursor information and hangs on the
                     // same gate as the transaction's table list. A client that misjudged the gate
                     // would read the time as cursor information or the other way round.
                     if (PeerHas(Version, vgTransactionTables)) W.PackDouble(0.25);
                     for (const auto& value : CursorInfo(Version)) W.Pack(value.data(), value.size());
                   });
                   testkit::ServeCursorClose(P);
                 }},
                 [&](uint16_t Port) {
                   CursorClient c(Port);
                   const int32_t handle = AddFilter(*c.cursor, {.FilterExpr = "Name = 'Tisch'"});
                   c.cursor->Filters().ActivateFilter(handle);
                   // to_string gives six decimals, so 0.25 is "0.250000" and is cut to "0.25"; a
                   // server that sent no time leaves "0.00".
                   line = "time " + std::to_string(c.cursor->Filters().FilterExecutionTime()).substr(0, 4);
                 });
  const std::string kinds = add_values.size() > 1 ? NodeKinds(add_values[2]) : "";
  // The request's first value is not counted: "add values 6" stands for seven values on the wire.
  // The administration and maintenance counts leave nothing out.
  return Count("add values", add_values.size() - 1) + ", kinds " + kinds + ", " + line;
}

// Accepts a record by its byte 26, where the script puts 'T' or 'S'. Calls is the filter's client
// data, a counter that shows the callback ran once for each record sent.
bool IsTisch(void* Calls, TDataCursor& /*Cursor*/, uint16_t /*RecordSize*/, const uint8_t* Record,
             int32_t /*RecordNum*/) {
  ++*static_cast<int*>(Calls);
  return Record[26] == 'T';
}

// A callback filter: the unused byte (before 4.11) in 730, the cursor
// handle in the server's filter callback (4.40).
std::string CallbackFilterForms(int64_t Version) {
  size_t add_values = 0;
  std::vector<uint8_t> answers;
  int calls = 0;
  RunAgainstPeer(Version,
                 {[&](PeerConnection& P) {
                   testkit::ServeCursorOpen(P, MoebelOpenReply(Version));
                   PeerRequest add = P.Expect(REQUEST_ADDCALLBACKFILTER);
                   // Counted without the request's first value, as for the expression filter.
                   add_values = testkit::RequestValues(add).size() - 1;
                   P.Reply(0, [](TWireWriter& W) { W.PackInt<int32_t>(21); });
                   P.Expect(REQUEST_REFRESH);
                   // The callbacks arrive while the client waits for its refresh reply. Each must
                   // be answered before the next is sent, and only then does the refresh get its
                   // own reply. 'T' is accepted with 1 and 'S' refused with 0, hence "answers 10".
                   for (char first : {'T', 'S'}) {
                     std::vector<uint8_t> record(64, 0);
                     record[26] = static_cast<uint8_t>(first);
                     // The handle is filled in for each version, and the peer packs it in its own
                     // version's form. The 4.39 and 4.40 lines are therefore equal: both forms
                     // must lead to the same answers.
                     P.Callback({.Type = ctFilterRecord, .Record = record, .RecordNumber = 1,
                                 .CursorHandle = testkit::kPeerCursorID});
                     answers.push_back(P.Expect(REQUEST_CALLBACKRESPONSE).Reader.UnpackInt<uint8_t>());
                   }
                   testkit::ReplyWithValues(P, CursorInfo(Version));
                   testkit::ServeCursorClose(P);
                 }},
                 [&](uint16_t Port) {
                   CursorClient c(Port);
                   // The filter keeps a pointer to calls, which therefore lives in the enclosing
                   // function and outlasts the cursor.
                   AddFilter(*c.cursor, {.ClientData = &calls, .FilterCallBack = IsTisch});
                   c.cursor->Refresh();
                 });
  return Count("add values", add_values) + ", answers " + std::to_string(answers.at(0)) +
         std::to_string(answers.at(1)) + ", " + Count("calls", static_cast<size_t>(calls));
}

// Passes the Retrying flag out through the client data, so the line can show what the client
// understood from the callback.
void AnswerCacheError(void* Retrying, int32_t /*RecordNumber*/, uint16_t /*RecordSize*/, uint8_t* /*Record*/,
                      uint8_t* /*OldRecord*/, const std::exception& /*E*/, uint8_t /*OperationType*/, bool IsRetrying,
                      uint8_t& Response) {
  *static_cast<bool*>(Retrying) = IsRetrying;
  // The answer travels back in the callback response, where the script picks it up as "answer 2".
  Response = 2;
}

// The Retrying flag of the cached-update error callback (4.19).
std::string CacheErrorForms(int64_t Version) {
  // Starts as false, the value a 4.18 server's callback must leave, since that form carries no
  // flag. The answer in the same line shows that the handler's response reached the peer.
  bool retrying = false;
  std::vector<uint8_t> answer;
  RunAgainstPeer(Version,
                 {[&](PeerConnection& P) {
                   testkit::ServeCursorOpen(P, MoebelOpenReply(Version));
                   P.Expect(REQUEST_REFRESH);
                   // Both records have 64 bytes, the record size of "Moebel". Retrying is true for
                   // each version, so only the callback's form decides what arrives. In the
                   // message the escape \xe4 ends because 'n' is no hex digit; a following letter
                   // from a to f would be drawn into it.
                   P.Callback({.Type = ctCachedUpdateError,
                               .Record = std::vector<uint8_t>(64, 1),
                               .OldRecord = std::vector<uint8_t>(64, 2),
                               .RecordNumber = 5,
                               .OperationType = 1,
                               .Retrying = true,
                               .Error = {.TableName = "Moebel", .Message = "ge\xe4ndert", .Line = 2, .Column = 9}});
                   PeerRequest response = P.Expect(REQUEST_CALLBACKRESPONSE);
                   answer = testkit::RequestValues(response).at(0);
                   testkit::ReplyWithValues(P, CursorInfo(Version));
                   testkit::ServeCursorClose(P);
                 }},
                 [&](uint16_t Port) {
                   CursorClient c(Port);
                   c.cursor->SetCacheErrorCallback(&retrying, AnswerCacheError);
                   c.cursor->Refresh();
                 });
  return "retrying " + std::to_string(retrying) + ", " + Count("answer", answer.at(0));
}

// The last flags of the index creation (send data lost, 4.25) and of the
// copy (copy the records, 4.35).
std::string MaintenanceForms(int64_t Version) {
  size_t index_values = 0;
  size_t copy_values = 0;
  RunAgainstPeer(Version,
                 {[&](PeerConnection& P) {
                   testkit::ServeCursorOpen(P, MoebelOpenReply(Version));
                   PeerRequest add = P.Expect(REQUEST_ADDSECONDARYINDEX);
                   // All values are counted here. The flag is the seventh value from 4.25, so the
                   // count alone shows whether it was sent.
                   index_values = testkit::RequestValues(add).size();
                   testkit::ReplyWithValues(P, CursorInfo(Version));
                   PeerRequest copy = P.Expect(REQUEST_COPYTABLE);
                   copy_values = testkit::RequestValues(copy).size();
                   testkit::ReplyWithValues(P, CursorInfo(Version));
                   testkit::ServeCursorClose(P);
                 }},
                 [&](uint16_t Port) {
                   // The one workload that opens its table for exclusive use.
                   CursorClient c(Port, true);
                   TIndexDefinition by_name;
                   by_name.IndexName = "ByName";
                   by_name.KeyFields[0] = 1;
                   // Both options are set away from a plain call whatever the version is, and the
                   // client has to leave out what an older server does not know: at 4.24 neither
                   // flag goes out, at 4.25 only this one, from 4.35 both.
                   c.cursor->AddSecondaryIndex(by_name, {.SendDataLost = true});
                   c.cursor->CopyTable("Lager", "Kopie", {.CopyData = false});
                 });
  return Count("index values", index_values) + ", " + Count("copy values", copy_values);
}

// ---- The table ---------------------------------------------------------------------------------

struct GateCase {
  // A workload is a plain function that takes only the version, so one table can hold them all;
  // whatever a case checks has to appear in the returned line or fail the peer's script.
  int64_t Version;
  std::string (*Workload)(int64_t Version);
  std::string Expected;
};

TEST(RemoteVersionGates, EachServerVersionGetsAndGivesItsOwnForms) {
  // Most gates are tried with the last version before them and the first one past them, and often
  // with 4.44 as well. A new gate needs both neighbours, as one version alone does not show where
  // the form changes.
  const GateCase cases[] = {
      // The connection.
      {41900, ConnectionForms, "build 0, unique ID '', reconnect values 5 ''"},
      {42000, ConnectionForms, "build 0, unique ID '', reconnect values 5 ''"},
      {42300, ConnectionForms, "build 3, unique ID '', reconnect values 5 ''"},
      {43800, ConnectionForms,
           "build 3, unique ID '{PEER-UNIQUE-ID}', reconnect values 6 '{PEER-UNIQUE-ID}'"},
      {44400, ConnectionForms,
           "build 3, unique ID '{PEER-UNIQUE-ID}', reconnect values 6 '{PEER-UNIQUE-ID}'"},
      // Administration and error replies.
      {40800, AdministrationForms, "4.08 Build 0, add values 4, Bert alt 100, refused 11291 at 0:0, Admin 1 100"},
      {40900, AdministrationForms, "4.09 Build 0, add values 5, Bert alt 7, refused 11291 at 3:4, Admin 1 5"},
      {44400, AdministrationForms, "4.44 Build 3, add values 5, Bert alt 7, refused 11291 at 3:4, Admin 1 5"},
      // Compression of small requests.
      {41000, CompressionForms, "compression bytes 6 6"},
      {41100, CompressionForms, "compression bytes 60 61"},
      {44400, CompressionForms, "compression bytes 60 61"},
      // The table password.
      {41500, TableOpenForms, "fields 3, records 2, password ''"},
      {41600, TableOpenForms, "fields 3, records 2, password 'geheim'"},
      {44400, TableOpenForms, "fields 3, records 2, password 'geheim'"},
      // Filters.
      {40500, ExpressionFilterForms, "add values 6, kinds 245, time 0.00"},
      {40600, ExpressionFilterForms, "add values 6, kinds 256, time 0.25"},
      {41100, ExpressionFilterForms, "add values 5, kinds 256, time 0.25"},
      {44400, ExpressionFilterForms, "add values 5, kinds 256, time 0.25"},
      {41000, CallbackFilterForms, "add values 3, answers 10, calls 2"},
      {43900, CallbackFilterForms, "add values 2, answers 10, calls 2"},
      {44000, CallbackFilterForms, "add values 2, answers 10, calls 2"},
      // The cached-update error callback.
      {41800, CacheErrorForms, "retrying 0, answer 2"},
      {41900, CacheErrorForms, "retrying 1, answer 2"},
      // Maintenance flags.
      {42400, MaintenanceForms, "index values 6, copy values 5"},
      {42500, MaintenanceForms, "index values 7, copy values 5"},
      {43500, MaintenanceForms, "index values 7, copy values 6"},
      {44400, MaintenanceForms, "index values 7, copy values 6"},
  };
  for (const GateCase& k : cases) {
    // Names the version in a failure message, which the expected line mostly does not contain.
    SCOPED_TRACE(k.Version);
    // A mismatch lets the loop go on to the next case. An exception that escapes a workload, as
    // from at() when a request never came, ends the test with the remaining cases not run.
    EXPECT_EQ(k.Workload(k.Version), k.Expected);
  }
}

}  // namespace
}  // namespace nimbra
