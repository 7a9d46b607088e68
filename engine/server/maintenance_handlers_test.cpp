// Table maintenance over the wire (470 to 630 and 710), byte for byte
// through the raw client on the rights fixture: create with the text-index
// parameters and the structure limits, alter with its data-lost questions,
// verify and repair with their log and stepped progress, upgrade, empty,
// delete, rename, optimise, copy (through the server session's database
// resolution), import and export, stream save and load (mode 2 asking
// through type 8), index creation and deletion; the right of every request,
// and the confinement of table and file names.
#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "engine/core/data_table.h"
#include "engine/core/engine_hooks.h"
#include "engine/storage/error_codes.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/table_alteration.h"
#include "engine/server/config_items.h"
#include "engine/server/configuration.h"
#include "engine/server/data_server.h"
#include "engine/util/char_sets.h"
#include "engine/util/field_type_codes.h"
#include "platform/rtl/string_list.h"
#include "testkit/maintenance_blocks.h"
#include "testkit/old_table_writer.h"
#include "testkit/rights_fixture.h"
#include "testkit/temp_dir.h"
#include "testkit/wire_requests.h"

namespace nimbra {
namespace {

using testkit::Num;
using testkit::Raw;
using testkit::Text;
using testkit::WireCursorInfo;
using testkit::WireReply;
using testkit::WireValue;

using Messages = std::vector<TCallbackMessage>;
using Answerer = std::function<TCallbackAnswer(const TCallbackMessage&)>;

// The default answer to the server's questions: go on, and keep asking. A rejected cached update
// takes its answer from Response instead of Flag, and 3 lets the load continue, while 0 there
// would end it with the key violation (see the stream test).
TCallbackAnswer Agree(const TCallbackMessage& Message) {
  return {.Flag = true, .StopAsking = false, .Response = Message.Type == ctCachedUpdateError ? uint8_t{3} : uint8_t{0}};
}

// The bytes of every file of a folder but the lock file.
std::map<std::string, std::string> FolderBytes(const std::string& Folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(Folder)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name != "nimbra.lck") files[name] = testkit::ReadFile(entry.path().string());
  }
  return files;
}

// The definition a local CreateTable would take for the table a server
// cursor has open: its fields, indexes and settings.
TNewTableDefinition DefinitionOf(TDataCursor& Cursor) {
  // The definitions are copied by value, so the result stays usable after the cursor it came from
  // is released. Text-index settings are not read from the table; they keep the defaults of
  // TNewTableDefinition unless a test sets them.
  TNewTableDefinition definition;
  TDataTable& table = Cursor.DataTable();
  definition.IndexPageSize = Cursor.IndexPageSize();
  definition.BlobBlockSize = Cursor.BlobBlockSize();
  // Field positions count from 1, while the index slots below count from 0.
  for (uint16_t position = 1; position <= table.FieldCount(); ++position) {
    definition.FieldDefinitions.push_back(*table.GetFieldDefinitionByPos(position));
  }
  definition.NumberOfIndexes = static_cast<uint8_t>(table.IndexCount());
  // Looks at all 32 slots instead of stopping at IndexCount, so an index keeps its slot number
  // even if a slot before it is empty. Empty slots yield null and are skipped.
  for (uint8_t slot = 0; slot < 32; ++slot) {
    if (const TIndexDefinition* index = table.GetIndexDefinition(slot)) definition.IndexDefinitions[slot] = *index;
  }
  return definition;
}

// Googletest builds a new object for each test, so each one starts with its own server and
// folders, and damage done to Moebel in one test does not reach the next. Sessions are locals of
// the test bodies and so end before the Fixture member is destroyed.
class MaintenanceHandlersTest : public ::testing::Test {
 protected:
  // A logged-in connection together with the handle of its open "Lager" database. Database stays 0
  // if the opening failed.
  struct Session {
    std::unique_ptr<testkit::WireClient> Wire;
    int32_t Database = 0;
  };

  // Logs in as a client of the given version and opens "Lager" with request 60. Version decides
  // which values the server expects in later requests, so the tests for old clients pass 41600 or
  // 43400 here. Failures are recorded with EXPECT because ASSERT cannot be used in a function that
  // returns a value.
  Session LogIn(const std::string& User, int64_t Version = kWireEngineVersion) {
    Session session{Fixture.LoggedIn(User, {.Version = Version}), 0};
    WireReply open = Request(session, 60, {Text("Lager"), Num(0)});
    EXPECT_EQ(open.Code, 0) << User;
    if (open.Code == 0) session.Database = open.Reader.UnpackInt<int32_t>();
    return session;
  }
  WireReply Request(Session& S, uint16_t Code, const std::vector<WireValue>& Values) {
    return testkit::Request(*S.Wire, Code, Values);
  }
  // Sends a request during which the server may call back. Answer is run for the messages that
  // come in before the final reply, and Seen keeps them in order of arrival, so a test can check
  // both what was asked and what came last. The code must have a layout, since the result of
  // FindLayout is dereferenced directly.
  WireReply Asking(Session& S, uint16_t Code, const std::vector<WireValue>& Values, Messages& Seen,
                   const Answerer& Answer = Agree) {
    return S.Wire->RequestAnsweringCallbacks(Code, testkit::Params(testkit::Build(*testkit::FindLayout(Code), Values)),
                                             Answer, &Seen);
  }
  // Allocates a cursor without a table. Requests that carry a table name (470 to 500 and 520 to
  // 540) work on such a cursor; the others need one that Open has prepared.
  int32_t NewCursor(Session& S) {
    WireReply reply = Request(S, 140, {Num(S.Database)});
    EXPECT_EQ(reply.Code, 0);
    return reply.Code == 0 ? reply.Reader.UnpackInt<int32_t>() : 0;
  }
  // Opens Table on a new cursor; the cursor information of the reply.
  WireCursorInfo Open(Session& S, int32_t& Cursor, const std::string& Table, bool Exclusive = false) {
    // Set before the table is opened, so the caller has the handle even when the opening is
    // refused.
    Cursor = NewCursor(S);
    WireReply reply = Request(S, 150, {Num(Cursor), Text(Table), Num(Exclusive ? 1 : 0), Num(0)});
    EXPECT_EQ(reply.Code, 0) << Table;
    // Skip the static information: the cursor information is the last
    // eleven values (the index position last).
    std::vector<std::vector<uint8_t>> values;
    // The static part varies in length with the table, so the values are all collected first and
    // then addressed from the end. Replies that hold nothing but cursor information are read with
    // testkit::ReadCursorInfo instead.
    while (reply.Code == 0 && !reply.Reader.AtEnd()) {
      const auto bytes = reply.Reader.UnpackBytes();
      values.emplace_back(bytes.begin(), bytes.end());
    }
    WireCursorInfo info;
    // A failed or short reply gives default cursor information; the failure itself was already
    // recorded above.
    if (values.size() < 11) return info;
    // Joins the two low bytes, lowest first: bytes 2 and 0 give 2 | 0 << 8 = 2. The upper bytes
    // are ignored, so this holds for counts up to 65,535, far above what the fixture tables
    // contain.
    info.RecordCount = static_cast<int32_t>(values[values.size() - 9][0] | values[values.size() - 9][1] << 8);
    info.Bookmark = values[values.size() - 4];
    info.BOF = values[values.size() - 3][0] != 0;
    info.EOF_ = values[values.size() - 2][0] != 0;
    return info;
  }
  // Reaches into the server, which runs in the test's own process, and returns the cursor object
  // behind a wire handle. Tests use it to check the server's state independently of what a reply
  // claims. The handle must belong to S and still be allocated, as the lookup result is
  // dereferenced.
  TDataCursor& ServerCursor(Session& S, int32_t Handle) {
    TServerSession* session = Fixture.Server->Server().AcquireServerSession(S.Wire->SessionHandle, false);
    return *session->FindDataCursor(Handle);
  }
  // Counts through a fresh shared cursor and releases it again with 170, so that the table is not
  // left open for a later rename, delete or exclusive opening. It also proves that the table can
  // be opened at all.
  int32_t RecordCount(Session& S, const std::string& Table) {
    int32_t cursor = 0;
    const int32_t count = Open(S, cursor, Table).RecordCount;
    EXPECT_EQ(Request(S, 170, {Num(cursor)}).Code, 0);
    return count;
  }
  bool LagerHas(const std::string& File) { return std::filesystem::exists(Fixture.LagerPath() + "/" + File); }
  // The definition of Moebel as the server holds it.
  TNewTableDefinition MoebelDefinition(Session& S) {
    // Needs no more than reading, so "leser" can use it too. The cursor is released before the
    // return, and a later exclusive opening of Moebel does not meet it.
    int32_t cursor = 0;
    Open(S, cursor, "Moebel");
    TNewTableDefinition definition = DefinitionOf(ServerCursor(S, cursor));
    EXPECT_EQ(Request(S, 170, {Num(cursor)}).Code, 0);
    return definition;
  }
  // "ByCountUnique": the index on Count, unique.
  TIndexDefinition UniqueCountIndex(Session& S) {
    // Starts from the existing index in slot 1 and changes just the name and the uniqueness, so
    // the key stays the Count column.
    TIndexDefinition unique = MoebelDefinition(S).IndexDefinitions[1];
    unique.IndexName = "ByCountUnique";
    unique.KeyUnique = true;
    return unique;
  }
  // Moebel opened exclusively with a second record of Count 3 ("Hocker"),
  // which a unique index on Count refuses.
  WireCursorInfo OpenWithSecondThree(Session& S, int32_t& Cursor) {
    // The opening is exclusive because the callers go on to change the table's indexes. The
    // returned position is the one after the append; later positioned requests must send that one
    // and not the position from the opening. If the append fails, the opening's position is
    // returned.
    const WireCursorInfo info = Open(S, Cursor, "Moebel", true);
    WireReply appended =
        Request(S, 270, testkit::AtPosition(Cursor, info, {Raw(testkit::MoebelRecord("Hocker", 3)), Num(1), Num(0)}));
    EXPECT_EQ(appended.Code, 0);
    return appended.Code == 0 ? testkit::ReadCursorInfo(appended.Reader) : info;
  }
  // The values of request 470 in wire order: cursor, table name, temporary flag (0 here),
  // settings, a zero and the structure. The limits test picks entries out by index to form request
  // 480, so a change of order here must be followed there.
  std::vector<WireValue> CreateValues(int32_t Cursor, const std::string& Table, const TNewTableDefinition& D) {
    return {Num(Cursor), Text(Table), Num(0), testkit::SettingsBlock(D), Num(0), testkit::StructureBlock(D)};
  }

