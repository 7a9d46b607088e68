// SQL statements over the wire (790 to 820) on the rights fixture: the
// prepare and execute replies, the result cursor's handle and its end with
// the statement, the rights of every data change and definition statement
// through 810, the transaction log texts, and the bounded SQL text and
// parameter block.
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "engine/storage/error_codes.h"
#include "engine/server/data_server.h"
#include "engine/storage/data_records.h"
#include "engine/storage/le_bytes.h"
#include "engine/util/field_type_codes.h"
#include "testkit/rights_fixture.h"
#include "testkit/temp_dir.h"
#include "testkit/wire_requests.h"

namespace nimbra {
namespace {

using testkit::Build;
using testkit::FindLayout;
using testkit::Num;
using testkit::Params;
using testkit::Text;
using testkit::WireReply;
using testkit::WireValue;

// Helpers for one request chain: a test logs a client in, opens a database with 60, gets a
// statement from it with 790, then prepares with 800, executes with 810 and releases with 820.
// Each step needs the handle that an earlier reply returned, so the order is fixed.
class StatementHandlersTest : public ::testing::Test {
 protected:
  WireReply Request(testkit::WireClient& Client, uint16_t Code, const std::vector<WireValue>& Values) {
    return testkit::Request(Client, Code, Values);
  }
  // For requests whose reply begins with a new handle. A refusal is recorded as a non-fatal
  // failure and yields 0, so the test runs on with handle 0 and the later checks may fail as a
  // consequence; look at the first failure.
  int32_t Handle(testkit::WireClient& Client, uint16_t Code, const std::vector<WireValue>& Values) {
    WireReply reply = Request(Client, Code, Values);
    EXPECT_EQ(reply.Code, 0) << Code;
    return reply.Code == 0 ? reply.Reader.UnpackInt<int32_t>() : 0;
  }
  WireReply Prepare(testkit::WireClient& Client, int32_t Statement, const std::string& Sql) {
    // The second value is the byte length of the text sent after it. The two must agree: the test
    // of the bounds at the end expects a refusal for each other length it tries.
    return Request(Client, 800,
                   {Num(Statement), Num(static_cast<int64_t>(Sql.size())), Text(Sql), Num(1), Num(-1), Num(1), Num(1)});
  }
  WireReply Execute(testkit::WireClient& Client, int32_t Statement) {
    // The first zero after the statement is the count of an empty parameter block, the last four
    // are the flags that the parameter block test packs as false.
    return Request(Client, 810, {Num(Statement), Num(0), Num(0), Num(0), Num(0), Num(0)});
  }
  // Prepares and runs Sql on a new statement; the reply code of the first
  // step that fails, else of the execution.
  uint16_t Run(testkit::WireClient& Client, int32_t Database, const std::string& Sql) {
    const int32_t statement = Handle(Client, 790, {Num(Database)});
    WireReply prepared = Prepare(Client, statement, Sql);
    // Execution is skipped when preparing failed, so the code of the prepare is not covered by
    // that of a later step.
    const uint16_t code = prepared.Code != 0 ? prepared.Code : Execute(Client, statement).Code;
    // The release must succeed whatever the code was: a refused prepare or execution leaves the
    // statement's handle valid.
    EXPECT_EQ(Request(Client, 820, {Num(statement)}).Code, 0);
    return code;
  }

