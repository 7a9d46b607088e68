// Every table and file name a client sends stays inside a configured
// database the user may use. On the rights fixture, with the working
// directory inside a sentinel folder that no database holds: each SQL
// statement that names a table, and IMPORT and EXPORT with their files, run
// with a plain name, a name in another configured database (with and
// without the right the statement needs) and names that would point outside
// ("../T", an absolute path, "./T", "C:\T", "\T", "..\..\T", an unknown
// database). Permitted names act on their database; every other one is
// refused with the engine's error, which names no folder of the server, and
// changes no file of the databases or the sentinel. Random names through
// every request that takes a table, database or file name change nothing
// outside the databases either.
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "engine/storage/error_codes.h"
#include "engine/server/config_items.h"
#include "engine/server/configuration.h"
#include "engine/wire/wire_format.h"
#include "testkit/fixture_table.h"
#include "testkit/rights_fixture.h"
#include "testkit/temp_dir.h"
#include "testkit/wire_requests.h"

namespace nimbra {
namespace {

using testkit::Num;
using testkit::Text;
using testkit::WireReply;
using testkit::WireValue;

using Tree = std::map<std::string, std::string>;

// The bytes of every file below Folder (but lock files), by relative path.
Tree TreeBytes(const std::string& Folder) {
  Tree files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(Folder)) {
    if (!entry.is_regular_file() || entry.path().filename() == "nimbra.lck") continue;
    files[std::filesystem::relative(entry.path(), Folder).string()] = testkit::ReadFile(entry.path().string());
  }
  return files;
}

// What differs between two listings: "-" removed, "~" changed, "+" added
// paths; "" when they are equal.
std::string Differences(const Tree& Before, const Tree& After) {
  std::string differences;
  for (const auto& [path, bytes] : Before) {
    const auto it = After.find(path);
    if (it == After.end()) differences += " -" + path;
    else if (it->second != bytes) differences += " ~" + path;
  }
  for (const auto& [path, bytes] : After) {
    if (Before.count(path) == 0) differences += " +" + path;
  }
  return differences;
}

// A folder outside every configured database, holding a copy of the fixture
// table at each place an escaping name could reach: the working directory
// (sentinel/a/b, which the test enters), its parent and grandparent, and
// sentinel/abs for absolute names. Leaves the working directory as it was.
class Sentinel {
 public:
  Sentinel() : FOldCwd(std::filesystem::current_path()) {
    for (const std::string sub : {"", "/a", "/a/b", "/abs"}) {
      std::filesystem::create_directories(FDir.path() + sub);
      testkit::WriteFixtureTable(FDir.path() + sub);
    }
    std::filesystem::current_path(FDir.path() + "/a/b");
  }
  ~Sentinel() { std::filesystem::current_path(FOldCwd); }
  Sentinel(const Sentinel&) = delete;
  Sentinel& operator=(const Sentinel&) = delete;

  const std::string& Path() const { return FDir.path(); }
  Tree Bytes() const { return TreeBytes(FDir.path()); }

