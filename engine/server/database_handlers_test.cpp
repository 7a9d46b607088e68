// The database port's handlers over the wire, byte for byte through the raw
// client, on the rights fixture: databases (open, close, table names,
// passwords, transactions, backup names), the cursor family (open with the
// static table information, navigation, record reads and changes, rights),
// handle resolution across sessions and after a close, name confinement,
// and the malformed-parameter table generated from WireRequests.
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "engine/core/data_directory.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/server/data_server.h"
#include "engine/wire/request_table.h"
#include "engine/storage/le_bytes.h"
#include "testkit/rights_fixture.h"
#include "testkit/temp_dir.h"
#include "testkit/wire_requests.h"

namespace nimbra {
namespace {

using testkit::Build;
using testkit::FindLayout;
using testkit::Names;
using testkit::Num;
using testkit::Params;
using testkit::Raw;
using testkit::Text;
using testkit::WireClient;
using testkit::WireCursorInfo;
using testkit::WireReply;
using testkit::WireValue;

// One logged-in raw client with the requests the tests repeat.
class Client {
 public:
  // Logs User in at construction, so a Client that exists already has its own server session. The
  // fixture is kept by reference and must outlive the client.
  Client(testkit::RightsFixture& Fixture, const std::string& User, testkit::WireClientOptions Options = {})
      : fixture_(Fixture), wire_(Fixture.LoggedIn(User, Options)) {}

  // Packs Values by the parameter layout the testkit holds for Code. A test that wants other bytes
  // than the layout gives goes through Wire() instead.
  WireReply Request(uint16_t Code, const std::vector<WireValue>& Values) {
    return testkit::Request(*wire_, Code, Values);
  }
  // Returns the handle from the reply, or 0 after a refusal. EXPECT is used because gtest's fatal
  // ASSERT macros cannot stand in a function that returns a value, so the test runs on with handle
  // 0.
  int32_t OpenDatabase(const std::string& Name) {
    WireReply reply = Request(60, {Text(Name), Num(0)});
    EXPECT_EQ(reply.Code, 0) << Name;
    return reply.Code == 0 ? reply.Reader.UnpackInt<int32_t>() : 0;
  }
  int32_t CreateCursor(int32_t Database) {
    WireReply reply = Request(140, {Num(Database)});
    EXPECT_EQ(reply.Code, 0);
    return reply.Code == 0 ? reply.Reader.UnpackInt<int32_t>() : 0;
  }
  // Opens Table on a new cursor.
  int32_t OpenCursor(int32_t Database, const std::string& Table) {
    const int32_t cursor = CreateCursor(Database);
    // The reply, and with it any static table information, is dropped here. Tests that check the
    // reply call CreateCursor and send 150 themselves.
    EXPECT_EQ(Request(150, {Num(cursor), Text(Table), Num(0), Num(0)}).Code, 0) << Table;
    return cursor;
  }
  testkit::WireClient& Wire() { return *wire_; }
  // Looks past the wire into the server's own session, so a test can compare what the server holds
  // with what it answered. Returns null when the session or the cursor handle is unknown. The
  // pointer belongs to the session and is not valid after the cursor is freed, so tests ask again
  // for each check.
  TDataCursor* ServerCursor(int32_t Handle) {
    TServerSession* session = fixture_.Server->Server().AcquireServerSession(wire_->SessionHandle, false);
    return session != nullptr ? session->FindDataCursor(Handle) : nullptr;
  }