  testkit::RightsFixture Fixture;
};

// ---- Create, the text-index parameters and the structure limits ------------------------------

TEST_F(MaintenanceHandlersTest, CreateTakesTheStopWordsSentOrTheEngineDefaultsForMinusOne) {
  Session pfleger = LogIn("pfleger");
  plat::TStringList default_words;
  TCharSet default_space, default_include;
  // The expected defaults are fetched from the engine hooks and not spelled out, so the test holds
  // even if the built-in word list changes.
  TEngineHooks::GetDefaultTextIndexParams(default_words, default_space, default_include);
  struct Case {
    const char* Table;
    // Without a value, the settings block carries the count -1, which asks for the engine's own
    // words. An empty list would be a different request: no stop words at all.
    std::optional<std::vector<std::string>> StopWords;
    std::string Space;
  };
  for (const Case& c : {Case{"MitWorten", std::vector<std::string>{"ODER", "UND"}, " ,;"},
                        Case{"Standard", std::nullopt, ""}}) {
    TNewTableDefinition definition = MoebelDefinition(pfleger);
    // IncludeChars is left unset in both cases, which is why the engine's default is expected for
    // it even where words and space characters are sent.
    definition.TextIndexStopWords = c.StopWords;
    definition.TextIndexSpaceChars = StrToCharSet(c.Space);
    const int32_t cursor = NewCursor(pfleger);
    ASSERT_EQ(Request(pfleger, 470, CreateValues(cursor, c.Table, definition)).Code, 0) << c.Table;
    EXPECT_TRUE(LagerHas(std::string(c.Table) + ".dat"));
    int32_t reader = 0;
    Open(pfleger, reader, c.Table);
    // Request 710 reads from an open table, so this checks what was stored in the new table and
    // not what the create request echoed.
    WireReply params = Request(pfleger, 710, {Num(reader)});
    ASSERT_EQ(params.Code, 0);
    const testkit::WireTextIndexParams read = testkit::ReadTextIndexParams(params.Reader);
    std::vector<std::string> expected_words;
    if (c.StopWords) {
      expected_words = *c.StopWords;
    } else {
      for (int i = 0; i < default_words.Count(); ++i) expected_words.push_back(default_words.Strings(i));
    }
    EXPECT_EQ(read.StopWords, expected_words) << c.Table;
    // Both sides pass through a character set, so the comparison does not depend on the order in
    // which " ,;" was written. An empty set sent by the client must come back as the engine's
    // default set.
    EXPECT_EQ(read.SpaceChars, c.Space.empty() ? CharSetToStr(default_space) : CharSetToStr(StrToCharSet(c.Space)));
    EXPECT_EQ(read.IncludeChars, CharSetToStr(default_include));
  }
}