 private:
  testkit::TempDir FDir;
  std::filesystem::path FOldCwd;
};

// The database part a client writes before a table or file name, and what
// the server must do with it.
enum class Place : uint8_t { Lager, Werkstatt, Refused };
struct NameForm {
  std::string Prefix;
  Place Where;
};

// Forms that point at no configured database (the absolute one is added
// with the sentinel's path).
std::vector<NameForm> EscapingForms(const Sentinel& S) {
  return {{"Unbekannt\\", Place::Refused}, {"../", Place::Refused},  {S.Path() + "/abs/", Place::Refused},
          {"./", Place::Refused},          {"C:\\", Place::Refused}, {"\\", Place::Refused},
          {"..\\..\\", Place::Refused},    {"Lager\\..\\", Place::Refused}};
}

// A SQL statement with "{T}" where the table name goes; Table is the bare
// table name put after the form's prefix. Changes: a permitted run changes
// the files of the database it names.
struct Statement {
  std::string Sql;
  std::string Table;
  bool Changes;
};

std::vector<Statement> Statements() {
  return {
      {"CREATE TABLE \"{T}\" (a INTEGER)", "Neu", true},
      {"SELECT Name INTO \"{T}\" FROM Moebel", "Kopie", true},
      {"DROP TABLE \"{T}\"", "Moebel", true},
      {"EMPTY TABLE \"{T}\"", "Moebel", true},
      {"ALTER TABLE \"{T}\" ADD COLUMN Zusatz INTEGER", "Moebel", true},
      {"CREATE INDEX ByName2 ON \"{T}\" (Name)", "Moebel", true},
      {"DROP INDEX \"{T}\".ByCount", "Moebel", true},
      {"RENAME TABLE \"{T}\" TO Umbenannt", "Moebel", true},
      {"OPTIMIZE TABLE \"{T}\"", "Moebel", true},
      {"VERIFY TABLE \"{T}\"", "Moebel", false},
      {"REPAIR TABLE \"{T}\"", "Moebel", false},
      {"UPGRADE TABLE \"{T}\"", "Moebel", false},
      {"INSERT INTO \"{T}\" (Name) VALUES ('Kommode')", "Moebel", true},
      {"UPDATE \"{T}\" SET Name = 'Tafel' WHERE Name = 'Tisch'", "Moebel", true},
      {"DELETE FROM \"{T}\"", "Moebel", true},
      {"IMPORT TABLE \"{T}\" FROM \"neu.txt\" COLUMNS (Name)", "Moebel", true},
      {"EXPORT TABLE \"{T}\" TO \"moebel.txt\"", "Moebel", true},
      {"SELECT * FROM \"{T}\"", "Moebel", false},
  };
}

std::string Filled(const std::string& Sql, const std::string& Name) {
  std::string text = Sql;
  text.replace(text.find("{T}"), 3, Name);
  return text;
}

struct Outcome {
  uint16_t Code = 0;
  std::string Frame{};  // the failing reply as it travelled
};

// A logged-in client with the database "Lager" open, running statements.
class SqlClient {
 public:
  SqlClient(testkit::RightsFixture& Fixture, const std::string& User) : FWire(Fixture.LoggedIn(User)) {
    WireReply open = Request(60, {Text("Lager"), Num(0)});
    EXPECT_EQ(open.Code, 0) << User;
    if (open.Received && open.Code == 0) FDatabase = open.Reader.UnpackInt<int32_t>();
  }
  WireReply Request(uint16_t Code, const std::vector<WireValue>& Values) {
    WireReply reply = testkit::Request(*FWire, Code, Values);
    EXPECT_TRUE(reply.Received) << "no reply to request " << Code << (reply.Silent ? " (silent)" : "");
    return reply;
  }
  // Prepares and executes Sql on a statement of its own; the first failing
  // step's code and error values.
  Outcome Run(const std::string& Sql) {
    WireReply created = Request(790, {Num(FDatabase)});
    EXPECT_EQ(created.Code, 0);
    if (!created.Received || created.Code != 0) return {created.Code, {}};
    const int32_t statement = created.Reader.UnpackInt<int32_t>();
    WireReply reply = Request(800, {Num(statement), Num(static_cast<int64_t>(Sql.size())), Text(Sql), Num(1),
                                    Num(-1), Num(1), Num(1)});
    if (reply.Code == 0) reply = Request(810, {Num(statement), Num(0), Num(0), Num(0), Num(0), Num(0)});
    Outcome outcome{reply.Code, {}};
    if (reply.Code != 0) outcome.Frame.assign(reply.Frame.begin(), reply.Frame.end());
    EXPECT_EQ(Request(820, {Num(statement)}).Code, 0);
    return outcome;
  }

  int32_t Database() const { return FDatabase; }

 private:
  std::unique_ptr<testkit::WireClient> FWire;
  int32_t FDatabase = 0;
};

// The rights fixture with a third database, "Werkstatt" (a copy of the
// fixture table, every right for "pfleger"), the user "bauer" (every right
// on "Lager", only read on "Werkstatt" and, through "*", on "Archiv"), and
// the import file "neu.txt" in every database.
struct World {
  World() {
    TConfiguration& config = Fixture.Server->Config();
    std::filesystem::create_directories(WerkstattPath());
    testkit::WriteFixtureTable(WerkstattPath());
    bool directory_error = false;
    EXPECT_TRUE(config.AddDatabase("Werkstatt", "Werkstatt", WerkstattPath(), directory_error));
    EXPECT_TRUE(config.AddDatabaseUser("Werkstatt", "pfleger", kAllDatabaseRights));
    EXPECT_TRUE(config.AddUser("bauer", {.Password = testkit::kFixtureUserPassword, .Description = "bauer"}));
    EXPECT_TRUE(config.AddDatabaseUser("Lager", "bauer", kAllDatabaseRights));
    EXPECT_TRUE(config.AddDatabaseUser("Werkstatt", "bauer", RightBit(drRead)));
    for (const std::string& folder : {Fixture.LagerPath(), Fixture.ArchivPath(), WerkstattPath()}) {
      testkit::WriteFile(folder + "/neu.txt", "\"Kommode\"\n");
    }
  }