 private:
  testkit::RightsFixture& fixture_;
  std::unique_ptr<WireClient> wire_;
};

// The reply of 150: [static information], cursor information, index position.
struct OpenReply {
  bool StaticInfo = false;
  bool ReadOnly = false;
  // The raw values in wire order, from ReadOnly up to and including the BLOB header. Index 2 is
  // the data header, and index 3 is the password when the client's version gets one.
  testkit::WireValues Static;
  WireCursorInfo Info;
};

// Uses up the reply's reader: it takes out all values, splits them into static information and
// cursor information, and decodes the second part. WithPassword must match the client's version,
// true from 41600 on, or the header count below starts at the wrong value.
OpenReply ReadOpenReply(WireReply& Reply, bool WithPassword) {
  OpenReply open;
  // The cursor information starts with a 4-byte value, the static
  // information with the 1-byte ReadOnly flag.
  testkit::WireValues all;
  while (!Reply.Reader.AtEnd()) {
    const auto bytes = Reply.Reader.UnpackBytes();
    all.emplace_back(bytes.begin(), bytes.end());
  }
  // The two forms of the reply are told apart by their number of values. The static part for
  // Moebel alone has 11 values, or 12 with the password, so with the cursor information behind it
  // the long form is above 11.
  open.StaticInfo = all.size() > 11;
  size_t start = 0;
  if (open.StaticInfo) {
    open.ReadOnly = all[0][0] != 0;
    // Static: ReadOnly, Marked, header, [password], fields, index header,
    // index definitions, BLOB header (the last 512-byte value before the
    // cursor information).
    size_t i = WithPassword ? 4 : 3;
    // The search starts behind the data header, which is 512 bytes long too and would otherwise be
    // counted. For Moebel with a password the fields are values 4 to 6, the index header is 7, the
    // definitions 8 to 10 and the BLOB header 11, so the loop ends with i at 12, the first value
    // of the cursor information. This relies on no field or index definition being 512 bytes long.
    int headers = 0;
    for (; i < all.size() && headers < 2; ++i) headers += all[i].size() == 512 ? 1 : 0;
    open.Static.assign(all.begin(), all.begin() + static_cast<long>(i));
    start = i;
  }
  // ReadCursorInfo takes a reader, not a list of values, so the rest is packed unchanged into a
  // new frame and unpacked from there.
  nimbra::TWireWriter writer;
  writer.BeginPack();
  for (size_t i = start; i < all.size(); ++i) writer.Pack(all[i].data(), all[i].size());
  std::vector<uint8_t> frame = writer.EndPack({});
  nimbra::TWireReader reader;
  TDataEngine engine;
  EXPECT_TRUE(reader.BeginUnpack(engine, frame, nullptr));
  open.Info = testkit::ReadCursorInfo(reader);
  EXPECT_EQ(reader.UnpackInt<uint8_t>(), 0);  // the primary index
  // Nothing may be left over. A split at the wrong value would show here or in the index position
  // above.
  EXPECT_TRUE(reader.AtEnd());
  return open;
}

// gtest builds a new object for each test, so records, handles and backups of one test do not
// reach the next.
class DatabaseHandlersTest : public ::testing::Test {
 protected:
  // Clients are locals of the test bodies and are destroyed before this member, which they refer
  // to.
  testkit::RightsFixture Fixture;
};

TEST_F(DatabaseHandlersTest, ADatabaseOpensTwiceUnderOneHandleThatEndsWithTheLastClose) {
  Client client(Fixture, "leser");
  const int32_t first = client.OpenDatabase("Lager");
  // The name is matched without regard to case, and the second open gives back the same handle
  // instead of a new one.
  EXPECT_EQ(client.OpenDatabase("lager"), first);
  WireReply names = client.Request(50, {Num(first)});
  ASSERT_EQ(names.Code, 0);
  std::set<std::string> tables;
  // The reply is a count followed by that many names. Collecting them in a set keeps the test
  // independent of their order.
  for (int32_t n = names.Reader.UnpackInt<int32_t>(); n > 0; --n) tables.insert(names.Reader.UnpackString());
  EXPECT_EQ(tables, (std::set<std::string>{"Moebel", "Tresor"}));
  const int32_t cursor = client.OpenCursor(first, "Moebel");
  // The first of two closes only takes back one open: the handle still lists tables and the cursor
  // still navigates.
  EXPECT_EQ(client.Request(70, {Num(first)}).Code, 0);
  EXPECT_EQ(client.Request(50, {Num(first)}).Code, 0);
  EXPECT_EQ(client.Request(190, {Num(cursor)}).Code, 0);
  EXPECT_EQ(client.Request(70, {Num(first)}).Code, 0);
  // The second close ends the handle, so listing tables and closing once more both meet an unknown
  // handle.
  for (uint16_t code : {50, 70}) EXPECT_EQ(client.Request(code, {Num(first)}).Code, NIMBRA_REMOTEINVREQUEST) << code;
  // The cursor was not freed by a request of its own; it went with the last close of its database.
  EXPECT_EQ(client.Request(190, {Num(cursor)}).Code, NIMBRA_REMOTEINVREQUEST);
  EXPECT_EQ(client.ServerCursor(cursor), nullptr);
}

TEST_F(DatabaseHandlersTest, OnlyConfiguredDatabasesOpenAndMemoryIsPerProcess) {
  Client leser(Fixture, "leser");
  WireReply unknown = leser.Request(60, {Text("Nirgends"), Num(0)});
  EXPECT_EQ(unknown.Code, NIMBRA_REMOTENODB);
  // The real folder of a configured database is refused as well: a client opens by configured
  // name, not by path.
  WireReply path = leser.Request(60, {Text(Fixture.LagerPath()), Num(0)});
  EXPECT_EQ(path.Code, NIMBRA_REMOTENODB);
  // The second client reports another process, which is what must separate the two memory
  // databases.
  Client other(Fixture, "schreiber", {.Process = "TESTPC4712"});
  const int32_t memory_a = leser.OpenDatabase("memory");
  const int32_t memory_b = other.OpenDatabase("Memory");
  EXPECT_NE(memory_a, 0);
  EXPECT_NE(memory_b, 0);
  TServerSession* a = Fixture.Server->Server().AcquireServerSession(leser.Wire().SessionHandle, false);
  TServerSession* b = Fixture.Server->Server().AcquireServerSession(other.Wire().SessionHandle, false);
  // Handles are resolved per session, so comparing them would prove nothing. The directories show
  // that the two sessions work on different data.
  EXPECT_NE(a->FindDataDirectory(memory_a)->Directory(), b->FindDataDirectory(memory_b)->Directory());
}

// Both clients log in as the same user, so a refusal cannot come from missing rights, only from
// the handle belonging to another session.
TEST_F(DatabaseHandlersTest, HandlesOfAnotherSessionAreUnknown) {
  Client owner(Fixture, "pfleger");
  Client stranger(Fixture, "pfleger", {.Process = "TESTPC4712"});
  const int32_t database = owner.OpenDatabase("Lager");
  const int32_t cursor = owner.OpenCursor(database, "Moebel");
  // The stranger's own handles stay below the owner's.
  EXPECT_EQ(stranger.Request(50, {Num(database)}).Code, NIMBRA_REMOTEINVREQUEST);
  EXPECT_EQ(stranger.Request(190, {Num(cursor)}).Code, NIMBRA_REMOTEINVREQUEST);
  EXPECT_EQ(stranger.Request(451, {Num(cursor)}).Code, NIMBRA_REMOTEINVREQUEST);
  // The same request succeeds for the owner, then fails once 170 has freed the cursor. The code
  // therefore depends on the handle and not on request 451.
  EXPECT_EQ(owner.Request(451, {Num(cursor)}).Code, 0);
  EXPECT_EQ(owner.Request(170, {Num(cursor)}).Code, 0);
  EXPECT_EQ(owner.Request(451, {Num(cursor)}).Code, NIMBRA_REMOTEINVREQUEST);
}

TEST_F(DatabaseHandlersTest, TheFirstCursorOnATableGetsTheStaticInformation) {
  struct Case {
    const char* User;
    int64_t Version;
    bool ReadOnly;
  };
  // The rows vary two things: the user's rights decide the ReadOnly flag, and the version decides
  // whether the password value is sent, which 41500 does not get.
  for (const Case& c : {Case{"leser", 44400, true}, Case{"schreiber", 44400, false}, Case{"pfleger", 41500, false}}) {
    Client client(Fixture, c.User, {.Version = c.Version});
    const int32_t database = client.OpenDatabase("Lager");
    const bool password = c.Version >= 41600;
    // The cursor of round 0 stays open during round 1, so the second cursor meets a table the
    // session already has open and gets the cursor information alone.
    for (int round = 0; round < 2; ++round) {
      const int32_t cursor = client.CreateCursor(database);
      WireReply reply = client.Request(150, {Num(cursor), Text("Moebel"), Num(0), Num(0)});
      ASSERT_EQ(reply.Code, 0) << c.User;
      const OpenReply open = ReadOpenReply(reply, password);
      EXPECT_EQ(open.StaticInfo, round == 0) << c.User;
      if (round == 0) {
        EXPECT_EQ(open.ReadOnly, c.ReadOnly) << c.User;
        // ReadOnly, Marked, data header, [password], three fields, index
        // header, index definitions 0..1 and 31, BLOB header.
        EXPECT_EQ(open.Static.size(), (password ? 4u : 3u) + 3 + 1 + 3 + 1) << c.User;
        // The data header has the same length as the index and BLOB headers, which is why
        // ReadOpenReply skips it before counting.
        EXPECT_EQ(open.Static[2].size(), 512u);
      }
      EXPECT_EQ(open.Info.RecordCount, 2) << c.User;
      EXPECT_TRUE(open.Info.BOF);
      // The fixture was written at 2026-01-01 00:00 local time: 46023.
      EXPECT_GE(open.Info.LastUpdated, 46023.0);
    }
    // Closing the database also ends both cursors, which the loop leaves open.
    EXPECT_EQ(client.Request(70, {Num(database)}).Code, 0);
  }
}

// 250 with a count past the end: one group per record, the last with a
// non-zero result; a huge count is cut, never refused.
TEST_F(DatabaseHandlersTest, ReadingPastTheEndStopsAtTheFirstNonZeroResult) {
  Client client(Fixture, "leser");
  const int32_t database = client.OpenDatabase("Lager");
  const int32_t cursor = client.CreateCursor(database);
  WireReply open = client.Request(150, {Num(cursor), Text("Moebel"), Num(0), Num(0)});
  ASSERT_EQ(open.Code, 0);
  WireCursorInfo start = ReadOpenReply(open, true).Info;
  for (int64_t count : {5LL, 0x7FFFFFFFLL}) {
    // The read before left the cursor at the end, so each count starts again from the first
    // record. The position that 190 returns is the one sent along with 250.
    WireReply begin = client.Request(190, {Num(cursor)});
    ASSERT_EQ(begin.Code, 0);
    start = testkit::ReadCursorInfo(begin.Reader);
    WireReply reply = client.Request(250, testkit::AtPosition(cursor, start, {Num(count)}));
    ASSERT_EQ(reply.Code, 0);
    std::vector<uint16_t> results;
    std::vector<std::string> names;
    // Each group is a result, a cursor information and a record, in that order. The record is sent
    // with a non-zero result too, so it has to be unpacked in every round to stay in step.
    while (!reply.Reader.AtEnd()) {
      results.push_back(reply.Reader.UnpackInt<uint16_t>());
      testkit::ReadCursorInfo(reply.Reader);
      const auto record = reply.Reader.UnpackBytes();
      ASSERT_EQ(record.size(), 64u);
      // The name starts at byte 26 of the 64-byte record and is read up to its zero byte. The
      // record that comes with the non-zero result is not looked at.
      if (results.back() == 0) names.emplace_back(reinterpret_cast<const char*>(record.data() + 26));
    }
    // Two records give two zero results and then 8706, which ends the reply. Counts of 5 and
    // 0x7FFFFFFF must give the same three groups.
    EXPECT_EQ(results, (std::vector<uint16_t>{0, 0, 8706})) << count;
    EXPECT_EQ(names, (std::vector<std::string>{"Stuhl", "Tisch"}));
  }
  // A size that disagrees with the cursor's is refused before anything moves.
  std::vector<WireValue> wrong = {Num(cursor), Raw(std::vector<uint8_t>(start.Bookmark.size() + 1)), Num(1), Num(0),
                                  Num(1)};
  EXPECT_EQ(client.Request(250, wrong).Code, NIMBRA_UNCOMPRESS);
  // Unlike a count that is too large, a negative one is refused, with the code that malformed
  // parameters get.
  std::vector<WireValue> negative = {Num(cursor), Raw(start.Bookmark), Num(1), Num(0), Num(-1)};
  EXPECT_EQ(client.Request(250, negative).Code, NIMBRA_UNCOMPRESS);
}

TEST_F(DatabaseHandlersTest, RecordChangesNeedTheirRights) {
  struct Case {
    const char* User;
    uint16_t Code;
  };
  // The reader comes first and must leave the table at its 2 records, because the writer's row
  // then counts on from there.
  for (const Case& c : {Case{"leser", NIMBRA_REMOTENOTAUTH}, Case{"schreiber", 0}}) {
    Client client(Fixture, c.User);
    const int32_t database = client.OpenDatabase("Lager");
    const int32_t cursor = client.CreateCursor(database);
    WireReply open = client.Request(150, {Num(cursor), Text("Moebel"), Num(0), Num(0)});
    ASSERT_EQ(open.Code, 0);
    const WireCursorInfo start = ReadOpenReply(open, true).Info;
    // The insert is sent with the position taken from the open reply. The name carries the user,
    // so the two rows try different records.
    WireReply reply = client.Request(
        270, testkit::AtPosition(cursor, start, {Raw(testkit::MoebelRecord(std::string("Regal") + c.User, 4)), Num(1), Num(0)}));
    EXPECT_EQ(reply.Code, c.Code) << c.User;
    if (c.Code == 0) {
      EXPECT_EQ(testkit::ReadCursorInfo(reply.Reader).RecordCount, 3);
    }
    // The server's own cursor is asked as well, so a refusal that had still written the record
    // would show as 3 instead of 2.
    EXPECT_EQ(client.ServerCursor(cursor)->RecordCount(), c.Code == 0 ? 3 : 2) << c.User;
    // The record blocks need the same rights: 1340 drInsert, 1350
    // drUpdate, 1360 drDelete, each on the first record read just before.
    const std::string user = c.User;
    for (uint16_t code : {1340, 1350, 1360}) {
      // Each round reads the first record again, because the change before it may have altered
      // that record or its bookmark.
      WireReply first = client.Request(1290, {Num(cursor), Num(1)});
      ASSERT_EQ(first.Code, 0);
      const testkit::WireRecordBlock block = testkit::ReadRecordBlock(first.Reader);
      const auto params = testkit::RawList(testkit::MoebelParams((code == 1340 ? "Block" : "Bett") + user, 1, ""));
      // The insert starts from a record with an empty name and gets its values from the
      // parameters. The update sends back the record as it was read.
      const auto record = Raw(code == 1340 ? testkit::MoebelRecord("") : block.Records);
      // The delete has a shape of its own: it sends a record count and no parameter values.
      WireReply change = code == 1360
                             ? client.Request(code, {Num(cursor), Num(1), Raw(block.Records), Raw(block.Bookmarks)})
                             : client.Request(code, {Num(cursor), record, Raw(block.Bookmarks), params});
      ASSERT_EQ(change.Code, c.Code) << c.User << " " << code;
      if (c.Code == 0) {
        testkit::ReadCursorInfo(change.Reader);
        // One record was sent, so the count behind the cursor information must be 1.
        EXPECT_EQ(change.Reader.UnpackInt<int32_t>(), 1) << code;
      }
    }
    // For the writer the single insert makes 3, the block insert 4, the update changes nothing and
    // the delete brings it back to 3. For the reader all four refusals leave 2.
    EXPECT_EQ(client.ServerCursor(cursor)->RecordCount(), c.Code == 0 ? 3 : 2) << c.User;
  }
}

// The user has the rights to open tables and make backups here, as other tests show, so it is the
// name that causes the refusal.
TEST_F(DatabaseHandlersTest, NamesThatLeaveTheDatabaseFolderAreRefused) {
  Client client(Fixture, "pfleger");
  const int32_t database = client.OpenDatabase("Lager");
  for (const std::string& name : {std::string("../x"), std::string("/tmp/x"), std::string("a\\b"), std::string(""),
                                  std::string(" "), std::string("..")}) {
    // A new cursor for each name keeps one refused open from affecting the next. Requests 150 and
    // 440 take the cursor handle, 450 the database handle.
    const int32_t cursor = client.CreateCursor(database);
    EXPECT_EQ(client.Request(150, {Num(cursor), Text(name), Num(0), Num(0)}).Code, NIMBRA_REMOTENOTAUTH) << name;
    EXPECT_EQ(client.Request(450, {Num(database), Text(name)}).Code, NIMBRA_REMOTENOTAUTH) << name;
    EXPECT_EQ(client.Request(440, {Num(cursor), Text(name)}).Code, NIMBRA_REMOTENOTAUTH) << name;
  }
  // An absolute path in the server's temporary directory but not in the database folder, so a
  // backup that got through could be found afterwards.
  const std::string outside = Fixture.Server->Dir().path() + "/ausserhalb.bak";
  // Staying inside the folder is not enough. Subfolders are refused, and so are the table's own
  // files and nimbra.lck, which a backup would overwrite. MOEBEL.IDX shows that case makes no
  // difference.
  for (const std::string& name : {std::string("sub/x.bak"), std::string(".."), outside, std::string("Moebel.dat"),
                                  std::string("MOEBEL.IDX"), std::string("nimbra.lck"), std::string("")}) {
    EXPECT_EQ(client.Request(131, {Num(database), Text(name), Text("d"), Num(0), Names({}), Num(0), Num(0)}).Code,
              NIMBRA_REMOTENOTAUTH)
        << name;
    EXPECT_EQ(client.Request(132, {Num(database), Text(name)}).Code, NIMBRA_REMOTENOTAUTH) << name;
    EXPECT_EQ(client.Request(133, {Num(database), Text(name), Names({}), Num(0), Num(0)}).Code, NIMBRA_REMOTENOTAUTH)
        << name;
  }
  // The refusal must come before any file is created, not after.
  EXPECT_FALSE(std::filesystem::exists(outside));
}

TEST_F(DatabaseHandlersTest, ABackupInsideTheFolderIsMadeAndRead) {
  Client client(Fixture, "pfleger");
  const int32_t database = client.OpenDatabase("Lager");
  WireReply backup =
      client.Request(131, {Num(database), Text("lager.bak"), Text("Abend"), Num(0), Names({"Moebel"}), Num(0), Num(0)});
  ASSERT_EQ(backup.Code, 0);
  // Code 0 says that the request was carried out; whether the backup succeeded is the first value
  // of the reply.
  EXPECT_TRUE(backup.Reader.UnpackBool());
  EXPECT_TRUE(std::filesystem::exists(Fixture.LagerPath() + "/lager.bak"));
  WireReply info = client.Request(132, {Num(database), Text("lager.bak")});
  ASSERT_EQ(info.Code, 0);
  EXPECT_TRUE(info.Reader.UnpackBool());
  EXPECT_EQ(info.Reader.UnpackString(), "Abend");
  // The value is not checked, but it has to be unpacked to reach the table count behind it.
  info.Reader.UnpackDouble();
  EXPECT_EQ(info.Reader.UnpackInt<int32_t>(), 1);
  EXPECT_EQ(info.Reader.UnpackString(), "Moebel");
  Client leser(Fixture, "leser");
  const int32_t leser_database = leser.OpenDatabase("Lager");
  // The reader may open the database, yet even reading a backup's description needs a right this
  // user lacks.
  EXPECT_EQ(leser.Request(132, {Num(leser_database), Text("lager.bak")}).Code, NIMBRA_REMOTENOTAUTH);
}

TEST_F(DatabaseHandlersTest, TablePasswordsOpenTheEncipheredTable) {
  Client client(Fixture, "leser");
  const int32_t database = client.OpenDatabase("Lager");
  const int32_t cursor = client.CreateCursor(database);
  // Tries to open the table while answering the server's question with an empty answer, and
  // returns the code. Exactly one question must come: a non-zero code alone could also mean a bad
  // handle, while the question shows that the password was missing.
  auto open_refused = [&] {
    std::vector<TCallbackMessage> asked;
    const WireReply reply = client.Wire().RequestAnsweringCallbacks(
        150, Params(Build(*FindLayout(150), {Num(cursor), Text("Tresor"), Num(0), Num(0)})),
        [](const TCallbackMessage&) { return TCallbackAnswer{}; }, &asked);
    EXPECT_EQ(asked.size(), 1u);
    return reply.Code;
  };
  EXPECT_NE(open_refused(), 0);
  // Once the session holds the password, the open below goes through as a plain request that
  // answers no callbacks.
  EXPECT_EQ(client.Request(80, {Text(testkit::kTresorPassword)}).Code, 0);
  WireReply open = client.Request(150, {Num(cursor), Text("Tresor"), Num(0), Num(0)});
  ASSERT_EQ(open.Code, 0);
  const OpenReply reply = ReadOpenReply(open, true);
  ASSERT_TRUE(reply.StaticInfo);
  // Index 3 follows ReadOnly, Marked and the data header. The password reaches the client as plain
  // characters within the static information.
  const auto& password = reply.Static[3];
  EXPECT_EQ(std::string(password.begin(), password.end()), testkit::kTresorPassword);
  // Request 160 closes the table but keeps the cursor handle, which open_refused uses again. Only
  // then does 100 drop the session's passwords, so the last open has to ask once more.
  EXPECT_EQ(client.Request(160, {Num(cursor)}).Code, 0);
  EXPECT_EQ(client.Request(100, {}).Code, 0);
  EXPECT_NE(open_refused(), 0);
}

TEST_F(DatabaseHandlersTest, TransactionsAreWholeForOldClientsAndRestrictedFromFourSix) {
  for (int64_t version : {40500LL, 40600LL}) {
    Client client(Fixture, "schreiber", {.Version = version});
    const int32_t database = client.OpenDatabase("Lager");
    // Before 40600 the request carries the database handle alone. The layout also has the name
    // list, so the older form is packed by hand.
    WireReply reply = version >= 40600 ? client.Request(110, {Num(database), Names({"Moebel"})})
                                       : client.Wire().Request(110, [&](TWireWriter& W) { W.PackInt<int32_t>(database); });
    ASSERT_EQ(reply.Code, 0) << version;
    TServerSession* session = Fixture.Server->Server().AcquireServerSession(client.Wire().SessionHandle, false);
    // The pointer is for use up to request 70 at the end of the round, which ends the database
    // handle.
    TDataDirectory* directory = session->FindDataDirectory(database);
    EXPECT_TRUE(directory->InTransaction());
    // A list of tables makes the transaction restricted; the older form has no list and covers the
    // whole database.
    EXPECT_EQ(directory->RestrictedTransaction(), version >= 40600) << version;
    EXPECT_EQ(client.Request(130, {Num(database)}).Code, 0);
    EXPECT_FALSE(directory->InTransaction());
    EXPECT_EQ(client.Request(70, {Num(database)}).Code, 0);
  }
}

TEST_F(DatabaseHandlersTest, InformationRequestsAnswerForTheOwnUserOnly) {
  Client client(Fixture, "leser");
  WireReply names = client.Request(900, {});
  ASSERT_EQ(names.Code, 0);
  std::set<std::string> databases;
  for (int32_t n = names.Reader.UnpackInt<int32_t>(); n > 0; --n) databases.insert(names.Reader.UnpackString());
  EXPECT_EQ(databases, (std::set<std::string>{"Archiv", "Lager"}));
  // The own user name is matched without regard to case.
  WireReply own = client.Request(990, {Text("Lager"), Text("LESER")});
  ASSERT_EQ(own.Code, 0);
  EXPECT_EQ(own.Reader.UnpackInt<int32_t>(), 1);
  // This user exists and can open the database, but another user asking gets the same code as for
  // a user who is not listed.
  EXPECT_EQ(client.Request(990, {Text("Lager"), Text("schreiber")}).Code, NIMBRA_REMOTENODBUSER);
  EXPECT_EQ(client.Request(990, {Text("Nirgends"), Text("leser")}).Code, NIMBRA_REMOTENODB);
  WireReply name = client.Request(1090, {});
  ASSERT_EQ(name.Code, 0);
  EXPECT_EQ(name.Reader.UnpackString(), Fixture.Server->Server().Name());
  for (uint16_t code : {1240, 1250}) {
    WireReply time = client.Request(code, {});
    ASSERT_EQ(time.Code, 0);
    // The times are day numbers. The fixture's 2026-01-01 is 46023, so 46000 lies 23 days earlier
    // and a clock that is set passes.
    EXPECT_GT(time.Reader.UnpackDouble(), 46000.0);
  }
}

// Every request of the layouts, made malformed every way that applies: the
// error code comes back, the connection stays open and serves the next
// request.
TEST_F(DatabaseHandlersTest, MalformedParametersGetTheirCodeAndTheConnectionGoesOn) {
  Client client(Fixture, "pfleger");
  const int32_t database = client.OpenDatabase("Lager");
  const int32_t cursor = client.CreateCursor(database);
  WireReply open = client.Request(150, {Num(cursor), Text("Moebel"), Num(0), Num(0)});
  ASSERT_EQ(open.Code, 0);
  const WireCursorInfo info = ReadOpenReply(open, true).Info;
  // The key length is taken from the server's cursor, so the valid key built below has the size
  // the server expects before it is mutated.
  const uint16_t key_size = client.ServerCursor(cursor)->KeySize();
  // The layouts mark a parameter as a handle without saying of what. Codes in this set take the
  // database, those in the next set the statement, and all others the cursor. A new layout that
  // takes a database or statement handle must be added here.
  const std::set<uint16_t> database_handle = {50, 70, 110, 120, 130, 131, 132, 133, 140, 450, 790};
  const std::set<uint16_t> statement_handle = {800, 810, 820};
  const int32_t statement = client.Request(790, {Num(database)}).Reader.UnpackInt<int32_t>();
  for (const testkit::WireRequestLayout& layout : testkit::RequestLayouts()) {
    // These end what the next requests use.
    if (layout.Code == 170 || layout.Code == 160 || layout.Code == 70 || layout.Code == 820) continue;
    // A valid set of values is built first, so that each mutation is the one thing wrong with the
    // request.
    std::vector<WireValue> values;
    for (testkit::WireKind kind : layout.Kinds) {
      switch (kind) {
        case testkit::WireKind::Handle:
          values.push_back(Num(database_handle.count(layout.Code)    ? database
                               : statement_handle.count(layout.Code) ? statement
                                                                     : cursor));
          break;
        case testkit::WireKind::Record:
          // 64 bytes is the record size of Moebel, the table the cursor is open on.
          values.push_back(Raw(std::vector<uint8_t>(64)));
          break;
        case testkit::WireKind::Bookmark:
          values.push_back(Raw(info.Bookmark));
          break;
        case testkit::WireKind::Key:
          values.push_back(Raw(std::vector<uint8_t>(key_size)));
          break;
        case testkit::WireKind::String:
          values.push_back(Text("Moebel"));
          break;
        case testkit::WireKind::NameList:
          values.push_back(Names({"Moebel"}));
          break;
        case testkit::WireKind::Records:
          values.push_back(Raw(std::vector<uint8_t>(64)));
          break;
        case testkit::WireKind::Bookmarks:
          values.push_back(Raw(info.Bookmark));
          break;
        case testkit::WireKind::ParamValues:
          values.push_back(testkit::RawList(testkit::MoebelParams("Regal", 1, "Eiche")));
          break;
        default:
          values.push_back(Num(1));
      }
    }
    for (testkit::WireMutation mutation : testkit::kAllMutations) {
      // Built anew for each mutation because Mutate changes the values in place. It returns false
      // when the layout has nothing the mutation applies to.
      testkit::WireValues raw = Build(layout, values);
      if (!testkit::Mutate(layout, raw, mutation)) continue;
      WireReply reply = client.Wire().Request(layout.Code, Params(raw));
      // A reply of any code is enough here. Its absence would mean that the connection was
      // dropped, and the later requests would fail for that reason alone.
      ASSERT_TRUE(reply.Received) << layout.Name << " " << testkit::MutationName(mutation);
      if (mutation == testkit::WireMutation::NegativeCount || mutation == testkit::WireMutation::WrongWidth) {
        // A structure block's 16-bit field count of 0xFFFF is past the
        // field limit.
        EXPECT_TRUE(reply.Code == NIMBRA_UNCOMPRESS || reply.Code == NIMBRA_REMOTENOTAUTH ||
                    reply.Code == NIMBRA_FLDLIMIT)
            << layout.Name << " " << testkit::MutationName(mutation) << " " << reply.Code;
      }
      // With the last value missing the reader runs out of data, which has exactly one code. A
      // request without parameters has nothing to drop.
      if (mutation == testkit::WireMutation::DropLast && !layout.Kinds.empty()) {
        EXPECT_EQ(reply.Code, NIMBRA_UNCOMPRESS) << layout.Name;
      }
      // 1240 takes no parameters and no handle, so it fails only if the connection or the session
      // was harmed.
      ASSERT_EQ(client.Request(1240, {}).Code, 0) << layout.Name << " " << testkit::MutationName(mutation);
      // Some mutated requests are still accepted and may start a transaction. It is ended here so
      // that the next request meets the same state. The cursor is looked up again because a
      // request may have removed it.
      if (client.ServerCursor(cursor) != nullptr && client.ServerCursor(cursor)->InTransaction()) {
        client.Request(130, {Num(database)});
      }
    }
  }
}

}  // namespace
}  // namespace nimbra