TEST_F(MaintenanceHandlersTest, StructuresBeyondTheLimitsAreRefusedNamingTheTable) {
  // The lambda ends the reading session as soon as the definition is copied, so no idle connection
  // is left while the large requests are built.
  const TNewTableDefinition moebel = [&] {
    Session reader = LogIn("leser");
    return MoebelDefinition(reader);
  }();
  TNewTableDefinition many_fields = moebel;
  // Moebel has three fields, so 1,022 copies of its second one are added to reach 1,025. The
  // copies share one name, so the expected field-limit error also shows that the count is checked
  // before duplicate names could matter.
  many_fields.FieldDefinitions.resize(1025, moebel.FieldDefinitions[1]);
  TNewTableDefinition many_indexes = moebel;
  // Raises the count alone; no further definitions are filled in. The count by itself must be
  // enough for the refusal.
  many_indexes.NumberOfIndexes = 31;
  struct Case {
    std::string What;
    uint16_t Code;
    uint16_t Expected;
    testkit::WireValues Raw;  // the handle first, set when sent
  };
  // Built before the session that sends them: the server closes a
  // connection that stays silent past its timeout.
  std::vector<Case> cases;
  for (uint16_t code : {470, 480}) {
    auto values_of = [&](const TNewTableDefinition& D, bool BadStopWords) {
      std::vector<WireValue> values = CreateValues(0, "Zuviel", D);
      // Request 480 has no temporary flag and no zero before the structure. It takes cursor, name,
      // settings, three flags and structure, so entries 0, 1, 3 and 5 of the create values are
      // reused.
      if (code == 480) values = {values[0], values[1], values[3], Num(0), Num(0), Num(0), values[5]};
      // Item 9 of the settings block is the stop-word count, lowest byte first: FE FF FF FF is -2.
      // Since -1 means the defaults, -2 is the first count without a meaning. The block sits at
      // index 3 in request 470 and at index 2 in request 480.
      if (BadStopWords) values[code == 470 ? 3 : 2].Items[9] = {0xFE, 0xFF, 0xFF, 0xFF};
      return testkit::Build(*testkit::FindLayout(code), values);
    };
    cases.push_back({"1,025 fields", code, NIMBRA_FLDLIMIT, values_of(many_fields, false)});
    cases.push_back({"31 indexes", code, NIMBRA_INDEXLIMIT, values_of(many_indexes, false)});
    cases.push_back({"stop-word count -2", code, NIMBRA_UNCOMPRESS, values_of(moebel, true)});
  }
  const auto before = FolderBytes(Fixture.LagerPath());
  Session pfleger = LogIn("pfleger");
  for (Case& c : cases) {
    c.Raw[0] = {0, 0, 0, 0};
    const int32_t cursor = NewCursor(pfleger);
    // Writes the fresh handle over the placeholder, lowest byte first: a handle of 258 (0x0102)
    // becomes 02 01 00 00. The cast to unsigned keeps the shift free of sign bits.
    for (size_t i = 0; i < 4; ++i) c.Raw[0][i] = static_cast<uint8_t>(static_cast<uint32_t>(cursor) >> (8 * i));
    WireReply reply = pfleger.Wire->Request(c.Code, testkit::Params(c.Raw));
    ASSERT_TRUE(reply.Received) << c.What;
    EXPECT_EQ(reply.Code, c.Expected) << c.What << " " << c.Code;
    // The limit errors carry the table name in their error values. The malformed block is refused
    // while it is still being unpacked, so no table name is expected there.
    if (c.Expected != NIMBRA_UNCOMPRESS) {
      const TWireErrorValues error = UnpackErrorValues(reply.Reader, kWireEngineVersion);
      EXPECT_EQ(error.TableName, "Zuviel") << c.What;
    }
    // The connection goes on.
    EXPECT_EQ(Request(pfleger, 1240, {}).Code, 0);
  }
  // One comparison after all six requests: a refused create must leave no half-written "Zuviel"
  // files either.
  EXPECT_EQ(FolderBytes(Fixture.LagerPath()), before);
}

// ---- Alter with its data-lost questions ------------------------------------------------------

TEST_F(MaintenanceHandlersTest, AlterAsksAboutLostValuesAndStopsOrGoesOnAsAnswered) {
  Session pfleger = LogIn("pfleger");
  // Moebel without its memo field.
  TNewTableDefinition altered = MoebelDefinition(pfleger);
  // The memo is the last of the three fields, so dropping the last definition removes it. Both
  // records hold a memo value, and that is what makes the server ask.
  altered.FieldDefinitions.pop_back();
  altered.LastAutoIncID = -1;
  auto values = [&](int32_t Cursor) {
    return std::vector<WireValue>{Num(Cursor), Text("Moebel"), testkit::SettingsBlock(altered), Num(1), Num(1), Num(1),
                                  testkit::StructureBlock(altered)};
  };
  const auto before = FolderBytes(Fixture.LagerPath());
  Messages refused;
  // Agrees to everything except the loss of data, so the alteration is stopped by that question
  // and not by a progress message.
  WireReply stopped = Asking(pfleger, 480, values(NewCursor(pfleger)), refused,
                             [](const TCallbackMessage& M) { return TCallbackAnswer{.Flag = M.Type != ctDataLost}; });
  // Stopping at the question is a normal end and not an error; that the table is untouched shows
  // only in the folder comparison below.
  EXPECT_EQ(stopped.Code, 0);
  ASSERT_FALSE(refused.empty());
  // The question is the last message: once it is refused, no further progress or question follows.
  EXPECT_EQ(refused.back().Type, ctDataLost);
  EXPECT_EQ(refused.back().Cause, dlFieldDeletion);
  EXPECT_EQ(FolderBytes(Fixture.LagerPath()), before);

  Messages asked;
  ASSERT_EQ(Asking(pfleger, 480, values(NewCursor(pfleger)), asked).Code, 0);
  int data_lost = 0;
  for (const TCallbackMessage& m : asked) data_lost += m.Type == ctDataLost ? 1 : 0;
  EXPECT_EQ(asked.back().Type, ctProgress);
  int32_t cursor = 0;
  Open(pfleger, cursor, "Moebel");
  EXPECT_EQ(ServerCursor(pfleger, cursor).FieldCount(), 2);
  // Agree leaves StopAsking false, so the answer for the first record does not cover the second: 2
  // records give 2 questions, and both records survive without their memo.
  EXPECT_EQ(data_lost, 2);  // once per record
  EXPECT_EQ(ServerCursor(pfleger, cursor).RecordCount(), 2);
}

// ---- Verify, repair, upgrade ---------------------------------------------------------------------

TEST_F(MaintenanceHandlersTest, VerifyAndRepairReportTheirStepsAndLinesAndTheBooleanResult) {
  Session pfleger = LogIn("pfleger");
  // Runs request 490 on a new cursor and returns its Boolean result, or false if the request
  // itself failed. The two flags set to 1 have the server send its messages, which Seen collects.
  auto run = [&](bool VerifyOnly, Messages& Seen) {
    WireReply reply = Asking(pfleger, 490,
                             {Num(NewCursor(pfleger)), Text("Moebel"), Num(VerifyOnly ? 1 : 0), Num(0), Num(1), Num(1),
                              Num(0)},
                             Seen);
    EXPECT_EQ(reply.Code, 0);
    return reply.Code == 0 && reply.Reader.UnpackBool();
  };
  Messages sound;
  EXPECT_TRUE(run(true, sound));
  bool stepped = false;
  for (const TCallbackMessage& m : sound) stepped |= m.Type == ctSteppedProgress;
  EXPECT_TRUE(stepped);
  // A record hash that no longer matches its record: found, then repaired.
  {
    // Opened for reading and writing together, since opening for writing alone would truncate the
    // file. The inner block closes the stream, so the byte is on disk before the server reads the
    // table again.
    std::fstream data(Fixture.LagerPath() + "/Moebel.dat", std::ios::in | std::ios::out | std::ios::binary);
    // Overwrites one byte in place, at 2816 + 9 = 2825, so the length of the file stays the same.
    data.seekp(2816 + 9);
    data.put('\x5A');
  }
  Messages damaged;
  EXPECT_FALSE(run(true, damaged));
  bool logged = false;
  for (const TCallbackMessage& m : damaged) logged |= m.Type == ctLogMessage && !m.Text.empty();
  EXPECT_TRUE(logged);
  Messages repaired;
  // The result tells whether the table was found sound, not whether the repair worked, so a
  // successful repair of a damaged table also gives false. The verification after it is what
  // proves the repair.
  EXPECT_FALSE(run(false, repaired));
  Messages again;
  EXPECT_TRUE(run(true, again));
}