  std::string WerkstattPath() const { return Fixture.Server->Dir().path() + "/werkstatt"; }
  std::string FolderOf(Place Where) const { return Where == Place::Lager ? Fixture.LagerPath() : WerkstattPath(); }
  Tree Databases() const {
    Tree bytes;
    for (const std::string& folder : {Fixture.LagerPath(), Fixture.ArchivPath(), WerkstattPath()}) {
      for (auto& [name, content] : TreeBytes(folder)) bytes[folder + "/" + name] = content;
    }
    return bytes;
  }
  // The error names what the client wrote, never a folder of the server.
  void ExpectNoServerPath(const Outcome& O, const std::string& Sql) const {
    EXPECT_EQ(O.Frame.find(Fixture.Server->Dir().path()), std::string::npos) << Sql;
  }
  void ExpectRefused(SqlClient& Client, const Sentinel& S, const std::string& Sql, uint16_t Code) const {
    const Tree sentinel = S.Bytes();
    const Tree databases = Databases();
    const Outcome outcome = Client.Run(Sql);
    EXPECT_EQ(outcome.Code, Code) << Sql;
    ExpectNoServerPath(outcome, Sql);
    EXPECT_EQ(Differences(sentinel, S.Bytes()), "") << Sql;
    EXPECT_EQ(Differences(databases, Databases()), "") << Sql;
  }