  // gtest builds a new test object for every test, so each has its own RightsFixture, and the
  // table dropped in one test is there again in the next.
  testkit::RightsFixture Fixture;
};

TEST_F(StatementHandlersTest, ASelectAnswersWithItsResultCursorWhichEndsWithTheStatement) {
  auto client = Fixture.LoggedIn("leser");
  const int32_t database = Handle(*client, 60, {Text("Lager"), Num(0)});
  const int32_t statement = Handle(*client, 790, {Num(database)});
  WireReply prepared = Prepare(*client, statement, "SELECT * FROM Moebel");
  ASSERT_EQ(prepared.Code, 0);
  EXPECT_EQ(prepared.Reader.UnpackInt<uint8_t>(), 1);  // SELECT
  // These two flags are not checked, but they must be read: the reader only moves forward, and the
  // flag for all columns comes after them.
  prepared.Reader.UnpackBool();
  prepared.Reader.UnpackBool();
  EXPECT_TRUE(prepared.Reader.UnpackBool());  // all columns
  EXPECT_EQ(prepared.Reader.UnpackInt<int32_t>(), 0);
  // Pins the reply's layout: a field added at its end fails here.
  EXPECT_TRUE(prepared.Reader.AtEnd());
  WireReply executed = Execute(*client, statement);
  ASSERT_EQ(executed.Code, 0);
  // Read past without a check, to reach the database's name.
  executed.Reader.UnpackDouble();
  executed.Reader.UnpackInt<int32_t>();
  // A live result: its database's name and handle, then its identity.
  EXPECT_EQ(executed.Reader.UnpackString(), "Lager");
  // The same handle that 60 returned: the result belongs to the database the client opened, not to
  // a second opening of it.
  EXPECT_EQ(executed.Reader.UnpackInt<int32_t>(), database);
  const int32_t result = executed.Reader.UnpackInt<int32_t>();
  EXPECT_EQ(executed.Reader.UnpackString(), "Moebel");
  // Accepted while the statement stands. The same request is sent again after 820, so its refusal
  // there comes from the statement's end and not from the request itself.
  EXPECT_EQ(Request(*client, 190, {Num(result)}).Code, 0);
  // The statement owns its result: the client cannot free or close it.
  EXPECT_EQ(Request(*client, 170, {Num(result)}).Code, NIMBRA_REMOTEINVREQUEST);
  EXPECT_EQ(Request(*client, 160, {Num(result)}).Code, NIMBRA_REMOTEINVREQUEST);
  EXPECT_EQ(Request(*client, 820, {Num(statement)}).Code, 0);
  EXPECT_EQ(Request(*client, 190, {Num(result)}).Code, NIMBRA_REMOTEINVREQUEST);
  EXPECT_EQ(Request(*client, 810, {Num(statement), Num(0), Num(0), Num(0), Num(0), Num(0)}).Code,
            NIMBRA_REMOTEINVREQUEST);
}

TEST_F(StatementHandlersTest, ClosingTheDatabaseEndsItsStatementsAndResults) {
  auto client = Fixture.LoggedIn("leser");
  const int32_t database = Handle(*client, 60, {Text("Lager"), Num(0)});
  const int32_t statement = Handle(*client, 790, {Num(database)});
  ASSERT_EQ(Prepare(*client, statement, "SELECT * FROM Moebel").Code, 0);
  ASSERT_EQ(Execute(*client, statement).Code, 0);
  EXPECT_EQ(Request(*client, 70, {Num(database)}).Code, 0);
  EXPECT_EQ(Execute(*client, statement).Code, NIMBRA_REMOTEINVREQUEST);
  // The statement went with its database, so even its release is refused; a client that closes the
  // database first has nothing left to free.
  EXPECT_EQ(Request(*client, 820, {Num(statement)}).Code, NIMBRA_REMOTEINVREQUEST);
}

// The bytes of every file of a folder but the lock file.
std::map<std::string, std::string> FolderBytes(const std::string& Folder) {
  // Keyed and ordered by file name, so two snapshots compare equal whatever order the folder is
  // listed in, and a file added or removed shows as well as a changed one.
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(Folder)) {
    const std::string name = entry.path().filename().string();
    if (name != "nimbra.lck") files[name] = testkit::ReadFile(entry.path().string());
  }
  return files;
}

// Every data change and definition statement through 810 checks the
// user's rights on "Lager"; a refusal changes no file of the folder.
TEST_F(StatementHandlersTest, TheRightsMatrixHoldsForSql) {
  // Expected codes for the two limited users only; "pfleger" has no column because each statement
  // must answer 0 for it.
  struct Case {
    std::string Sql;
    uint16_t Leser;
    uint16_t Schreiber;
  };
  const uint16_t no = NIMBRA_REMOTENOTAUTH;
  // The user's name goes into the new row, table and column names, which keeps them apart between
  // users. When "pfleger" runs, the UPDATE and DELETE of "schreiber" have already taken every
  // 'Tisch' and 'Stuhl', so the same statements match no row and must still answer 0.
  auto cases = [&](const std::string& User) {
    return std::vector<Case>{
        {"SELECT * FROM Moebel", 0, 0},
        {"INSERT INTO Moebel (Name) VALUES ('Regal " + User + "')", no, 0},
        {"UPDATE Moebel SET Name = 'Tafel " + User + "' WHERE Name = 'Tisch'", no, 0},
        {"DELETE FROM Moebel WHERE Name = 'Stuhl'", no, 0},
        {"CREATE TABLE Neu" + User + " (Id INTEGER)", no, no},
        {"ALTER TABLE Moebel ADD COLUMN Text" + User + " VARCHAR(10)", no, no},
        {"OPTIMIZE TABLE Moebel", no, no},
        {"EXPORT TABLE Moebel TO \"moebel.txt\"", 0, 0},
        {"DROP TABLE Moebel", no, no},
    };
  };
  // The administrator of every right goes last: its DROP ends the table.
  for (const std::string user : {"leser", "schreiber", "pfleger"}) {
    auto client = Fixture.LoggedIn(user);
    const int32_t database = Handle(*client, 60, {Text("Lager"), Num(0)});
    for (const Case& c : cases(user)) {
      const uint16_t expected = user == "leser" ? c.Leser : user == "schreiber" ? c.Schreiber : 0;
      const auto before = FolderBytes(Fixture.LagerPath());
      const uint16_t code = Run(*client, database, c.Sql);
      EXPECT_EQ(code, expected) << user << ": " << c.Sql;
      // Tests the code received, not the one expected, so a refusal that should not have come is
      // also checked for changed files.
      if (code == no) {
        EXPECT_EQ(FolderBytes(Fixture.LagerPath()), before) << user << ": " << c.Sql;
      }
    }
    EXPECT_EQ(Request(*client, 70, {Num(database)}).Code, 0);
  }
  // Shows that the last user's DROP really ran, beyond its reply of 0.
  EXPECT_FALSE(std::filesystem::exists(Fixture.LagerPath() + "/Moebel.dat"));
}

// 830 needs drCreate on the statement's database and on the target, which
// must be a configured database ("*" gives every non-administrator only
// drRead on "Archiv"); no target is the statement's database.
TEST_F(StatementHandlersTest, ASavedResultNeedsTheCreateRightAndAConfiguredTarget) {
  struct Case {
    const char* User;
    const char* Target;
    const char* Table;
    uint16_t Code;
  };
  // Needs a variable of its own: the case below keeps only the c_str() pointer, which must stay
  // valid through the loop.
  const std::string outside = Fixture.Server->Dir().path() + "/draussen";
  // The cases differ in one thing at a time: "pfleger" may create on "Lager" but not on "Archiv",
  // and "admin", who may save to "Archiv", is still refused there for a table name that leads out
  // of the folder.
  for (const Case& c : {Case{"admin", "Archiv", "Kopie", 0}, Case{"pfleger", "Archiv", "Kopie2", NIMBRA_REMOTENOTAUTH},
                        Case{"pfleger", "Lager", "Kopie3", 0}, Case{"schreiber", "Lager", "Kopie4", NIMBRA_REMOTENOTAUTH},
                        Case{"admin", outside.c_str(), "Kopie5", NIMBRA_REMOTENODB},
                        Case{"admin", "Archiv", "../Kopie6", NIMBRA_REMOTENOTAUTH},
                        Case{"pfleger", "", "Kopie7", 0}}) {
    auto client = Fixture.LoggedIn(c.User);
    const int32_t database = Handle(*client, 60, {Text("Lager"), Num(0)});
    const int32_t statement = Handle(*client, 790, {Num(database)});
    ASSERT_EQ(Prepare(*client, statement, "SELECT * FROM Moebel").Code, 0);
    // 830 names the statement and not a result handle, so the statement must have been executed to
    // have rows to save.
    ASSERT_EQ(Execute(*client, statement).Code, 0);
    EXPECT_EQ(Request(*client, 830, {Num(statement), Text(c.Target), Text(c.Table), Num(0)}).Code, c.Code)
        << c.User << " " << c.Target << " " << c.Table;
  }
  // The files back up the codes: a granted save must have written its table into the target's
  // folder, and a refused one must have left none.
  EXPECT_TRUE(std::filesystem::exists(Fixture.ArchivPath() + "/Kopie.dat"));
  EXPECT_FALSE(std::filesystem::exists(Fixture.ArchivPath() + "/Kopie2.dat"));
  EXPECT_TRUE(std::filesystem::exists(Fixture.LagerPath() + "/Kopie3.dat"));
  EXPECT_FALSE(std::filesystem::exists(Fixture.LagerPath() + "/Kopie4.dat"));
  EXPECT_FALSE(std::filesystem::exists(outside));
  // No target is the statement's own database, by its name.
  EXPECT_TRUE(std::filesystem::exists(Fixture.LagerPath() + "/Kopie7.dat"));
}

// Run uses a new statement each time and releases it, so the transaction must outlive the
// statement that started it for ROLLBACK and COMMIT to succeed. The second START is needed because
// the ROLLBACK has ended the first transaction.
TEST_F(StatementHandlersTest, TransactionStatementsAreLoggedWithTheirText) {
  auto client = Fixture.LoggedIn("schreiber");
  const int32_t database = Handle(*client, 60, {Text("Lager"), Num(0)});
  EXPECT_EQ(Run(*client, database, "START TRANSACTION"), 0);
  EXPECT_EQ(Run(*client, database, "ROLLBACK"), 0);
  EXPECT_EQ(Run(*client, database, "START TRANSACTION"), 0);
  EXPECT_EQ(Run(*client, database, "COMMIT"), 0);
  for (const char* text : {"Transaction started [START TRANSACTION]", "Transaction rolled back [ROLLBACK]",
                           "Transaction committed [COMMIT]"}) {
    EXPECT_TRUE(Fixture.Server->Logged(text)) << text;
  }
}

TEST_F(StatementHandlersTest, SqlErrorsAreLoggedWithTheirText) {
  auto client = Fixture.LoggedIn("leser");
  const int32_t database = Handle(*client, 60, {Text("Lager"), Num(0)});
  // Run gives the code of the first step that fails, so this does not tell whether the prepare or
  // the execution refused the text.
  EXPECT_EQ(Run(*client, database, "SELEKT * FROM Moebel"), 11949);
  EXPECT_EQ(Run(*client, database, "SELECT * FROM Fehlt"), 11010);
  bool logged = false;
  for (const std::string& text : Fixture.Server->LogTexts()) {
    // Searched as a part of each log text, since the entry may hold more than the bracketed
    // statement.
    logged = logged || text.find("Additional info [SELECT * FROM Fehlt]") != std::string::npos;
  }
  EXPECT_TRUE(logged);
}

// One definition of the parameter block: an integer parameter or a BLOB.
std::vector<uint8_t> Definition(uint8_t Type, uint16_t DataSize) {
  // Type and size are set independently and not checked against each other, which lets the cases
  // below build definitions that contradict themselves.
  TFieldDefinition definition;
  definition.FieldNum = 1;
  definition.FieldName = "P";
  definition.DataType = Type;
  definition.DataSize = DataSize;
  std::vector<uint8_t> bytes(kFieldDefinitionSize);
  EncodeFieldDefinition(definition, bytes.data());
  return bytes;
}

TEST_F(StatementHandlersTest, TheSqlTextAndTheParameterBlockAreBounded) {
  auto client = Fixture.LoggedIn("schreiber");
  const int32_t database = Handle(*client, 60, {Text("Lager"), Num(0)});
  const int32_t statement = Handle(*client, 790, {Num(database)});
  const std::string sql = "SELECT * FROM Moebel WHERE Moebel.Count = ?";
  // The text has 43 bytes, so the lengths tried are none, too few, one too many (44) and a
  // negative one.
  for (int64_t length : std::vector<int64_t>{0, 5, static_cast<int64_t>(sql.size()) + 1, -1}) {
    EXPECT_EQ(Request(*client, 800, {Num(statement), Num(length), Text(sql), Num(1), Num(-1), Num(1), Num(1)}).Code,
              NIMBRA_UNCOMPRESS)
        << length;
  }
  // The same statement as in the refused requests: they must leave it fit for a proper prepare.
  ASSERT_EQ(Prepare(*client, statement, sql).Code, 0);
  struct Case {
    const char* Name;
    // Writes the block as it goes over the wire: the count of definitions, the definitions, then
    // one value slot for each.
    std::function<void(TWireWriter&)> Block;
    uint16_t Code;
  };
  // A slot is a flag byte, 1 for a value that is not NULL, and then the value in the type's size,
  // so an integer takes 1 + 4 bytes: 3 is packed as 1, 3, 0, 0, 0.
  auto integer_value = [](TWireWriter& W, int32_t V) {
    uint8_t value[5] = {1};
    PutLEInt32(value + 1, V);
    W.Pack(value, 5);
  };
  const std::vector<Case> cases = {
      {"1025 definitions", [](TWireWriter& W) { W.PackInt<uint16_t>(1025); }, NIMBRA_UNCOMPRESS},
      {"a definition missing",
       [](TWireWriter& W) {
         // Announces two definitions and packs one, so what follows is only the four flags, too
         // short for the second.
         W.PackInt<uint16_t>(2);
         const auto d = Definition(kTypeInteger, 4);
         W.Pack(d.data(), d.size());
       },
       NIMBRA_UNCOMPRESS},
      {"a size that is not the type's",
       [&](TWireWriter& W) {
         W.PackInt<uint16_t>(1);
         const auto d = Definition(kTypeInteger, 400);
         W.Pack(d.data(), d.size());
       },
       NIMBRA_UNCOMPRESS},
      {"an unknown type",
       [&](TWireWriter& W) {
         W.PackInt<uint16_t>(1);
         const auto d = Definition(99, 4);
         W.Pack(d.data(), d.size());
       },
       NIMBRA_UNCOMPRESS},
      {"a BLOB longer than its bytes",
       [&](TWireWriter& W) {
         W.PackInt<uint16_t>(1);
         const auto d = Definition(kTypeBlob, 8);
         W.Pack(d.data(), d.size());
         uint8_t slot[9] = {1};
         // The slot is the flag and the 8 bytes of the definition's size, and the length stands in
         // the first four of these: it claims 100 bytes where "kurz" brings 4.
         PutLEInt32(slot + 1, 100);
         W.Pack(slot, 9);
         W.PackString("kurz");
       },
       NIMBRA_UNCOMPRESS},
      {"one integer",
       [&](TWireWriter& W) {
         // The one well-formed block, run last on the same statement, shows that the refused ones
         // before it did not spoil the prepared query.
         W.PackInt<uint16_t>(1);
         const auto d = Definition(kTypeInteger, 4);
         W.Pack(d.data(), d.size());
         integer_value(W, 3);
       },
       0},
  };
  for (const Case& c : cases) {
    WireReply reply = client->Request(810, [&](TWireWriter& W) {
      W.PackInt<int32_t>(statement);
      c.Block(W);
      // The flags follow the broken blocks too, so the block is the only part of the request that
      // differs between the cases.
      for (int i = 0; i < 4; ++i) W.PackBool(false);
    });
    EXPECT_EQ(reply.Code, c.Code) << c.Name;
  }
}

}  // namespace
}  // namespace nimbra