TEST_F(MaintenanceHandlersTest, UpgradeLeavesACurrentTableAndRewritesAnOldOne) {
  Session pfleger = LogIn("pfleger");
  const auto before = FolderBytes(Fixture.LagerPath());
  Messages seen;
  WireReply reply = Asking(pfleger, 500, {Num(NewCursor(pfleger)), Text("Moebel"), Num(1), Num(1)}, seen);
  EXPECT_EQ(reply.Code, 0);
  ASSERT_FALSE(seen.empty());
  // For a table already in the current format the server ends with a log line and writes nothing,
  // as the folder comparison confirms.
  EXPECT_EQ(seen.back().Type, ctLogMessage);
  EXPECT_EQ(FolderBytes(Fixture.LagerPath()), before);

  // A table of version 3: upgraded, its old files kept, its rows readable.
  testkit::OldTableDescription old;
  old.Version = 3;
  old.Fields = {{.Name = "Nummer", .DataType = kTypeInteger}, {.Name = "Name", .DataType = kTypeString, .Length = 12}};
  old.Indexes = {{.Name = "", .KeyFields = {1}, .Unique = true}};
  // The rows are stored in the order 2, 1, against the order of the unique index on "Nummer", so
  // the upgrade cannot rely on the records lying in key order.
  old.Rows = {{testkit::OldValue::Of(2), testkit::OldValue::Of(std::string("Zwei"))},
              {testkit::OldValue::Of(1), testkit::OldValue::Of(std::string("Eins"))}};
  testkit::SaveOldTable(Fixture.LagerPath(), "Alt", testkit::WriteOldTable(old));
  Messages upgraded;
  ASSERT_EQ(Asking(pfleger, 500, {Num(NewCursor(pfleger)), Text("Alt"), Num(1), Num(1)}, upgraded).Code, 0);
  bool stepped = false;
  for (const TCallbackMessage& m : upgraded) stepped |= m.Type == ctSteppedProgress;
  EXPECT_TRUE(stepped);
  // The old data is kept under the extension .dup beside the upgraded table.
  EXPECT_TRUE(LagerHas("Alt.dup"));
  EXPECT_EQ(RecordCount(pfleger, "Alt"), 2);
}

// ---- Empty, delete, rename, optimise, copy ---------------------------------------------------------

TEST_F(MaintenanceHandlersTest, TablesAreEmptiedRenamedOptimisedAndDeleted) {
  Session pfleger = LogIn("pfleger");
  // This cursor never opens a table. Requests 520 to 540 carry the table name themselves and need
  // the cursor just as a handle, so one serves for the whole test.
  const int32_t source = NewCursor(pfleger);
  int32_t reader = 0;
  Open(pfleger, reader, "Moebel");
  // The copy takes its source from the table open on the cursor. An empty database name means the
  // cursor's own database, and the last flag asks for the records as well as the structure.
  ASSERT_EQ(Request(pfleger, 550, {Num(reader), Text(""), Text("Kopie"), Num(1), Num(0), Num(1)}).Code, 0);
  EXPECT_EQ(Request(pfleger, 170, {Num(reader)}).Code, 0);
  Messages progress;
  ASSERT_EQ(Asking(pfleger, 540, {Num(source), Text("Kopie"), Text("ByCount"), Num(1), Num(1)}, progress).Code, 0);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().Type, ctProgress);
  EXPECT_EQ(progress.back().PercentDone, 100);
  ASSERT_EQ(Request(pfleger, 530, {Num(source), Text("Kopie"), Text("Umbenannt")}).Code, 0);
  EXPECT_FALSE(LagerHas("Kopie.dat"));
  EXPECT_EQ(RecordCount(pfleger, "Umbenannt"), 2);
  int32_t exclusive = 0;
  // Request 510 empties the table open on its cursor and takes no name. The table is opened
  // exclusively for this and closed with 160 before request 520 deletes it.
  Open(pfleger, exclusive, "Umbenannt", true);
  WireReply emptied = Request(pfleger, 510, {Num(exclusive)});
  ASSERT_EQ(emptied.Code, 0);
  EXPECT_EQ(testkit::ReadCursorInfo(emptied.Reader).RecordCount, 0);
  EXPECT_EQ(Request(pfleger, 160, {Num(exclusive)}).Code, 0);
  ASSERT_EQ(Request(pfleger, 520, {Num(source), Text("Umbenannt")}).Code, 0);
  EXPECT_FALSE(LagerHas("Umbenannt.dat"));
  // The index file must go together with the data file.
  EXPECT_FALSE(LagerHas("Umbenannt.idx"));
}

TEST_F(MaintenanceHandlersTest, CopyResolvesItsTargetThroughTheConfigurationAndCopiesDataForOldClients) {
  // Code is the expected reply and Records the expected size of the copy, which matters only for
  // copies that succeed in "Lager". The user, version and target of a row decide its outcome.
  struct Case {
    const char* User;
    int64_t Version;
    const char* Target;
    const char* Table;
    bool CopyData;
    uint16_t Code;
    int32_t Records;
  };
  // The target is looked up as a configured database name. "/tmp" is therefore an unknown database
  // and not a folder, with the same error as "Nirgends". "Archiv" exists but is not open to
  // "pfleger", so it gives the rights error, while "admin" may copy there.
  for (const Case& c : {Case{"pfleger", 44400, "Lager", "MitDaten", true, 0, 2},
                        Case{"pfleger", 44400, "", "OhneDaten", false, 0, 0},
                        Case{"pfleger", 43400, "Lager", "Alt", false, 0, 2},
                        Case{"admin", 44400, "Archiv", "Kopie", true, 0, 2},
                        Case{"pfleger", 44400, "Archiv", "Verboten", true, NIMBRA_REMOTENOTAUTH, 0},
                        Case{"pfleger", 44400, "Nirgends", "Unbekannt", true, NIMBRA_REMOTENODB, 0},
                        Case{"pfleger", 44400, "/tmp", "Ordner", true, NIMBRA_REMOTENODB, 0},
                        Case{"schreiber", 44400, "Lager", "Recht", true, NIMBRA_REMOTENOTAUTH, 0}}) {
    Session session = LogIn(c.User, c.Version);
    int32_t cursor = 0;
    Open(session, cursor, "Moebel");
    testkit::WireValues raw = testkit::Build(
        *testkit::FindLayout(550), {Num(cursor), Text(c.Target), Text(c.Table), Num(1), Num(0), Num(c.CopyData ? 1 : 0)});
    // A 4.34 client sends no CopyData flag.
    if (c.Version < 43500) raw.pop_back();
    WireReply reply = session.Wire->Request(550, testkit::Params(raw));
    EXPECT_EQ(reply.Code, c.Code) << c.User << " " << c.Table;
    // Only "Archiv" leads to the other folder. For the refused targets, "Lager" is checked, so a
    // copy that fell back to the session's own database would be noticed.
    const std::string folder = std::string(c.Target) == "Archiv" ? Fixture.ArchivPath() : Fixture.LagerPath();
    EXPECT_EQ(std::filesystem::exists(folder + "/" + c.Table + ".dat"), c.Code == 0) << c.Table;
    // The session has "Lager" open, so a copy in "Archiv" is checked by its file alone.
    if (c.Code == 0 && folder == Fixture.LagerPath()) {
      EXPECT_EQ(RecordCount(session, c.Table), c.Records) << c.Table;
    }
  }
}