  // The client compares folder trees between requests, which can take
  // seconds on a busy machine: the server must not drop it for silence.
  testkit::RightsFixture Fixture{{.TimeoutSeconds = 120}};
};

// Each statement on a fresh fixture: the plain name acts on the statement's
// database ("Lager"), "Werkstatt\T" on "Werkstatt", and every escaping form
// is refused as an unknown database.
TEST(RemoteNameConfinement, EveryStatementActsOnlyOnTheDatabaseItsNameNames) {
  for (const Statement& statement : Statements()) {
    World world;
    Sentinel sentinel;
    SqlClient pfleger(world.Fixture, "pfleger");
    for (const NameForm& form : EscapingForms(sentinel)) {
      world.ExpectRefused(pfleger, sentinel, Filled(statement.Sql, form.Prefix + statement.Table), NIMBRA_REMOTENODB);
    }
    for (const NameForm& form : {NameForm{"", Place::Lager}, NameForm{"Werkstatt\\", Place::Werkstatt}}) {
      const std::string sql = Filled(statement.Sql, form.Prefix + statement.Table);
      const std::string target = world.FolderOf(form.Where);
      const std::string other = world.FolderOf(form.Where == Place::Lager ? Place::Werkstatt : Place::Lager);
      const Tree target_before = TreeBytes(target);
      const Tree other_before = TreeBytes(other);
      const Tree sentinel_before = sentinel.Bytes();
      const Outcome outcome = pfleger.Run(sql);
      EXPECT_EQ(outcome.Code, 0) << sql;
      if (statement.Changes) {
        EXPECT_NE(Differences(target_before, TreeBytes(target)), "") << sql;
      }
      EXPECT_EQ(Differences(other_before, TreeBytes(other)), "") << sql;
      EXPECT_EQ(Differences(sentinel_before, sentinel.Bytes()), "") << sql;
    }
  }
}

// "bauer" may do anything in "Lager" but only read "Werkstatt": naming
// "Werkstatt\T" from "Lager" changes nothing there.
TEST(RemoteNameConfinement, TheRightIsTheOneOfTheDatabaseTheNameNames) {
  World world;
  Sentinel sentinel;
  SqlClient bauer(world.Fixture, "bauer");
  for (const Statement& statement : Statements()) {
    const std::string sql = Filled(statement.Sql, "Werkstatt\\" + statement.Table);
    const bool reads = statement.Sql.starts_with("SELECT *") || statement.Sql.starts_with("EXPORT");
    if (reads) {
      EXPECT_EQ(bauer.Run(sql).Code, 0) << sql;
    } else {
      world.ExpectRefused(bauer, sentinel, sql, NIMBRA_REMOTENOTAUTH);
    }
  }
  // Reading there is no licence to write: a SELECT INTO "Werkstatt" from
  // "Lager"'s table is a create in "Werkstatt".
  world.ExpectRefused(bauer, sentinel, "SELECT * INTO \"Werkstatt\\Kopie\" FROM Moebel", NIMBRA_REMOTENOTAUTH);
  // A rename's new name is checked too, and stays in the table's database.
  world.ExpectRefused(bauer, sentinel, "RENAME TABLE Moebel TO \"Werkstatt\\Moebel2\"", NIMBRA_REMOTENOTAUTH);
  SqlClient pfleger(world.Fixture, "pfleger");
  world.ExpectRefused(pfleger, sentinel, "RENAME TABLE Moebel TO \"Werkstatt\\Moebel2\"", NIMBRA_SQLEXEC);
  world.ExpectRefused(pfleger, sentinel, "RENAME TABLE Moebel TO \"../Moebel2\"", NIMBRA_REMOTENODB);
  EXPECT_EQ(pfleger.Run("RENAME TABLE Moebel TO \"Lager\\Moebel2\"").Code, 0);
  EXPECT_TRUE(std::filesystem::exists(world.Fixture.LagerPath() + "/Moebel2.dat"));
}

// IMPORT and EXPORT name a file of the table's database folder: any other
// name, the database's own files among them, is refused.
TEST(RemoteNameConfinement, ImportAndExportFilesStayInTheTablesDatabaseFolder) {
  World world;
  Sentinel sentinel;
  SqlClient pfleger(world.Fixture, "pfleger");
  const std::vector<std::string> refused = {
      "../x.txt", sentinel.Path() + "/abs/x.txt", "./x.txt", "C:\\x.txt", "\\x.txt", "..\\..\\x.txt",
      "Moebel.dat", "moebel.IDX", "Moebel.blb", "nimbra.lck", "", ".."};
  for (const std::string& file : refused) {
    world.ExpectRefused(pfleger, sentinel, "EXPORT TABLE Moebel TO \"" + file + "\"", NIMBRA_REMOTENOTAUTH);
    world.ExpectRefused(pfleger, sentinel, "IMPORT TABLE Moebel FROM \"" + file + "\"", NIMBRA_REMOTENOTAUTH);
  }
  EXPECT_EQ(pfleger.Run("EXPORT TABLE \"Archiv\\Moebel\" TO \"archiv.txt\"").Code, 0);
  EXPECT_TRUE(std::filesystem::exists(world.Fixture.ArchivPath() + "/archiv.txt"));
  EXPECT_FALSE(std::filesystem::exists(world.Fixture.LagerPath() + "/archiv.txt"));
}

// ---- Random names through every request that takes a name -------------------------------------

// A name built from the pieces that could make it a path, or a long one.
std::string RandomName(std::mt19937& Random) {
  static const std::vector<std::string> pieces = {"/", "\\", "..", ".", ":", std::string(1, '\0'), "C:", "Lager",
                                                  "Werkstatt", "Moebel", "x", "tmp", ".dat", ".txt", "nimbra.lck"};
  std::uniform_int_distribution<size_t> count(1, 8);
  std::uniform_int_distribution<size_t> piece(0, pieces.size() - 1);
  std::string name;
  if (Random() % 16 == 0) return std::string(300 + Random() % 2000, "./\\x"[Random() % 4]);
  for (size_t i = count(Random); i > 0; --i) name += pieces[piece(Random)];
  return name;
}

// The requests that take a name, each with the values to send around it:
// Values(handle, name) where handle is a database (60, 131, 132, 133), a
// new cursor, or a statement with a result.
struct NamedRequest {
  uint16_t Code;
  enum Handle : uint8_t { None, Database, Cursor, Statement } Kind;
  std::function<std::vector<WireValue>(int32_t, const std::string&)> Values;
};

std::vector<NamedRequest> NamedRequests() {
  using R = NamedRequest;
  return {
      {60, R::None, [](int32_t, const std::string& N) { return std::vector<WireValue>{Text(N), Num(0)}; }},
      {131, R::Database,
       [](int32_t H, const std::string& N) {
         return std::vector<WireValue>{Num(H), Text(N), Text(""), Num(0), testkit::Names({"Moebel"}), Num(0), Num(0)};
       }},
      {132, R::Database, [](int32_t H, const std::string& N) { return std::vector<WireValue>{Num(H), Text(N)}; }},
      {133, R::Database,
       [](int32_t H, const std::string& N) {
         return std::vector<WireValue>{Num(H), Text(N), testkit::Names({"Moebel"}), Num(0), Num(0)};
       }},
      {150, R::Cursor, [](int32_t H, const std::string& N) { return std::vector<WireValue>{Num(H), Text(N), Num(1), Num(0)}; }},
      {450, R::Cursor, [](int32_t H, const std::string& N) { return std::vector<WireValue>{Num(H), Text(N)}; }},
      {490, R::Cursor,
       [](int32_t H, const std::string& N) {
         return std::vector<WireValue>{Num(H), Text(N), Num(0), Num(0), Num(0), Num(0), Num(1)};
       }},
      {500, R::Cursor, [](int32_t H, const std::string& N) { return std::vector<WireValue>{Num(H), Text(N), Num(0), Num(0)}; }},
      {520, R::Cursor, [](int32_t H, const std::string& N) { return std::vector<WireValue>{Num(H), Text(N)}; }},
      {530, R::Cursor, [](int32_t H, const std::string& N) { return std::vector<WireValue>{Num(H), Text(N), Text("Neu")}; }},
      {530, R::Cursor,
       [](int32_t H, const std::string& N) { return std::vector<WireValue>{Num(H), Text("Moebel"), Text(N)}; }},
      {540, R::Cursor,
       [](int32_t H, const std::string& N) { return std::vector<WireValue>{Num(H), Text(N), Text(""), Num(1), Num(0)}; }},
      {550, R::Cursor,
       [](int32_t H, const std::string& N) {
         return std::vector<WireValue>{Num(H), Text(N), Text("Kopie"), Num(1), Num(0), Num(1)};
       }},
      {550, R::Cursor,
       [](int32_t H, const std::string& N) {
         return std::vector<WireValue>{Num(H), Text("Werkstatt"), Text(N), Num(1), Num(0), Num(1)};
       }},
      {830, R::Statement,
       [](int32_t H, const std::string& N) { return std::vector<WireValue>{Num(H), Text(N), Text("Kopie"), Num(0)}; }},
      {830, R::Statement,
       [](int32_t H, const std::string& N) { return std::vector<WireValue>{Num(H), Text("Werkstatt"), Text(N), Num(0)}; }},
      {800, R::Statement,
       [](int32_t H, const std::string& N) {
         const std::string sql = "SELECT * INTO \"" + N + "\" FROM Moebel";
         return std::vector<WireValue>{Num(H), Num(static_cast<int64_t>(sql.size())), Text(sql), Num(1), Num(-1),
                                       Num(1), Num(1)};
       }},
  };
}

TEST(RemoteNameConfinement, RandomNamesInEveryRequestLeaveTheSentinelAlone) {
  World world;
  Sentinel sentinel;
  const Tree before = sentinel.Bytes();
  std::mt19937 random(52);
  SqlClient pfleger(world.Fixture, "pfleger");
  const int32_t database = pfleger.Database();
  // Random names are made of pieces that never spell "Ruhe".
  ASSERT_EQ(pfleger.Run("CREATE TABLE Ruhe (a INTEGER)").Code, 0);
  for (int round = 0; round < 12; ++round) {
    for (const NamedRequest& request : NamedRequests()) {
      int32_t handle = database;
      if (request.Kind == NamedRequest::Cursor) {
        WireReply cursor = pfleger.Request(140, {Num(database)});
        ASSERT_EQ(cursor.Code, 0);
        handle = cursor.Reader.UnpackInt<int32_t>();
      } else if (request.Kind == NamedRequest::Statement) {
        WireReply statement = pfleger.Request(790, {Num(database)});
        ASSERT_EQ(statement.Code, 0);
        handle = statement.Reader.UnpackInt<int32_t>();
        if (request.Code == 830) {
          const std::string sql = "SELECT * FROM Ruhe";
          ASSERT_EQ(pfleger.Request(800, {Num(handle), Num(static_cast<int64_t>(sql.size())), Text(sql), Num(1),
                                          Num(-1), Num(1), Num(1)}).Code, 0);
          ASSERT_EQ(pfleger.Request(810, {Num(handle), Num(0), Num(0), Num(0), Num(0), Num(0)}).Code, 0);
        }
      }
      const std::string name = RandomName(random);
      const WireReply reply = pfleger.Request(request.Code, request.Values(handle, name));
      ASSERT_TRUE(reply.Received) << request.Code;
      if (request.Kind == NamedRequest::Statement) pfleger.Request(820, {Num(handle)});
      if (request.Kind == NamedRequest::Cursor) pfleger.Request(170, {Num(handle)});
    }
  }
  EXPECT_EQ(Differences(before, sentinel.Bytes()), "");
  // The server still serves.
  EXPECT_EQ(pfleger.Run("SELECT * FROM Ruhe").Code, 0);
}

}  // namespace
}  // namespace nimbra