// ---- Import, export, streams --------------------------------------------------------------------

TEST_F(MaintenanceHandlersTest, ExportedTextImportsBackIntoAnEmptyCopy) {
  Session leser = LogIn("leser");
  int32_t moebel = 0;
  const WireCursorInfo info = Open(leser, moebel, "Moebel");
  const TNewTableDefinition definition = MoebelDefinition(leser);
  // Takes Name and Count and leaves out the memo, the third field.
  const std::vector<TFieldDefinition> columns(definition.FieldDefinitions.begin(),
                                              definition.FieldDefinitions.begin() + 2);
  WireReply exported =
      Request(leser, 570,
              testkit::AtPosition(moebel, info, {Text("moebel.txt"), Num(','), testkit::DefinitionList(columns),
                                                 Text("yyyy-mm-dd"), Text("hh:nn:ss"), Num('.'), Num(1), Num(0)}));
  ASSERT_EQ(exported.Code, 0);
  // The file starts with a line of field names, quotes strings, ends its lines with CR LF, and
  // writes nothing after the comma for the record without a Count.
  EXPECT_EQ(testkit::ReadFile(Fixture.LagerPath() + "/moebel.txt"), "Name,Count\r\n\"Stuhl\",\r\n\"Tisch\",3\r\n");
  // A column names a field by its number; the sizes and offsets the client
  // sent never reach the record, and a number the table lacks is refused.
  std::vector<TFieldDefinition> wild = columns;
  // Both values point far outside a Moebel record. If the server used them it would read foreign
  // memory; instead it must take the layout from its own table, and the file must match the first
  // export byte for byte.
  for (TFieldDefinition& field : wild) {
    field.Offset = 60000;
    field.DataSize = 9000;
  }
  auto export_to = [&](const std::string& File, const std::vector<TFieldDefinition>& Fields) {
    return Request(leser, 570, testkit::AtPosition(moebel, info, {Text(File), Num(','), testkit::DefinitionList(Fields),
                                                                  Text("yyyy-mm-dd"), Text("hh:nn:ss"), Num('.'), Num(1),
                                                                  Num(0)}))
        .Code;
  };
  ASSERT_EQ(export_to("wild.txt", wild), 0);
  EXPECT_EQ(testkit::ReadFile(Fixture.LagerPath() + "/wild.txt"), testkit::ReadFile(Fixture.LagerPath() + "/moebel.txt"));
  // Moebel has three fields, so 99 names none. The refusal must come before the output file is
  // created.
  wild[0].FieldNum = 99;
  EXPECT_EQ(export_to("fremd.txt", wild), NIMBRA_OUTOFRANGE);
  EXPECT_FALSE(LagerHas("fremd.txt"));

  Session pfleger = LogIn("pfleger");
  int32_t source = 0;
  Open(pfleger, source, "Moebel");
  // The last flag is 0, so "Leer" gets the structure without records, and the count after the
  // import comes from the text file alone.
  ASSERT_EQ(Request(pfleger, 550, {Num(source), Text("Lager"), Text("Leer"), Num(1), Num(0), Num(0)}).Code, 0);
  int32_t empty = 0;
  const WireCursorInfo at = Open(pfleger, empty, "Leer");
  auto import_values = [&](const WireCursorInfo& Info) {
    return testkit::AtPosition(empty, Info, {Text("moebel.txt"), Num(','), testkit::DefinitionList({}),
                                             Text("yyyy-mm-dd"), Text("hh:nn:ss"), Num('.'), Num(1), Num(1)});
  };
  // "leser" may read the file's table but not insert. This attempt runs before the real import, so
  // the count of 2 below also shows that it added nothing.
  Session leser_import = LogIn("leser");
  int32_t refused = 0;
  const WireCursorInfo refused_at = Open(leser_import, refused, "Leer");
  EXPECT_EQ(testkit::Request(*leser_import.Wire, 560,
                             testkit::AtPosition(refused, refused_at,
                                                 {Text("moebel.txt"), Num(','), testkit::DefinitionList({}),
                                                  Text("yyyy-mm-dd"), Text("hh:nn:ss"), Num('.'), Num(1), Num(0)}))
                .Code,
            NIMBRA_REMOTENOTAUTH);
  Messages progress;
  WireReply imported = Asking(pfleger, 560, import_values(at), progress);
  ASSERT_EQ(imported.Code, 0);
  EXPECT_EQ(testkit::ReadCursorInfo(imported.Reader).RecordCount, 2);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back().PercentDone, 100);
}

TEST_F(MaintenanceHandlersTest, StreamsSaveAndLoadAndModeTwoAsksThroughTypeEight) {
  Session pfleger = LogIn("pfleger");
  int32_t moebel = 0;
  const WireCursorInfo info = Open(pfleger, moebel, "Moebel");
  // Saves Moebel in the given mode and takes the reply apart: size, bytes, cursor information and
  // then the end. A failed request gives an empty stream. Mode 0 yields the records and mode 1 a
  // change set.
  auto save = [&](uint8_t Mode) {
    WireReply reply = Request(pfleger, 590, testkit::AtPosition(moebel, info, {Num(Mode), Num(0)}));
    EXPECT_EQ(reply.Code, 0);
    std::vector<uint8_t> stream;
    if (reply.Code != 0) return stream;
    const auto size = reply.Reader.UnpackInt<int32_t>();
    const auto bytes = reply.Reader.UnpackBytes();
    EXPECT_EQ(static_cast<size_t>(size), bytes.size());
    stream.assign(bytes.begin(), bytes.end());
    testkit::ReadCursorInfo(reply.Reader);
    EXPECT_TRUE(reply.Reader.AtEnd());
    return stream;
  };
  const std::vector<uint8_t> records = save(0);
  // A change set whose first change inserts "Stuhl" again (record number 0,
  // status changed): the unique primary index refuses it. The records start
  // after the header and the three field descriptions.
  std::vector<uint8_t> changes = save(1);
  // The header takes 26 bytes. A field description is 5 bytes, the fifth of them a length, plus
  // that many more bytes. A length of 4 makes 9 bytes, moving first from 26 to 35; a length of 5
  // then moves it to 45. After three rounds it points at the first record.
  size_t first = 26;
  for (int field = 0; field < 3; ++field) first += 5 + changes.at(first + 4);
  std::fill(changes.begin() + static_cast<long>(first), changes.begin() + static_cast<long>(first) + 4, 0);
  // Byte 24 of the record's entry holds the status. With the record number zeroed above, the entry
  // no longer refers to a stored record and is taken as an insert, so it collides with the "Stuhl"
  // already there.
  changes.at(first + 24) = 2;

  ASSERT_EQ(Request(pfleger, 550, {Num(moebel), Text(""), Text("Ziel"), Num(1), Num(0), Num(0)}).Code, 0);
  int32_t target = 0;
  const WireCursorInfo at = Open(pfleger, target, "Ziel");
  Messages loaded_seen;
  WireReply loaded =
      Asking(pfleger, 580, testkit::AtPosition(target, at, {Raw(records), Num(0), Num(1), Num(1)}), loaded_seen);
  ASSERT_EQ(loaded.Code, 0);
  EXPECT_EQ(testkit::ReadCursorInfo(loaded.Reader).RecordCount, 2);
  // Errors were asked for, but plain records going into an empty table cause none, so progress is
  // the only kind of message allowed.
  for (const TCallbackMessage& m : loaded_seen) EXPECT_EQ(m.Type, ctProgress);

  struct Case {
    bool SendErrors;
    uint8_t Answer;
    uint16_t Code;
    size_t Asked;
  };
  // Without SendErrors the violation fails the request unasked. With it the client is asked once:
  // answer 3 passes over the change and the load succeeds, answer 0 ends it with the key
  // violation.
  for (const Case& c : {Case{false, 0, NIMBRA_KEYVIOL, 0}, Case{true, 3, 0, 1}, Case{true, 0, NIMBRA_KEYVIOL, 1}}) {
    Messages seen;
    WireReply reply = Asking(pfleger, 580,
                             testkit::AtPosition(moebel, info, {Raw(changes), Num(2), Num(0), Num(c.SendErrors ? 1 : 0)}),
                             seen, [&](const TCallbackMessage&) { return TCallbackAnswer{.Response = c.Answer}; });
    size_t asked = 0;
    for (const TCallbackMessage& m : seen) {
      // Progress messages may arrive in between and are not counted as questions.
      if (m.Type != ctCachedUpdateError) continue;
      ++asked;
      // The question carries the whole rejected record, 64 bytes for Moebel, so that the client
      // can decide by its contents.
      EXPECT_EQ(m.Record.size(), 64u);
      EXPECT_EQ(m.OperationType, 0);  // insert
      EXPECT_EQ(m.Error.TableName, "Moebel");
      EXPECT_EQ(m.Error.IndexName, "Primary");
    }
    EXPECT_EQ(asked, c.Asked) << c.SendErrors << " " << int(c.Answer);
    EXPECT_EQ(reply.Code, c.Code) << c.SendErrors << " " << int(c.Answer);
  }
  // A size that disagrees with the stream's bytes.
  std::vector<WireValue> values = testkit::AtPosition(target, at, {Raw(records), Num(0), Num(0), Num(0)});
  testkit::WireValues raw = testkit::Build(*testkit::FindLayout(580), values);
  // The position takes raw values 0 to 3, and the stream then becomes two of them, its size at 4
  // and its bytes at 5. Claiming a size of 1 for a longer stream must be refused before anything
  // is loaded.
  raw[4] = {1, 0, 0, 0};
  EXPECT_EQ(pfleger.Wire->Request(580, testkit::Params(raw)).Code, NIMBRA_UNCOMPRESS);
}

// Clients before 4.17 send no stream mode and no SendErrors flag, before
// 4.25 no SendDataLost for an index: such requests are whole for them and
// one value short for a 4.44 client.
TEST_F(MaintenanceHandlersTest, OldClientsSendFewerFlags) {
  struct Case {
    uint16_t Code;
    int64_t Version;
    // The indexes count raw values after the four of the position. For 580 these are size 4, bytes
    // 5, mode 6, progress 7 and SendErrors 8, so 6 and 8 are left out. The list must be ascending,
    // because it is erased from the back.
    std::vector<size_t> Absent;  // raw values the old client leaves out
  };
  const TIndexDefinition index = [&] {
    Session pfleger = LogIn("pfleger");
    TIndexDefinition definition = MoebelDefinition(pfleger).IndexDefinitions[1];
    definition.IndexName = "Neu";
    return definition;
  }();
  for (const Case& c : {Case{590, 41600, {4}}, Case{580, 41600, {6, 8}}, Case{610, 42400, {6}}}) {
    // The same shortened request goes out twice, first as the old client and then as a current
    // one. For 610 the first round really builds "Neu"; the second fails while unpacking, before
    // the existing name could matter.
    for (int64_t version : {c.Version, kWireEngineVersion}) {
      Session session = LogIn("pfleger", version);
      int32_t cursor = 0;
      const WireCursorInfo info = Open(session, cursor, "Moebel", true);
      std::vector<WireValue> tail;
      if (c.Code == 590) tail = {Num(0), Num(0)};
      // An empty stream is enough, as this test is about the number of values and not about
      // loading.
      if (c.Code == 580) tail = {Raw({}), Num(0), Num(0), Num(0)};
      if (c.Code == 610) tail = {testkit::IndexDefinitionValue(index), Num(0), Num(0)};
      testkit::WireValues raw = testkit::Build(*testkit::FindLayout(c.Code), testkit::AtPosition(cursor, info, tail));
      // Erases from the highest index down, so the remaining indexes stay right. For 6 and 8,
      // removing 6 first would move SendErrors to 7 and the second removal would miss it.
      for (auto it = c.Absent.rbegin(); it != c.Absent.rend(); ++it) raw.erase(raw.begin() + static_cast<long>(*it));
      const uint16_t code = session.Wire->Request(c.Code, testkit::Params(raw)).Code;
      EXPECT_EQ(code, version == c.Version ? 0 : NIMBRA_UNCOMPRESS) << c.Code << " " << version;
      EXPECT_EQ(Request(session, 170, {Num(cursor)}).Code, 0);
    }
  }
}

// ---- Indexes --------------------------------------------------------------------------------------

TEST_F(MaintenanceHandlersTest, IndexesAreAddedWithDataLostQuestionsAndDeleted) {
  Session pfleger = LogIn("pfleger");
  const TIndexDefinition unique = UniqueCountIndex(pfleger);
  int32_t cursor = 0;
  WireCursorInfo info = OpenWithSecondThree(pfleger, cursor);
  Messages refused;
  WireReply stopped = Asking(pfleger, 610, testkit::AtPosition(cursor, info, {testkit::IndexDefinitionValue(unique), Num(0), Num(1)}),
                             refused, [](const TCallbackMessage&) { return TCallbackAnswer{}; });
  // An answer to stop ends the build without the index and without an error.
  EXPECT_EQ(stopped.Code, 0);
  EXPECT_FALSE(ServerCursor(pfleger, cursor).IndexExists("ByCountUnique"));
  // One duplicate means one question. The second record with Count 3 is the conflict; the first
  // takes its place in the index without asking.
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].Type, ctDataLost);
  EXPECT_EQ(refused[0].Cause, 1);
  Messages asked;
  WireReply added = Asking(pfleger, 610, testkit::AtPosition(cursor, info, {testkit::IndexDefinitionValue(unique), Num(1), Num(1)}),
                           asked);
  ASSERT_EQ(added.Code, 0);
  info = testkit::ReadCursorInfo(added.Reader);
  // Agreeing costs the record: of the 3 records, the one with the duplicate Count is removed so
  // that the unique index can be built.
  EXPECT_EQ(info.RecordCount, 2);
  EXPECT_TRUE(ServerCursor(pfleger, cursor).IndexExists("ByCountUnique"));
  // Sends the position from the previous reply, since the build has removed a record and the
  // position from before it may no longer fit.
  WireReply deleted = Request(pfleger, 620, testkit::AtPosition(cursor, info, {Text("ByCountUnique")}));
  ASSERT_EQ(deleted.Code, 0);
  info = testkit::ReadCursorInfo(deleted.Reader);
  EXPECT_FALSE(ServerCursor(pfleger, cursor).IndexExists("ByCountUnique"));
  // Request 630 takes no index name; "ByCount", which no request named, must be gone afterwards.
  ASSERT_EQ(Request(pfleger, 630, testkit::AtPosition(cursor, info, {})).Code, 0);
  EXPECT_FALSE(ServerCursor(pfleger, cursor).IndexExists("ByCount"));
}

// While the client is asked, the cursor is busy: nested requests naming it
// get 11308, others are served. The question's callback goes with the
// request: the next index build without SendDataLost asks nothing and
// fails with the duplicate key.
TEST_F(MaintenanceHandlersTest, TheCursorIsBusyDuringAQuestionAndItsCallbacksEndWithTheRequest) {
  Session pfleger = LogIn("pfleger");
  const TIndexDefinition unique = UniqueCountIndex(pfleger);
  int32_t cursor = 0;
  WireCursorInfo info = OpenWithSecondThree(pfleger, cursor);
  // Builds the same request with or without the right to ask. The position can be reused because
  // neither attempt changes the table: the first is stopped and the second fails.
  auto add = [&](bool SendDataLost) {
    return testkit::Build(*testkit::FindLayout(610), testkit::AtPosition(cursor, info,
                                                                         {testkit::IndexDefinitionValue(unique), Num(0),
                                                                          Num(SendDataLost ? 1 : 0)}));
  };
  // Sends and reads by hand instead of through Asking, because the test needs to issue other
  // requests between the server's question and its answer.
  ASSERT_TRUE(pfleger.Wire->Send(610, testkit::Params(add(true))));
  WireReply question = pfleger.Wire->Read();
  ASSERT_EQ(question.Code, NIMBRA_REMOTECALLBACK);
  EXPECT_EQ(UnpackCallbackMessage(question.Reader, kWireEngineVersion).Type, ctDataLost);
  EXPECT_EQ(Request(pfleger, 190, {Num(cursor)}).Code, NIMBRA_REMOTEINVREQUEST);
  // This request names the database and not the cursor, so it is served on the same connection
  // while the question is still open.
  EXPECT_EQ(Request(pfleger, 50, {Num(pfleger.Database)}).Code, 0);
  ASSERT_TRUE(pfleger.Wire->Answer(ctDataLost, {.Flag = false}));
  // The final reply of the first request arrives only after the answer, and it must be read here
  // or the next request would receive it.
  EXPECT_EQ(pfleger.Wire->Read().Code, 0);

  Messages asked;
  WireReply refused = pfleger.Wire->RequestAnsweringCallbacks(610, testkit::Params(add(false)), Agree, &asked);
  EXPECT_EQ(refused.Code, NIMBRA_KEYVIOL);
  EXPECT_TRUE(asked.empty());
  // The request refused as busy earlier is served now, so a failed build also releases the cursor.
  EXPECT_EQ(Request(pfleger, 190, {Num(cursor)}).Code, 0);
}

// A cursor that created a temporary table, opened on another table and
// closed, leaves that table alone: else a user without drDrop could delete
// any table this way.
TEST_F(MaintenanceHandlersTest, ACursorOfATemporaryTableFreesNoOtherTableOnClose) {
  ASSERT_TRUE(Fixture.Server->Config().AddUser("ohnedrop", {.Password = testkit::kFixtureUserPassword}));
  // All rights but drDrop: the user can create the temporary table, yet has no other way to delete
  // a table.
  ASSERT_TRUE(Fixture.Server->Config().AddDatabaseUser("Lager", "ohnedrop", kAllDatabaseRights & ~RightBit(drDrop)));
  Session session = LogIn("ohnedrop");
  const TNewTableDefinition moebel = MoebelDefinition(session);
  const int32_t cursor = NewCursor(session);
  // The 1 after the name marks the table as temporary. The same cursor is then opened on Moebel
  // without being released in between, which is the sequence under test.
  ASSERT_EQ(Request(session, 470, {Num(cursor), Text("Tmp"), Num(1), testkit::SettingsBlock(moebel), Num(0),
                                   testkit::StructureBlock(moebel)})
                .Code,
            0);
  ASSERT_EQ(Request(session, 150, {Num(cursor), Text("Moebel"), Num(0), Num(0)}).Code, 0);
  ASSERT_EQ(Request(session, 160, {Num(cursor)}).Code, 0);
  EXPECT_TRUE(LagerHas("Moebel.dat"));
  EXPECT_TRUE(LagerHas("Moebel.idx"));
  EXPECT_EQ(RecordCount(session, "Moebel"), 2);
}

// ---- Rights and confinement ------------------------------------------------------------------------

// Each request against a user holding every right but its own: 11288, and
// no file of the folder changes. The requests without a right are served to
// "leser".
TEST_F(MaintenanceHandlersTest, EveryRequestNeedsItsRight) {
  struct Case {
    uint16_t Code;
    // The right that the request needs, or none for requests that any user of the database may
    // send.
    std::optional<TDatabaseRight> Right;
  };
  const Case cases[] = {{470, drCreate}, {480, drAlter},    {490, drMaintain}, {500, drMaintain}, {510, drDelete},
                        {520, drDrop},   {530, drRename},   {540, drMaintain}, {550, drCreate},   {560, drInsert},
                        {570, std::nullopt}, {580, drInsert}, {590, std::nullopt}, {600, drCreate}, {610, drCreate},
                        {620, drDrop},   {630, drDrop},     {710, std::nullopt}};
  Session pfleger = LogIn("pfleger");
  const TNewTableDefinition moebel = MoebelDefinition(pfleger);
  std::vector<uint8_t> stream;
  {
    int32_t cursor = 0;
    const WireCursorInfo info = Open(pfleger, cursor, "Moebel");
    // Saves a valid stream once, so that the load request further down is well formed and can be
    // refused for its missing right alone.
    WireReply saved = Request(pfleger, 590, testkit::AtPosition(cursor, info, {Num(0), Num(0)}));
    saved.Reader.UnpackInt<int32_t>();
    const auto bytes = saved.Reader.UnpackBytes();
    stream.assign(bytes.begin(), bytes.end());
    Request(pfleger, 170, {Num(cursor)});
  }
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // import request and already part of the folder snapshots.
  std::ofstream(Fixture.LagerPath() + "/neu.txt") << "Name,Count\r\n\"Schrank\",1\r\n";
  for (const Case& c : cases) {
    std::string user = "leser";
    if (c.Right) {
      // The code is part of the name because several requests share a right: drMaintain alone
      // covers 490, 500 and 540, and adding the same user twice would fail the assertion.
      user = "ohne" + std::to_string(*c.Right) + "_" + std::to_string(c.Code);
      ASSERT_TRUE(Fixture.Server->Config().AddUser(user, {.Password = testkit::kFixtureUserPassword, .Description = user}));
      ASSERT_TRUE(Fixture.Server->Config().AddDatabaseUser("Lager", user, kAllDatabaseRights & ~RightBit(*c.Right)));
    }
    Session session = LogIn(user);
    int32_t cursor = 0;
    // True for the requests that name their table, which get a bare cursor. The others, 510 among
    // them, act on the table open on their cursor, so Moebel is opened for them, exclusively, as
    // index changes and emptying need it.
    const bool named = c.Code >= 470 && c.Code <= 540 && c.Code != 510;
    const WireCursorInfo info = named ? WireCursorInfo{} : Open(session, cursor, "Moebel", true);
    if (named) cursor = NewCursor(session);
    std::vector<WireValue> values;
    switch (c.Code) {
      case 470: values = CreateValues(cursor, "Neu", moebel); break;
      case 480: values = {Num(cursor), Text("Moebel"), testkit::SettingsBlock(moebel), Num(0), Num(0), Num(0),
                          testkit::StructureBlock(moebel)}; break;
      case 490: values = {Num(cursor), Text("Moebel"), Num(0), Num(0), Num(0), Num(0), Num(1)}; break;
      case 500: values = {Num(cursor), Text("Moebel"), Num(0), Num(0)}; break;
      case 510: values = {Num(cursor)}; break;
      case 520: values = {Num(cursor), Text("Tresor")}; break;
      case 530: values = {Num(cursor), Text("Tresor"), Text("Tresor2")}; break;
      case 540: values = {Num(cursor), Text("Moebel"), Text(""), Num(1), Num(0)}; break;
      case 550: values = {Num(cursor), Text(""), Text("Kopie"), Num(1), Num(0), Num(1)}; break;
      case 560:
      case 570: values = testkit::AtPosition(cursor, info, {Text(c.Code == 560 ? "neu.txt" : "aus.txt"), Num(','),
                                                            testkit::DefinitionList({}), Text("yyyy-mm-dd"),
                                                            Text("hh:nn:ss"), Num('.'), Num(1), Num(0)});
        // The export gets one explicit column where the import sends an empty list. Index 6 is the
        // column list: four position values, then file name and separator come before it.
        if (c.Code == 570) values[6] = testkit::DefinitionList({moebel.FieldDefinitions[0]});
        break;
      case 580: values = testkit::AtPosition(cursor, info, {Raw(stream), Num(0), Num(0), Num(0)}); break;
      case 590: values = testkit::AtPosition(cursor, info, {Num(0), Num(0)}); break;
      case 600:
      case 610: {
        TIndexDefinition index = moebel.IndexDefinitions[1];
        index.IndexName = "Neu" + std::to_string(c.Code);
        values = testkit::AtPosition(cursor, info, {testkit::IndexDefinitionValue(index), Num(0), Num(0)});
        break;
      }
      case 620: values = testkit::AtPosition(cursor, info, {Text("ByCount")}); break;
      case 630: values = testkit::AtPosition(cursor, info, {}); break;
      case 710: values = {Num(cursor)}; break;
    }
    // Taken after the cursor is open, so the comparison shows the effect of the one request and
    // not that of logging in or opening.
    const auto before = FolderBytes(Fixture.LagerPath());
    WireReply reply = Request(session, c.Code, values);
    if (c.Right) {
      EXPECT_EQ(reply.Code, NIMBRA_REMOTENOTAUTH) << c.Code;
      EXPECT_EQ(FolderBytes(Fixture.LagerPath()), before) << c.Code;
    } else {
      EXPECT_EQ(reply.Code, 0) << c.Code;
    }
    EXPECT_EQ(Request(session, 70, {Num(session.Database)}).Code, 0);
  }
  // Request 570 was served to "leser" without a right, and its file proves that it did its work
  // and did not just answer 0.
  EXPECT_TRUE(LagerHas("aus.txt"));
}

// Table names of 470 to 550 are plain names; import and export names are
// plain names inside the database folder and none of its own files or the
// server's configuration. Each is refused with 11288 and nothing changes,
// inside the folder or in the server's working folder.
TEST_F(MaintenanceHandlersTest, NamesThatLeaveTheFolderOrNameItsFilesAreRefused) {
  Session pfleger = LogIn("pfleger");
  const TNewTableDefinition moebel = MoebelDefinition(pfleger);
  const std::string work = Fixture.Server->Dir().path();
  // Just the file name, without its folder: the configuration is refused by name even when the
  // name would lead into the database folder.
  const std::string config = std::filesystem::path(Fixture.Server->Server().ConfigFileName()).filename().string();
  const auto lager_before = FolderBytes(Fixture.LagerPath());
  const auto work_before = FolderBytes(work);
  // A step upwards, an absolute path, a backslash and an empty name. The backslash is refused as
  // well, although some platforms would accept it inside a file name.
  for (const std::string& name : {std::string("../x"), std::string("/tmp/x"), std::string("a\\b"), std::string("")}) {
    const int32_t cursor = NewCursor(pfleger);
    struct Named {
      uint16_t Code;
      std::vector<WireValue> Values;
    };
    // The user holds the rights for these requests, so the rights error can come only from the
    // name. For 530 the new name is the bad one. Request 510 is missing because it takes no name.
    for (const Named& r : {Named{470, CreateValues(cursor, name, moebel)},
                           Named{480, {Num(cursor), Text(name), testkit::SettingsBlock(moebel), Num(0), Num(0), Num(0),
                                       testkit::StructureBlock(moebel)}},
                           Named{490, {Num(cursor), Text(name), Num(1), Num(0), Num(0), Num(0), Num(0)}},
                           Named{500, {Num(cursor), Text(name), Num(0), Num(0)}},
                           Named{520, {Num(cursor), Text(name)}},
                           Named{530, {Num(cursor), Text("Moebel"), Text(name)}},
                           Named{540, {Num(cursor), Text(name), Text(""), Num(0), Num(0)}}}) {
      EXPECT_EQ(Request(pfleger, r.Code, r.Values).Code, NIMBRA_REMOTENOTAUTH) << r.Code << " " << name;
    }
    int32_t source = 0;
    // The copy needs an open source, so it is tested apart from the list; the name under test is
    // that of its target.
    Open(pfleger, source, "Moebel");
    EXPECT_EQ(Request(pfleger, 550, {Num(source), Text(""), Text(name), Num(1), Num(0), Num(1)}).Code,
              NIMBRA_REMOTENOTAUTH)
        << name;
    EXPECT_EQ(Request(pfleger, 170, {Num(source)}).Code, 0);
  }
  int32_t cursor = 0;
  const WireCursorInfo info = Open(pfleger, cursor, "Moebel");
  // "MOEBEL.IDX" differs in case from the file on disk and is still refused, so the check for the
  // database's own files ignores case. The lock file and the configuration are covered by their
  // names too.
  for (const std::string& name : {std::string(".."), std::string("sub/x.txt"), work + "/x.txt", std::string("Moebel.dat"),
                                  std::string("MOEBEL.IDX"), std::string("nimbra.lck"), config, std::string("")}) {
    for (uint16_t code : {560, 570}) {
      // One position serves all rounds, since no request is carried out and the cursor does not
      // move.
      std::vector<WireValue> values =
          testkit::AtPosition(cursor, info, {Text(name), Num(','), testkit::DefinitionList({moebel.FieldDefinitions[0]}),
                                             Text("yyyy-mm-dd"), Text("hh:nn:ss"), Num('.'), Num(0), Num(0)});
      EXPECT_EQ(Request(pfleger, code, values).Code, NIMBRA_REMOTENOTAUTH) << code << " " << name;
    }
  }
  EXPECT_EQ(FolderBytes(Fixture.LagerPath()), lager_before);
  // The working folder is compared as well, because a name resolved against the server's current
  // folder would leave its trace there and not in "Lager".
  EXPECT_EQ(FolderBytes(work), work_before);
}

}  // namespace
}  // namespace nimbra
